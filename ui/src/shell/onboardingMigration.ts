// Users who used the app before the onboarding-seen flag existed must not see the
// introduction again: any trace of earlier use (a recording, a finished
// onboarding, a cache, a stored session) counts as "seen".
import { readStorage, storageKeys, writeStorage } from './storage';

export const onboardingSeenKey = 'kavelo_onboarding_seen';
const tracesOfEarlierUse = ['kavelo_has_recorded', 'kavelo_onboarding_complete', 'kavelo_record_cache'];

export function migrateOnboardingSeen(): void {
  if (readStorage(onboardingSeenKey) === 'true') return;
  const usedBefore =
    tracesOfEarlierUse.some((key) => readStorage(key) !== null) ||
    storageKeys().some((key) => key.startsWith('sb-') && key.includes('auth-token'));
  if (usedBefore) writeStorage(onboardingSeenKey, 'true');
}
