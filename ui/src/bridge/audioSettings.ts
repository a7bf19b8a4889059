// The user's audio choices as stored in local storage, and how they translate
// into the arguments the engine expects (it wants a device's friendly name, never
// the web view's media-device id).
import { readStorage, writeStorage } from '../shell/storage';

export type SystemAudioMode = 'system' | 'off';

export const systemAudioModeKey = 'kavelo_system_audio_mode';
export const microphoneIdKey = 'kavelo_microphone_id';
export const outputDeviceIdKey = 'kavelo_output_device_id';

export function readSystemAudioMode(): SystemAudioMode {
  return readStorage(systemAudioModeKey) === 'off' ? 'off' : 'system';
}

export function writeSystemAudioMode(mode: SystemAudioMode): boolean {
  return writeStorage(systemAudioModeKey, mode);
}

export function systemAudioEnabled(): boolean {
  return readSystemAudioMode() !== 'off';
}

const systemDeviceIds = new Set(['default', 'communications']);

async function listDevices(): Promise<MediaDeviceInfo[]> {
  const devices = navigator.mediaDevices;
  if (!devices || typeof devices.enumerateDevices !== 'function') return [];
  return devices.enumerateDevices();
}

/**
 * The label of the stored microphone, or undefined when the engine should use the
 * system default (nothing stored, a system pseudo-device, an unknown id, no label,
 * or a failing device list).
 */
export async function chosenMicrophoneLabel(): Promise<string | undefined> {
  const storedId = readStorage(microphoneIdKey);
  if (!storedId || systemDeviceIds.has(storedId)) return undefined;
  try {
    const match = (await listDevices()).find((device) => device.kind === 'audioinput' && device.deviceId === storedId);
    return match && match.label ? match.label : undefined;
  } catch {
    return undefined;
  }
}

export interface PickerDevice {
  deviceId: string;
  label: string;
}

export interface DevicePickerState {
  apparaten: PickerDevice[];
  selectie: string;
  apparatenGevonden: boolean;
}

/** Filters a raw device list for a picker: no pseudo-devices, nothing unnamed. */
export function pickerDevices(raw: readonly Pick<MediaDeviceInfo, 'deviceId' | 'label'>[]): PickerDevice[] {
  return raw
    .filter((device) => device.deviceId !== '' && device.label !== '' && !systemDeviceIds.has(device.deviceId))
    .map((device) => ({ deviceId: device.deviceId, label: device.label }));
}

export function devicePickerState(
  raw: readonly Pick<MediaDeviceInfo, 'deviceId' | 'label'>[],
  storedId: string | null,
): DevicePickerState {
  const apparaten = pickerDevices(raw);
  const selectie = storedId && apparaten.some((device) => device.deviceId === storedId) ? storedId : '';
  return { apparaten, selectie, apparatenGevonden: raw.length > 0 };
}

/** Reads the devices of one kind and builds the picker state for the stored choice. */
export async function loadDevicePicker(kind: 'audioinput' | 'audiooutput'): Promise<DevicePickerState> {
  const storedId = readStorage(kind === 'audioinput' ? microphoneIdKey : outputDeviceIdKey);
  try {
    const raw = (await listDevices()).filter((device) => device.kind === kind);
    return devicePickerState(raw, storedId);
  } catch {
    return { apparaten: [], selectie: '', apparatenGevonden: false };
  }
}
