// The one place that touches the desktop shell's bridge object. Inside the shell
// every page gets `window.__KAVELO__` before its own scripts run; in a plain
// browser (or the phone apps) it is absent and the client does nothing.

export interface KaveloNativeBridge {
  label: string;
  config?: Record<string, string>;
  invoke(command: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __KAVELO__?: KaveloNativeBridge;
    Capacitor?: { getPlatform?: () => string };
  }
}

export type WindowLabel = 'main' | 'popover' | 'indicator' | 'meetingprompt';
export type PlatformName = 'windows' | 'ios' | 'android' | 'web';

export function getNativeBridge(): KaveloNativeBridge | null {
  if (typeof window === 'undefined') return null;
  const candidate = window.__KAVELO__;
  if (!candidate || typeof candidate !== 'object') return null;
  if (typeof candidate.invoke !== 'function' || typeof candidate.listen !== 'function') return null;
  return candidate;
}

export function isDesktopShell(): boolean {
  return getNativeBridge() !== null;
}

export function platformName(): PlatformName {
  if (isDesktopShell()) return 'windows';
  try {
    const phone = window.Capacitor?.getPlatform?.();
    if (phone === 'ios' || phone === 'android') return phone;
  } catch {
    // No phone framework: a plain browser.
  }
  return 'web';
}

/** The current window's label; unknown labels count as "main"; null outside the shell. */
export function windowLabel(): WindowLabel | null {
  const bridge = getNativeBridge();
  if (!bridge) return null;
  const label = bridge.label;
  if (label === 'popover' || label === 'indicator' || label === 'meetingprompt') return label;
  return 'main';
}

/** Run-time settings handed over by the shell (backend URL, public key, …). */
export function shellConfig(): Record<string, string> {
  const config = getNativeBridge()?.config;
  if (!config || typeof config !== 'object') return {};
  const clean: Record<string, string> = {};
  for (const [key, value] of Object.entries(config)) {
    if (typeof value === 'string') clean[key] = value;
  }
  return clean;
}

/** A native command failed; `message` is the native side's own error text. */
export class NativeCommandError extends Error {
  constructor(
    readonly command: string,
    text: string,
  ) {
    super(text);
    this.name = 'NativeCommandError';
  }
}

export class NotInDesktopShellError extends Error {
  constructor() {
    super('not running inside the desktop shell');
    this.name = 'NotInDesktopShellError';
  }
}

function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason);
  } catch {
    return String(reason);
  }
}

/** Calls a command and lets its failure propagate as a NativeCommandError. */
export async function invokeNative(command: string, args?: object): Promise<unknown> {
  const bridge = getNativeBridge();
  if (!bridge) throw new NotInDesktopShellError();
  try {
    return args === undefined ? await bridge.invoke(command) : await bridge.invoke(command, args);
  } catch (reason) {
    throw new NativeCommandError(command, errorText(reason));
  }
}

/** Calls a command; outside the shell, or on failure, resolves to undefined. */
export async function invokeGuarded(command: string, args?: object): Promise<unknown> {
  if (!isDesktopShell()) return undefined;
  try {
    return await invokeNative(command, args);
  } catch {
    return undefined;
  }
}

export type Unsubscribe = () => void;
const doNothing: Unsubscribe = () => {};

/** Subscribes and lets a failure propagate (used only by the desktop recorder). */
export async function listenNative(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe> {
  const bridge = getNativeBridge();
  if (!bridge) throw new NotInDesktopShellError();
  const unlisten = await bridge.listen(event, handler);
  return onceOnly(unlisten);
}

/** Subscribes; outside the shell or on failure resolves to an unsubscribe that does nothing. */
export async function listenGuarded(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe> {
  if (!isDesktopShell()) return doNothing;
  try {
    return await listenNative(event, handler);
  } catch {
    return doNothing;
  }
}

function onceOnly(unlisten: unknown): Unsubscribe {
  let done = false;
  return () => {
    if (done) return;
    done = true;
    try {
      if (typeof unlisten === 'function') (unlisten as () => void)();
    } catch {
      // The window may already be going away.
    }
  };
}

export async function emitToNative(label: WindowLabel, event: string, payload?: unknown): Promise<void> {
  const bridge = getNativeBridge();
  if (!bridge) throw new NotInDesktopShellError();
  await (payload === undefined ? bridge.emitTo(label, event) : bridge.emitTo(label, event, payload));
}
