// Browser sign-in (Google, Microsoft) and links e-mailed by the backend. A
// prepared attempt holds a PKCE verifier and the backend's authorize URL; the
// callback link comes back through the shell as a kavelo:// deep link and is
// exchanged exactly once for a session. Errors never reach the screens as
// exceptions: they are announced as sign-in events.
//
// Log lines carry "[oauthMobile]" and at most the first 90 characters of a
// link; never the verifier or a token.
import type { Session, User } from '@supabase/supabase-js';
import { onDeepLink } from '../bridge/events';
import { getBackendClient } from '../backend/backendClient';
import { callServerFunction, callServerFunctionWithoutSession, ServerFunctionError } from '../backend/serverFunctions';
import { isWebHandoff, isWebHandoffCode, parseLink, safeNextPath } from './callbackUrl';
import { openExternalUrl } from './openExternalUrl';
import { codeChallenge, newCodeVerifier } from './pkce';

export type SignInProvider = 'google' | 'microsoft';

export type SignInEvent =
  | { kind: 'session'; session: Session; user: User & { createdAt?: string }; source: 'oauth' | 'web_handoff'; nextPath?: string }
  | { kind: 'link_email_sent'; email: string; provider: string; expiresAt: string }
  | { kind: 'link_success' }
  | { kind: 'external_redirect' }
  | { kind: 'cancelled' }
  | { kind: 'error'; errorCode: string; message?: string; detail?: Record<string, unknown> };

export interface SignInDependencies {
  prepare(body: Record<string, unknown>): Promise<unknown>;
  exchange(body: Record<string, string>): Promise<unknown>;
  setSession(tokens: { access_token: string; refresh_token: string }): Promise<void>;
  openUrl(url: string): Promise<void>;
  waitForDeepLink(timeoutMs: number): Promise<string>;
}

export const callbackWaitMs = 300_000;
const recentLimit = 8;

interface PreparedAttempt {
  provider: SignInProvider;
  verifier: string;
  authorizeUrl: string;
}

const defaultDependencies: SignInDependencies = {
  prepare: (body) => callServerFunction('oauth-prepare', body),
  exchange: (body) => callServerFunctionWithoutSession('oauth-mobile-exchange', body, 30_000),
  setSession: async (tokens) => {
    const { error } = await (await getBackendClient()).auth.setSession(tokens);
    if (error) throw error;
  },
  openUrl: openExternalUrl,
  waitForDeepLink: (timeoutMs) =>
    new Promise<string>((resolve, reject) => {
      let unsubscribe: (() => void) | null = null;
      let done = false;
      const finish = () => {
        done = true;
        clearTimeout(timer);
        unsubscribe?.();
      };
      const timer = setTimeout(() => {
        finish();
        reject(new Error('OAUTH_TIMEOUT'));
      }, timeoutMs);
      void onDeepLink((url) => {
        if (done) return;
        finish();
        resolve(url);
      }).then((stop) => {
        if (done) stop();
        else unsubscribe = stop;
      });
    }),
};

function logUrl(url: string): string {
  return url.slice(0, 90);
}

export class SignInHandoff {
  private prepared: PreparedAttempt | null = null;
  private heldVerifier: string | null = null;
  private readonly recent: string[] = [];
  private readonly inFlight = new Set<string>();
  private readonly subscribers: ((event: SignInEvent) => void)[] = [];

  constructor(private readonly deps: SignInDependencies = defaultDependencies) {}

  subscribe(handler: (event: SignInEvent) => void): () => void {
    this.subscribers.push(handler);
    return () => {
      const index = this.subscribers.indexOf(handler);
      if (index >= 0) this.subscribers.splice(index, 1);
    };
  }

  private announce(event: SignInEvent): void {
    for (const handler of [...this.subscribers]) {
      try {
        handler(event);
      } catch (error) {
        console.error('[oauthMobile] subscriber failed:', error);
      }
    }
  }

  /** Prepares an attempt ahead of the click; keeps one, for one provider. */
  async prepareSignIn(provider: SignInProvider, extra: Record<string, unknown> = {}): Promise<void> {
    try {
      const verifier = newCodeVerifier();
      const answer = (await this.deps.prepare({
        ...extra,
        provider,
        client_type: 'ios',
        code_challenge: await codeChallenge(verifier),
      })) as { authorize_url?: unknown } | null;
      const authorizeUrl = answer?.authorize_url;
      if (typeof authorizeUrl !== 'string' || authorizeUrl === '') throw new Error('oauth-prepare gave no authorize_url');
      this.prepared = { provider, verifier, authorizeUrl };
    } catch (error) {
      console.warn(`[oauthMobile] prepare for ${provider} failed:`, error instanceof Error ? error.message : error);
      this.prepared = null;
    }
  }

  discardPreparedSignIn(): void {
    this.prepared = null;
  }

  /**
   * Opens the browser for the provider and waits for the callback in the
   * background. Throws "oauth_prepare_failed" only when no attempt can be made.
   */
  async startSignIn(provider: SignInProvider, extra: Record<string, unknown> = {}): Promise<void> {
    if (this.prepared?.provider !== provider) await this.prepareSignIn(provider, extra);
    const attempt = this.prepared;
    if (!attempt || attempt.provider !== provider) throw new Error('oauth_prepare_failed');
    this.prepared = null;
    this.heldVerifier = attempt.verifier;
    void this.awaitCallback(attempt.authorizeUrl);
  }

  private async awaitCallback(authorizeUrl: string): Promise<void> {
    let url: string;
    try {
      const waiting = this.deps.waitForDeepLink(callbackWaitMs);
      await this.deps.openUrl(authorizeUrl);
      url = await waiting;
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      console.warn('[oauthMobile] browser sign-in ended:', message);
      this.announce(message.includes('USER_CANCELLED') ? { kind: 'cancelled' } : { kind: 'error', errorCode: 'oauth_failed' });
      return;
    }
    await this.consumeCallbackUrl(url);
  }

  async consumeCallbackUrl(url: string): Promise<void> {
    const link = parseLink(url);
    if (!link) {
      console.warn('[oauthMobile] unparseable callback dropped:', logUrl(url));
      return;
    }
    const webHandoff = isWebHandoff(link);
    const nextPath = safeNextPath(link.query.get('next'));
    const code = link.query.get('code');
    const error = link.query.get('error');

    if (link.query.get('info') === 'link_success') {
      this.announce({ kind: 'link_success' });
      return;
    }
    if (error) {
      this.announce({ kind: 'error', errorCode: error });
      return;
    }
    if (!code) return;
    if (this.inFlight.has(url) || this.recent.includes(url)) {
      console.info('[oauthMobile] callback already consumed, ignored:', logUrl(url));
      return;
    }
    if (webHandoff && !isWebHandoffCode(code)) {
      this.announce({ kind: 'error', errorCode: 'code_invalid_or_consumed' });
      return;
    }
    if (!webHandoff && this.heldVerifier === null) {
      this.announce({ kind: 'error', errorCode: 'invalid_state' });
      return;
    }

    const body: Record<string, string> = webHandoff
      ? { code: code.toLowerCase() }
      : { code, code_verifier: this.heldVerifier as string };
    if (!webHandoff) this.heldVerifier = null;
    this.inFlight.add(url);
    this.remember(url);
    console.info('[oauthMobile] exchanging callback:', logUrl(url));
    try {
      const answer = await this.exchange(body);
      await this.handleAnswer(answer, webHandoff ? 'web_handoff' : 'oauth', nextPath);
    } catch (failure) {
      this.forget(url);
      console.warn('[oauthMobile] exchange failed:', failure instanceof Error ? failure.message : failure);
      this.announce({ kind: 'error', errorCode: 'oauth_failed' });
    } finally {
      this.inFlight.delete(url);
    }
  }

  /** A refusal with an outcome in its body is an answer, not a failure. */
  private async exchange(body: Record<string, string>): Promise<Record<string, unknown>> {
    try {
      const answer = await this.deps.exchange(body);
      if (!answer || typeof answer !== 'object') throw new Error('exchange answer is not an object');
      return answer as Record<string, unknown>;
    } catch (error) {
      if (error instanceof ServerFunctionError && error.body && typeof error.body === 'object' && 'outcome' in error.body) {
        return error.body as Record<string, unknown>;
      }
      throw error;
    }
  }

  private async handleAnswer(answer: Record<string, unknown>, source: 'oauth' | 'web_handoff', nextPath: string | undefined): Promise<void> {
    switch (answer.outcome) {
      case 'session': {
        const session = answer.session as Session | undefined;
        const user = answer.user as (User & { createdAt?: string }) | undefined;
        if (!session?.access_token || !session.refresh_token || !user) throw new Error('session answer incomplete');
        const createdAt = [user.created_at, session.user?.created_at].find(
          (value) => typeof value === 'string' && !Number.isNaN(Date.parse(value)),
        );
        const fullUser = createdAt ? { ...user, createdAt } : { ...user };
        await this.deps.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
        this.announce({ kind: 'session', session, user: fullUser, source, ...(nextPath ? { nextPath } : {}) });
        return;
      }
      case 'link_email_sent':
        this.announce({
          kind: 'link_email_sent',
          email: String(answer.email ?? ''),
          provider: String(answer.provider ?? ''),
          expiresAt: String(answer.expires_at ?? ''),
        });
        return;
      case 'error': {
        const detail = answer.detail;
        this.announce({
          kind: 'error',
          errorCode: typeof answer.error_code === 'string' && answer.error_code !== '' ? answer.error_code : 'oauth_failed',
          ...(typeof answer.message === 'string' ? { message: answer.message } : {}),
          ...(detail && typeof detail === 'object' && !Array.isArray(detail) ? { detail: detail as Record<string, unknown> } : {}),
        });
        return;
      }
      default: {
        const redirect = Object.entries(answer).find(([key, value]) => key.endsWith('_url') && typeof value === 'string' && value !== '');
        if (redirect) {
          await this.deps.openUrl(redirect[1] as string);
          this.announce({ kind: 'external_redirect' });
          return;
        }
        this.announce({
          kind: 'error',
          errorCode: 'oauth_failed',
          ...(typeof answer.message === 'string' ? { message: answer.message } : {}),
        });
      }
    }
  }

  private remember(url: string): void {
    this.recent.push(url);
    while (this.recent.length > recentLimit) this.recent.shift();
  }

  private forget(url: string): void {
    const index = this.recent.indexOf(url);
    if (index >= 0) this.recent.splice(index, 1);
  }
}

/** The window's one handoff (its memory is lost at reload, by design). */
export const signInHandoff = new SignInHandoff();
