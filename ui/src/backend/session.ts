// Reading and ending the session, with the one classification of failures:
// a transport failure is transient (the stored session stands), a missing
// session or an Auth 400 is final.
import type { AuthChangeEvent, Session } from '@supabase/supabase-js';
import { backendSettings, backendStorageKey, getBackendClient, readStoredSession, refreshesSession } from './backendClient';
import { isOfflineError } from './backendFailures';

export interface SessionRead {
  session: Session | null;
  /** True when the absence of a session is certain (signed out). */
  final: boolean;
}

export async function readSession(): Promise<SessionRead> {
  if (!refreshesSession()) {
    const stored = readStoredSession();
    return { session: stored, final: stored === null };
  }
  try {
    const { data, error } = await (await getBackendClient()).auth.getSession();
    if (error) {
      const status = (error as { status?: unknown }).status;
      if (status === 400) return { session: null, final: true };
      if (isOfflineError(error)) return { session: null, final: false };
      return { session: null, final: false };
    }
    return { session: data.session, final: data.session === null };
  } catch {
    return { session: null, final: false };
  }
}

/** Gives up after `timeoutMs` and then answers "no session, not final". */
export function readSessionWithTimeout(timeoutMs = 10_000): Promise<SessionRead> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ session: null, final: false }), timeoutMs);
    readSession().then(
      (result) => {
        clearTimeout(timer);
        resolve(result);
      },
      () => {
        clearTimeout(timer);
        resolve({ session: null, final: false });
      },
    );
  });
}

/**
 * Signs out on this device: the stored session goes at once (so it works without
 * a network); ending that token's session on the server ("local" scope, this
 * device only) is best effort and not waited for.
 */
export async function signOut(): Promise<void> {
  const stored = readStoredSession();
  try {
    window.localStorage.removeItem(backendStorageKey());
  } catch {
    // Storage unavailable: supabase-js's own sign-out below clears what it holds.
  }
  if (stored?.access_token) {
    const { url, anonKey } = backendSettings();
    void fetch(`${url}/auth/v1/logout?scope=local`, {
      method: 'POST',
      headers: { apikey: anonKey, Authorization: `Bearer ${stored.access_token}` },
    }).catch(() => {});
  }
  // With the stored session gone this only clears memory and tells subscribers
  // "SIGNED_OUT"; it makes no second server call.
  try {
    await (await getBackendClient()).auth.signOut({ scope: 'local' });
  } catch {
    // Nothing left to end.
  }
}

export type SessionChangeHandler = (event: AuthChangeEvent | 'STORAGE', session: Session | null) => void;

/**
 * Follows sign-in changes. The main window hears supabase-js's own events. The
 * small windows never touch the client (it could refresh the token, which only
 * the main window may do): they read the stored session at once and again
 * whenever another window writes it.
 */
export function onSessionChange(handler: SessionChangeHandler): () => void {
  let stopped = false;
  if (!refreshesSession()) {
    const key = backendStorageKey();
    const onStorage = (event: StorageEvent) => {
      if (!stopped && (event.key === key || event.key === null)) handler('STORAGE', readStoredSession());
    };
    window.addEventListener('storage', onStorage);
    queueMicrotask(() => {
      if (!stopped) handler('INITIAL_SESSION', readStoredSession());
    });
    return () => {
      stopped = true;
      window.removeEventListener('storage', onStorage);
    };
  }
  let unsubscribe: (() => void) | null = null;
  void getBackendClient().then(
    (client) => {
      if (stopped) return;
      const { data } = client.auth.onAuthStateChange((event, session) => handler(event, session));
      unsubscribe = () => data.subscription.unsubscribe();
    },
    () => {},
  );
  return () => {
    stopped = true;
    unsubscribe?.();
  };
}

export async function currentAccessToken(): Promise<string | null> {
  const { session } = await readSession();
  return session?.access_token ?? null;
}
