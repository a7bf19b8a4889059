import { describe, expect, it } from 'vitest';
import {
  forgetAfterOwnRecording,
  initialDecisionState,
  stepOnSnapshot,
  stepOnTick,
  tickMs,
  type DecisionContext,
  type DecisionState,
  type MeetingSnapshot,
  type PromptDecision,
} from './meetingPromptDecision';

type Event =
  | { atMs: number; snapshot: Partial<MeetingSnapshot> }
  | { atMs: number; ownAudio: 'recording' | 'paused' | 'stopped' }
  | { atMs: number; context: Partial<Omit<DecisionContext, 'nowMs'>> };

interface Prompt extends PromptDecision {
  atMs: number;
}

/** Drives the machine like the run does: snapshots when they arrive, a tick every 500 ms. */
function simulate(events: Event[], untilMs: number, startContext: Partial<DecisionContext> = {}): Prompt[] {
  let state: DecisionState = initialDecisionState();
  let ctx: Omit<DecisionContext, 'nowMs'> = {
    detectieAan: true,
    gedempt: [],
    eigenAudioActief: false,
    ingelogd: true,
    ...startContext,
  };
  const prompts: Prompt[] = [];
  const pending = [...events].sort((a, b) => a.atMs - b.atMs);
  for (let now = 0; now <= untilMs; now += tickMs) {
    while (pending.length > 0 && (pending[0]?.atMs ?? Infinity) <= now) {
      const event = pending.shift()!;
      if ('snapshot' in event) {
        const snapshot: MeetingSnapshot = {
          micApps: [],
          browserMicApps: [],
          runningApps: [],
          frontmostApp: null,
          ...event.snapshot,
        };
        state = stepOnSnapshot(state, snapshot, { ...ctx, nowMs: event.atMs }).state;
      } else if ('ownAudio' in event) {
        ctx = { ...ctx, eigenAudioActief: event.ownAudio !== 'stopped' };
        if (event.ownAudio === 'stopped') state = forgetAfterOwnRecording(state);
      } else {
        ctx = { ...ctx, ...event.context };
      }
    }
    if (now === 0) continue; // the clock's first step comes one tick after the start
    const result = stepOnTick(state, { ...ctx, nowMs: now });
    state = result.state;
    if (result.decision) prompts.push({ ...result.decision, atMs: now });
  }
  return prompts;
}

const zoomInFront: Partial<MeetingSnapshot> = { micApps: ['Zoom'], runningApps: ['Zoom'], frontmostApp: 'Zoom' };
const nothing: Partial<MeetingSnapshot> = {};

describe('meeting prompt decision', () => {
  it('treats a microphone freed within 5 s as a device test and prompts once it stays in use', () => {
    const prompts = simulate(
      [
        { atMs: 0, snapshot: { ...zoomInFront, frontmostApp: null, runningApps: [] } },
        { atMs: 3000, snapshot: nothing },
        { atMs: 10_000, snapshot: { micApps: ['Zoom'], runningApps: [], frontmostApp: null } },
      ],
      16_000,
    );
    expect(prompts).toEqual([{ dienst: 'Zoom', via: 'flank', atMs: 15_000 }]);
  });

  it('suppresses a second prompt within 90 s, from an edge or from a scan', () => {
    const edgeThenEdge = simulate(
      [
        { atMs: 1000, snapshot: { micApps: ['Zoom'] } },
        { atMs: 20_000, snapshot: nothing },
        { atMs: 66_000, snapshot: { micApps: ['Webex'] } },
      ],
      80_000,
    );
    expect(edgeThenEdge.map((prompt) => prompt.dienst)).toEqual(['Zoom']);

    // Signed in only after the edge, so the first offer comes from the scan.
    const scanThenEdge = simulate(
      [
        { atMs: 0, snapshot: zoomInFront },
        { atMs: 1000, context: { ingelogd: true } },
        { atMs: 30_000, snapshot: nothing },
        { atMs: 60_000, snapshot: { micApps: ['Webex'] } },
      ],
      90_000,
      { ingelogd: false },
    );
    expect(scanThenEdge).toEqual([{ dienst: 'Zoom', via: 'scan', atMs: 20_500 }]);
  });

  it.each([
    ['one of two microphone users runs in a browser', ['Zoom', 'Google Meet'], ['Google Meet'], 'Zoom'],
    ['both microphone users run in a browser', ['Google Meet', 'Slack'], ['Google Meet', 'Slack'], null],
    ['two desktop microphone users, none in front', ['Zoom', 'Slack'], [], null],
  ])('chooses the service when %s', (_title, micApps, browserMicApps, expected) => {
    const prompts = simulate([{ atMs: 100, snapshot: { micApps, browserMicApps } }], 8000);
    expect(prompts.map((prompt) => prompt.dienst)).toEqual(expected ? [expected] : []);
  });

  it('opens no confirmation window when no service can be chosen', () => {
    const state = stepOnSnapshot(
      initialDecisionState(),
      { micApps: ['Slack', 'Google Meet'], browserMicApps: ['Slack', 'Google Meet'], runningApps: [], frontmostApp: null },
      { nowMs: 0, detectieAan: true, gedempt: [], eigenAudioActief: false, ingelogd: true },
    ).state;
    expect(state.bevestigingVanafMs).toBeNull();
    expect(state.micInGebruik).toBe(true);
  });

  it('gives no prompt while the program records, and the scan offers again after "stopped"', () => {
    const prompts = simulate(
      [
        { atMs: 0, ownAudio: 'recording' },
        { atMs: 100, snapshot: zoomInFront },
        { atMs: 30_000, ownAudio: 'paused' },
        { atMs: 50_000, ownAudio: 'stopped' },
      ],
      62_000,
    );
    expect(prompts).toEqual([{ dienst: 'Zoom', via: 'scan', atMs: 60_500 }]);
  });

  it('lets the edge pick the unmuted microphone user when the service in front is muted; the scan stays silent', () => {
    const snapshot = { micApps: ['Webex'], runningApps: ['Zoom', 'Webex'], frontmostApp: 'Zoom' };
    const prompts = simulate([{ atMs: 0, snapshot }], 40_000, { gedempt: ['Zoom'] });
    expect(prompts).toEqual([{ dienst: 'Webex', via: 'flank', atMs: 5000 }]);

    const scanOnly = simulate([{ atMs: 0, snapshot }, { atMs: 1, snapshot }], 40_000, { gedempt: ['Zoom', 'Webex'] });
    expect(scanOnly).toEqual([]);
  });

  it('does nothing at all with detection switched off', () => {
    let state = initialDecisionState();
    const ctx = { nowMs: 0, detectieAan: false, gedempt: [], eigenAudioActief: false, ingelogd: true };
    state = stepOnSnapshot(state, { micApps: ['Zoom'], browserMicApps: [], runningApps: ['Zoom'], frontmostApp: 'Zoom' }, ctx).state;
    expect(state.bevestigingVanafMs).toBeNull();
    expect(simulate([{ atMs: 0, snapshot: zoomInFront }], 120_000, { detectieAan: false })).toEqual([]);
  });

  it('scans a service only once until it has left the running list', () => {
    const prompts = simulate(
      [
        { atMs: 0, snapshot: zoomInFront },
        { atMs: 1000, context: { ingelogd: true } },
        { atMs: 100_000, snapshot: { ...zoomInFront, micApps: ['Zoom', 'Slack'] } },
        { atMs: 130_000, snapshot: { micApps: ['Slack'], runningApps: ['Slack'], frontmostApp: null } },
        { atMs: 140_000, snapshot: { ...zoomInFront, micApps: ['Slack', 'Zoom'] } },
      ],
      200_000,
      { ingelogd: false },
    );
    expect(prompts.map(({ dienst, via, atMs }) => `${dienst}/${via}@${atMs}`)).toEqual(['Zoom/scan@20500', 'Zoom/scan@140500']);
  });

  it('prompts only once per period of microphone use, and not while signed out', () => {
    const prompts = simulate([{ atMs: 0, snapshot: { micApps: ['Zoom'] } }], 200_000);
    expect(prompts).toHaveLength(1);
    expect(simulate([{ atMs: 0, snapshot: zoomInFront }], 60_000, { ingelogd: false })).toEqual([]);
  });

  it('cancels the confirmation when the user signs out within the window', () => {
    const prompts = simulate(
      [
        { atMs: 0, snapshot: { micApps: ['Zoom'] } },
        { atMs: 2000, context: { ingelogd: false } },
      ],
      10_000,
    );
    expect(prompts).toEqual([]);
  });
});
