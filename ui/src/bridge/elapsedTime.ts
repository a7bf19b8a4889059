import type { IndicatorState } from './indicatorState';

/** Whole seconds recorded at `nowMs`, pauses excluded. */
export function elapsedSeconds(state: IndicatorState, nowMs: number): number {
  if (state.startedAtMs === null) return 0;
  const pausedTotal = state.pausedTotalMs + (state.pausedSinceMs !== null ? nowMs - state.pausedSinceMs : 0);
  return Math.max(0, Math.floor((nowMs - state.startedAtMs - pausedTotal) / 1000));
}

/** "mm:ss" below an hour, "h:mm:ss" from one hour on; hours are not padded. */
export function elapsedText(totalSeconds: number): string {
  const safe = Number.isFinite(totalSeconds) ? Math.max(0, Math.floor(totalSeconds)) : 0;
  const hours = Math.floor(safe / 3600);
  const minutes = Math.floor((safe % 3600) / 60);
  const seconds = safe % 60;
  const twoDigits = (value: number) => String(value).padStart(2, '0');
  return hours > 0 ? `${hours}:${twoDigits(minutes)}:${twoDigits(seconds)}` : `${twoDigits(minutes)}:${twoDigits(seconds)}`;
}
