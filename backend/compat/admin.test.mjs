// Company administration through the platform's official JavaScript client: an administrator
// lists a member's sign-ins and closes them (the closed sign-in's next token renewal is refused
// at the gateway, the member's other sign-ins keep renewing until closed too), company data and
// logo rules, a suspended member's next request, and a support thread answered by the staff.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { createClient } from '@supabase/supabase-js';
import ws from 'ws';

const env = Object.fromEntries(
  readFileSync(process.env.KORVI_TEST_ENV, 'utf8')
    .split('\n')
    .filter((l) => l.includes('='))
    .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
);
const url = env.KORVI_API_URL;

function sql(text) {
  return execFileSync('psql', [env.KORVI_DB_URL, '-v', 'ON_ERROR_STOP=1', '-qtAc', `SET client_min_messages = warning; ${text}`], { encoding: 'utf8' }).trim();
}
const password = 'clave-segura-1';
const stamp = `${Date.now()}-${process.pid}`;
const email = (tag) => `${tag}-${stamp}@compat.korvi`;

const admin = createClient(url, env.KORVI_SERVICE_ROLE_KEY, {
  auth: { persistSession: false, autoRefreshToken: false },
  realtime: { transport: ws },
});

function memoryStorage() {
  const m = new Map();
  return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => m.set(k, v), removeItem: (k) => m.delete(k) };
}

const clients = [];

async function signedIn(address) {
  const client = createClient(url, env.KORVI_ANON_KEY, {
    auth: { storage: memoryStorage(), storageKey: 'korvi-auth', persistSession: true, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: ws },
  });
  const { data, error } = await client.auth.signInWithPassword({ email: address, password });
  assert.equal(error, null);
  clients.push(client);
  return { client, sessionId: claims(data.session.access_token).session_id };
}

function claims(jwt) {
  return JSON.parse(Buffer.from(jwt.split('.')[1], 'base64url').toString('utf8'));
}

async function newUser(tag, fullName) {
  const { data, error } = await admin.auth.admin.createUser({
    email: email(tag), password, email_confirm: true, user_metadata: { full_name: fullName },
  });
  assert.equal(error, null);
  return data.user;
}

let owner, worker, org, staff;

// Open realtime sockets would keep the process alive.
after(async () => {
  for (const c of clients) await c.removeAllChannels();
  for (const c of clients) c.realtime.disconnect();
});

before(async () => {
  const ownerUser = await newUser('owner', 'Olga Owner');
  const workerUser = await newUser('worker', 'Walter Worker');
  owner = await signedIn(ownerUser.email);
  const created = await owner.client.rpc('create_organization', {
    p_legal_name: 'Sesiones SpA', p_trade_name: 'Sesiones', p_slug: `sesiones-${stamp}`.toLowerCase(),
  });
  assert.equal(created.error, null);
  org = created.data;
  const { data: worker_role } = await owner.client.from('roles').select('id').eq('org_id', org).eq('key', 'worker').single();
  const invited = await owner.client.rpc('create_invitation', { p_org: org, p_email: workerUser.email, p_role: worker_role.id });
  assert.equal(invited.error, null);
  worker = { user: workerUser, laptop: await signedIn(workerUser.email), phone: await signedIn(workerUser.email) };
  const joined = await worker.laptop.client.rpc('accept_invitation', { p_token: invited.data[0].token });
  assert.deepEqual([joined.error, joined.data], [null, org]);
});

test('the company lists its members\u2019 sign-ins with device, address and activity', async () => {
  const { data, error } = await owner.client.rpc('org_sessions', { p_org: org });
  assert.equal(error, null);
  const mine = data.filter((s) => s.user_id === worker.user.id).map((s) => s.id).sort();
  assert.deepEqual(mine, [worker.laptop.sessionId, worker.phone.sessionId].sort());
  for (const s of data) {
    assert.ok(s.user_agent, 'the user agent of the sign-in is kept');
    assert.ok(s.ip, 'the address of the sign-in is kept');
    assert.ok(Date.parse(s.last_active) >= Date.parse(s.created_at));
  }
  const refused = await worker.laptop.client.rpc('org_sessions', { p_org: org });
  assert.equal(refused.error?.message, 'No tienes permiso para ver las sesiones.');
});

test('a closed sign-in cannot renew its token; the others still can', async () => {
  const closed = await owner.client.rpc('revoke_session', { p_org: org, p_session: worker.laptop.sessionId });
  assert.equal(closed.error, null);
  const renewal = await worker.laptop.client.auth.refreshSession();
  assert.notEqual(renewal.error, null, 'the revoked sign-in renewed its token');
  assert.equal(renewal.data.session, null);
  const other = await worker.phone.client.auth.refreshSession();
  assert.equal(other.error, null);
  assert.equal(claims(other.data.session.access_token).session_id, worker.phone.sessionId);
});

test('closing all of a member\u2019s sign-ins counts them and stops every renewal', async () => {
  const all = await owner.client.rpc('revoke_member_sessions', { p_org: org, p_user: worker.user.id });
  assert.deepEqual([all.error, all.data], [null, 1]);
  const renewal = await worker.phone.client.auth.refreshSession();
  assert.notEqual(renewal.error, null, 'a sign-in closed with all the others renewed its token');
  const listed = await owner.client.rpc('org_sessions', { p_org: org });
  assert.deepEqual(listed.data.filter((s) => s.user_id === worker.user.id), []);
  const { data: log } = await owner.client.from('audit_logs').select('action,metadata')
    .eq('org_id', org).in('action', ['session.revoked', 'sessions.revoked']).order('id', { ascending: true });
  assert.deepEqual(log.map((e) => e.action), ['session.revoked', 'sessions.revoked']);
  assert.equal(log[1].metadata.count, 1);
});

test('company data: only org.manage edits, the logo bucket takes the four image types up to 5 MB', async () => {
  worker.member = await signedIn(worker.user.email);
  const edited = await owner.client.from('organizations').update({ contact_phone: '+56 2 2345 6789' }).eq('id', org).select('contact_phone');
  assert.deepEqual([edited.error, edited.data], [null, [{ contact_phone: '+56 2 2345 6789' }]]);
  const sneaky = await worker.member.client.from('organizations').update({ trade_name: 'Tomada' }).eq('id', org).select('id');
  assert.deepEqual([sneaky.error, sneaky.data], [null, []]);
  const range = await owner.client.from('organizations').update({ trade_name: 'X' }).eq('id', org);
  assert.match(range.error?.message ?? '', /violates check constraint/);

  const logos = owner.client.storage.from('org-logos');
  const png = Buffer.alloc(5242880, 0);
  png.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const path = `${org}/logo-${stamp}.png`;
  assert.equal((await logos.upload(path, png, { contentType: 'image/png' })).error, null);
  const set = await owner.client.from('organizations').update({ logo_path: path }).eq('id', org).select('logo_path');
  assert.deepEqual(set.data, [{ logo_path: path }]);
  for (const [name, body, type] of [
    [`${org}/logo-${stamp}.gif`, Buffer.from('GIF89a'), 'image/gif'],
    [`${org}/logo-${stamp}-big.png`, Buffer.alloc(5242881, 0), 'image/png'],
  ]) {
    const refused = await logos.upload(name, body, { contentType: type });
    assert.notEqual(refused.error, null, `${name} (${type}, ${body.length} bytes) was stored`);
  }
  const intruder = await worker.member.client.storage.from('org-logos').upload(`${org}/logo-intruso.png`, Buffer.from('x'), { contentType: 'image/png' });
  assert.notEqual(intruder.error, null, 'a member without org.manage stored a logo');
  const { data: log } = await owner.client.from('audit_logs').select('metadata').eq('org_id', org)
    .eq('action', 'organization.updated').order('id', { ascending: true });
  assert.deepEqual(log.map((e) => e.metadata.fields), [['contact_phone'], ['logo_path']]);
});

test('a suspended member\u2019s next request sees nothing of the company', async () => {
  const { data: membership } = await owner.client.from('memberships').select('id').eq('org_id', org).eq('user_id', worker.user.id).single();
  const before = await worker.member.client.from('roles').select('id').eq('org_id', org);
  assert.ok(before.data.length > 0);
  const suspended = await owner.client.rpc('update_member', { p_membership: membership.id, p_status: 'suspended' });
  assert.equal(suspended.error, null);
  const after = await worker.member.client.from('roles').select('id').eq('org_id', org);
  assert.deepEqual([after.error, after.data], [null, []]);
  const ticket = await worker.member.client.rpc('create_support_ticket', { p_org: org, p_subject: 'Asunto', p_body: 'Texto' });
  assert.equal(ticket.error?.message, 'No perteneces a esta empresa.');
  const back = await owner.client.rpc('update_member', { p_membership: membership.id, p_status: 'active' });
  assert.equal(back.error, null);
  assert.ok((await worker.member.client.from('roles').select('id').eq('org_id', org)).data.length > 0);
});

test('support: a ticket reaches the staff, the staff reply reaches the company with its notification', async () => {
  const staffUser = await newUser('staff', 'Sara Staff');
  sql(`INSERT INTO public.platform_admins (user_id) VALUES ('${staffUser.id}')`);
  staff = await signedIn(staffUser.email);

  const opened = await owner.client.rpc('create_support_ticket', {
    p_org: org, p_subject: 'No llegan las invitaciones', p_body: 'Las enviamos ayer.', p_priority: 'high',
  });
  assert.equal(opened.error, null);
  const ticket = opened.data;
  const { data: staffBell } = await staff.client.from('notifications').select('kind,title,link').eq('kind', 'support_ticket');
  assert.deepEqual(staffBell.filter((n) => n.link.ticket_id === ticket),
    [{ kind: 'support_ticket', title: 'Nueva solicitud de soporte', link: { admin: 'support', ticket_id: ticket } }]);

  const list = await staff.client.from('support_tickets')
    .select('id,subject,status,priority,org:organizations(trade_name)').eq('id', ticket);
  assert.deepEqual(list.data, [{ id: ticket, subject: 'No llegan las invitaciones', status: 'open', priority: 'high', org: { trade_name: 'Sesiones' } }]);
  assert.equal((await staff.client.rpc('reply_support_ticket', { p_ticket: ticket, p_body: 'Lo revisamos hoy.' })).error, null);
  assert.equal((await staff.client.rpc('set_support_status', { p_ticket: ticket, p_status: 'in_progress' })).error, null);

  // Staff read every author's name; the company sees the staff reply marked, without the name.
  const thread = (client) => client.from('support_messages')
    .select('is_staff,body,author:profiles!support_messages_author_pfk(full_name)').eq('ticket_id', ticket).order('created_at');
  assert.deepEqual((await thread(staff.client)).data, [
    { is_staff: false, body: 'Las enviamos ayer.', author: { full_name: 'Olga Owner' } },
    { is_staff: true, body: 'Lo revisamos hoy.', author: { full_name: 'Sara Staff' } },
  ]);
  assert.deepEqual((await thread(owner.client)).data.map((m) => [m.is_staff, m.body]),
    [[false, 'Las enviamos ayer.'], [true, 'Lo revisamos hoy.']]);
  const { data: bell } = await owner.client.from('notifications').select('kind,title,body,link').eq('org_id', org).eq('kind', 'support_reply');
  assert.deepEqual(bell, [{ kind: 'support_reply', title: 'Soporte KORVI respondió tu solicitud', body: 'No llegan las invitaciones', link: { support_ticket: ticket } }]);
  const { data: state } = await owner.client.from('support_tickets').select('status').eq('id', ticket).single();
  assert.equal(state.status, 'in_progress');

  // The console reads platform entries with their actor and company; companies never see them.
  sql(`SELECT public.write_audit('${org}', 'platform.org_plan', 'organization', '${org}', '{}', 'platform')`);
  const platform = await staff.client.from('audit_logs')
    .select('action,actor:profiles!audit_logs_actor_pfk(full_name),org:organizations(trade_name)').eq('scope', 'platform').eq('org_id', org);
  assert.deepEqual(platform.data, [{ action: 'platform.org_plan', actor: null, org: { trade_name: 'Sesiones' } }]);
  const hidden = await owner.client.from('audit_logs').select('id').eq('org_id', org).eq('scope', 'platform');
  assert.deepEqual(hidden.data, []);
});

test('support: the ticket channel brings the staff reply and the status change live', async () => {
  const opened = await owner.client.rpc('create_support_ticket', { p_org: org, p_subject: 'En vivo', p_body: 'Hola' });
  assert.equal(opened.error, null);
  const ticket = opened.data;
  const seen = [];
  let bound;
  const bindings = new Promise((resolve) => { bound = resolve; });
  const channel = owner.client.channel(`ticket:${ticket}`)
    .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'support_messages', filter: `ticket_id=eq.${ticket}` },
        (p) => seen.push(['message', p.new.is_staff, p.new.body]))
    .on('postgres_changes', { event: 'UPDATE', schema: 'public', table: 'support_tickets', filter: `id=eq.${ticket}` },
        (p) => seen.push(['ticket', p.new.status]))
    // The feed confirms its bindings with a system message once they are live.
    .on('system', {}, (p) => { if (p.extension === 'postgres_changes' && p.status === 'ok') bound(); });
  await new Promise((resolve, reject) => channel.subscribe((status, err) => {
    if (status === 'SUBSCRIBED') resolve();
    else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(err ?? new Error(status));
  }));
  await bindings;
  assert.equal((await staff.client.rpc('reply_support_ticket', { p_ticket: ticket, p_body: 'Aquí estamos' })).error, null);
  assert.equal((await staff.client.rpc('set_support_status', { p_ticket: ticket, p_status: 'resolved' })).error, null);
  const until = Date.now() + 20000;
  while (Date.now() < until && !seen.some((e) => e[0] === 'ticket' && e[1] === 'resolved')) {
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.deepEqual(seen.filter((e) => e[0] === 'message'), [['message', true, 'Aquí estamos']]);
  assert.ok(seen.some((e) => e[0] === 'ticket' && e[1] === 'resolved'), `events seen: ${JSON.stringify(seen)}`);
  await owner.client.removeChannel(channel);
});
