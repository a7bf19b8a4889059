// Routes the small windows' intents in the main window. "open" and "settings"
// wait while a recording flow holds the window; "start" always reaches the
// recording screen, which decides what to do with it.
import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { isRecordingFlowActive } from '../bridge/recordingFlowLock';
import { onTrayIntent, type TrayIntent } from '../bridge/trayIntents';

export function routeForTrayIntent(intent: TrayIntent, flowLocked: boolean): string | null {
  switch (intent) {
    case 'open':
      return flowLocked ? null : '/dashboard';
    case 'settings':
      return flowLocked ? null : '/settings';
    case 'start':
      return '/record';
    default:
      return null; // pause, resume and stop belong to the recording screen
  }
}

export function TrayIntentListener() {
  const navigate = useNavigate();
  useEffect(() => {
    let stopped = false;
    let unsubscribe: (() => void) | null = null;
    void onTrayIntent((intent) => {
      const route = routeForTrayIntent(intent, isRecordingFlowActive());
      if (route) navigate(route);
    }).then((stop) => {
      if (stopped) stop();
      else unsubscribe = stop;
    });
    return () => {
      stopped = true;
      unsubscribe?.();
    };
  }, [navigate]);
  return null;
}
