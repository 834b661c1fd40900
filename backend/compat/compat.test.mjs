// The platform's official JavaScript client against the gateway: the same flows the desktop
// client relies on, read back through supabase-js's own result objects.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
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

function memoryStorage() {
  const m = new Map();
  return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => m.set(k, v), removeItem: (k) => m.delete(k), map: m };
}

function userClient() {
  const storage = memoryStorage();
  const client = createClient(url, env.KORVI_ANON_KEY, {
    auth: { storage, storageKey: 'korvi-auth', flowType: 'pkce', persistSession: true, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: ws },
  });
  return { client, storage };
}

const admin = createClient(url, env.KORVI_SERVICE_ROLE_KEY, {
  auth: { persistSession: false, autoRefreshToken: false },
  realtime: { transport: ws },
});
const stamp = `${Date.now()}-${process.pid}`;
const email = (tag) => `${tag}-${stamp}@compat.korvi`;
const ORG_A = '0c000000-0000-0000-0000-00000000000a';
const ORG_B = '0c000000-0000-0000-0000-00000000000b';
let userA;

async function newUser(tag, password = 'clave-segura-1', meta = {}) {
  const { data, error } = await admin.auth.admin.createUser({ email: email(tag), password, email_confirm: true, user_metadata: meta });
  assert.equal(error, null);
  return data.user;
}

before(async () => {
  sql(`
    DROP TABLE IF EXISTS cjs_items, cjs_members, cjs_orgs CASCADE;
    DROP FUNCTION IF EXISTS cjs_is_member(uuid), cjs_add(int, int), cjs_fail(text), cjs_items_of(uuid);
    CREATE TABLE cjs_orgs (id uuid PRIMARY KEY, slug text NOT NULL UNIQUE, trade_name text NOT NULL);
    CREATE TABLE cjs_members (org_id uuid REFERENCES cjs_orgs(id), user_id uuid NOT NULL, role text NOT NULL DEFAULT 'member',
                              PRIMARY KEY (org_id, user_id));
    CREATE TABLE cjs_items (id bigint PRIMARY KEY, org_id uuid NOT NULL REFERENCES cjs_orgs(id), title text NOT NULL,
                            tags text[] NOT NULL DEFAULT '{}', hits int NOT NULL DEFAULT 0);
    CREATE FUNCTION cjs_is_member(o uuid) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public AS
      $$ SELECT EXISTS (SELECT 1 FROM cjs_members WHERE org_id = o AND user_id = auth.uid()) $$;
    ALTER TABLE cjs_orgs ENABLE ROW LEVEL SECURITY;
    ALTER TABLE cjs_members ENABLE ROW LEVEL SECURITY;
    ALTER TABLE cjs_items ENABLE ROW LEVEL SECURITY;
    CREATE POLICY sel ON cjs_orgs FOR SELECT USING (cjs_is_member(id));
    CREATE POLICY sel ON cjs_members FOR SELECT USING (user_id = auth.uid());
    CREATE POLICY sel ON cjs_items FOR SELECT USING (cjs_is_member(org_id));
    CREATE POLICY ins ON cjs_items FOR INSERT WITH CHECK (cjs_is_member(org_id));
    CREATE POLICY upd ON cjs_items FOR UPDATE USING (cjs_is_member(org_id));
    GRANT ALL ON cjs_orgs, cjs_members, cjs_items TO anon, authenticated, service_role;
    CREATE FUNCTION cjs_add(a int, b int DEFAULT 1) RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT a + b $$;
    CREATE FUNCTION cjs_fail(p_msg text) RETURNS void LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION '%', p_msg; END $$;
    CREATE FUNCTION cjs_items_of(p_org uuid) RETURNS SETOF cjs_items LANGUAGE sql STABLE AS $$ SELECT * FROM cjs_items WHERE org_id = p_org $$;
    GRANT EXECUTE ON FUNCTION cjs_add(int, int), cjs_fail(text), cjs_items_of(uuid) TO anon, authenticated, service_role;
  `);
  userA = await newUser('member', 'clave-segura-1', { full_name: 'Lucía Gómez' });
  sql(`INSERT INTO cjs_orgs VALUES ('${ORG_A}', 'acme', 'Acme'), ('${ORG_B}', 'beta', 'Beta');
       INSERT INTO cjs_members VALUES ('${ORG_A}', '${userA.id}', 'owner');
       INSERT INTO cjs_items (id, org_id, title, tags) VALUES (1, '${ORG_A}', 'gato negro', '{a,b}'), (2, '${ORG_A}', 'perro', '{b}'),
                                                          (3, '${ORG_B}', 'secreto', '{x}');
       NOTIFY pgrst, 'reload schema';`);
  for (let i = 0; i < 100; i++) {
    const { error } = await admin.from('cjs_items').select('id').limit(1);
    if (!error) break;
    await new Promise((r) => setTimeout(r, 50));
  }
});

async function signedIn() {
  const c = userClient();
  const { error } = await c.client.auth.signInWithPassword({ email: userA.email, password: 'clave-segura-1' });
  assert.equal(error, null);
  return c;
}

test('select with embeds, filters and order sees only rows RLS allows', async () => {
  const { client } = await signedIn();
  const { data, error } = await client
    .from('cjs_members')
    .select('role, org:cjs_orgs(id, trade_name)')
    .eq('user_id', userA.id);
  assert.equal(error, null);
  assert.deepEqual(data, [{ role: 'owner', org: { id: ORG_A, trade_name: 'Acme' } }]);

  const items = await client.from('cjs_items').select('id, title').in('id', [1, 2, 3]).order('id', { ascending: false });
  assert.deepEqual(items.data, [{ id: 2, title: 'perro' }, { id: 1, title: 'gato negro' }]);
  const filtered = await client.from('cjs_items').select('id').or('title.ilike.*GATO*,tags.cs.{x}').contains('tags', ['a']);
  assert.deepEqual(filtered.data, [{ id: 1 }]);
  const search = await client.from('cjs_items').select('id').textSearch('title', 'perro', { config: 'spanish', type: 'websearch' });
  assert.deepEqual(search.data, [{ id: 2 }]);

  const anon = createClient(url, env.KORVI_ANON_KEY, { auth: { persistSession: false }, realtime: { transport: ws } });
  assert.deepEqual((await anon.from('cjs_items').select('id')).data, []);
});

test('single, maybeSingle and exact counts', async () => {
  const { client } = await signedIn();
  const one = await client.from('cjs_items').select('title').eq('id', 1).single();
  assert.deepEqual(one.data, { title: 'gato negro' });
  const none = await client.from('cjs_items').select('title').eq('id', 3).single();
  assert.equal(none.error.code, 'PGRST116');
  assert.equal(none.status, 406);
  const maybe = await client.from('cjs_items').select('title').eq('id', 3).maybeSingle();
  assert.equal(maybe.error, null);
  assert.equal(maybe.data, null);
  const counted = await client.from('cjs_items').select('*', { count: 'exact', head: true });
  assert.equal(counted.count, 2);
  assert.equal(counted.data, null);
});

test('insert, upsert with ignore and merge, update and errors', async () => {
  const { client } = await signedIn();
  const ins = await client.from('cjs_items').insert({ id: 10, org_id: ORG_A, title: 'nuevo' }).select().single();
  assert.equal(ins.error, null);
  assert.equal(ins.data.title, 'nuevo');
  const dup = await client.from('cjs_items').insert({ id: 10, org_id: ORG_A, title: 'otra vez' });
  assert.equal(dup.error.code, '23505');
  assert.match(dup.error.message, /duplicate key value/);

  const ignored = await client.from('cjs_items')
    .upsert([{ id: 10, org_id: ORG_A, title: 'ignorado' }], { onConflict: 'id', ignoreDuplicates: true }).select();
  assert.deepEqual(ignored.data, []);
  const merged = await client.from('cjs_items')
    .upsert([{ id: 10, org_id: ORG_A, title: 'fusionado' }, { id: 11, org_id: ORG_A, title: 'once' }], { onConflict: 'id' })
    .select('id, title').order('id');
  assert.equal(merged.error, null);
  assert.deepEqual(merged.data.map((r) => r.title).sort(), ['fusionado', 'once']);

  const upd = await client.from('cjs_items').update({ hits: 5 }).eq('id', 11).select('hits');
  assert.deepEqual(upd.data, [{ hits: 5 }]);
  const rls = await client.from('cjs_items').insert({ id: 12, org_id: ORG_B, title: 'ajeno' });
  assert.equal(rls.error.code, '42501');
  assert.equal(rls.status, 403);
  const del = await admin.from('cjs_items').delete().in('id', [10, 11]);
  assert.equal(del.error, null);
});

test('rpc: scalar, set of rows and raised messages', async () => {
  const { client } = await signedIn();
  assert.equal((await client.rpc('cjs_add', { a: 2 })).data, 3);
  assert.equal((await client.rpc('cjs_add', { a: 2, b: 5 }, { get: true })).data, 7);
  const rows = await client.rpc('cjs_items_of', { p_org: ORG_A }).select('id').order('id');
  assert.deepEqual(rows.data, [{ id: 1 }, { id: 2 }]);
  const failed = await client.rpc('cjs_fail', { p_msg: 'Ese identificador ya existe.' });
  assert.equal(failed.error.message, 'Ese identificador ya existe.');
  assert.equal(failed.error.code, 'P0001');
});

test('password sign-in errors, refresh and sign-out', async () => {
  const { client: bad } = userClient();
  const wrong = await bad.auth.signInWithPassword({ email: userA.email, password: 'otra' });
  assert.equal(wrong.error.message, 'Invalid login credentials');
  assert.equal(wrong.error.code, 'invalid_credentials');
  assert.equal(wrong.error.status, 400);

  const { client, storage } = await signedIn();
  const before = (await client.auth.getSession()).data.session;
  assert.equal(before.user.user_metadata.full_name, 'Lucía Gómez');
  assert.ok(storage.map.get('korvi-auth'));
  const events = [];
  client.auth.onAuthStateChange((e) => events.push(e));
  const refreshed = await client.auth.refreshSession();
  assert.equal(refreshed.error, null);
  assert.notEqual(refreshed.data.session.refresh_token, before.refresh_token);
  const me = await client.auth.getUser();
  assert.equal(me.data.user.id, userA.id);
  const upd = await client.auth.updateUser({ data: { theme: 'dark' } });
  assert.equal(upd.data.user.user_metadata.theme, 'dark');

  // The first token was rotated away; once outside the grace interval it is refused.
  sql(`UPDATE auth.refresh_tokens SET updated_at = now() - interval '1 hour' WHERE revoked AND user_id = '${userA.id}'`);
  const { client: thief } = userClient();
  const stolen = await thief.auth.refreshSession({ refresh_token: before.refresh_token });
  assert.equal(stolen.error.code, 'refresh_token_already_used');

  const out = await client.auth.signOut({ scope: 'local' });
  assert.equal(out.error, null);
  assert.ok(events.includes('SIGNED_OUT'));
  assert.equal(storage.map.get('korvi-auth'), undefined);
});

test('recovery e-mail, verify link and PKCE exchange', async () => {
  const user = await newUser('recovery');
  const { client, storage } = userClient();
  const sent = await client.auth.resetPasswordForEmail(user.email, { redirectTo: 'korvi://auth-callback' });
  assert.equal(sent.error, null);
  assert.match(storage.map.get('korvi-auth-code-verifier'), /\/recovery"$/);

  const outbox = join(env.KORVI_DATA_DIR, 'outbox');
  const file = readdirSync(outbox).find((f) => f.includes(user.email));
  const link = readFileSync(join(outbox, file), 'utf8').match(/http:\/\/\S+\/auth\/v1\/verify\?\S+/)[0];
  const res = await fetch(link, { redirect: 'manual' });
  assert.equal(res.status, 303);
  const location = new URL(res.headers.get('location'));
  assert.equal(`${location.protocol}//${location.host}`, 'korvi://auth-callback');
  const code = location.searchParams.get('code');
  assert.ok(code);

  const events = [];
  client.auth.onAuthStateChange((e) => events.push(e));
  const exchanged = await client.auth.exchangeCodeForSession(code);
  assert.equal(exchanged.error, null);
  assert.equal(exchanged.data.user.id, user.id);
  assert.ok(events.includes('PASSWORD_RECOVERY'));
  const changed = await client.auth.updateUser({ password: 'nueva-clave-2' });
  assert.equal(changed.error, null);
  const { client: again } = userClient();
  assert.equal((await again.auth.signInWithPassword({ email: user.email, password: 'nueva-clave-2' })).error, null);
});
