// The crash snapshot the recording screen keeps while a recording runs. Here it
// is only read (to bring the main window back to the recording) or removed.
import { readStorage, removeStorage } from './storage';

export const activeRecordingKey = 'kavelo_active_recording';

export interface ActiveRecordingSnapshot {
  version: 1;
  startedAt: string | number;
  [field: string]: unknown;
}

function parseableTime(value: unknown): boolean {
  if (typeof value === 'number') return Number.isFinite(value);
  return typeof value === 'string' && value.trim() !== '' && !Number.isNaN(Date.parse(value));
}

/** The valid snapshot, or null; an invalid one is removed. */
export function readActiveRecordingSnapshot(): ActiveRecordingSnapshot | null {
  const text = readStorage(activeRecordingKey);
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as Record<string, unknown> | null;
    if (value && typeof value === 'object' && value.version === 1 && parseableTime(value.startedAt)) {
      return value as ActiveRecordingSnapshot;
    }
  } catch {
    // Unreadable: treated like any other invalid snapshot below.
  }
  removeStorage(activeRecordingKey);
  return null;
}

export function removeActiveRecordingSnapshot(): void {
  removeStorage(activeRecordingKey);
}
