// The services only the main window runs: first-run autostart, the session
// heartbeat, the meeting-prompt decision loop and the change-of-user rules.
// They start when the root first renders and stop when it goes away.
import { useEffect } from 'react';
import { onSessionChange, readSession } from '../backend/session';
import { startMeetingPromptDecision, stopMeetingPromptDecision } from '../bridge/meetingPromptRun';
import { registerAutostartOnFirstRun } from './firstRunAutostart';
import { startSessionHeartbeat } from './sessionHeartbeat';
import { createUserChangeListener } from './userChange';

export function MainWindowServices() {
  useEffect(() => {
    void registerAutostartOnFirstRun();
    const stopHeartbeat = startSessionHeartbeat({ lees: readSession });
    void startMeetingPromptDecision({ readSession, onSessionChange, now: () => Date.now() });
    const userChanged = createUserChangeListener({ isMainWindow: true });
    const stopUserChange = onSessionChange((event, session) => userChanged(event, session?.user?.id ?? null));
    return () => {
      stopHeartbeat();
      stopMeetingPromptDecision();
      stopUserChange();
    };
  }, []);
  return null;
}
