import { autostartEnable } from '../bridge/commands';
import { isDesktopShell } from '../bridge/nativeBridge';
import { readStorage, writeStorage } from './storage';

export const openAtLoginKey = 'kavelo_open_at_login';

/** On the very first run Kavelo starts with the system; the settings own the choice afterwards. */
export async function registerAutostartOnFirstRun(): Promise<void> {
  if (!isDesktopShell() || readStorage(openAtLoginKey) !== null) return;
  writeStorage(openAtLoginKey, 'true');
  try {
    await autostartEnable();
  } catch {
    console.warn('[Kavelo] autostart bij eerste start niet geregistreerd');
  }
}
