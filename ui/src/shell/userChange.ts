// Reacts to every change of the sign-in state in the main window: notices a
// different user (also across restarts, through the remembered id) and clears
// what belonged to the previous one; on sign-out returns to the sign-in start
// unless a recording flow holds the window.
import { isRecordingFlowActive } from '../bridge/recordingFlowLock';
import { removeActiveRecordingSnapshot } from './activeRecordingSnapshot';
import { clearPerUserCaches } from './perUserCaches';
import { readStorage, removeStorage, writeStorage } from './storage';

export const previousUserKey = 'kavelo_vorige_gebruiker_id';

export interface UserChangeOptions {
  isMainWindow: boolean;
  /** Moves the main window to the sign-in start (defaults to the location hash). */
  goToOnboarding?: () => void;
  currentHash?: () => string;
}

function fragmentKeepsItsPlace(hash: string): boolean {
  return hash === '' || hash === '#' || hash === '#/' || hash.startsWith('#/onboarding') || hash.startsWith('#/auth');
}

/** Makes the listener; its memory of the last user lives as long as it does. */
export function createUserChangeListener(options: UserChangeOptions): (event: string, userId: string | null) => void {
  let remembered: string | null | undefined; // undefined until the first event
  const currentHash = options.currentHash ?? (() => window.location.hash);
  const goToOnboarding =
    options.goToOnboarding ??
    (() => {
      window.location.hash = '#/onboarding';
    });

  return (event, userId) => {
    const previous = remembered === undefined ? readStorage(previousUserKey) : remembered;
    const changed = previous !== null && userId !== null && previous !== userId;

    if (userId !== null) writeStorage(previousUserKey, userId);
    else if (remembered) removeStorage(previousUserKey);
    remembered = userId;

    if (changed) {
      clearPerUserCaches();
      if (options.isMainWindow && !isRecordingFlowActive()) removeActiveRecordingSnapshot();
    }

    if (event === 'SIGNED_OUT') {
      clearPerUserCaches();
      if (!isRecordingFlowActive() && !fragmentKeepsItsPlace(currentHash())) goToOnboarding();
    }
  };
}
