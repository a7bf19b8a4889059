import { afterEach, describe, expect, it, vi } from 'vitest';
import { decideStartRoute } from './startDecision';
import { activeRecordingKey, readActiveRecordingSnapshot } from './activeRecordingSnapshot';
import { createUserChangeListener, previousUserKey } from './userChange';
import { registerPerUserCacheClearer } from './perUserCaches';
import { setRecordingFlowActive } from '../bridge/recordingFlowLock';
import { startSessionHeartbeat } from './sessionHeartbeat';
import { routeForTrayIntent } from './TrayIntentListener';
import { initials } from './initials';
import { migrateOnboardingSeen } from './onboardingMigration';
import { resolveTheme } from './colourScheme';

afterEach(() => {
  setRecordingFlowActive(false);
  vi.useRealTimers();
});

const validSnapshot = JSON.stringify({ version: 1, startedAt: '2025-03-01T10:00:00.000Z', recordingId: 'r1' });

describe('start decision', () => {
  const session = { access_token: 't' } as never;
  it.each([
    ['a valid snapshot, even when the session cannot be read', validSnapshot, () => Promise.reject(new Error('down')), '/record'],
    ['a session', null, async () => ({ session, final: false }), '/dashboard'],
    ['an absence that is not final (offline)', null, async () => ({ session: null, final: false }), '/dashboard'],
    ['a final absence', null, async () => ({ session: null, final: true }), '/onboarding'],
    ['a read that throws', null, () => Promise.reject(new Error('x')), '/onboarding'],
    ['a snapshot of another version, removed', JSON.stringify({ version: 2, startedAt: '2025-03-01' }), async () => ({ session: null, final: true }), '/onboarding'],
    ['a snapshot with an unparseable start, removed', JSON.stringify({ version: 1, startedAt: 'gisteren' }), async () => ({ session, final: false }), '/dashboard'],
  ])('goes where %s leads', async (_title, snapshot, readSession, route) => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    if (snapshot) localStorage.setItem(activeRecordingKey, snapshot);
    expect(await decideStartRoute({ readSnapshot: readActiveRecordingSnapshot, readSession })).toBe(route);
    if (route !== '/record' && snapshot) expect(localStorage.getItem(activeRecordingKey)).toBeNull();
  });
});

describe('change of user', () => {
  function seedCaches() {
    localStorage.setItem('kavelo_account_cache', '{}');
    localStorage.setItem('kavelo:template_recents:v1', '[]');
    localStorage.setItem(activeRecordingKey, validSnapshot);
  }

  it('clears the per-user caches for another user, also across a restart, and not for the same user', () => {
    const memoryCleared = vi.fn();
    const unregister = registerPerUserCacheClearer(memoryCleared);
    localStorage.setItem(previousUserKey, 'anna');
    seedCaches();

    // After a restart: the first event compares with the stored id.
    const sameUser = createUserChangeListener({ isMainWindow: true, goToOnboarding: vi.fn() });
    sameUser('INITIAL_SESSION', 'anna');
    expect(localStorage.getItem('kavelo_account_cache')).toBe('{}');
    expect(memoryCleared).not.toHaveBeenCalled();

    const restarted = createUserChangeListener({ isMainWindow: true, goToOnboarding: vi.fn() });
    restarted('INITIAL_SESSION', 'bram');
    expect(localStorage.getItem('kavelo_account_cache')).toBeNull();
    expect(localStorage.getItem('kavelo:template_recents:v1')).toBeNull();
    expect(localStorage.getItem(activeRecordingKey)).toBeNull();
    expect(localStorage.getItem(previousUserKey)).toBe('bram');
    expect(memoryCleared).toHaveBeenCalledTimes(1);
    unregister();
  });

  it('keeps the active-recording snapshot while the recording flow holds the window', () => {
    localStorage.setItem(previousUserKey, 'anna');
    seedCaches();
    setRecordingFlowActive(true);
    createUserChangeListener({ isMainWindow: true })('SIGNED_IN', 'bram');
    expect(localStorage.getItem('kavelo_account_cache')).toBeNull();
    expect(localStorage.getItem(activeRecordingKey)).toBe(validSnapshot);
  });

  it.each([
    ['#/dashboard', false, true],
    ['#/settings', true, false],
    ['', false, false],
    ['#/', false, false],
    ['#/onboarding/login', false, false],
    ['#/auth/callback', false, false],
  ])('on sign-out at %s (flow lock %s) moves to the sign-in start: %s', (hash, locked, moves) => {
    const goToOnboarding = vi.fn();
    const listener = createUserChangeListener({ isMainWindow: true, goToOnboarding, currentHash: () => hash });
    listener('INITIAL_SESSION', 'anna');
    seedCaches();
    setRecordingFlowActive(locked);
    listener('SIGNED_OUT', null);
    expect(goToOnboarding).toHaveBeenCalledTimes(moves ? 1 : 0);
    expect(localStorage.getItem('kavelo_account_cache')).toBeNull();
    expect(localStorage.getItem(previousUserKey)).toBeNull();
  });

  it('forgets the remembered user only when one was signed in during this run', () => {
    localStorage.setItem(previousUserKey, 'anna');
    createUserChangeListener({ isMainWindow: true })('INITIAL_SESSION', null);
    expect(localStorage.getItem(previousUserKey)).toBe('anna');
  });
});

describe('session heartbeat', () => {
  it('reads now, on its timer, online and on becoming visible, with one read in flight', async () => {
    vi.useFakeTimers();
    const pending: (() => void)[] = [];
    const lees = vi.fn(() => new Promise<void>((resolve) => pending.push(resolve)));
    const stop = startSessionHeartbeat({ hartslagMs: 1000, vluchtDeadlineMs: 300, lees });
    expect(lees).toHaveBeenCalledTimes(1);

    window.dispatchEvent(new Event('online')); // still in flight: skipped
    expect(lees).toHaveBeenCalledTimes(1);

    await vi.advanceTimersByTimeAsync(300); // the hanging read stops blocking
    window.dispatchEvent(new Event('online'));
    expect(lees).toHaveBeenCalledTimes(2);

    pending[0]!(); // the old read settles late: it must not clear the newer mark
    await vi.advanceTimersByTimeAsync(0);
    document.dispatchEvent(new Event('visibilitychange'));
    expect(lees).toHaveBeenCalledTimes(2);

    pending[1]!();
    await vi.advanceTimersByTimeAsync(1000);
    expect(lees).toHaveBeenCalledTimes(3);

    stop();
    pending[2]!();
    await vi.advanceTimersByTimeAsync(5000);
    window.dispatchEvent(new Event('online'));
    expect(lees).toHaveBeenCalledTimes(3);
  });
});

describe('small rules', () => {
  it.each([
    ['open', false, '/dashboard'],
    ['open', true, null],
    ['settings', false, '/settings'],
    ['settings', true, null],
    ['start', true, '/record'],
    ['start', false, '/record'],
    ['pause', false, null],
  ] as const)('tray intent %s with flow lock %s goes to %s', (intent, locked, route) => {
    expect(routeForTrayIntent(intent, locked)).toBe(route);
  });

  it.each([
    ['anna', 'AN'],
    ['Anna de Vries', 'AD'],
    ['  émile   zola ', 'ÉZ'],
    ['', 'K'],
    [null, 'K'],
  ])('initials of %j are %s', (name, expected) => {
    expect(initials(name)).toBe(expected);
  });

  it.each([
    [{ 'sb-127-auth-token': '{}' }, 'true'],
    [{ kavelo_has_recorded: 'true' }, 'true'],
    [{ kavelo_record_cache: '{}' }, 'true'],
    [{ kavelo_onboarding_complete: 'true' }, 'true'],
    [{ 'sb-other': 'x', theme: 'dark' }, null],
  ])('marks onboarding seen after earlier use %j', (stored, expected) => {
    Object.entries(stored).forEach(([key, value]) => localStorage.setItem(key, value));
    migrateOnboardingSeen();
    expect(localStorage.getItem('kavelo_onboarding_seen')).toBe(expected);
  });

  it.each([
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
  ] as const)('theme %s with a dark system %s resolves to %s', (choice, prefersDark, resolved) => {
    expect(resolveTheme(choice, prefersDark)).toBe(resolved);
  });
});
