import { windowLabel, type WindowLabel } from '../bridge/nativeBridge';

export type WindowRole = WindowLabel;

/** Outside the desktop shell there is no label: the page is the main window. */
export function currentWindowRole(): WindowRole {
  return windowLabel() ?? 'main';
}

export const floatingWindowClass = 'kavelo-zwevend-venster';

export function isFloatingRole(role: WindowRole): boolean {
  return role !== 'main';
}

/** The small windows are transparent and borderless; mark the page before the first render. */
export function applyWindowRoleClass(role: WindowRole, root: HTMLElement = document.documentElement): void {
  root.dataset.windowLabel = role;
  if (isFloatingRole(role)) root.classList.add(floatingWindowClass);
}
