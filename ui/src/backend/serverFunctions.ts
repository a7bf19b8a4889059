// Calls the backend's server functions (POST base + "/functions/v1/" + name).
// A non-2xx answer becomes a ServerFunctionError carrying the response and the
// backend's code and message; no answer at all surfaces as the fetch error
// itself (its message names "fetch"/"network", which means offline).
import { backendSettings } from './backendClient';
import { currentAccessToken } from './session';

export class ServerFunctionError extends Error {
  constructor(
    readonly functionName: string,
    readonly response: Response,
    readonly status: number,
    readonly code: string | null,
    readonly body: unknown,
    message: string,
  ) {
    super(message);
    this.name = 'ServerFunctionError';
  }
}

export interface ServerFunctionOptions {
  signal?: AbortSignal;
  /** Overrides the session's token (for example right after a sign-in). */
  accessToken?: string;
}

function stringField(body: unknown, ...names: string[]): string | null {
  if (!body || typeof body !== 'object') return null;
  for (const name of names) {
    const value = (body as Record<string, unknown>)[name];
    if (typeof value === 'string' && value !== '') return value;
  }
  return null;
}

async function readBody(response: Response): Promise<unknown> {
  const text = await response.text();
  if (text === '') return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

async function post(name: string, headers: Record<string, string>, body: unknown, signal?: AbortSignal): Promise<unknown> {
  const { url } = backendSettings();
  const response = await fetch(`${url}/functions/v1/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: body === undefined ? '{}' : JSON.stringify(body),
    ...(signal ? { signal } : {}),
  });
  const parsed = await readBody(response);
  if (!response.ok) {
    const code = stringField(parsed, 'error_code', 'code');
    const message = stringField(parsed, 'error', 'message') ?? `${name}: HTTP ${response.status}`;
    throw new ServerFunctionError(name, response, response.status, code, parsed, message);
  }
  return parsed;
}

export async function callServerFunction<T = unknown>(name: string, body?: unknown, options: ServerFunctionOptions = {}): Promise<T> {
  const { anonKey } = backendSettings();
  const token = options.accessToken ?? (await currentAccessToken()) ?? anonKey;
  return (await post(name, { apikey: anonKey, Authorization: `Bearer ${token}` }, body, options.signal)) as T;
}

/** A plain POST without a session (the sign-in code exchange), aborted after `timeoutMs`. */
export async function callServerFunctionWithoutSession<T = unknown>(name: string, body: unknown, timeoutMs = 30_000): Promise<T> {
  const { anonKey } = backendSettings();
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    return (await post(name, { apikey: anonKey }, body, controller.signal)) as T;
  } finally {
    clearTimeout(timer);
  }
}
