// A stand-in for the desktop shell's bridge object with exactly its shape, for
// unit tests, browser tests and the dev server in a plain browser. It records
// every call and lets a test deliver events and script command answers.
//
// This file imports nothing on purpose: the browser tests transpile it on its own
// and inject it before the page's scripts run.

export interface BridgeDoubleShape {
  label: string;
  config?: Record<string, string>;
  invoke(command: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
}

export type BridgeCall =
  | { kind: 'invoke'; command: string; args: unknown }
  | { kind: 'listen'; event: string }
  | { kind: 'unlisten'; event: string }
  | { kind: 'emit'; event: string; payload: unknown }
  | { kind: 'emitTo'; label: string; event: string; payload: unknown };

export type CommandHandler = (args: unknown) => unknown;

export interface BridgeDoubleOptions {
  label?: string;
  config?: Record<string, string>;
  /** Fixed answers by command name (override the defaults). */
  answers?: Record<string, unknown>;
  /** Commands that reject with the given native error text. */
  failures?: Record<string, string>;
  /** Relay emit/emitTo between pages of one origin (browser tests, dev server). */
  crossWindow?: boolean;
}

export interface BridgeDouble {
  readonly bridge: BridgeDoubleShape;
  readonly calls: BridgeCall[];
  /** Arguments of every call of one command, in order. */
  invocations(command: string): unknown[];
  /** Names of the commands called, in order. */
  commandNames(): string[];
  /** Delivers an event to this window's listeners as the native side would. */
  emitNative(event: string, payload?: unknown): void;
  setCommand(command: string, handler: CommandHandler): void;
  failCommand(command: string, text: string): void;
  failListen(event: string): void;
  /** Holds new subscriptions pending until the returned release function runs. */
  holdSubscriptions(): () => void;
  listenerCount(event: string): number;
  clearCalls(): void;
  /** Hooks the application registers when it runs against the double. */
  appHooks: Record<string, (...args: never[]) => unknown>;
}

const defaultAnswers: Record<string, unknown> = {
  get_initial_deep_link: null,
  audio_stop: { last_sequence: 0 },
  audio_resume_pending: 0,
  audio_monitor_start: { monitoring: true, recording: false },
  'shell:app_version': '0.0.0-dev',
  'shell:autostart_is_enabled': false,
  'shell:window_is_visible': true,
  'shell:window_is_minimized': false,
};

export function createBridgeDouble(options: BridgeDoubleOptions = {}): BridgeDouble {
  const label = options.label ?? 'main';
  const calls: BridgeCall[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const handlers = new Map<string, CommandHandler>();
  const failures = new Map<string, string>(Object.entries(options.failures ?? {}));
  const failingListens = new Set<string>();
  const answers: Record<string, unknown> = { ...defaultAnswers, ...(options.answers ?? {}) };
  let heldUntil: Promise<void> | null = null;

  const copy = (value: unknown): unknown => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  const deliver = (event: string, payload: unknown) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) handler(copy(payload));
  };

  let channel: BroadcastChannel | null = null;
  if (options.crossWindow && typeof BroadcastChannel !== 'undefined') {
    channel = new BroadcastChannel('kavelo-bridge-double');
    channel.onmessage = (message: MessageEvent) => {
      const data = message.data as { target: string; event: string; payload: unknown };
      if (data.target === '*' || data.target === label) deliver(data.event, data.payload);
    };
  }

  const bridge: BridgeDoubleShape = {
    label,
    invoke(command: string, args?: object) {
      calls.push({ kind: 'invoke', command, args: copy(args) });
      const failure = failures.get(command);
      if (failure !== undefined) return Promise.reject(failure);
      const handler = handlers.get(command);
      if (handler) {
        try {
          return Promise.resolve(handler(copy(args))).then(copy, (reason: unknown) =>
            Promise.reject(reason instanceof Error ? reason.message : String(reason)),
          );
        } catch (reason) {
          return Promise.reject(reason instanceof Error ? reason.message : String(reason));
        }
      }
      return Promise.resolve(copy(command in answers ? answers[command] : null));
    },
    listen(event: string, handler: (payload: unknown) => void) {
      calls.push({ kind: 'listen', event });
      if (failingListens.has(event)) return Promise.reject(`listen failed: ${event}`);
      const subscribe = () => {
        let set = listeners.get(event);
        if (!set) listeners.set(event, (set = new Set()));
        const entry = (payload: unknown) => handler(payload);
        set.add(entry);
        return () => {
          calls.push({ kind: 'unlisten', event });
          listeners.get(event)?.delete(entry);
        };
      };
      return heldUntil ? heldUntil.then(subscribe) : Promise.resolve(subscribe());
    },
    emit(event: string, payload?: unknown) {
      calls.push({ kind: 'emit', event, payload: copy(payload) });
      deliver(event, payload);
      channel?.postMessage({ target: '*', event, payload: copy(payload) });
      return Promise.resolve();
    },
    emitTo(target: string, event: string, payload?: unknown) {
      calls.push({ kind: 'emitTo', label: target, event, payload: copy(payload) });
      if (target === label) deliver(event, payload);
      else channel?.postMessage({ target, event, payload: copy(payload) });
      return Promise.resolve();
    },
  };
  if (options.config) bridge.config = { ...options.config };

  return {
    bridge,
    calls,
    invocations: (command) =>
      calls.flatMap((call) => (call.kind === 'invoke' && call.command === command ? [call.args] : [])),
    commandNames: () => calls.flatMap((call) => (call.kind === 'invoke' ? [call.command] : [])),
    emitNative: (event, payload) => deliver(event, payload),
    setCommand: (command, handler) => {
      failures.delete(command);
      handlers.set(command, handler);
    },
    failCommand: (command, text) => {
      failures.set(command, text);
    },
    failListen: (event) => {
      failingListens.add(event);
    },
    holdSubscriptions: () => {
      let release: () => void = () => {};
      heldUntil = new Promise<void>((resolve) => {
        release = () => {
          heldUntil = null;
          resolve();
        };
      });
      return release;
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    clearCalls: () => {
      calls.length = 0;
    },
    appHooks: {},
  };
}

export function installBridgeDouble(target: Window, options: BridgeDoubleOptions = {}): BridgeDouble {
  const double = createBridgeDouble(options);
  const holder = target as unknown as { __KAVELO__?: BridgeDoubleShape; __KAVELO_DOUBLE__?: BridgeDouble };
  holder.__KAVELO__ = double.bridge;
  holder.__KAVELO_DOUBLE__ = double;
  return double;
}
