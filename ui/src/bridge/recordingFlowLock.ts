// Set by the recording screen while a recording is being prepared, runs, is
// stopped or handed off. While it is set the shell leaves the user where they are:
// tray intents "open"/"settings" are ignored, a sign-out does not navigate away,
// and a change of user keeps the active-recording snapshot.

let recordingFlowActive = false;

export function setRecordingFlowActive(active: boolean): void {
  recordingFlowActive = active;
}

export function isRecordingFlowActive(): boolean {
  return recordingFlowActive;
}
