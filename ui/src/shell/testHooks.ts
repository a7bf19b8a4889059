// When the page runs against the bridge test double (browser tests, the dev
// server), expose the few in-memory switches a test cannot reach through the UI
// yet. The real shell's bridge object has no `appHooks`, so this does nothing
// there.
import { isRecordingFlowActive, setRecordingFlowActive } from '../bridge/recordingFlowLock';

export function registerTestHooksIfDouble(): void {
  const double = (window as { __KAVELO_DOUBLE__?: { bridge?: unknown; appHooks?: Record<string, unknown> } }).__KAVELO_DOUBLE__;
  if (!double?.appHooks || double.bridge !== window.__KAVELO__) return;
  double.appHooks.setRecordingFlowActive = (active: boolean) => setRecordingFlowActive(active);
  double.appHooks.isRecordingFlowActive = () => isRecordingFlowActive();
}
