import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import {
  applyResolvedTheme,
  readThemeChoice,
  resolveTheme,
  systemPrefersDark,
  themeKey,
  writeThemeChoice,
  type ResolvedTheme,
  type ThemeChoice,
} from './colourScheme';

interface ColourSchemeValue {
  theme: ThemeChoice;
  resolvedTheme: ResolvedTheme;
  setTheme: (choice: ThemeChoice) => void;
}

const ColourSchemeContext = createContext<ColourSchemeValue>({
  theme: 'system',
  resolvedTheme: 'light',
  setTheme: () => {},
});

export function ColourSchemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<ThemeChoice>(readThemeChoice);
  const [prefersDark, setPrefersDark] = useState<boolean>(systemPrefersDark);
  const resolvedTheme = resolveTheme(theme, prefersDark);

  useEffect(() => {
    applyResolvedTheme(resolvedTheme);
  }, [resolvedTheme]);

  useEffect(() => {
    let query: MediaQueryList | null = null;
    try {
      query = window.matchMedia('(prefers-color-scheme: dark)');
    } catch {
      return undefined;
    }
    const onChange = (event: MediaQueryListEvent) => setPrefersDark(event.matches);
    query.addEventListener('change', onChange);
    return () => query?.removeEventListener('change', onChange);
  }, []);

  useEffect(() => {
    // Another window chose a scheme: follow it at once.
    const onStorage = (event: StorageEvent) => {
      if (event.key === themeKey || event.key === null) setThemeState(readThemeChoice());
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);

  const setTheme = useCallback((choice: ThemeChoice) => {
    writeThemeChoice(choice);
    setThemeState(choice);
  }, []);

  const value = useMemo(() => ({ theme, resolvedTheme, setTheme }), [theme, resolvedTheme, setTheme]);
  return <ColourSchemeContext.Provider value={value}>{children}</ColourSchemeContext.Provider>;
}

export function useColourScheme(): ColourSchemeValue {
  return useContext(ColourSchemeContext);
}
