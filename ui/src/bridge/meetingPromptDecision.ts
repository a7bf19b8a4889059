// Decides, from the detector's snapshots and a clock, whether a meeting is worth
// an offer to record. Pure functions: every step takes the whole state and
// answers a new one plus, at most, one prompt.

export interface MeetingSnapshot {
  micApps: string[];
  browserMicApps: string[];
  runningApps: string[];
  frontmostApp: string | null;
}

export interface DecisionState {
  snapshot: MeetingSnapshot;
  micInGebruik: boolean;
  alGepromptDezeMicSessie: boolean;
  gepromptDoorScan: string[];
  laatstePromptMs: number | null;
  bevestigingVanafMs: number | null;
  laatsteScanMs: number | null;
}

export interface DecisionContext {
  nowMs: number;
  detectieAan: boolean;
  gedempt: readonly string[];
  eigenAudioActief: boolean;
  ingelogd: boolean;
}

export type PromptVia = 'flank' | 'scan';
export interface PromptDecision {
  dienst: string;
  via: PromptVia;
}

export interface StepResult {
  state: DecisionState;
  decision: PromptDecision | null;
}

/** The microphone must stay in use this long after the rising edge. */
export const bevestigingMs = 5000;
/** No prompt of either kind within this time after the previous one. */
export const debounceMs = 90_000;
export const scanIntervalMs = 20_000;
export const tickMs = 500;

export const emptySnapshot: MeetingSnapshot = Object.freeze({
  micApps: [],
  browserMicApps: [],
  runningApps: [],
  frontmostApp: null,
}) as MeetingSnapshot;

export function initialDecisionState(): DecisionState {
  return {
    snapshot: emptySnapshot,
    micInGebruik: false,
    alGepromptDezeMicSessie: false,
    gepromptDoorScan: [],
    laatstePromptMs: null,
    bevestigingVanafMs: null,
    laatsteScanMs: null,
  };
}

function names(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];
}

/** Reads a "kavelo://meeting-state" payload defensively. */
export function parseMeetingSnapshot(payload: unknown): MeetingSnapshot {
  const record = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
  return {
    micApps: names(record.micApps),
    browserMicApps: names(record.browserMicApps),
    runningApps: names(record.runningApps),
    frontmostApp: typeof record.frontmostApp === 'string' ? record.frontmostApp : null,
  };
}

function isMuted(name: string, muted: readonly string[]): boolean {
  return muted.includes(name.trim());
}

/** The service in front, else the one microphone user that is not in a browser. */
export function chooseService(snapshot: MeetingSnapshot, muted: readonly string[]): string | null {
  if (snapshot.frontmostApp !== null && !isMuted(snapshot.frontmostApp, muted)) return snapshot.frontmostApp;
  const candidates = snapshot.micApps.filter((app) => !isMuted(app, muted) && !snapshot.browserMicApps.includes(app));
  return candidates.length === 1 ? (candidates[0] ?? null) : null;
}

function withinDebounce(state: DecisionState, nowMs: number): boolean {
  return state.laatstePromptMs !== null && nowMs - state.laatstePromptMs < debounceMs;
}

/** The checks shared by the edge and its confirmation, in their fixed order. */
function edgeBlocked(state: DecisionState, context: DecisionContext): boolean {
  return (
    !context.detectieAan ||
    !context.ingelogd ||
    context.eigenAudioActief ||
    state.alGepromptDezeMicSessie ||
    withinDebounce(state, context.nowMs) ||
    chooseService(state.snapshot, context.gedempt) === null
  );
}

export function stepOnSnapshot(previous: DecisionState, snapshot: MeetingSnapshot, context: DecisionContext): StepResult {
  const wasInUse = previous.micInGebruik;
  let state: DecisionState = {
    ...previous,
    gepromptDoorScan: previous.gepromptDoorScan.filter((app) => snapshot.runningApps.includes(app)),
    snapshot,
    micInGebruik: snapshot.micApps.length > 0,
  };
  if (!state.micInGebruik) {
    // Freed within the confirmation window: a device test, not a meeting.
    state = { ...state, alGepromptDezeMicSessie: false, bevestigingVanafMs: null };
    return { state, decision: null };
  }
  if (wasInUse) return { state, decision: null };
  if (edgeBlocked(state, context)) return { state, decision: null };
  return { state: { ...state, bevestigingVanafMs: context.nowMs }, decision: null };
}

export function stepOnTick(previous: DecisionState, context: DecisionContext): StepResult {
  if (previous.bevestigingVanafMs !== null) {
    if (context.nowMs - previous.bevestigingVanafMs < bevestigingMs) return { state: previous, decision: null };
    return confirm(previous, context);
  }
  if (previous.laatsteScanMs === null || context.nowMs - previous.laatsteScanMs >= scanIntervalMs) {
    return scan({ ...previous, laatsteScanMs: context.nowMs }, context);
  }
  return { state: previous, decision: null };
}

function confirm(previous: DecisionState, context: DecisionContext): StepResult {
  const state: DecisionState = { ...previous, bevestigingVanafMs: null };
  if (!state.micInGebruik || edgeBlocked(state, context)) return { state, decision: null };
  const dienst = chooseService(state.snapshot, context.gedempt);
  if (dienst === null) return { state, decision: null };
  return {
    state: { ...state, alGepromptDezeMicSessie: true, laatstePromptMs: context.nowMs },
    decision: { dienst, via: 'flank' },
  };
}

function scan(state: DecisionState, context: DecisionContext): StepResult {
  const front = state.snapshot.frontmostApp;
  const blocked =
    !context.detectieAan ||
    !context.ingelogd ||
    context.eigenAudioActief ||
    state.alGepromptDezeMicSessie ||
    state.snapshot.micApps.length === 0 ||
    front === null ||
    !state.snapshot.runningApps.includes(front) ||
    isMuted(front, context.gedempt) ||
    state.gepromptDoorScan.includes(front) ||
    withinDebounce(state, context.nowMs);
  if (blocked || front === null) return { state, decision: null };
  return {
    state: { ...state, gepromptDoorScan: [...state.gepromptDoorScan, front], laatstePromptMs: context.nowMs },
    decision: { dienst: front, via: 'scan' },
  };
}

/** The program's own recording ended: a new period of microphone use begins. */
export function forgetAfterOwnRecording(state: DecisionState): DecisionState {
  return { ...state, alGepromptDezeMicSessie: false, gepromptDoorScan: [] };
}
