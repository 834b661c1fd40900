// Account creation from the platform console, end to end with the official JavaScript client:
// staff call the server function, the new person signs in with the temporary password, is made
// to change it, and finds the company with the chosen role.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createClient } from '@supabase/supabase-js';
import ws from 'ws';

const envPath = process.env.KORVI_TEST_ENV;
const env = Object.fromEntries(
  readFileSync(envPath, 'utf8')
    .split('\n')
    .filter((l) => l.includes('='))
    .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
);
const url = env.KORVI_API_URL;

function sql(text) {
  return execFileSync('psql', [env.KORVI_DB_URL, '-v', 'ON_ERROR_STOP=1', '-qtAc', `SET client_min_messages = warning; ${text}`], { encoding: 'utf8' }).trim();
}

function client() {
  return createClient(url, env.KORVI_ANON_KEY, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: ws },
  });
}

const admin = createClient(url, env.KORVI_SERVICE_ROLE_KEY, {
  auth: { persistSession: false, autoRefreshToken: false },
  realtime: { transport: ws },
});
const stamp = `${Date.now()}-${process.pid}`;
const email = (tag) => `${tag}-${stamp}@platform.korvi`;
const PASSWORD = 'Clave-Segura-2026';

async function signedIn(tag, meta = {}) {
  const { data, error } = await admin.auth.admin.createUser({ email: email(tag), password: PASSWORD, email_confirm: true, user_metadata: meta });
  assert.equal(error, null);
  const c = client();
  const signIn = await c.auth.signInWithPassword({ email: email(tag), password: PASSWORD });
  assert.equal(signIn.error, null);
  return { c, user: data.user };
}

// A failed invoke: the status and the function's JSON body.
async function failure(result) {
  assert.ok(result.error, 'the call should fail');
  assert.equal(result.error.name, 'FunctionsHttpError');
  return { status: result.error.context.status, body: await result.error.context.json() };
}

let staff, owner, org, roles;

before(async () => {
  staff = await signedIn('staff', { full_name: 'Paula Plataforma' });
  sql(`INSERT INTO public.platform_admins (user_id) VALUES ('${staff.user.id}')`);
  owner = await signedIn('owner', { full_name: 'Olga Dueña' });
  const created = await owner.c.rpc('create_organization', {
    p_legal_name: 'Compat Plataforma SpA', p_trade_name: 'Compat Plataforma', p_slug: `cp-${stamp}`.slice(0, 40),
  });
  assert.equal(created.error, null);
  org = created.data;
  const r = await staff.c.rpc('platform_org_roles', { p_org: org });
  assert.equal(r.error, null);
  roles = Object.fromEntries(r.data.map((row) => [row.key, row.id]));
  assert.ok(roles.worker, 'the company has a worker role');
});

test('a created account signs in with the temporary password, must change it, and lands in the company with its role', async () => {
  const typed = `  Nueva.Persona-${stamp}@Platform.KORVI `;
  const { data, error } = await staff.c.functions.invoke('platform-create-user', {
    body: { full_name: ' Nora Nueva ', email: typed, org_id: org, role_id: roles.worker },
  });
  assert.equal(error, null);
  assert.equal(data.email, typed.trim().toLowerCase());
  assert.equal(data.member_error, undefined);
  const temp = data.temp_password;
  assert.match(temp, /^[A-Za-z0-9]{16}$/);
  assert.match(temp, /[A-Z]/);
  assert.match(temp, /[a-z]/);
  assert.match(temp, /[0-9]/);

  // Kept only as the auth service's hash, and nowhere in the backend's logs.
  assert.equal(sql(`SELECT count(*) FROM auth.users WHERE encrypted_password = '${temp}' OR raw_user_meta_data::text LIKE '%${temp}%'`), '0');
  const logs = readdirSync(dirname(envPath)).map((f) => join(dirname(envPath), f)).filter((f) => f.endsWith('.log') && statSync(f).isFile());
  assert.ok(logs.length > 0);
  for (const f of logs) assert.ok(!readFileSync(f, 'utf8').includes(temp), `${f} must not contain the password`);

  assert.equal(sql(`SELECT count(*) FROM public.audit_logs WHERE scope = 'platform' AND action = 'platform.user_created'
                      AND actor_id = '${staff.user.id}' AND org_id = '${org}' AND metadata ->> 'email' = '${data.email}'`), '1');

  const person = client();
  const first = await person.auth.signInWithPassword({ email: data.email, password: temp });
  assert.equal(first.error, null);
  assert.equal(first.data.user.user_metadata.must_change_password, true);
  assert.equal(first.data.user.user_metadata.full_name, 'Nora Nueva');

  const changed = await person.auth.updateUser({ password: 'Otra-Clave-2026', data: { must_change_password: false } });
  assert.equal(changed.error, null);
  assert.equal(changed.data.user.user_metadata.must_change_password, false);

  const again = client();
  const stale = await again.auth.signInWithPassword({ email: data.email, password: temp });
  assert.match(stale.error?.message ?? '', /Invalid login credentials/);
  const fresh = await again.auth.signInWithPassword({ email: data.email, password: 'Otra-Clave-2026' });
  assert.equal(fresh.error, null);
  assert.equal(fresh.data.user.user_metadata.must_change_password, false);

  const memberships = await again.from('memberships').select('*, org:organizations(*), role:roles(*)').eq('user_id', fresh.data.user.id);
  assert.equal(memberships.error, null);
  assert.equal(memberships.data.length, 1);
  assert.equal(memberships.data[0].org.id, org);
  assert.equal(memberships.data[0].role.key, 'worker');
  assert.equal(memberships.data[0].status, 'active');

  const found = await staff.c.rpc('platform_users', { p_search: data.email });
  assert.equal(found.error, null);
  assert.deepEqual(found.data.map((u) => [u.full_name, u.orgs[0]?.org]), [['Nora Nueva', 'Compat Plataforma']]);
});

test('without a company the account is created alone; a company that cannot take it is reported beside the password', async () => {
  const alone = await staff.c.functions.invoke('platform-create-user', { body: { full_name: 'Sola Persona', email: email('alone') } });
  assert.equal(alone.error, null);
  assert.equal(alone.data.member_error, undefined);
  assert.equal(sql(`SELECT count(*) FROM public.memberships m JOIN auth.users u ON u.id = m.user_id WHERE u.email = '${email('alone')}'`), '0');

  sql(`INSERT INTO public.plans (id, name, max_members) VALUES ('compat-uno-${stamp}', 'Uno', 1);
       UPDATE public.organizations SET plan_id = 'compat-uno-${stamp}' WHERE id = '${org}'`);
  try {
    const full = await staff.c.functions.invoke('platform-create-user', {
      body: { full_name: 'Sin Sitio', email: email('full'), org_id: org, role_id: roles.worker },
    });
    assert.equal(full.error, null);
    assert.match(full.data.temp_password, /^[A-Za-z0-9]{16}$/);
    assert.equal(full.data.member_error, 'La empresa alcanzó el máximo de personas de su plan.');
  } finally {
    sql(`UPDATE public.organizations SET plan_id = 'ilimitado' WHERE id = '${org}'`);
  }
});

test('only platform staff create accounts, and bad input is refused in Spanish', async () => {
  const cases = [
    [owner.c, { full_name: 'Intruso', email: email('intruder') }, 403, 'forbidden', 'Sólo el equipo de KORVI puede hacer esto.'],
    [client(), { full_name: 'Anónimo', email: email('anon') }, 403, 'forbidden', 'Sólo el equipo de KORVI puede hacer esto.'],
    [staff.c, { full_name: 'N', email: email('short') }, 400, 'invalid_name', 'Escribe el nombre completo (mínimo 2 caracteres).'],
    [staff.c, { full_name: 'Nombre Bien', email: 'sin-arroba' }, 400, 'invalid_email', 'Escribe un correo electrónico válido.'],
    [staff.c, { full_name: 'Nombre Bien', email: email('norole'), org_id: org }, 400, 'invalid_role', 'Elige un rol para la empresa.'],
    [staff.c, { full_name: 'Nombre Bien', email: email('badorg'), org_id: 'x' }, 400, 'invalid_body', 'La solicitud no es válida.'],
    [staff.c, { full_name: 'Repetida', email: email('owner').toUpperCase() }, 409, 'email_exists', 'Ya existe una cuenta con este correo.'],
  ];
  for (const [c, body, status, code, message] of cases) {
    const got = await failure(await c.functions.invoke('platform-create-user', { body }));
    assert.deepEqual(got, { status, body: { error: message, code } }, JSON.stringify(body));
  }
  assert.equal(sql(`SELECT count(*) FROM auth.users WHERE email IN ('${email('intruder')}', '${email('anon')}', '${email('norole')}')`), '0');
});
