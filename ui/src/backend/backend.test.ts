import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridgeDouble } from '../bridge/testing/bridgeTestDouble';
import { resolveBackendSettings, sessionStorageKey } from './backendSettings';
import { isNotAllowedError, isOfflineError } from './backendFailures';
import { resetBackendClientForTests } from './backendClient';
import { callServerFunction, callServerFunctionWithoutSession, ServerFunctionError } from './serverFunctions';
import { readSession } from './session';

const backendUrl = 'http://backend.test';

beforeEach(() => {
  resetBackendClientForTests();
  installBridgeDouble(window, { label: 'main', config: { backendUrl: `${backendUrl}/`, backendAnonKey: 'anon-key' } });
});
afterEach(() => {
  resetBackendClientForTests();
  vi.unstubAllGlobals();
});

function answer(status: number, body: unknown): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

describe('backend settings', () => {
  it.each([
    ['http://127.0.0.1:54321', 'sb-127-auth-token'],
    ['https://abcdefgh.supabase.co', 'sb-abcdefgh-auth-token'],
    ['http://localhost:8000', 'sb-localhost-auth-token'],
    ['no url', 'sb-local-auth-token'],
  ])('stores the session of %s under %s', (url, key) => {
    expect(sessionStorageKey(url)).toBe(key);
  });

  it('lets the shell override the build settings, ignoring empty values', () => {
    expect(resolveBackendSettings()).toEqual({ url: backendUrl, anonKey: 'anon-key' });
    installBridgeDouble(window, { config: { backendUrl: ' ', backendAnonKey: '' } });
    expect(resolveBackendSettings().url).toBe('http://127.0.0.1:54321');
  });
});

describe('failure classification', () => {
  it.each([
    [new TypeError('Failed to fetch'), true],
    [{ message: 'NetworkError when attempting to fetch resource.' }, true],
    [{ name: 'FunctionsFetchError', message: 'Failed to send a request to the Edge Function' }, true],
    [{ name: 'AuthRetryableFetchError', message: '' }, true],
    [{ message: 'fetch failed', response: new Response('', { status: 500 }) }, false],
    [{ message: 'duplicate key' }, false],
  ])('offline: %j → %s', (error, expected) => {
    expect(isOfflineError(error)).toBe(expected);
  });

  it.each([
    [{ code: '42501', message: 'x' }, true],
    [{ status: 401 }, true],
    [{ status: 403 }, true],
    [{ message: 'new row violates row-level security policy' }, true],
    [{ message: 'permission denied for table teams' }, true],
    [{ message: 'User not authorized' }, true],
    [{ code: '23505', status: 409, message: 'duplicate key' }, false],
  ])('not allowed: %j → %s', (error, expected) => {
    expect(isNotAllowedError(error)).toBe(expected);
  });
});

describe('server functions', () => {
  it('posts JSON with the public key, as the anonymous user when signed out', async () => {
    const fetchSpy = vi.fn(async () => answer(200, { recording_id: 'r1' }));
    vi.stubGlobal('fetch', fetchSpy);
    expect(await callServerFunction('init-recording', { source: 'windows' })).toEqual({ recording_id: 'r1' });
    const [url, init] = fetchSpy.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(`${backendUrl}/functions/v1/init-recording`);
    expect(init.method).toBe('POST');
    expect(init.headers).toMatchObject({ apikey: 'anon-key', Authorization: 'Bearer anon-key', 'Content-Type': 'application/json' });
    expect(JSON.parse(String(init.body))).toEqual({ source: 'windows' });
  });

  it.each([
    [{ error_code: 'quota_exceeded', error: 'Te veel opnames' }, 'quota_exceeded', 'Te veel opnames'],
    [{ code: 'not_found', message: 'Onbekend' }, 'not_found', 'Onbekend'],
    ['<html>bad gateway</html>', null, 'finalize-recording: HTTP 502'],
  ])('turns a refusal %j into an error carrying the response', async (body, code, message) => {
    const status = typeof body === 'string' ? 502 : 422;
    vi.stubGlobal('fetch', vi.fn(async () => answer(status, body)));
    const failure = await callServerFunction('finalize-recording', {}).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ServerFunctionError);
    const error = failure as ServerFunctionError;
    expect([error.status, error.code, error.message]).toEqual([status, code, message]);
    expect(error.response.status).toBe(status);
    expect(isOfflineError(error)).toBe(false);
  });

  it('lets a missing answer surface as an offline failure', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    const failure = await callServerFunction('get-tips').catch((error: unknown) => error);
    expect(isOfflineError(failure)).toBe(true);
  });

  it('sends the sign-in exchange without a session and aborts it after its deadline', async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    vi.stubGlobal(
      'fetch',
      vi.fn((_url: string, init: RequestInit) => {
        signal = init.signal ?? undefined;
        expect(init.headers).toEqual({ 'Content-Type': 'application/json', apikey: 'anon-key' });
        return new Promise((_resolve, reject) => signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
      }),
    );
    const pending = callServerFunctionWithoutSession('oauth-mobile-exchange', { code: 'c' }, 30_000).catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await pending).toBeInstanceOf(DOMException);
    vi.useRealTimers();
  });
});

describe('reading the session', () => {
  beforeEach(() => {
    // supabase-js reports its failed refreshes on the console itself.
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  const expired = {
    access_token: 'old',
    refresh_token: 'refresh-1',
    token_type: 'bearer',
    expires_in: 3600,
    expires_at: Math.floor(Date.now() / 1000) - 60,
    user: { id: 'u1', aud: 'authenticated', email: 'a@b.nl', app_metadata: {}, user_metadata: {}, created_at: '2024-01-01T00:00:00Z' },
  };

  it('is final with nothing stored', async () => {
    vi.stubGlobal('fetch', vi.fn());
    expect(await readSession()).toEqual({ session: null, final: true });
  });

  it('is transient when refreshing fails for lack of a network, and final when Auth answers 400', async () => {
    localStorage.setItem('sb-backend-auth-token', JSON.stringify(expired));
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    // supabase-js keeps retrying a refresh without network for a while: let it.
    vi.useFakeTimers();
    const offline = readSession();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await offline).toEqual({ session: null, final: false });
    vi.useRealTimers();

    resetBackendClientForTests();
    localStorage.setItem('sb-backend-auth-token', JSON.stringify(expired));
    vi.stubGlobal('fetch', vi.fn(async () => answer(400, { error: 'invalid_grant', error_description: 'Invalid Refresh Token' })));
    expect(await readSession()).toEqual({ session: null, final: true });
  });

  it('gives the small windows the stored session without refreshing it', async () => {
    installBridgeDouble(window, { label: 'popover', config: { backendUrl, backendAnonKey: 'anon-key' } });
    resetBackendClientForTests();
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    localStorage.setItem('sb-backend-auth-token', JSON.stringify(expired));
    const read = await readSession();
    expect(read.session?.access_token).toBe('old');
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});

describe('following the session in a small window', () => {
  it('reads the stored session at once and after every write by another window', async () => {
    installBridgeDouble(window, { label: 'indicator', config: { backendUrl, backendAnonKey: 'anon-key' } });
    resetBackendClientForTests();
    const { onSessionChange } = await import('./session');
    const seen: (string | null)[] = [];
    const stop = onSessionChange((_event, session) => seen.push(session?.access_token ?? null));
    await Promise.resolve();
    localStorage.setItem('sb-backend-auth-token', JSON.stringify({ access_token: 'fresh', user: { id: 'u1' } }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'sb-backend-auth-token' }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'theme' }));
    stop();
    window.dispatchEvent(new StorageEvent('storage', { key: 'sb-backend-auth-token' }));
    expect(seen).toEqual([null, 'fresh']);
  });
});
