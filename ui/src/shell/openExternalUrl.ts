import { openUrlNative } from '../bridge/commands';
import { isDesktopShell } from '../bridge/nativeBridge';

/** Opens an address with the system's default program; else a new browser window without opener. */
export async function openExternalUrl(url: string): Promise<void> {
  if (isDesktopShell()) {
    try {
      await openUrlNative(url);
      return;
    } catch (error) {
      console.warn('[Kavelo] openen via de shell faalde, val terug op het venster:', error);
    }
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}
