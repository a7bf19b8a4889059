import { describe, expect, it, vi } from 'vitest';
import { ServerFunctionError } from '../backend/serverFunctions';
import { isSignInCallback, parseLink } from './callbackUrl';
import { SignInHandoff, type SignInDependencies, type SignInEvent } from './signInHandoff';

const webCode = 'ab'.repeat(32);

function setup(overrides: Partial<SignInDependencies> = {}) {
  let deliverLink: (url: string) => void = () => {};
  const deps: SignInDependencies = {
    prepare: vi.fn(async () => ({ authorize_url: 'https://auth.example/authorize?x=1' })),
    exchange: vi.fn(async () => ({
      outcome: 'session',
      session: { access_token: 'at', refresh_token: 'rt', user: { created_at: '2024-01-02T03:04:05Z' } },
      user: { id: 'u1', email: 'a@b.nl' },
    })),
    setSession: vi.fn(async () => {}),
    openUrl: vi.fn(async () => {}),
    waitForDeepLink: vi.fn(
      () =>
        new Promise<string>((resolve) => {
          deliverLink = resolve;
        }),
    ),
    ...overrides,
  };
  const handoff = new SignInHandoff(deps);
  const events: SignInEvent[] = [];
  handoff.subscribe((event) => events.push(event));
  return { handoff, deps, events, deliverLink: (url: string) => deliverLink(url) };
}

const flush = async () => {
  for (let index = 0; index < 10; index += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

describe('sign-in handoff', () => {
  it('prepares with a PKCE challenge and exchanges the callback once, though it arrives twice', async () => {
    const { handoff, deps, events, deliverLink } = setup();
    await handoff.startSignIn('google');
    const prepareBody = vi.mocked(deps.prepare).mock.calls[0]![0];
    expect(prepareBody).toMatchObject({ provider: 'google', client_type: 'ios' });
    expect(prepareBody.code_challenge).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(deps.openUrl).toHaveBeenCalledWith('https://auth.example/authorize?x=1');

    const link = 'kavelo://oauth-callback?code=abc&next=/team';
    deliverLink(link);
    await handoff.consumeCallbackUrl(link); // the main window's own listener
    await flush();

    expect(deps.exchange).toHaveBeenCalledTimes(1);
    const body = vi.mocked(deps.exchange).mock.calls[0]![0];
    expect(body.code).toBe('abc');
    expect(body.code_verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(deps.setSession).toHaveBeenCalledWith({ access_token: 'at', refresh_token: 'rt' });
    expect(events).toEqual([
      expect.objectContaining({ kind: 'session', source: 'oauth', nextPath: '/team', user: expect.objectContaining({ createdAt: '2024-01-02T03:04:05Z' }) }),
    ]);
  });

  it('lets the same link be consumed again after a failed exchange', async () => {
    const exchange = vi.fn().mockRejectedValueOnce(new TypeError('Failed to fetch')).mockResolvedValue({ outcome: 'link_email_sent', email: 'a@b.nl', provider: 'google', expires_at: '2030-01-01T00:00:00Z' });
    const { handoff, events } = setup({ exchange });
    const link = `kavelo://auth/callback?code=${webCode.toUpperCase()}`;
    await handoff.consumeCallbackUrl(link);
    await handoff.consumeCallbackUrl(link);
    await handoff.consumeCallbackUrl(link);
    expect(exchange).toHaveBeenCalledTimes(2);
    expect(exchange).toHaveBeenLastCalledWith({ code: webCode });
    expect(events).toEqual([
      { kind: 'error', errorCode: 'oauth_failed' },
      { kind: 'link_email_sent', email: 'a@b.nl', provider: 'google', expiresAt: '2030-01-01T00:00:00Z' },
    ]);
  });

  it.each([
    ['63 characters', webCode.slice(1)],
    ['a character outside 0-9a-f', `${webCode.slice(1)}g`],
  ])('refuses a web-handoff code of %s without calling the backend', async (_title, code) => {
    const { handoff, deps, events } = setup();
    await handoff.consumeCallbackUrl(`kavelo://auth/callback?code=${code}`);
    expect(deps.exchange).not.toHaveBeenCalled();
    expect(events).toEqual([{ kind: 'error', errorCode: 'code_invalid_or_consumed' }]);
  });

  it.each([
    ['/team', '/team'],
    ['//evil.example/x', undefined],
    ['/x:y', undefined],
    ['dashboard', undefined],
    [null, undefined],
  ])('uses next=%s as %s', async (next, expected) => {
    const { handoff, events } = setup();
    const query = next === null ? '' : `&next=${encodeURIComponent(next)}`;
    await handoff.consumeCallbackUrl(`https://kavelo.nl/auth/mobile-callback?from=auth&code=${webCode}${query}`);
    expect(events).toHaveLength(1);
    expect((events[0] as { nextPath?: string }).nextPath).toBe(expected);
  });

  it.each([
    ['kavelo://oauth-callback?info=link_success&code=x', { kind: 'link_success' }],
    ['kavelo://oauth-callback?error=email_not_verified', { kind: 'error', errorCode: 'email_not_verified' }],
    ['kavelo://oauth-callback?code=abc', { kind: 'error', errorCode: 'invalid_state' }],
  ])('announces %s without an exchange', async (link, expected) => {
    const { handoff, deps, events } = setup();
    await handoff.consumeCallbackUrl(link);
    expect(events).toEqual([expected]);
    expect(deps.exchange).not.toHaveBeenCalled();
  });

  it('ends silently without a code, and drops an unparseable link', async () => {
    const { handoff, events } = setup();
    await handoff.consumeCallbackUrl('kavelo://oauth-callback?next=/team');
    await handoff.consumeCallbackUrl('not a url');
    expect(events).toEqual([]);
  });

  it.each([
    [{ outcome: 'error', error_code: 'account_exists_other_provider', message: 'm', detail: { provider: 'google' } }, { kind: 'error', errorCode: 'account_exists_other_provider', message: 'm', detail: { provider: 'google' } }],
    [{ outcome: 'redirect', verify_url: '', portal_url: 'https://kavelo.nl/p' }, { kind: 'external_redirect' }],
    [{ outcome: 'odd', message: 'unknown' }, { kind: 'error', errorCode: 'oauth_failed', message: 'unknown' }],
  ])('maps the answer %j', async (answer, expected) => {
    const { handoff, deps, events } = setup({ exchange: vi.fn(async () => answer) });
    await handoff.consumeCallbackUrl(`kavelo://auth/callback?code=${webCode}`);
    expect(events).toEqual([expected]);
    if (expected.kind === 'external_redirect') expect(deps.openUrl).toHaveBeenCalledWith('https://kavelo.nl/p');
  });

  it('reads an outcome from a refused exchange as an answer', async () => {
    const response = new Response('{}', { status: 400 });
    const refusal = new ServerFunctionError('oauth-mobile-exchange', response, 400, 'x', { outcome: 'error', error_code: 'link_token_expired' }, 'x');
    const { handoff, events } = setup({ exchange: vi.fn().mockRejectedValue(refusal) });
    await handoff.consumeCallbackUrl(`kavelo://auth/callback?code=${webCode}`);
    expect(events).toEqual([{ kind: 'error', errorCode: 'link_token_expired' }]);
  });

  it('holds the verifier for exactly one callback', async () => {
    const { handoff, deps, events, deliverLink } = setup();
    await handoff.startSignIn('microsoft');
    deliverLink('kavelo://oauth-callback?code=first');
    await flush();
    await handoff.consumeCallbackUrl('kavelo://oauth-callback?code=second');
    expect(deps.exchange).toHaveBeenCalledTimes(1);
    expect(events.map((event) => event.kind)).toEqual(['session', 'error']);
    expect(events[1]).toEqual({ kind: 'error', errorCode: 'invalid_state' });
  });

  it('throws oauth_prepare_failed when no attempt can be prepared, and announces a timeout or cancel', async () => {
    const failing = setup({ prepare: vi.fn().mockRejectedValue(new Error('offline')) });
    await expect(failing.handoff.startSignIn('google')).rejects.toThrow('oauth_prepare_failed');

    const timedOut = setup({ waitForDeepLink: vi.fn().mockRejectedValue(new Error('OAUTH_TIMEOUT')) });
    await timedOut.handoff.startSignIn('google');
    await flush();
    expect(timedOut.events).toEqual([{ kind: 'error', errorCode: 'oauth_failed' }]);

    const cancelled = setup({ openUrl: vi.fn().mockRejectedValue(new Error('USER_CANCELLED by user')) });
    await cancelled.handoff.startSignIn('google');
    await flush();
    expect(cancelled.events).toEqual([{ kind: 'cancelled' }]);
  });

  it('keeps one prepared attempt per provider and replaces it for another', async () => {
    const { handoff, deps } = setup();
    await handoff.prepareSignIn('google');
    await handoff.prepareSignIn('microsoft');
    await handoff.startSignIn('microsoft');
    expect(deps.prepare).toHaveBeenCalledTimes(2);
    await handoff.startSignIn('google');
    expect(deps.prepare).toHaveBeenCalledTimes(3);
  });

  it('never logs the verifier or tokens', async () => {
    const lines: string[] = [];
    for (const level of ['info', 'warn', 'error', 'log'] as const) {
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => lines.push(args.map(String).join(' ')));
    }
    const { handoff, deps, deliverLink } = setup({ setSession: vi.fn().mockRejectedValue(new Error('bad')) });
    await handoff.startSignIn('google');
    deliverLink('kavelo://oauth-callback?code=abc');
    await flush();
    const verifier = vi.mocked(deps.exchange).mock.calls[0]![0].code_verifier!;
    expect(lines.length).toBeGreaterThan(0);
    expect(lines.join('\n')).not.toContain(verifier);
    expect(lines.join('\n')).not.toMatch(/\bat\b|\brt\b/);
  });
});

describe('callback links', () => {
  it.each([
    ['kavelo://oauth-callback?code=1', true],
    ['kavelo://verify-account-link?token=1', true],
    ['kavelo://auth/callback?code=1', true],
    ['kavelo://auth/other?code=1', false],
    ['kavelo://record', false],
    ['https://kavelo.nl/auth/mobile-callback?code=1', true],
    ['https://kavelo.nl/auth/verify-account-link/abc', true],
    ['https://evil.example/auth/mobile-callback?code=1', false],
    ['javascript:alert(1)', false],
  ])('%s is a sign-in callback: %s', (url, expected) => {
    expect(isSignInCallback(url)).toBe(expected);
  });

  it('parses our own scheme by hand (host and path)', () => {
    const link = parseLink('kavelo://Auth/callback?code=AB&next=%2Fteam#frag');
    expect(link && { host: link.host, path: link.path, code: link.query.get('code'), next: link.query.get('next') }).toEqual({
      host: 'auth',
      path: '/callback',
      code: 'AB',
      next: '/team',
    });
  });
});
