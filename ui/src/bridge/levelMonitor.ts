// Level monitoring without recording: the engine measures the chosen microphone
// and the system sound while no recording runs and the window is visible and
// focused. A run re-evaluates on every change of those three conditions.
import { audioMonitorStart, audioMonitorStop, type MonitorStartAnswer } from './commands';
import { chosenMicrophoneLabel, systemAudioEnabled } from './audioSettings';
import { eventNames } from './events';
import { listenNative, type Unsubscribe } from './nativeBridge';

export interface Levels {
  mic: number;
  system: number;
}

export async function startLevelMonitor(): Promise<MonitorStartAnswer> {
  return audioMonitorStart(await chosenMicrophoneLabel(), systemAudioEnabled());
}

export function stopLevelMonitor(): Promise<void> {
  return audioMonitorStop();
}

function levelValue(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
}

export function parseLevels(payload: unknown): Levels {
  const record = (payload ?? {}) as Record<string, unknown>;
  return { mic: levelValue(record.mic), system: levelValue(record.system) };
}

/**
 * Starts a monitor run and returns its stop function at once. Evaluations are
 * queued one after another and none runs once the run is stopped; if either event
 * subscription fails the run ends immediately and the stop function does nothing.
 */
export function runLevelMonitor(onLevels: (levels: Levels) => void, onRecordingFlag: (recording: boolean) => void): () => void {
  let stopped = false;
  let recording = false;
  let visible = true;
  let focused = true;
  let queue: Promise<void> = Promise.resolve();
  const subscriptions: Unsubscribe[] = [];

  const setRecording = (value: boolean) => {
    if (value === recording) return;
    recording = value;
    onRecordingFlag(value);
  };

  const evaluate = () => {
    queue = queue.then(async () => {
      if (stopped) return;
      if (!recording && visible && focused) {
        const answer = await startLevelMonitor();
        if (!stopped) setRecording(answer.recording);
      } else {
        await stopLevelMonitor();
      }
    });
  };

  const onVisibility = () => {
    visible = document.visibilityState !== 'hidden';
    evaluate();
  };
  const onFocus = () => {
    focused = true;
    evaluate();
  };
  const onBlur = () => {
    focused = false;
    evaluate();
  };

  const removePageListeners = () => {
    document.removeEventListener('visibilitychange', onVisibility);
    window.removeEventListener('focus', onFocus);
    window.removeEventListener('blur', onBlur);
  };

  let live = true;
  Promise.all([
    listenNative(eventNames.audioLevel, (payload) => {
      if (!stopped) onLevels(parseLevels(payload));
    }),
    listenNative(eventNames.audioState, (payload) => {
      if (stopped) return;
      const state = (payload as { state?: unknown } | null)?.state;
      setRecording(state === 'recording' || state === 'paused');
      evaluate();
    }),
  ]).then(
    (unsubscribes) => {
      subscriptions.push(...unsubscribes);
      if (stopped) {
        unsubscribes.forEach((unsubscribe) => unsubscribe());
        return;
      }
      document.addEventListener('visibilitychange', onVisibility);
      window.addEventListener('focus', onFocus);
      window.addEventListener('blur', onBlur);
      evaluate();
    },
    () => {
      // A missing subscription would leave the meters lying: end the run.
      live = false;
      stopped = true;
    },
  );

  return () => {
    if (!live || stopped) {
      stopped = true;
      subscriptions.forEach((unsubscribe) => unsubscribe());
      return;
    }
    stopped = true;
    removePageListeners();
    subscriptions.forEach((unsubscribe) => unsubscribe());
    queue = queue.then(() => stopLevelMonitor());
  };
}
