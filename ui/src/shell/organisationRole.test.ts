import { afterEach, describe, expect, it } from 'vitest';
import type { SupabaseClient } from '@supabase/supabase-js';
import { dropOrganisationRoleCache, isRestrictedUser } from './organisationRole';

type Row = Record<string, unknown> | null;

/** A stand-in for the table API: answers rows per table and counts the queries. */
function fakeClient(rows: Record<string, Row | Error>) {
  const queries: string[] = [];
  const from = (table: string) => {
    const filters: string[] = [];
    const builder = {
      select: () => builder,
      eq: (column: string, value: unknown) => {
        filters.push(`${column}=${String(value)}`);
        return builder;
      },
      maybeSingle: async () => {
        queries.push(`${table}?${filters.join('&')}`);
        const row = rows[table];
        return row instanceof Error ? { data: null, error: row } : { data: row ?? null, error: null };
      },
    };
    return builder;
  };
  return { client: { from } as unknown as SupabaseClient, queries };
}

afterEach(() => dropOrganisationRoleCache());

describe('restricted user', () => {
  it.each([
    ['no organisation', { profiles: { organization_id: null } }, false],
    ['owner', { profiles: { organization_id: 'o1' }, organization_members: { role: 'owner' } }, false],
    ['admin', { profiles: { organization_id: 'o1' }, organization_members: { role: 'admin' } }, false],
    ['member', { profiles: { organization_id: 'o1' }, organization_members: { role: 'member' } }, true],
    ['an unknown role', { profiles: { organization_id: 'o1' }, organization_members: { role: 'viewer' } }, true],
    ['a failed lookup', { profiles: new Error('offline') }, false],
  ])('%s → %s', async (_title, rows, restricted) => {
    const { client } = fakeClient(rows as Record<string, Row | Error>);
    expect(await isRestrictedUser('u1', client)).toBe(restricted);
  });

  it('looks up once per user, shared by concurrent callers, until the cache is dropped', async () => {
    const { client, queries } = fakeClient({ profiles: { organization_id: 'o1' }, organization_members: { role: 'member' } });
    await Promise.all([isRestrictedUser('u1', client), isRestrictedUser('u1', client)]);
    await isRestrictedUser('u1', client);
    expect(queries).toEqual(['profiles?user_id=u1', 'organization_members?organization_id=o1&user_id=u1']);
    dropOrganisationRoleCache();
    await isRestrictedUser('u1', client);
    expect(queries).toHaveLength(4);
  });

  it('asks again after a failed lookup', async () => {
    const failing = fakeClient({ profiles: new Error('offline') });
    expect(await isRestrictedUser('u2', failing.client)).toBe(false);
    const working = fakeClient({ profiles: { organization_id: 'o1' }, organization_members: { role: 'member' } });
    expect(await isRestrictedUser('u2', working.client)).toBe(true);
  });
});
