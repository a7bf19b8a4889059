// The colour scheme: "light", "dark" or "system" (follows the operating system).
// Stored under "theme", shared by all windows through the storage event.
import { readStorage, writeStorage } from './storage';

export type ThemeChoice = 'light' | 'dark' | 'system';
export type ResolvedTheme = 'light' | 'dark';

export const themeKey = 'theme';

export function readThemeChoice(): ThemeChoice {
  const stored = readStorage(themeKey);
  return stored === 'light' || stored === 'dark' || stored === 'system' ? stored : 'system';
}

export function writeThemeChoice(choice: ThemeChoice): void {
  writeStorage(themeKey, choice);
}

export function systemPrefersDark(): boolean {
  try {
    return window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

export function resolveTheme(choice: ThemeChoice, prefersDark: boolean): ResolvedTheme {
  if (choice === 'system') return prefersDark ? 'dark' : 'light';
  return choice;
}

/** Puts the scheme on the root element, with transitions off for the switch itself. */
export function applyResolvedTheme(theme: ResolvedTheme, root: HTMLElement = document.documentElement): void {
  const freeze = document.createElement('style');
  freeze.textContent = '*,*::before,*::after{transition:none!important}';
  document.head.appendChild(freeze);
  root.classList.remove(theme === 'dark' ? 'light' : 'dark');
  root.classList.add(theme);
  root.style.colorScheme = theme;
  // Reading a computed style flushes the change before transitions come back.
  void window.getComputedStyle(root).opacity;
  setTimeout(() => freeze.remove(), 0);
}
