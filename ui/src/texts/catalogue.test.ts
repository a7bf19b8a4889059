import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { catalogue, catalogueSections, createTextCatalogue, sectionKeys } from './catalogue';
import expectedKeys from './fixtures/catalogueKeys.json';
import quotedDutch from './fixtures/quotedDutch.json';

const expected = expectedKeys.sections as Record<string, string[]>;

describe('text catalogue contents', () => {
  it.each(catalogueSections)('section %s has exactly the listed keys in Dutch and English', (section) => {
    const nl = sectionKeys(catalogue.nl[section]).sort();
    const en = sectionKeys(catalogue.en[section]).sort();
    expect(nl).toEqual([...(expected[section] ?? [])].sort());
    expect(en).toEqual(nl);
  });

  it('holds every value as a non-empty text, except the two cycling lists of the recording screen', () => {
    for (const language of ['nl', 'en'] as const) {
      for (const section of catalogueSections) {
        const instance = createTextCatalogue(language);
        for (const key of sectionKeys(catalogue[language][section])) {
          const value: unknown = instance.t(`${section}:${key}`, { returnObjects: true, lng: language });
          if (section === 'record' && key.startsWith('processing_searching')) {
            expect(Array.isArray(value), `${language} ${key}`).toBe(true);
          } else {
            expect(typeof value === 'string' && value.trim() !== '', `${language} ${section}:${key}`).toBe(true);
          }
        }
      }
    }
    const nl = createTextCatalogue('nl');
    expect(nl.t('record:processing_searching', { returnObjects: true })).toHaveLength(7);
    expect(nl.t('record:processing_searching_fun', { returnObjects: true })).toHaveLength(6);
  });

  it('nests the e-mail change group in account and keeps onboarding keys dotted', () => {
    const account = catalogue.nl.account as { email_change?: { error?: Record<string, string> } };
    expect(typeof account.email_change?.error?.expired).toBe('string');
    expect(Object.keys(catalogue.nl.onboarding)).toContain('outcome.error.invalid_state');
  });

  it.each(quotedDutch.map((entry) => [`${entry.section}:${entry.key}`, entry.nl] as const))(
    '%s reads exactly as quoted',
    (fullKey, text) => {
      const value = createTextCatalogue('nl').t(fullKey, { returnObjects: true });
      expect(value).toBe(text);
    },
  );

  it('uses the same placeholders in Dutch and English', () => {
    const placeholders = (text: unknown) => [...String(text).matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
    const nl = createTextCatalogue('nl');
    const en = createTextCatalogue('en');
    for (const section of catalogueSections) {
      for (const key of sectionKeys(catalogue.nl[section])) {
        expect(placeholders(en.t(`${section}:${key}`)), `${section}:${key}`).toEqual(placeholders(nl.t(`${section}:${key}`)));
      }
    }
  });
});

describe('text lookup', () => {
  it.each([
    ['nl', 'error_boundary_title', {}, 'Er is iets misgegaan.'],
    ['nl', 'dashboard:greeting_morning', {}, 'Goedemorgen'],
    ['nl', 'mac:meeting_detected', { app: '<b>Zoom</b>' }, 'Meeting herkend in <b>Zoom</b>'],
    ['nl', 'dashboard:activity_other_processing', { count: 1 }, 'Er wordt nog 1 ander verslag verwerkt.'],
    ['nl', 'dashboard:activity_other_processing', { count: 3 }, 'Er worden nog 3 andere verslagen verwerkt.'],
    ['en', 'record:send_v2', { count: 1 }, 'Send to 1 person'],
    ['en', 'record:send_v2', { count: 0 }, 'Send to 0 people'],
    ['en', 'account:email_change.error.expired', {}, 'This link has expired. Send the confirmation email again.'],
    ['nl', 'onboarding:outcome.error.title', {}, 'Inloggen mislukt.'],
    ['nl', 'onboarding:no.such_key', { defaultValue: 'Er ging iets mis.' }, 'Er ging iets mis.'],
    ['nl', 'no_such_key', {}, 'no_such_key'],
  ] as const)('%s %s %j', (language, key, options, result) => {
    expect(createTextCatalogue(language).t(key, options)).toBe(result);
  });

  it('falls back to Dutch when English lacks a key', () => {
    const instance = createTextCatalogue('en');
    instance.addResourceBundle('nl', 'probe', { only_dutch: 'Alleen Nederlands' });
    instance.addResourceBundle('en', 'probe', {});
    expect(instance.t('probe:only_dutch')).toBe('Alleen Nederlands');
  });
});

describe('texts used by the code', () => {
  function sourceFiles(dir: string): string[] {
    return readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) return sourceFiles(path);
      return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
    });
  }

  it('every key looked up in the source exists in the catalogue', () => {
    const root = join(__dirname, '..');
    const used = new Set<string>();
    for (const file of sourceFiles(root)) {
      const source = readFileSync(file, 'utf8');
      for (const match of source.matchAll(/\bt\(\s*['"]([a-z_]+:[a-z0-9_.]+|[a-z0-9_]+)['"]/g)) used.add(match[1]!);
    }
    expect(used.size).toBeGreaterThan(0);
    const nl = createTextCatalogue('nl');
    const missing = [...used].filter((key) => {
      const pluralBase = nl.exists(`${key}_one`) || nl.exists(`${key}_other`);
      return !nl.exists(key) && !pluralBase;
    });
    expect(missing).toEqual([]);
  });
});
