// The table query forms the screens use, and their errors.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBackend, newUser, newOrganization, addMember, call } from './helpers.mjs';

let backend, owner, member, org;
before(async () => {
  backend = await startBackend();
  owner = await newUser(backend, 'Olga Eigenaar');
  member = await newUser(backend, 'Mark Lid');
  org = await newOrganization(backend, owner, 'Acme BV');
  await addMember(backend, org.id, member.user.id, 'member');
});
after(async () => backend?.stop());

test('profile with its organisation, meeting count and activity note', async () => {
  const c = owner.client;
  const { data, error } = await c.from('profiles').select('full_name, organization_id, organizations(name)').eq('user_id', owner.user.id).single();
  assert.equal(error, null);
  assert.deepEqual(data, { full_name: 'Olga Eigenaar', organization_id: org.id, organizations: { name: 'Acme BV' } });

  const star = await c.from('profiles').select('*, organizations(name)').eq('user_id', owner.user.id).single();
  assert.equal(star.data.email, owner.email);
  assert.equal(star.data.organizations.name, 'Acme BV');

  const count = await c.from('meetings').select('*', { count: 'exact', head: true }).eq('user_id', owner.user.id);
  assert.equal(count.error, null);
  assert.equal(count.count, 0);
  assert.equal(count.data, null);

  const now = new Date().toISOString();
  const upd = await c.from('profiles').update({ last_active_at: now }).eq('user_id', owner.user.id);
  assert.equal(upd.error, null);
  const after = await c.from('profiles').select('last_active_at').eq('user_id', owner.user.id).single();
  assert.equal(Date.parse(after.data.last_active_at), Date.parse(now));

  // A user cannot move themselves into another organisation.
  const sneaky = await member.client.from('profiles').update({ organization_id: null }).eq('user_id', member.user.id);
  assert.equal(sneaky.error.code, '42501');
});

test('single and maybeSingle answer like the hosted API', async () => {
  const c = owner.client;
  const none = await c.from('meetings').select('id').eq('recording_id', '00000000-0000-4000-8000-000000000000').maybeSingle();
  assert.equal(none.error, null);
  assert.equal(none.data, null);
  const single = await c.from('meetings').select('id').eq('recording_id', '00000000-0000-4000-8000-000000000000').single();
  assert.equal(single.status, 406);
  assert.equal(single.error.code, 'PGRST116');
  const many = await c.from('prompt_templates').select('id').eq('scope', 'system').maybeSingle();
  assert.equal(many.error.code, 'PGRST116');
});

test('contacts: insert, update by id, list ordered, delete', async () => {
  const c = member.client;
  const ins = await c.from('user_contacts').insert({ user_id: member.user.id, name: 'Bob', email: 'bob@example.org', use_count: 1, is_favorite: false }).select().single();
  assert.equal(ins.error, null);
  assert.equal(ins.data.is_favorite, false);
  await c.from('user_contacts').insert([
    { user_id: member.user.id, name: 'Cees', email: 'cees@example.org', use_count: 5, is_favorite: true },
    { user_id: member.user.id, name: 'Dirk', email: 'dirk@example.org', use_count: 3, is_favorite: false },
  ]);
  const upd = await c.from('user_contacts').update({ use_count: 9, last_used_at: new Date().toISOString(), name: 'Bob B.' }).eq('id', ins.data.id).select();
  assert.equal(upd.error, null);
  assert.equal(upd.data[0].use_count, 9);
  const list = await c.from('user_contacts').select('id, name, email, use_count, is_favorite, last_used_at, user_id').eq('user_id', member.user.id).order('use_count', { ascending: false }).limit(2);
  assert.deepEqual(list.data.map((r) => r.name), ['Bob B.', 'Cees']);
  const multi = await c.from('user_contacts').select('name').order('is_favorite', { ascending: false }).order('name');
  assert.deepEqual(multi.data.map((r) => r.name), ['Cees', 'Bob B.', 'Dirk']);
  const filt = await c.from('user_contacts').select('name').in('name', ['Cees', 'Dirk']).neq('name', 'Dirk').gte('use_count', 2).is('last_used_at', null);
  assert.deepEqual(filt.data.map((r) => r.name), ['Cees']);
  const del = await c.from('user_contacts').delete().eq('name', 'Dirk').select();
  assert.equal(del.data.length, 1);
  // Someone else's user id is refused on insert.
  const foreign = await c.from('user_contacts').insert({ user_id: owner.user.id, name: 'X', email: 'x@example.org' });
  assert.equal(foreign.error.code, '42501');
});

test('team screen queries: members, invites, groups, stats, templates', async () => {
  const c = owner.client;
  const orgRow = await c.from('organizations').select('id, name, invite_code, brand_name, brand_color, brand_font, brand_logo_url').eq('id', org.id).single();
  assert.equal(orgRow.data.name, 'Acme BV');
  const role = await c.from('organization_members').select('role').eq('organization_id', org.id).eq('user_id', owner.user.id).maybeSingle();
  assert.equal(role.data.role, 'owner');
  const sso = await c.from('organization_sso_domains').select('domain').eq('organization_id', org.id).eq('verified', true).limit(1).maybeSingle();
  assert.equal(sso.error, null);
  assert.equal(sso.data, null);
  const invites = await c.from('organization_invites').select('id, email, status').eq('organization_id', org.id).eq('status', 'pending').order('created_at', { ascending: false });
  assert.deepEqual(invites.data, []);

  const team = await c.from('teams').insert({ organization_id: org.id, name: 'Sales' }).select().single();
  assert.equal(team.error, null);
  const renamed = await c.from('teams').update({ name: 'Verkoop', brand_color: '#1F4DBA', brand_logo_url: null }).eq('id', team.data.id).select().single();
  assert.equal(renamed.data.name, 'Verkoop');
  const teams = await member.client.from('teams').select('id, name, brand_color, brand_logo_url').eq('organization_id', org.id).order('name', { ascending: true });
  assert.deepEqual(teams.data.map((t) => t.name), ['Verkoop']);
  // Members look, but cannot change groups.
  const memberInsert = await member.client.from('teams').insert({ organization_id: org.id, name: 'Hack' });
  assert.equal(memberInsert.error.code, '42501');

  const stats = await c.from('organization_member_stats').select('user_id, full_name, email, role, team_id').eq('organization_id', org.id);
  assert.equal(stats.data.length, 2);
  const withProfiles = await c.from('organization_members').select('user_id, role, team_id, profiles(email, full_name)').eq('organization_id', org.id);
  assert.equal(withProfiles.error, null);
  const m = withProfiles.data.find((r) => r.user_id === member.user.id);
  assert.deepEqual(m.profiles, { email: member.email, full_name: 'Mark Lid' });

  const group = await c.from('organization_members').update({ team_id: team.data.id }).eq('organization_id', org.id).eq('user_id', member.user.id);
  assert.equal(group.error, null);
  const promote = await c.from('organization_members').update({ role: 'admin' }).eq('organization_id', org.id).eq('user_id', member.user.id).select();
  assert.equal(promote.data[0].role, 'admin');
  const demoteOwner = await member.client.from('organization_members').update({ role: 'member' }).eq('organization_id', org.id).eq('user_id', owner.user.id);
  assert.equal(demoteOwner.error.code, '42501');
  await c.from('organization_members').update({ role: 'member' }).eq('organization_id', org.id).eq('user_id', member.user.id);

  const del = await c.from('teams').delete().eq('id', team.data.id);
  assert.equal(del.error, null);
});

test('templates: system ones for everybody, organisation ones for admins to write', async () => {
  const c = owner.client;
  const list = await member.client.from('prompt_templates').select('id, name, description, scope, language, icon, sort_order, is_default').eq('is_active', true).eq('language', 'nl').order('sort_order', { ascending: true });
  assert.ok(list.data.length >= 3);
  assert.ok(list.data.every((t) => t.scope === 'system'));
  const ins = await c.from('prompt_templates').insert({
    name: 'Klantgesprek', description: 'Verkoopgesprek · gemiddeld', scope: 'organization', language: 'nl', organization_id: org.id,
    sort_order: 0, is_active: true, is_default: false, system_prompt: '', generation_status: 'pending', created_by: owner.user.id,
    builder_config: { version: 1, templateName: 'Klantgesprek' }, builder_version: 1,
  }).select().single();
  assert.equal(ins.error, null);
  assert.deepEqual(ins.data.builder_config, { version: 1, templateName: 'Klantgesprek' });
  const gen = await c.functions.invoke('request-prompt-template-generation', { body: { template_id: ins.data.id } });
  assert.equal(gen.data.status, 'pending');
  const memberTry = await member.client.from('prompt_templates').insert({ name: 'X', scope: 'organization', organization_id: org.id, created_by: member.user.id });
  assert.equal(memberTry.error.code, '42501');
  const system = list.data[0];
  const touchSystem = await c.from('prompt_templates').update({ name: 'Mijn' }).eq('id', system.id).select();
  assert.deepEqual(touchSystem.data, []);
});

test('bad requests get clear 4xx errors and change nothing', async () => {
  const c = owner.client;
  const unknownCol = await c.from('profiles').select('nope').eq('user_id', owner.user.id);
  assert.equal(unknownCol.error.code, '42703');
  const unknownFilter = await c.from('profiles').select('id').eq('nope', 1);
  assert.equal(unknownFilter.error.code, '42703');
  const unknownTable = await c.from('secrets').select('*');
  assert.equal(unknownTable.status, 404);
  const badUuid = await c.from('meetings').select('id').eq('id', 'not-a-uuid');
  assert.equal(badUuid.error.code, '22P02');
  const unknownRel = await c.from('profiles').select('id, meetings(id)');
  assert.equal(unknownRel.error.code, 'PGRST200');
  const badOp = await call(backend, 'GET', '/rest/v1/profiles?full_name=regex.x', { token: (await c.auth.getSession()).data.session.access_token });
  assert.equal(badOp.status, 400);
  const token = (await c.auth.getSession()).data.session.access_token;
  const badJson = await call(backend, 'POST', '/rest/v1/user_contacts', { token, body: '{"name":', headers: { 'Content-Type': 'application/json' } });
  assert.equal(badJson.status, 400);
  const unknownBodyCol = await c.from('user_contacts').insert({ user_id: owner.user.id, email: 'a@b.nl', secret: 1 });
  assert.equal(unknownBodyCol.error.code, 'PGRST204');
  const wrongType = await c.from('user_contacts').insert({ user_id: owner.user.id, email: 'a@b.nl', is_favorite: 'yes' });
  assert.equal(wrongType.error.code, '22P02');
  const noFilter = await call(backend, 'DELETE', '/rest/v1/user_contacts', { token });
  assert.equal(noFilter.status, 400);
  const rows = await c.from('user_contacts').select('id');
  assert.deepEqual(rows.data, []);
  const huge = await call(backend, 'POST', '/rest/v1/user_contacts', { token, body: JSON.stringify({ email: 'x'.repeat(17 * 1024 * 1024) }), headers: { 'Content-Type': 'application/json' } });
  assert.equal(huge.status, 413);
});

test('RPCs: branding by admins only, e-mail change status', async () => {
  const ok = await owner.client.rpc('update_org_branding', { p_org_id: org.id, p_brand_color: '#0E8C4F', p_brand_font: 'Inter' });
  assert.equal(ok.error, null);
  const row = await owner.client.from('organizations').select('name, brand_name, brand_color, brand_font, brand_logo_url').eq('id', org.id).single();
  assert.equal(row.data.brand_color, '#0E8C4F');
  assert.equal(row.data.name, 'Acme BV');
  const denied = await member.client.rpc('update_org_branding', { p_org_id: org.id, p_name: 'Overgenomen' });
  assert.equal(denied.error.code, '42501');
  const badColor = await owner.client.rpc('update_org_branding', { p_org_id: org.id, p_brand_color: 'red' });
  assert.equal(badColor.status, 400);
  const unknownArg = await owner.client.rpc('update_org_branding', { p_org_id: org.id, p_evil: 1 });
  assert.equal(unknownArg.error.code, 'PGRST202');
  const status = await member.client.rpc('get_email_change_status');
  assert.deepEqual(status.data, [{ pending_email: null, confirm_status: 0, sent_at: null }]);
});
