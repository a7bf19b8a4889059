// Where the main window goes at "/": an interrupted recording wins over
// everything; otherwise a session (or a session that cannot be read right now,
// e.g. offline) goes home, and only a certain absence goes to the sign-in start.
import type { SessionRead } from '../backend/session';
import type { ActiveRecordingSnapshot } from './activeRecordingSnapshot';

export type StartRoute = '/record' | '/dashboard' | '/onboarding';

export interface StartDecisionInputs {
  readSnapshot: () => ActiveRecordingSnapshot | null;
  readSession: () => Promise<SessionRead>;
}

export async function decideStartRoute({ readSnapshot, readSession }: StartDecisionInputs): Promise<StartRoute> {
  if (readSnapshot()) {
    console.info('[Kavelo] RootRedirect: active recording snapshot detected, restoring /record');
    return '/record';
  }
  try {
    const { session, final } = await readSession();
    return session !== null || !final ? '/dashboard' : '/onboarding';
  } catch {
    return '/onboarding';
  }
}
