// Realtime through the platform's official JavaScript client (its default serializer):
// row changes decided per subscriber by row security, broadcast without self-echo, presence.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createClient } from '@supabase/supabase-js';
import ws from 'ws';

const env = Object.fromEntries(
  readFileSync(process.env.KORVI_TEST_ENV, 'utf8')
    .split('\n')
    .filter((l) => l.includes('='))
    .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
);
const url = env.KORVI_API_URL;
const sql = (text) =>
  execFileSync('psql', [env.KORVI_DB_URL, '-v', 'ON_ERROR_STOP=1', '-qtAc', `SET client_min_messages = warning; ${text}`], { encoding: 'utf8' }).trim();

const admin = createClient(url, env.KORVI_SERVICE_ROLE_KEY, {
  auth: { persistSession: false, autoRefreshToken: false },
  realtime: { transport: ws },
});
const stamp = `${Date.now()}-${process.pid}`;
const ORG = '0d000000-0000-0000-0000-00000000000a';
const clients = [];

async function signedIn(tag) {
  const email = `${tag}-${stamp}@compat.korvi`;
  const { data, error } = await admin.auth.admin.createUser({ email, password: 'clave-segura-1', email_confirm: true });
  assert.equal(error, null);
  const client = createClient(url, env.KORVI_ANON_KEY, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: ws },
  });
  const signIn = await client.auth.signInWithPassword({ email, password: 'clave-segura-1' });
  assert.equal(signIn.error, null);
  clients.push(client);
  return { client, id: data.user.id };
}

function subscribed(channel) {
  return new Promise((resolve, reject) => {
    channel.subscribe((status, err) => {
      if (status === 'SUBSCRIBED') resolve(channel);
      else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(err ?? new Error(status));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

before(async () => {
  sql(`
    DROP TABLE IF EXISTS cjs_rt_rows, cjs_rt_members CASCADE;
    SELECT pg_sleep(0);
    CREATE TABLE cjs_rt_members (user_id uuid PRIMARY KEY, org_id uuid NOT NULL);
    CREATE TABLE cjs_rt_rows (id bigint PRIMARY KEY, org_id uuid NOT NULL, body text NOT NULL);
    ALTER TABLE cjs_rt_rows ENABLE ROW LEVEL SECURITY;
    CREATE POLICY members_read ON cjs_rt_rows FOR SELECT TO authenticated
      USING (org_id IN (SELECT org_id FROM cjs_rt_members WHERE user_id = auth.uid()));
    GRANT SELECT ON cjs_rt_rows TO authenticated;
    GRANT SELECT ON cjs_rt_members TO authenticated;
    ALTER PUBLICATION supabase_realtime ADD TABLE cjs_rt_rows;`);
  await sleep(1500); // the feed reads the publication's table list about once a second
});

after(async () => {
  for (const c of clients) await c.removeAllChannels();
});

test('a row change reaches the member and not the outsider subscribed beside them', async () => {
  // The outsider subscribes first: each subscriber's read check must use its own claims.
  const outsider = await signedIn('rt-outsider');
  const member = await signedIn('rt-member');
  sql(`INSERT INTO cjs_rt_members VALUES ('${member.id}', '${ORG}')`);
  const seen = { member: [], outsider: [] };
  for (const [who, c] of [['outsider', outsider.client], ['member', member.client]]) {
    await subscribed(
      c.channel(`rows-${who}-${stamp}`)
        .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'cjs_rt_rows', filter: `org_id=eq.${ORG}` },
            (payload) => seen[who].push(payload)),
    );
  }
  await sleep(1000); // the feed confirms its bindings with a system message after the join
  sql(`INSERT INTO cjs_rt_rows VALUES (1, '${ORG}', 'hola')`);
  for (let i = 0; i < 100 && seen.member.length === 0; i++) await sleep(50);
  await sleep(500);
  assert.equal(seen.member.length, 1);
  assert.equal(seen.member[0].eventType, 'INSERT');
  assert.equal(seen.member[0].new.body, 'hola');
  assert.equal(seen.outsider.length, 0);
});

test('broadcast reaches the others, not the sender; presence is shared', async () => {
  const a = await signedIn('rt-a');
  const b = await signedIn('rt-b');
  const topic = `sala-${stamp}`;
  const got = { a: [], b: [] };
  const chA = a.client.channel(topic, { config: { presence: { key: a.id, enabled: true } } }).on('broadcast', { event: 'typing' }, (m) => got.a.push(m));
  const chB = b.client.channel(topic, { config: { presence: { key: b.id, enabled: true } } }).on('broadcast', { event: 'typing' }, (m) => got.b.push(m));
  await subscribed(chA);
  await subscribed(chB);
  await chA.send({ type: 'broadcast', event: 'typing', payload: { user: a.id } });
  for (let i = 0; i < 100 && got.b.length === 0; i++) await sleep(50);
  assert.equal(got.b.length, 1);
  assert.equal(got.b[0].payload.user, a.id);
  assert.equal(got.a.length, 0);

  await chA.track({ online_at: new Date().toISOString() });
  for (let i = 0; i < 100 && !(a.id in chB.presenceState()); i++) await sleep(50);
  assert.ok(a.id in chB.presenceState());
  await chA.untrack();
  for (let i = 0; i < 100 && a.id in chB.presenceState(); i++) await sleep(50);
  assert.ok(!(a.id in chB.presenceState()));
});
