// The recorder the recording screen drives. Inside the desktop shell it is served
// by the native engine over the bridge. It keeps the engine session id and the
// highest chunk sequence seen for the life of the window.
import { audioChunkUploaded, audioPause, audioResume, audioResumePending, audioStart, audioStop, openUrlNative } from './commands';
import { chosenMicrophoneLabel, systemAudioEnabled } from './audioSettings';
import { eventNames } from './events';
import { listenNative, type Unsubscribe } from './nativeBridge';

export type RecorderListenerName = 'onAudioChunk' | 'onStateChange' | 'onLevel' | 'onAudioError';

export interface RecorderListenerHandle {
  /** Ends the subscription; asked before `ready`, it ends it as soon as it exists. */
  remove(): void;
  /** Settles once the subscription is in place (or failed); never rejects. */
  ready: Promise<void>;
}

const listenerEvents: Record<RecorderListenerName, string> = {
  onAudioChunk: eventNames.audioChunk,
  onStateChange: eventNames.audioState,
  onLevel: eventNames.audioLevel,
  onAudioError: eventNames.audioError,
};

const base36 = '0123456789abcdefghijklmnopqrstuvwxyz';

/** "win-" + epoch ms + "-" + six random base-36 characters. */
export function newEngineSessionId(nowMs: number = Date.now(), random: () => number = Math.random): string {
  let suffix = '';
  for (let index = 0; index < 6; index += 1) suffix += base36[Math.floor(random() * 36) % 36];
  return `win-${nowMs}-${suffix}`;
}

export class KaveloRecorder {
  private sessionId: string | null = null;
  private highestSequence = 0;

  async start(): Promise<void> {
    const recordingId = newEngineSessionId();
    this.sessionId = recordingId;
    this.highestSequence = 0;
    const deviceId = await chosenMicrophoneLabel();
    await audioStart({ recordingId, systemAudio: systemAudioEnabled(), ...(deviceId !== undefined ? { deviceId } : {}) });
  }

  async stop(): Promise<{ lastSequence: number }> {
    const last = await audioStop();
    if (last !== null) this.highestSequence = Math.max(this.highestSequence, last);
    return { lastSequence: this.highestSequence };
  }

  pause(): Promise<void> {
    return audioPause();
  }

  resume(): Promise<void> {
    return audioResume();
  }

  checkPermission(): Promise<{ status: 'granted' }> {
    return Promise.resolve({ status: 'granted' });
  }

  requestPermission(): Promise<{ status: 'granted' }> {
    return Promise.resolve({ status: 'granted' });
  }

  async openSettings(): Promise<void> {
    await openUrlNative('ms-settings:privacy-microphone').catch(() => {});
  }

  getDiagnostics(): { summary: string; lastSequence: number } {
    return { summary: 'windows', lastSequence: this.highestSequence };
  }

  ackChunkUploaded(sequence: number): void {
    if (this.sessionId !== null) audioChunkUploaded(this.sessionId, sequence);
  }

  getNativeSessionId(): string | null {
    return this.sessionId;
  }

  async resumePendingChunks(id: string): Promise<number> {
    this.sessionId = id;
    return audioResumePending(id);
  }

  addListener(name: string, handler: (payload: unknown) => void): RecorderListenerHandle {
    const event = (listenerEvents as Record<string, string | undefined>)[name];
    if (!event) return { remove: () => {}, ready: Promise.resolve() };

    let removed = false;
    let unsubscribe: Unsubscribe | null = null;
    const deliver = (payload: unknown) => {
      if (removed) return;
      if (name === 'onAudioChunk') this.noteChunk(payload);
      handler(payload);
    };
    const ready = listenNative(event, deliver).then(
      (unlisten) => {
        unsubscribe = unlisten;
        if (removed) unlisten();
      },
      () => {},
    );
    return {
      remove: () => {
        removed = true;
        unsubscribe?.();
      },
      ready,
    };
  }

  removeAllListeners(): Promise<void> {
    return Promise.resolve();
  }

  private noteChunk(payload: unknown): void {
    const sequence = (payload as { sequence?: unknown } | null)?.sequence;
    if (typeof sequence === 'number' && Number.isFinite(sequence)) {
      this.highestSequence = Math.max(this.highestSequence, sequence);
    }
  }
}

/** One recorder per window, for the whole life of the window. */
export const kaveloRecorder = new KaveloRecorder();
