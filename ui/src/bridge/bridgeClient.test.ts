import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridgeDouble, type BridgeDouble } from './testing/bridgeTestDouble';
import { KaveloRecorder, newEngineSessionId } from './kaveloRecorder';
import {
  audioMonitorStart,
  audioSetSystemAudio,
  audioStart,
  fetchUpdatePolicy,
  getInitialDeepLink,
  indicatorShow,
  quitApp,
} from './commands';
import { NativeCommandError, platformName, windowLabel } from './nativeBridge';
import { onDeepLink } from './events';
import { publishIndicatorState } from './indicatorBridge';
import { restingIndicatorState } from './indicatorState';
import { sendTrayIntent } from './trayIntents';
import { showMeetingPrompt } from './meetingPrompt';
import { elapsedSeconds, elapsedText } from './elapsedTime';
import { devicePickerState } from './audioSettings';

function fakeDevices(devices: { kind: string; deviceId: string; label: string }[]) {
  Object.defineProperty(navigator, 'mediaDevices', {
    configurable: true,
    value: { enumerateDevices: () => Promise.resolve(devices) },
  });
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

let double: BridgeDouble;
beforeEach(() => {
  double = installBridgeDouble(window, { label: 'main' });
  fakeDevices([
    { kind: 'audioinput', deviceId: 'default', label: 'Standaard' },
    { kind: 'audioinput', deviceId: 'mic-1', label: 'USB Microfoon' },
    { kind: 'audioinput', deviceId: 'mic-2', label: '' },
  ]);
});

describe('platform and window', () => {
  it.each([
    ['popover', 'popover'],
    ['indicator', 'indicator'],
    ['meetingprompt', 'meetingprompt'],
    ['main', 'main'],
    ['something-else', 'main'],
  ])('label %s is the role %s', (label, role) => {
    installBridgeDouble(window, { label });
    expect(windowLabel()).toBe(role);
    expect(platformName()).toBe('windows');
  });

  it('knows it is outside the shell without the bridge object', () => {
    delete window.__KAVELO__;
    expect(windowLabel()).toBeNull();
    expect(platformName()).toBe('web');
  });
});

describe('recorder', () => {
  it.each([
    ['nothing stored', null, null, undefined, true],
    ['the system default', 'default', null, undefined, true],
    ['the communications device', 'communications', 'off', undefined, false],
    ['a device no longer listed', 'gone', 'OFF', undefined, true],
    ['a device without a label', 'mic-2', 'system', undefined, true],
    ['a listed device', 'mic-1', 'off', 'USB Microfoon', false],
  ])('starts with %s as microphone', async (_title, storedMic, storedMode, deviceId, systemAudio) => {
    if (storedMic !== null) localStorage.setItem('kavelo_microphone_id', storedMic);
    if (storedMode !== null) localStorage.setItem('kavelo_system_audio_mode', storedMode);
    const recorder = new KaveloRecorder();
    await recorder.start();
    const [args] = double.invocations('audio_start') as Record<string, unknown>[];
    expect(args).toEqual({
      recordingId: recorder.getNativeSessionId(),
      systemAudio,
      ...(deviceId ? { deviceId } : {}),
    });
    expect(Object.prototype.hasOwnProperty.call(args, 'deviceId')).toBe(deviceId !== undefined);
  });

  it('makes engine session ids of the fixed form', () => {
    expect(newEngineSessionId(1700000000123, () => 0.5)).toBe('win-1700000000123-iiiiii');
    expect(newEngineSessionId()).toMatch(/^win-\d{13}-[0-9a-z]{6}$/);
  });

  it('tracks the highest chunk sequence and answers it at stop', async () => {
    const recorder = new KaveloRecorder();
    double.setCommand('audio_stop', () => ({}));
    await recorder.start();
    expect(await recorder.stop()).toEqual({ lastSequence: 0 });

    await recorder.start();
    const handle = recorder.addListener('onAudioChunk', () => {});
    await handle.ready;
    double.emitNative('audio://chunk', { sequence: 4, bytes: 'AAA=' });
    double.emitNative('audio://chunk', { sequence: 'seven' });
    expect(recorder.getDiagnostics()).toEqual({ summary: 'windows', lastSequence: 4 });
    double.setCommand('audio_stop', () => ({ last_sequence: 6 }));
    expect(await recorder.stop()).toEqual({ lastSequence: 6 });
    double.setCommand('audio_stop', () => ({ last_sequence: 2 }));
    expect(await recorder.stop()).toEqual({ lastSequence: 6 });
  });

  it('never delivers to a listener removed before its subscription was in place', async () => {
    const recorder = new KaveloRecorder();
    const release = double.holdSubscriptions();
    const handler = vi.fn();
    const handle = recorder.addListener('onLevel', handler);
    handle.remove();
    release();
    await handle.ready;
    double.emitNative('audio://level', { mic: 0.5, system: 0.1 });
    expect(handler).not.toHaveBeenCalled();
    expect(double.listenerCount('audio://level')).toBe(0);
  });

  it('settles `ready` even when subscribing fails, and ignores unknown listener names', async () => {
    double.failListen('audio://error');
    const recorder = new KaveloRecorder();
    await expect(recorder.addListener('onAudioError', () => {}).ready).resolves.toBeUndefined();
    await recorder.addListener('onSomethingElse', () => {}).ready;
    expect(double.calls.filter((call) => call.kind === 'listen').map((call) => call.kind === 'listen' && call.event)).toEqual(['audio://error']);
  });

  it('adopts a session id to re-announce stored chunks and confirms uploads under it', async () => {
    const recorder = new KaveloRecorder();
    recorder.ackChunkUploaded(1);
    expect(double.invocations('audio_chunk_uploaded')).toEqual([]);
    double.setCommand('audio_resume_pending', () => 3);
    expect(await recorder.resumePendingChunks('win-1-abcdef')).toBe(3);
    recorder.ackChunkUploaded(2);
    expect(double.invocations('audio_resume_pending')).toEqual([{ recordingId: 'win-1-abcdef' }]);
    expect(double.invocations('audio_chunk_uploaded')).toEqual([{ recordingId: 'win-1-abcdef', sequence: 2 }]);
  });
});

describe('command failures', () => {
  it('propagates the native text of a failing start', async () => {
    double.failCommand('audio_start', 'opname draait al');
    const failure = audioStart({ recordingId: 'win-1-aaaaaa', systemAudio: true });
    await expect(failure).rejects.toBeInstanceOf(NativeCommandError);
    await expect(failure).rejects.toThrow('opname draait al');
  });

  it('turns failures of the guarded commands into their quiet answers', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const command of ['audio_monitor_start', 'audio_set_system_audio', 'indicator_show', 'get_initial_deep_link', 'quit_app']) {
      double.failCommand(command, 'kapot');
    }
    expect(await audioMonitorStart('Mic', true)).toEqual({ monitoring: false, recording: false });
    await expect(audioSetSystemAudio(false)).resolves.toBeUndefined();
    expect(logged).toHaveBeenCalledWith('[Kavelo] systeemaudio omzetten faalde:', expect.anything());
    await expect(indicatorShow()).resolves.toBeUndefined();
    expect(await getInitialDeepLink()).toBeNull();
    await expect(quitApp()).resolves.toBeUndefined();
    expect(double.invocations('indicator_show')).toEqual([{ collapsed: false }]);
  });

  it('does nothing outside the shell', async () => {
    delete window.__KAVELO__;
    expect(await audioMonitorStart(undefined, true)).toEqual({ monitoring: false, recording: false });
    await sendTrayIntent('open', { focusMain: true, closePopover: true });
    await publishIndicatorState({ ...restingIndicatorState, visible: true });
    const unsubscribe = await onDeepLink(() => {});
    unsubscribe();
    expect(double.calls).toEqual([]);
  });

  describe('update policy', () => {
    const fetcher = vi.fn(async () => new Response('{"latest_version":"2.0.0"}', { status: 200 }));

    it('takes a "policy-" failure as no policy without fetching', async () => {
      double.failCommand('update_policy_fetch', 'policy-fetch: 404');
      expect(await fetchUpdatePolicy('https://updates.example/p.json', fetcher)).toBeNull();
      expect(fetcher).not.toHaveBeenCalled();
    });

    it('fetches the address itself, uncached, after any other failure', async () => {
      double.failCommand('update_policy_fetch', 'onbekend commando');
      expect(await fetchUpdatePolicy('https://updates.example/p.json', fetcher)).toEqual({ latest_version: '2.0.0' });
      expect(fetcher).toHaveBeenCalledWith('https://updates.example/p.json', {
        cache: 'no-store',
        headers: { 'Cache-Control': 'no-cache' },
      });
    });

    it('reads the native answer as JSON text and rejects a non-2xx fetch', async () => {
      double.setCommand('update_policy_fetch', () => '{"minimum_supported_version":"1.0.0"}');
      expect(await fetchUpdatePolicy('x', fetcher)).toEqual({ minimum_supported_version: '1.0.0' });
      delete window.__KAVELO__;
      expect(await fetchUpdatePolicy('x', async () => new Response('nope', { status: 500 }))).toBeNull();
    });
  });
});

describe('window relay', () => {
  const live = { ...restingIndicatorState, visible: true, startedAtMs: 1000 };

  it('hides the indicator but tells the popover the truth when the live indicator is off', async () => {
    localStorage.setItem('kavelo_live_indicator', 'false');
    await publishIndicatorState(live);
    expect(double.calls).toEqual([
      { kind: 'emitTo', label: 'indicator', event: 'kavelo://indicator-state', payload: { ...live, visible: false } },
      { kind: 'emitTo', label: 'popover', event: 'kavelo://indicator-state', payload: live },
      { kind: 'invoke', command: 'indicator_hide', args: undefined },
    ]);
  });

  it('shows the indicator when the setting is on and keeps going when a step fails', async () => {
    const bridge = window.__KAVELO__!;
    const original = bridge.emitTo.bind(bridge);
    bridge.emitTo = (label, event, payload) => (label === 'indicator' ? Promise.reject('geen venster') : original(label, event, payload));
    await publishIndicatorState(live);
    expect(double.commandNames()).toEqual(['indicator_show']);
    expect(double.calls.some((call) => call.kind === 'emitTo' && call.label === 'popover')).toBe(true);
  });

  it('sends a tray intent to the main window, then brings it forward and closes the popover', async () => {
    installBridgeDouble(window, { label: 'popover', answers: { 'shell:window_is_minimized': true } });
    const popoverDouble = (window as unknown as { __KAVELO_DOUBLE__: BridgeDouble }).__KAVELO_DOUBLE__;
    await sendTrayIntent('stop', { focusMain: true, closePopover: true });
    expect(popoverDouble.calls[0]).toEqual({ kind: 'emitTo', label: 'main', event: 'kavelo://tray-intent', payload: { intent: 'stop' } });
    expect(popoverDouble.commandNames()).toEqual([
      'shell:window_is_minimized',
      'shell:window_unminimize',
      'shell:window_show',
      'shell:window_focus',
      'shell:window_hide',
    ]);
    expect(popoverDouble.invocations('shell:window_hide')).toEqual([{ label: 'popover' }]);
  });

  it.each([
    ['detection on, not muted', null, '[]', ' Zoom ', true],
    ['detection off', 'false', '[]', 'Zoom', false],
    ['service muted (trimmed match)', 'true', '["Zoom", 3]', ' Zoom', false],
    ['muted list unreadable', null, '{oops', 'Zoom', true],
  ])('guards the meeting prompt: %s', async (_title, notify, muted, app, shown) => {
    if (notify !== null) localStorage.setItem('kavelo_notify_detected', notify);
    localStorage.setItem('kavelo_meeting_detection_muted', muted);
    await showMeetingPrompt(app);
    expect(double.invocations('meetingprompt_show')).toEqual(shown ? [{ app }] : []);
  });

  it('passes on only links of its own scheme, unchanged', async () => {
    const seen: string[] = [];
    await onDeepLink((url) => seen.push(url));
    for (const link of ['kavelo://oauth-callback?code=1', 'https://evil.example/', 42, 'KAVELO://x', 'kavelo://auth/callback?next=/team']) {
      double.emitNative('deep-link://new-url', link);
    }
    expect(seen).toEqual(['kavelo://oauth-callback?code=1', 'kavelo://auth/callback?next=/team']);
  });
});

describe('level monitor', () => {
  afterEach(() => vi.useRealTimers());

  it('stops while recording, hidden or unfocused, and starts again when all clear', async () => {
    const { runLevelMonitor } = await import('./levelMonitor');
    let visibility: DocumentVisibilityState = 'visible';
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
    const flags: boolean[] = [];
    const levels: unknown[] = [];
    const stop = runLevelMonitor((value) => levels.push(value), (flag) => flags.push(flag));
    await flush();
    await flush();

    const settle = async () => {
      for (let index = 0; index < 4; index += 1) await flush();
    };
    double.emitNative('audio://state', { state: 'recording' });
    double.emitNative('audio://level', { mic: 2, system: 'x' });
    await settle();
    double.emitNative('audio://state', { state: 'stopped' });
    await settle();
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    window.dispatchEvent(new Event('blur'));
    await settle();
    window.dispatchEvent(new Event('focus'));
    for (let index = 0; index < 10; index += 1) await flush();

    expect(double.commandNames()).toEqual([
      'audio_monitor_start', // at once
      'audio_monitor_stop', // recording
      'audio_monitor_start', // stopped
      'audio_monitor_stop', // hidden
      'audio_monitor_start', // visible
      'audio_monitor_stop', // blur
      'audio_monitor_start', // focus
    ]);
    expect(flags).toEqual([true, false]);
    expect(levels).toEqual([{ mic: 1, system: 0 }]);

    stop();
    window.dispatchEvent(new Event('focus'));
    for (let index = 0; index < 5; index += 1) await flush();
    expect(double.commandNames().slice(7)).toEqual(['audio_monitor_stop']);
    expect(double.listenerCount('audio://level') + double.listenerCount('audio://state')).toBe(0);
  });

  it('never overlaps evaluations: a stop waits for a slow start to answer', async () => {
    const { runLevelMonitor } = await import('./levelMonitor');
    let answerStart: (value: unknown) => void = () => {};
    double.setCommand('audio_monitor_start', () => new Promise((resolve) => (answerStart = resolve)));
    const stop = runLevelMonitor(() => {}, () => {});
    for (let index = 0; index < 4; index += 1) await flush();
    window.dispatchEvent(new Event('blur'));
    stop();
    for (let index = 0; index < 4; index += 1) await flush();
    expect(double.commandNames()).toEqual(['audio_monitor_start']);
    answerStart({ monitoring: true, recording: false });
    for (let index = 0; index < 6; index += 1) await flush();
    expect(double.commandNames()).toEqual(['audio_monitor_start', 'audio_monitor_stop']);
  });

  it('ends at once when a subscription fails, and its stop then does nothing', async () => {
    const { runLevelMonitor } = await import('./levelMonitor');
    double.failListen('audio://state');
    const stop = runLevelMonitor(() => {}, () => {});
    await flush();
    stop();
    await flush();
    expect(double.commandNames()).toEqual([]);
  });
});

describe('elapsed time', () => {
  it.each([
    [{ startedAtMs: null }, 50_000, 0],
    [{ startedAtMs: 0 }, 61_999, 61],
    [{ startedAtMs: 0, pausedTotalMs: 10_000 }, 70_000, 60],
    [{ startedAtMs: 0, pausedTotalMs: 1000, pausedSinceMs: 60_000 }, 90_000, 59],
    [{ startedAtMs: 10_000 }, 5_000, 0],
  ])('%j at %i ms is %i s', (partial, now, seconds) => {
    expect(elapsedSeconds({ ...restingIndicatorState, ...partial }, now)).toBe(seconds);
  });

  it.each([
    [0, '00:00'],
    [59, '00:59'],
    [61, '01:01'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [36_061, '10:01:01'],
  ])('%i s reads %s', (seconds, text) => {
    expect(elapsedText(seconds)).toBe(text);
  });
});

describe('device pickers', () => {
  it('drops pseudo and unnamed devices and keeps the stored choice only when listed', () => {
    const raw = [
      { deviceId: 'default', label: 'Standaard' },
      { deviceId: 'communications', label: 'Communicatie' },
      { deviceId: '', label: 'Zonder id' },
      { deviceId: 'a', label: '' },
      { deviceId: 'b', label: 'Headset' },
    ];
    expect(devicePickerState(raw, 'b')).toEqual({ apparaten: [{ deviceId: 'b', label: 'Headset' }], selectie: 'b', apparatenGevonden: true });
    expect(devicePickerState(raw, 'a').selectie).toBe('');
    expect(devicePickerState([], null)).toEqual({ apparaten: [], selectie: '', apparatenGevonden: false });
  });
});
