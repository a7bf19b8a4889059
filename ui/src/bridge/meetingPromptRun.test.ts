import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Session } from '@supabase/supabase-js';
import { installBridgeDouble, type BridgeDouble } from './testing/bridgeTestDouble';
import { meetingDetectedEvent, startMeetingPromptDecision, stopMeetingPromptDecision } from './meetingPromptRun';

const session = { access_token: 't', user: { id: 'u' } } as unknown as Session;

function harness(signedIn: boolean) {
  let notify: (event: string, session: Session | null) => void = () => {};
  let now = 0;
  const deps = {
    readSession: vi.fn(async () => ({ session: signedIn ? session : null })),
    onSessionChange: vi.fn((handler: (event: string, s: Session | null) => void) => {
      notify = handler;
      return () => {
        notify = () => {};
      };
    }),
    now: () => now,
  };
  return {
    deps,
    signIn: () => notify('SIGNED_IN', session),
    signOut: () => notify('SIGNED_OUT', null),
    advance: async (ms: number) => {
      now += ms;
      await vi.advanceTimersByTimeAsync(ms);
    },
  };
}

let double: BridgeDouble;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  double = installBridgeDouble(window, { label: 'main' });
});
afterEach(() => {
  stopMeetingPromptDecision();
  vi.useRealTimers();
});

describe('meeting prompt run', () => {
  it('starts the detector when signed in, prompts after the confirmation and announces it in the window', async () => {
    const run = harness(true);
    const detected: string[] = [];
    const onDetected = (event: Event) => detected.push((event as CustomEvent<{ app: string }>).detail.app);
    window.addEventListener(meetingDetectedEvent, onDetected);
    await startMeetingPromptDecision(run.deps);
    expect(double.commandNames()).toEqual(['meeting_detect_stop', 'meeting_detect_start']);

    double.emitNative('kavelo://meeting-state', { micApps: ['Zoom'], browserMicApps: [], runningApps: ['Zoom'], frontmostApp: 'Zoom' });
    await run.advance(5000);
    expect(double.invocations('meetingprompt_show')).toEqual([{ app: 'Zoom' }]);
    expect(detected).toEqual(['Zoom']);
    expect(console.info).toHaveBeenCalledWith('[detect] prompt voor Zoom (via flank)');
    window.removeEventListener(meetingDetectedEvent, onDetected);
  });

  it('announces a muted service in the window but asks for no prompt window', async () => {
    localStorage.setItem('kavelo_meeting_detection_muted', '["Zoom"]');
    const run = harness(true);
    await startMeetingPromptDecision(run.deps);
    double.emitNative('kavelo://meeting-state', { micApps: ['Webex'], runningApps: ['Zoom', 'Webex'], frontmostApp: 'Zoom' });
    await run.advance(5000);
    expect(double.invocations('meetingprompt_show')).toEqual([{ app: 'Webex' }]);
  });

  it('follows sign-out and sign-in with the detector and hides the prompt', async () => {
    const run = harness(true);
    await startMeetingPromptDecision(run.deps);
    double.clearCalls();
    run.signOut();
    run.signIn();
    await run.advance(0);
    expect(double.commandNames()).toEqual(['meeting_detect_stop', 'meetingprompt_hide', 'meeting_detect_start']);
  });

  it('does not start the detector while signed out, and logs a failed start on the sign-in edge', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const run = harness(false);
    await startMeetingPromptDecision(run.deps);
    expect(double.commandNames()).toEqual(['meeting_detect_stop']);
    double.failCommand('meeting_detect_start', 'meetingdetectie-thread: kapot');
    run.signIn();
    await run.advance(0);
    expect(warn).toHaveBeenCalledWith('[detect] sensor niet gestart op de inlog-flank:', expect.anything());
  });

  it('ends the run when the snapshot listener cannot be set', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    double.failListen('kavelo://meeting-state');
    const run = harness(true);
    await startMeetingPromptDecision(run.deps);
    expect(warn).toHaveBeenCalledWith('[detect] sensor-luisteraar niet gezet:', expect.anything());
    expect(double.commandNames()).toEqual(['meeting_detect_stop', 'meeting_detect_stop']);
    expect(double.invocations('meeting_detect_start')).toEqual([]);
  });

  it('keeps a superseded run from starting the detector or ticking', async () => {
    const slow = harness(true);
    let answer: (value: { session: Session | null }) => void = () => {};
    slow.deps.readSession.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const first = startMeetingPromptDecision(slow.deps);
    stopMeetingPromptDecision();
    answer({ session });
    await first;
    expect(double.invocations('meeting_detect_start')).toEqual([]);
    expect(double.listenerCount('kavelo://meeting-state')).toBe(0);
  });

  it('does nothing outside the shell', async () => {
    delete window.__KAVELO__;
    const run = harness(true);
    await startMeetingPromptDecision(run.deps);
    expect(run.deps.readSession).not.toHaveBeenCalled();
  });
});
