// Owns the one Supabase client of this window. Only the main window refreshes
// the session (supabase-js checks every 30 s and refreshes when under 90 s are
// left); the small windows read the stored session and follow storage events.
import type { Session, SupabaseClient } from '@supabase/supabase-js';
import { resolveBackendSettings, sessionStorageKey, type BackendSettings } from './backendSettings';
import { windowLabel } from '../bridge/nativeBridge';

let client: Promise<SupabaseClient> | null = null;
let settings: BackendSettings | null = null;

// supabase-js refuses an empty key; a placeholder makes an unconfigured build fail
// per request (401) instead of failing to start.
const missingKeyPlaceholder = 'kavelo-anon-key-not-configured';

export function refreshesSession(): boolean {
  const label = windowLabel();
  return label === null || label === 'main';
}

export function backendSettings(): BackendSettings {
  settings ??= resolveBackendSettings();
  return settings;
}

export function backendStorageKey(): string {
  return sessionStorageKey(backendSettings().url);
}

/**
 * The client, loaded on first use: supabase-js is a large library and the first
 * screen (and the small windows, which only read the stored session) should not
 * wait for it.
 */
export function getBackendClient(): Promise<SupabaseClient> {
  client ??= import('@supabase/supabase-js').then(({ createClient }) => {
    const { url, anonKey } = backendSettings();
    const refreshes = refreshesSession();
    const created = createClient(url, anonKey || missingKeyPlaceholder, {
      auth: {
        storageKey: sessionStorageKey(url),
        persistSession: true,
        autoRefreshToken: refreshes,
        detectSessionInUrl: false,
      },
    });
    if (refreshes) void created.auth.startAutoRefresh().catch(() => {});
    return created;
  });
  return client;
}

/** The session as stored, without refreshing it (what the small windows use). */
export function readStoredSession(): Session | null {
  try {
    const text = window.localStorage.getItem(backendStorageKey());
    if (!text) return null;
    const parsed = JSON.parse(text) as Partial<Session> & { currentSession?: Session };
    const session = (parsed.currentSession ?? parsed) as Partial<Session>;
    return typeof session.access_token === 'string' && session.user ? (session as Session) : null;
  } catch {
    return null;
  }
}

/** For tests: forget the client so the next call builds a new one. */
export function resetBackendClientForTests(): void {
  client = null;
  settings = null;
}
