// The meeting-prompt window's guard and the list of services the user excluded
// from detection (shared with the prompt window and the settings).
import { meetingPromptHideCommand, meetingPromptShowCommand } from './commands';
import { eventNames } from './events';
import { listenGuarded, type Unsubscribe } from './nativeBridge';
import { readJson, readSwitch, removeStorage, writeStorage } from '../shell/storage';

export const notifyDetectedKey = 'kavelo_notify_detected';
export const mutedServicesKey = 'kavelo_meeting_detection_muted';

export function detectionOfferEnabled(): boolean {
  return readSwitch(notifyDetectedKey);
}

export function readMutedServices(): string[] {
  const value = readJson(mutedServicesKey);
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];
}

export function isServiceMuted(name: string, muted: readonly string[] = readMutedServices()): boolean {
  return muted.includes(name.trim());
}

export function muteService(name: string): void {
  const trimmed = name.trim();
  if (trimmed === '') return;
  const muted = readMutedServices();
  if (muted.includes(trimmed)) return;
  writeStorage(mutedServicesKey, JSON.stringify([...muted, trimmed]));
}

export function clearMutedServices(): void {
  removeStorage(mutedServicesKey);
}

export async function showMeetingPrompt(app: string): Promise<void> {
  if (!detectionOfferEnabled() || isServiceMuted(app)) return;
  await meetingPromptShowCommand(app);
}

export async function hideMeetingPrompt(): Promise<void> {
  await meetingPromptHideCommand();
}

export function onMeetingPrompt(handler: (app: string) => void): Promise<Unsubscribe> {
  return listenGuarded(eventNames.meetingPrompt, (payload) => {
    const app = (payload as { app?: unknown } | null)?.app;
    if (typeof app === 'string') handler(app);
  });
}
