// Whether the signed-in user is "restricted": a plain member of an organisation
// (not its owner or an admin). Looked up once per user and shared by concurrent
// lookups; the cache is dropped on every sign-in and sign-out.
import type { SupabaseClient } from '@supabase/supabase-js';
import { getBackendClient } from '../backend/backendClient';

const lookups = new Map<string, Promise<boolean>>();

async function lookUp(client: SupabaseClient, userId: string): Promise<boolean> {
  const profile = await client.from('profiles').select('organization_id').eq('user_id', userId).maybeSingle();
  if (profile.error) throw profile.error;
  const organizationId = (profile.data as { organization_id?: unknown } | null)?.organization_id;
  if (typeof organizationId !== 'string' || organizationId === '') return false;
  const membership = await client
    .from('organization_members')
    .select('role')
    .eq('organization_id', organizationId)
    .eq('user_id', userId)
    .maybeSingle();
  if (membership.error) throw membership.error;
  const role = (membership.data as { role?: unknown } | null)?.role;
  return role !== 'owner' && role !== 'admin';
}

export function isRestrictedUser(userId: string, client?: SupabaseClient): Promise<boolean> {
  const known = lookups.get(userId);
  if (known) return known;
  const lookup = (client ? Promise.resolve(client) : getBackendClient()).then((ready) => lookUp(ready, userId)).catch(() => {
    // Unknown counts as not restricted; try again next time.
    lookups.delete(userId);
    return false;
  });
  lookups.set(userId, lookup);
  return lookup;
}

export function dropOrganisationRoleCache(): void {
  lookups.clear();
}
