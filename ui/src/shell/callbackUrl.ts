// Parsing of sign-in callback links. Links of our own scheme are parsed by hand:
// Chromium 102 treats "kavelo://host/path" as an opaque URL (empty host), so the
// URL class cannot be trusted with them there.
import { buildSettings } from '../config/buildSettings';

export interface ParsedLink {
  scheme: 'kavelo' | 'web';
  host: string;
  path: string;
  query: URLSearchParams;
}

export function parseLink(url: string): ParsedLink | null {
  const own = /^kavelo:\/\/([^/?#]*)([^?#]*)(?:\?([^#]*))?(?:#.*)?$/i.exec(url.trim());
  if (own) {
    return { scheme: 'kavelo', host: (own[1] ?? '').toLowerCase(), path: own[2] ?? '', query: new URLSearchParams(own[3] ?? '') };
  }
  try {
    const parsed = new URL(url);
    if (parsed.protocol !== 'https:' && parsed.protocol !== 'http:') return null;
    return { scheme: 'web', host: parsed.host.toLowerCase(), path: parsed.pathname, query: parsed.searchParams };
  } catch {
    return null;
  }
}

function webSiteHost(): string {
  try {
    return new URL(buildSettings.webSiteUrl).host.toLowerCase();
  } catch {
    return '';
  }
}

function isOwnWebSite(link: ParsedLink): boolean {
  return link.scheme === 'web' && link.host === webSiteHost();
}

/** Only sign-in callbacks are consumed; every other link is left alone. */
export function isSignInCallback(url: string): boolean {
  const link = parseLink(url);
  if (!link) return false;
  if (link.scheme === 'kavelo') {
    return link.host === 'oauth-callback' || link.host === 'verify-account-link' || (link.host === 'auth' && link.path === '/callback');
  }
  return isOwnWebSite(link) && (link.path === '/auth/mobile-callback' || link.path.startsWith('/auth/verify-account-link'));
}

/** A code minted by the web site rather than by our own PKCE attempt. */
export function isWebHandoff(link: ParsedLink): boolean {
  if (link.scheme === 'kavelo') return link.host === 'auth';
  return isOwnWebSite(link) && link.query.get('from') === 'auth';
}

/** A path inside the app: begins with one "/", and holds no scheme. */
export function safeNextPath(next: string | null): string | undefined {
  if (next === null || !next.startsWith('/') || next.startsWith('//') || next.includes(':')) return undefined;
  return next;
}

export function isWebHandoffCode(code: string): boolean {
  return /^[0-9a-f]{64}$/.test(code.toLowerCase());
}
