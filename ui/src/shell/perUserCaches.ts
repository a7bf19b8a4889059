// Everything cached for one user, cleared together whenever the signed-in user
// changes or signs out. Screens with in-memory caches (team, templates, report
// status counters) register a clearer that empties them and raises their
// generation counter so answers still in flight are dropped.
import { removeStorage } from './storage';

export const perUserStorageKeys = [
  'kavelo_account_cache',
  'kavelo_dashboard_cache',
  'kavelo_recent_participants',
  'kavelo_record_cache',
  'kavelo:template_recents:v1',
  'kavelo_onboarding_step',
] as const;

const clearers = new Set<() => void>();

export function registerPerUserCacheClearer(clear: () => void): () => void {
  clearers.add(clear);
  return () => clearers.delete(clear);
}

export function clearPerUserCaches(): void {
  perUserStorageKeys.forEach(removeStorage);
  for (const clear of clearers) {
    try {
      clear();
    } catch (error) {
      console.error('[Kavelo] cache wissen faalde:', error);
    }
  }
}
