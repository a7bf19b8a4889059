// Wrappers for every native command the user interface uses, with fixed argument
// names. Each says how it fails: "propagates" rejects with a NativeCommandError
// carrying the native text; the others resolve quietly.
import { getNativeBridge, invokeGuarded, invokeNative, isDesktopShell, NativeCommandError } from './nativeBridge';

export interface AudioStartArgs {
  recordingId: string;
  deviceId?: string;
  systemAudio: boolean;
}

export async function audioStart(args: AudioStartArgs): Promise<void> {
  const payload: Record<string, unknown> = { recordingId: args.recordingId, systemAudio: args.systemAudio };
  if (args.deviceId !== undefined) payload.deviceId = args.deviceId;
  await invokeNative('audio_start', payload);
}

/** Answers the engine's `last_sequence` when it is a finite number. */
export async function audioStop(): Promise<number | null> {
  const answer = await invokeNative('audio_stop');
  const last = (answer as { last_sequence?: unknown } | null)?.last_sequence;
  return typeof last === 'number' && Number.isFinite(last) ? last : null;
}

export async function audioPause(): Promise<void> {
  await invokeNative('audio_pause');
}

export async function audioResume(): Promise<void> {
  await invokeNative('audio_resume');
}

/** Fire and forget: the engine deletes the chunk file; a lost confirmation only keeps it. */
export function audioChunkUploaded(recordingId: string, sequence: number): void {
  invokeNative('audio_chunk_uploaded', { recordingId, sequence }).catch(() => {});
}

export async function audioResumePending(recordingId: string): Promise<number> {
  const answer = await invokeNative('audio_resume_pending', { recordingId });
  return typeof answer === 'number' && Number.isFinite(answer) ? answer : 0;
}

export async function audioSetSystemAudio(enabled: boolean): Promise<void> {
  if (!isDesktopShell()) return;
  try {
    await invokeNative('audio_set_system_audio', { enabled });
  } catch (error) {
    console.error('[Kavelo] systeemaudio omzetten faalde:', error);
  }
}

export interface MonitorStartAnswer {
  monitoring: boolean;
  recording: boolean;
}

export async function audioMonitorStart(deviceId: string | undefined, systemAudio: boolean): Promise<MonitorStartAnswer> {
  if (!isDesktopShell()) return { monitoring: false, recording: false };
  try {
    const args: Record<string, unknown> = { systemAudio };
    if (deviceId !== undefined) args.deviceId = deviceId;
    const answer = (await invokeNative('audio_monitor_start', args)) as Partial<MonitorStartAnswer> | null;
    return { monitoring: answer?.monitoring === true, recording: answer?.recording === true };
  } catch {
    return { monitoring: false, recording: false };
  }
}

export async function audioMonitorStop(): Promise<void> {
  await invokeGuarded('audio_monitor_stop');
}

export async function indicatorShow(): Promise<void> {
  await invokeGuarded('indicator_show', { collapsed: false });
}

export async function indicatorHide(): Promise<void> {
  await invokeGuarded('indicator_hide');
}

export async function indicatorSetCollapsed(collapsed: boolean, wide: boolean): Promise<void> {
  await invokeGuarded('indicator_set_collapsed', { collapsed, wide });
}

export async function meetingPromptShowCommand(app: string): Promise<void> {
  await invokeGuarded('meetingprompt_show', { app });
}

export async function meetingPromptHideCommand(): Promise<void> {
  await invokeGuarded('meetingprompt_hide');
}

/** The detector commands reject so that the prompt-decision loop can log its own lines. */
export async function meetingDetectStart(): Promise<void> {
  await invokeNative('meeting_detect_start');
}

export async function meetingDetectStop(): Promise<void> {
  await invokeNative('meeting_detect_stop');
}

export async function getInitialDeepLink(): Promise<string | null> {
  const answer = await invokeGuarded('get_initial_deep_link');
  return typeof answer === 'string' && answer !== '' ? answer : null;
}

export async function quitApp(): Promise<void> {
  await invokeGuarded('quit_app');
}

/**
 * The update policy document, or null when there is none. The shell fetches it
 * natively; a failure starting "policy-" means "no policy", any other failure (or
 * no shell) makes us fetch the address ourselves without caching.
 */
export async function fetchUpdatePolicy(policyUrl: string, fetcher: typeof fetch = fetch): Promise<unknown> {
  if (getNativeBridge()) {
    try {
      const text = await invokeNative('update_policy_fetch');
      return parsePolicy(text);
    } catch (error) {
      if (error instanceof NativeCommandError && error.message.startsWith('policy-')) return null;
    }
  }
  try {
    const response = await fetcher(policyUrl, { cache: 'no-store', headers: { 'Cache-Control': 'no-cache' } });
    if (!response.ok) return null;
    return parsePolicy(await response.text());
  } catch {
    return null;
  }
}

function parsePolicy(text: unknown): unknown {
  if (typeof text !== 'string') return text && typeof text === 'object' ? text : null;
  try {
    const parsed = JSON.parse(text) as unknown;
    return parsed && typeof parsed === 'object' ? parsed : null;
  } catch {
    return null;
  }
}

// Shell commands (window and application operations of the desktop shell).

export async function windowShow(label?: string): Promise<void> {
  await invokeGuarded('shell:window_show', label ? { label } : {});
}

export async function windowHide(label?: string): Promise<void> {
  await invokeGuarded('shell:window_hide', label ? { label } : {});
}

export async function windowFocus(label?: string): Promise<void> {
  await invokeGuarded('shell:window_focus', label ? { label } : {});
}

export async function windowUnminimize(label?: string): Promise<void> {
  await invokeGuarded('shell:window_unminimize', label ? { label } : {});
}

export async function windowIsMinimized(label?: string): Promise<boolean> {
  return (await invokeGuarded('shell:window_is_minimized', label ? { label } : {})) === true;
}

export async function windowIsVisible(label?: string): Promise<boolean> {
  return (await invokeGuarded('shell:window_is_visible', label ? { label } : {})) === true;
}

/** Autostart commands propagate: their callers report failures to the user. */
export async function autostartEnable(): Promise<void> {
  await invokeNative('shell:autostart_enable');
}

export async function autostartDisable(): Promise<void> {
  await invokeNative('shell:autostart_disable');
}

export async function autostartIsEnabled(): Promise<boolean> {
  return (await invokeNative('shell:autostart_is_enabled')) === true;
}

export async function openUrlNative(url: string): Promise<void> {
  await invokeNative('shell:open_url', { url });
}

export async function appVersion(): Promise<string | null> {
  const answer = await invokeGuarded('shell:app_version');
  return typeof answer === 'string' && answer !== '' ? answer : null;
}
