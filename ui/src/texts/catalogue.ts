// The text catalogue: nine sections in Dutch and English, bundled with the app
// (nothing is fetched at run time). Dutch is the default and the fallback.
import i18next, { type i18n } from 'i18next';
import { initReactI18next } from 'react-i18next';
import nlCommon from './locales/nl/common.json';
import nlDashboard from './locales/nl/dashboard.json';
import nlRecord from './locales/nl/record.json';
import nlAccount from './locales/nl/account.json';
import nlAuth from './locales/nl/auth.json';
import nlSuccess from './locales/nl/success.json';
import nlOnboarding from './locales/nl/onboarding.json';
import nlSettings from './locales/nl/settings.json';
import nlMac from './locales/nl/mac.json';
import enCommon from './locales/en/common.json';
import enDashboard from './locales/en/dashboard.json';
import enRecord from './locales/en/record.json';
import enAccount from './locales/en/account.json';
import enAuth from './locales/en/auth.json';
import enSuccess from './locales/en/success.json';
import enOnboarding from './locales/en/onboarding.json';
import enSettings from './locales/en/settings.json';
import enMac from './locales/en/mac.json';
import { readStorage, writeStorage } from '../shell/storage';

export const catalogueSections = [
  'common',
  'dashboard',
  'record',
  'account',
  'auth',
  'success',
  'onboarding',
  'settings',
  'mac',
] as const;
export type CatalogueSection = (typeof catalogueSections)[number];
export type AppLanguage = 'nl' | 'en';

type SectionTexts = Record<string, unknown>;

export const catalogue: Record<AppLanguage, Record<CatalogueSection, SectionTexts>> = {
  nl: {
    common: nlCommon,
    dashboard: nlDashboard,
    record: nlRecord,
    account: nlAccount,
    auth: nlAuth,
    success: nlSuccess,
    onboarding: nlOnboarding,
    settings: nlSettings,
    mac: nlMac,
  },
  en: {
    common: enCommon,
    dashboard: enDashboard,
    record: enRecord,
    account: enAccount,
    auth: enAuth,
    success: enSuccess,
    onboarding: enOnboarding,
    settings: enSettings,
    mac: enMac,
  },
};

export const appLanguageKey = 'kavelo_app_language';

export function readAppLanguage(): AppLanguage {
  const stored = readStorage(appLanguageKey);
  return stored === 'en' || stored === 'nl' ? stored : 'nl';
}

/** A catalogue instance; `withReact` also binds it to react-i18next. */
export function createTextCatalogue(language: AppLanguage, withReact = false): i18n {
  const instance = i18next.createInstance();
  if (withReact) instance.use(initReactI18next);
  void instance.init({
    resources: catalogue,
    lng: language,
    fallbackLng: 'nl',
    supportedLngs: ['nl', 'en'],
    ns: [...catalogueSections],
    defaultNS: 'common',
    nsSeparator: ':',
    keySeparator: '.',
    interpolation: { escapeValue: false },
    returnNull: false,
    initAsync: false,
    react: { useSuspense: false },
  });
  return instance;
}

/**
 * Flattens a section to its catalogue keys: nested groups (account's
 * `email_change`) join with "."; the onboarding section's keys already hold dots.
 */
export function sectionKeys(texts: SectionTexts, prefix = ''): string[] {
  return Object.entries(texts).flatMap(([key, value]) =>
    value && typeof value === 'object' && !Array.isArray(value)
      ? sectionKeys(value as SectionTexts, `${prefix}${key}.`)
      : [`${prefix}${key}`],
  );
}

/** Stores the language and switches every visible text at once. */
export async function changeAppLanguage(instance: i18n, language: AppLanguage): Promise<void> {
  writeStorage(appLanguageKey, language);
  await instance.changeLanguage(language);
}
