// The record the main window sends to the indicator and popover windows.
export interface IndicatorState {
  visible: boolean;
  paused: boolean;
  systeemPauze: boolean;
  flowActief: boolean;
  startedAtMs: number | null;
  pausedTotalMs: number;
  pausedSinceMs: number | null;
}

export const restingIndicatorState: IndicatorState = Object.freeze({
  visible: false,
  paused: false,
  systeemPauze: false,
  flowActief: false,
  startedAtMs: null,
  pausedTotalMs: 0,
  pausedSinceMs: null,
});

function flag(value: unknown): boolean {
  return value === true;
}

function timeOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/** Reads a payload from another window defensively; anything malformed rests. */
export function parseIndicatorState(payload: unknown): IndicatorState {
  if (!payload || typeof payload !== 'object') return { ...restingIndicatorState };
  const value = payload as Record<string, unknown>;
  const pausedTotal = timeOrNull(value.pausedTotalMs);
  return {
    visible: flag(value.visible),
    paused: flag(value.paused),
    systeemPauze: flag(value.systeemPauze),
    flowActief: flag(value.flowActief),
    startedAtMs: timeOrNull(value.startedAtMs),
    pausedTotalMs: pausedTotal !== null && pausedTotal > 0 ? pausedTotal : 0,
    pausedSinceMs: timeOrNull(value.pausedSinceMs),
  };
}
