// Storage flows of the platform's official JavaScript client against the gateway: upload (raw and
// form bodies), download, signed URLs with a download name, listing, refusals and removal.
import { test, before } from 'node:test';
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
const stamp = `${Date.now()}-${process.pid}`;
const bucket = `cjs-files-${stamp}`;

function sql(text) {
  return execFileSync('psql', [env.KORVI_DB_URL, '-v', 'ON_ERROR_STOP=1', '-qtAc', `SET client_min_messages = warning; ${text}`], { encoding: 'utf8' }).trim();
}

const admin = createClient(url, env.KORVI_SERVICE_ROLE_KEY, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: ws } });

async function member(tag) {
  const email = `${tag}-${stamp}@compat.korvi`;
  const created = await admin.auth.admin.createUser({ email, password: 'clave-segura-1', email_confirm: true });
  assert.equal(created.error, null);
  const client = createClient(url, env.KORVI_ANON_KEY, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: ws },
  });
  const { error } = await client.auth.signInWithPassword({ email, password: 'clave-segura-1' });
  assert.equal(error, null);
  return { id: created.data.user.id, client };
}

let ana, beto;

before(async () => {
  const own = `bucket_id = '${bucket}' AND (storage.foldername(name))[1] = auth.uid()::text`;
  sql(`INSERT INTO storage.buckets (id, name, file_size_limit) VALUES ('${bucket}', '${bucket}', 1048576);
       CREATE POLICY "${bucket} r" ON storage.objects FOR SELECT TO authenticated USING (${own});
       CREATE POLICY "${bucket} c" ON storage.objects FOR INSERT TO authenticated WITH CHECK (${own});
       CREATE POLICY "${bucket} u" ON storage.objects FOR UPDATE TO authenticated USING (${own});
       CREATE POLICY "${bucket} d" ON storage.objects FOR DELETE TO authenticated USING (${own});`);
  ana = await member('ana');
  beto = await member('beto');
});

test('upload raw and form bodies, then download, info, exists and list', async () => {
  const files = ana.client.storage.from(bucket);
  const path = `${ana.id}/docs/nota.txt`;
  const up = await files.upload(path, Buffer.from('hola mundo'), { contentType: 'text/plain', upsert: false });
  assert.equal(up.error, null);
  assert.equal(up.data.path, path);
  assert.equal(up.data.fullPath, `${bucket}/${path}`);
  assert.ok(up.data.id);

  const blob = new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a])], { type: 'image/png' });
  const form = await files.upload(`${ana.id}/docs/logo.png`, blob, { upsert: true, cacheControl: '120' });
  assert.equal(form.error, null);

  const down = await files.download(path);
  assert.equal(down.error, null);
  assert.equal(await down.data.text(), 'hola mundo');
  const logo = await files.download(`${ana.id}/docs/logo.png`);
  assert.deepEqual(new Uint8Array(await logo.data.arrayBuffer()), new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a]));
  assert.equal(logo.data.type, 'image/png');

  assert.equal((await files.exists(path)).data, true);
  assert.equal((await files.exists(`${ana.id}/docs/falta.txt`)).data, false);
  const info = await files.info(path);
  assert.equal(info.error, null);
  assert.equal(info.data.size, 10);
  assert.equal(info.data.contentType, 'text/plain');

  const listed = await files.list(`${ana.id}/docs`, { sortBy: { column: 'name', order: 'asc' } });
  assert.equal(listed.error, null);
  assert.deepEqual(listed.data.map((f) => f.name), ['logo.png', 'nota.txt']);
});

test('signed URLs open the object without a session and carry the download name', async () => {
  const files = ana.client.storage.from(bucket);
  const path = `${ana.id}/informe final.txt`;
  assert.equal((await files.upload(path, 'contenido', { contentType: 'text/plain' })).error, null);

  const signed = await files.createSignedUrl(path, 60, { download: 'Informe final (v2).txt' });
  assert.equal(signed.error, null);
  const res = await fetch(signed.data.signedUrl);
  assert.equal(res.status, 200);
  assert.equal(await res.text(), 'contenido');
  // storage-js form-encodes the name and then encodeURIs the whole URL: "(" arrives as "%28".
  assert.equal(res.headers.get('content-disposition'),
    "attachment; filename=Informe%20final%20%2528v2%2529.txt; filename*=UTF-8''Informe%20final%20%2528v2%2529.txt");

  // The desktop client appends the name percent-encoded once.
  const inline = await files.createSignedUrl(path, 60);
  assert.equal((await fetch(inline.data.signedUrl)).headers.get('content-disposition'), null);
  const named = await fetch(`${inline.data.signedUrl}&download=${encodeURIComponent('Informe año (v2).txt')}`);
  assert.equal(named.headers.get('content-disposition'),
    "attachment; filename=Informe%20a%C3%B1o%20(v2).txt; filename*=UTF-8''Informe%20a%C3%B1o%20(v2).txt");
  const plain = await files.createSignedUrl(path, 60, { download: true });
  assert.equal((await fetch(plain.data.signedUrl)).headers.get('content-disposition'), 'attachment;');

  const many = await files.createSignedUrls([path, `${ana.id}/falta.txt`], 60);
  assert.equal(many.error, null);
  assert.equal(many.data[0].error, null);
  assert.equal((await fetch(many.data[0].signedUrl)).status, 200);
  assert.equal(many.data[1].signedUrl, null);
  assert.ok(many.data[1].error);

  const other = await beto.client.storage.from(bucket).createSignedUrl(path, 60);
  assert.equal(other.data, null);
  assert.equal(other.error.statusCode, '404');
});

test('refusals arrive as storage errors with the hosted fields', async () => {
  const path = `${ana.id}/privado.txt`;
  assert.equal((await ana.client.storage.from(bucket).upload(path, 'x', { contentType: 'text/plain' })).error, null);

  const intruder = await beto.client.storage.from(bucket).upload(`${ana.id}/intruso.txt`, 'x', { contentType: 'text/plain' });
  assert.equal(intruder.error.message, 'new row violates row-level security policy');
  assert.equal(intruder.error.statusCode, '403');
  assert.equal(intruder.error.status, 400);

  const dup = await ana.client.storage.from(bucket).upload(path, 'y', { contentType: 'text/plain' });
  assert.equal(dup.error.statusCode, '409');

  const big = await ana.client.storage.from(bucket).upload(`${ana.id}/grande.bin`, Buffer.alloc(1048577), { contentType: 'application/octet-stream' });
  assert.equal(big.error.statusCode, '413');

  const hidden = await beto.client.storage.from(bucket).download(path);
  assert.equal(hidden.data, null);
  assert.ok(hidden.error);
});

test('remove answers the rows it deleted', async () => {
  const files = ana.client.storage.from(bucket);
  const path = `${ana.id}/borrar.txt`;
  assert.equal((await files.upload(path, 'x', { contentType: 'text/plain' })).error, null);

  const notYours = await beto.client.storage.from(bucket).remove([path]);
  assert.equal(notYours.error, null);
  assert.deepEqual(notYours.data, []);

  const removed = await files.remove([path, `${ana.id}/falta.txt`]);
  assert.equal(removed.error, null);
  assert.deepEqual(removed.data.map((o) => o.name), [path]);
  assert.equal((await files.exists(path)).data, false);
});
