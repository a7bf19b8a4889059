// Subscriptions to native and cross-window events that any screen may use. All
// are guarded: outside the shell, or when subscribing fails, they resolve to an
// unsubscribe function that does nothing.
import { listenGuarded, type Unsubscribe } from './nativeBridge';

export const eventNames = {
  audioChunk: 'audio://chunk',
  audioState: 'audio://state',
  audioLevel: 'audio://level',
  audioError: 'audio://error',
  deepLink: 'deep-link://new-url',
  indicatorState: 'kavelo://indicator-state',
  indicatorStateRequest: 'kavelo://indicator-state-verzoek',
  trayIntent: 'kavelo://tray-intent',
  meetingPrompt: 'kavelo://meeting-prompt',
  meetingState: 'kavelo://meeting-state',
} as const;

/** Only links of our own scheme reach the handler, exactly as they came. */
export function onDeepLink(handler: (url: string) => void): Promise<Unsubscribe> {
  return listenGuarded(eventNames.deepLink, (payload) => {
    if (typeof payload === 'string' && payload.startsWith('kavelo://')) handler(payload);
  });
}

export function onAudioState(handler: (state: string, payload: Record<string, unknown>) => void): Promise<Unsubscribe> {
  return listenGuarded(eventNames.audioState, (payload) => {
    if (payload && typeof payload === 'object') {
      const record = payload as Record<string, unknown>;
      if (typeof record.state === 'string') handler(record.state, record);
    }
  });
}
