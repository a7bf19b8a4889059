// Relays the recording's indicator state from the main window to the indicator
// and popover windows, and lets those windows ask for it. Does nothing outside
// the desktop shell.
import { indicatorHide, indicatorSetCollapsed, indicatorShow } from './commands';
import { eventNames } from './events';
import { emitToNative, isDesktopShell, listenGuarded, type Unsubscribe } from './nativeBridge';
import { parseIndicatorState, type IndicatorState } from './indicatorState';
import { readSwitch } from '../shell/storage';

export const liveIndicatorKey = 'kavelo_live_indicator';

export function liveIndicatorEnabled(): boolean {
  return readSwitch(liveIndicatorKey);
}

/**
 * The indicator window gets the state with `visible` forced off when the user
 * switched the live indicator off; the popover always gets the true state. Each
 * step is tried even when an earlier one failed.
 */
export async function publishIndicatorState(state: IndicatorState): Promise<void> {
  if (!isDesktopShell()) return;
  const indicatorCopy: IndicatorState = { ...state, visible: state.visible && liveIndicatorEnabled() };
  await emitToNative('indicator', eventNames.indicatorState, indicatorCopy).catch(() => {});
  await emitToNative('popover', eventNames.indicatorState, { ...state }).catch(() => {});
  await (indicatorCopy.visible ? indicatorShow() : indicatorHide());
}

export function onIndicatorState(handler: (state: IndicatorState) => void): Promise<Unsubscribe> {
  return listenGuarded(eventNames.indicatorState, (payload) => handler(parseIndicatorState(payload)));
}

export async function requestIndicatorState(): Promise<void> {
  if (!isDesktopShell()) return;
  await emitToNative('main', eventNames.indicatorStateRequest).catch(() => {});
}

export function onIndicatorStateRequest(handler: () => void): Promise<Unsubscribe> {
  return listenGuarded(eventNames.indicatorStateRequest, () => handler());
}

export async function setIndicatorCollapsed(collapsed: boolean, wide: boolean): Promise<void> {
  await indicatorSetCollapsed(collapsed, wide);
}
