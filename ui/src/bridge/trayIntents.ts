// Intents sent from the small windows (tray popover, indicator, meeting prompt)
// to the main window, which routes them.
import { windowFocus, windowHide, windowIsMinimized, windowShow, windowUnminimize, quitApp as quitAppCommand } from './commands';
import { eventNames } from './events';
import { emitToNative, isDesktopShell, listenGuarded, type Unsubscribe } from './nativeBridge';

export const trayIntents = ['open', 'start', 'settings', 'pause', 'resume', 'stop'] as const;
export type TrayIntent = (typeof trayIntents)[number];

export function isTrayIntent(value: unknown): value is TrayIntent {
  return typeof value === 'string' && (trayIntents as readonly string[]).includes(value);
}

export interface TrayIntentOptions {
  focusMain?: boolean;
  closePopover?: boolean;
}

export async function focusMainWindow(): Promise<void> {
  if (!isDesktopShell()) return;
  if (await windowIsMinimized('main')) await windowUnminimize('main');
  await windowShow('main');
  await windowFocus('main');
}

export async function hidePopover(): Promise<void> {
  await windowHide('popover');
}

export async function quitApp(): Promise<void> {
  await quitAppCommand();
}

export async function sendTrayIntent(intent: TrayIntent, options: TrayIntentOptions = {}): Promise<void> {
  if (!isDesktopShell()) return;
  await emitToNative('main', eventNames.trayIntent, { intent }).catch(() => {});
  if (options.focusMain) await focusMainWindow();
  if (options.closePopover) await hidePopover();
}

export function onTrayIntent(handler: (intent: TrayIntent) => void): Promise<Unsubscribe> {
  return listenGuarded(eventNames.trayIntent, (payload) => {
    const intent = (payload as { intent?: unknown } | null)?.intent;
    if (isTrayIntent(intent)) handler(intent);
  });
}
