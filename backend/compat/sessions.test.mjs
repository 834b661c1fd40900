// A user's own sign-ins through the official JavaScript client: three devices list the same
// sessions with the caller's marked; closing one (the `revoke_my_session` RPC) or all others
// (sign-out with scope "others") makes the closed sign-ins' next token renewal fail at the
// gateway while the remaining ones keep renewing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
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
const password = 'Clave-Segura-2027';
const admin = createClient(url, env.KORVI_SERVICE_ROLE_KEY, {
  auth: { persistSession: false, autoRefreshToken: false },
  realtime: { transport: ws },
});

function device(userAgent) {
  const m = new Map();
  const storage = { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => m.set(k, v), removeItem: (k) => m.delete(k) };
  return createClient(url, env.KORVI_ANON_KEY, {
    auth: { storage, storageKey: 'korvi-auth', persistSession: true, autoRefreshToken: false, detectSessionInUrl: false },
    global: { headers: { 'User-Agent': userAgent } },
    realtime: { transport: ws },
  });
}

function sessionIdOf(accessToken) {
  return JSON.parse(Buffer.from(accessToken.split('.')[1], 'base64url').toString()).session_id;
}

async function signedInDevices(email, agents) {
  const out = [];
  for (const agent of agents) {
    const client = device(agent);
    const { data, error } = await client.auth.signInWithPassword({ email, password });
    assert.equal(error, null);
    out.push({ client, id: sessionIdOf(data.session.access_token) });
  }
  return out;
}

async function renews(client) {
  const { error } = await client.auth.refreshSession();
  return error === null;
}

test('my_sessions lists every device and marks the caller; closing one ends its renewal', async () => {
  const email = `sesiones-${Date.now()}-${process.pid}@compat.korvi`;
  const { error } = await admin.auth.admin.createUser({ email, password, email_confirm: true, user_metadata: { full_name: 'Sara Soto' } });
  assert.equal(error, null);
  const [mac, linux, phone] = await signedInDevices(email, [
    'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) KORVI/1.0',
    'Mozilla/5.0 (X11; Linux x86_64) KORVI/1.0',
    'Mozilla/5.0 (iPhone) Safari',
  ]);

  const listed = await mac.client.rpc('my_sessions');
  assert.equal(listed.error, null);
  assert.deepEqual(new Set(listed.data.map((s) => s.id)), new Set([mac.id, linux.id, phone.id]));
  assert.deepEqual(listed.data.filter((s) => s.is_current).map((s) => s.id), [mac.id]);
  const macRow = listed.data.find((s) => s.id === mac.id);
  assert.match(macRow.user_agent, /Macintosh/);
  assert.ok(macRow.created_at && 'ip' in macRow && 'updated_at' in macRow);

  // The caller's own sign-in is closed with sign-out, not here.
  const self = await mac.client.rpc('revoke_my_session', { p_session: mac.id });
  assert.equal(self.error.message, 'Para salir en este dispositivo usa «Cerrar esta sesión».');

  const one = await mac.client.rpc('revoke_my_session', { p_session: linux.id });
  assert.equal(one.error, null);
  assert.equal(await renews(linux.client), false, 'the closed sign-in still renews');
  assert.equal(await renews(phone.client), true);
  assert.equal(await renews(mac.client), true);

  const others = await mac.client.auth.signOut({ scope: 'others' });
  assert.equal(others.error, null);
  assert.equal(await renews(phone.client), false, 'a sign-in closed by "others" still renews');
  assert.equal(await renews(mac.client), true);
  const left = await mac.client.rpc('my_sessions');
  assert.deepEqual(left.data.map((s) => [s.id, s.is_current]), [[mac.id, true]]);
});
