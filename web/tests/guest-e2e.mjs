// A guest enters a meeting from the public web join page, end to end: headless Chromium opens
// the web join link and waits; the host (a second page with the meeting service's official JS
// client, holding the host's grant) admits; pictures and chat go both ways; a locked link
// refuses a newcomer while the admitted guest stays; a reloaded waiting tab leaves and asks
// again; renewing the link sends a waiting guest away; the host removes the guest, who cannot
// come back with the same request.
// Runs from guest-e2e.sh, which provides the backend, korvi-meet and the environment.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createClient } from '@supabase/supabase-js';
import { chromium } from '../../meet/node_modules/playwright-core/index.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const env = process.env;
const api = env.KORVI_API_URL;
const step = (s) => console.log(`# ${s}`);
let failures = 0;
const check = (ok, what, detail = '') => {
  console.log(`${ok ? 'ok  ' : 'FAIL'}  ${what}${ok || !detail ? '' : `: ${detail}`}`);
  if (!ok) failures += 1;
};

function findChromium() {
  if (env.KORVI_CHROMIUM) return env.KORVI_CHROMIUM;
  for (const dir of (env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  return null;
}

async function waitFor(fn, what, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// No realtime here: a stand-in transport keeps Node 20's client from asking for one.
const options = { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: class {} } };
const admin = createClient(api, env.KORVI_SERVICE_ROLE_KEY, options);

async function person(name) {
  const email = `${name.split(' ')[0].toLowerCase()}-${Date.now()}@guests-e2e.test`;
  const password = `clave-${Math.random().toString(36).slice(2)}-X1`;
  const { data, error } = await admin.auth.admin.createUser({ email, password, email_confirm: true, user_metadata: { full_name: name } });
  if (error) throw error;
  const client = createClient(api, env.KORVI_ANON_KEY, options);
  const s = await client.auth.signInWithPassword({ email, password });
  if (s.error) throw s.error;
  return { id: data.user.id, client };
}

async function must(p) {
  const { data, error } = await p;
  if (error) throw new Error(error.message || JSON.stringify(error));
  return data;
}

const executablePath = findChromium();
if (!executablePath) {
  console.log('skipped: chromium not found on PATH');
  process.exit(77);
}

// The host's page: the official client from the pinned package, on a loopback origin of ours.
const umd = path.resolve(here, '../node_modules/livekit-client/dist/livekit-client.umd.js');
const server = http.createServer((req, res) => {
  if (req.url === '/livekit-client.js') {
    res.writeHead(200, { 'content-type': 'text/javascript' });
    res.end(readFileSync(umd));
  } else {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><html><body><script src="/livekit-client.js"></script></body></html>');
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));

const browser = await chromium.launch({
  executablePath,
  headless: true,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'],
  timeout: 60000,
});

// Screenshots of the page's screens (light, dark, the small window, a phone) when asked.
const shots = env.KORVI_WEB_SHOTS;
if (shots) mkdirSync(shots, { recursive: true });
async function shot(page, name) {
  if (!shots) return;
  const size = page.viewportSize();
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.screenshot({ path: path.join(shots, `web-${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light' });
  for (const [w, h, tag] of [[1024, 680, '1024'], [390, 844, 'phone']]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: path.join(shots, `web-${name}-${tag}.png`) });
  }
  await page.setViewportSize(size);
}
const viewport = { viewport: { width: 1440, height: 900 } };

const events = [];
try {
  step('a company, its host and a meeting with a guest link');
  const host = await person('Hilda Anfitriona');
  const org = await must(host.client.rpc('create_organization', { p_legal_name: 'Sala SpA', p_trade_name: 'Sala', p_slug: `sala-${Date.now()}` }));
  const meeting = await must(host.client.rpc('create_meeting', { p_org: org, p_title: 'Revisión con clientes' }));
  let link = await must(host.client.rpc('create_guest_link', { p_meeting: meeting }));
  const joinUrl = (t) => `${api}/join/#${t}`;

  step('the host is in the call');
  const grant = await must(host.client.functions.invoke('livekit-token', { body: { meeting_id: meeting, action: 'join' } }));
  const hostPage = await (await browser.newContext()).newPage();
  await hostPage.exposeFunction('korviEmit', (e) => events.push(e));
  await hostPage.goto(`http://127.0.0.1:${server.address().port}/`);
  await hostPage.evaluate(async ({ url, token }) => {
    const { Room, RoomEvent } = window.LivekitClient;
    const room = new Room({ adaptiveStream: false, dynacast: false });
    window.korviRoom = room;
    room.on(RoomEvent.TrackSubscribed, (track, pub, p) => {
      if (track.kind !== 'video') return;
      const el = track.attach();
      el.muted = true;
      document.body.appendChild(el);
      el.requestVideoFrameCallback(() => window.korviEmit({ ev: 'video', from: p.identity, width: el.videoWidth }));
    });
    room.on(RoomEvent.ParticipantConnected, (p) => window.korviEmit({ ev: 'joined', from: p.identity, metadata: p.metadata, name: p.name }));
    room.on(RoomEvent.ParticipantDisconnected, (p) => window.korviEmit({ ev: 'left', from: p.identity }));
    room.registerTextStreamHandler('lk.chat', async (reader, who) => {
      window.korviEmit({ ev: 'chat', path: 'stream', from: who.identity, text: await reader.readAll() });
    });
    room.on(RoomEvent.DataReceived, (payload, p, kind, topic) => {
      if (topic !== 'lk-chat-topic') return;
      const m = JSON.parse(new TextDecoder().decode(payload));
      window.korviEmit({ ev: 'chat', path: 'packet', from: p?.identity, text: m.message, ignoreLegacy: m.ignoreLegacy });
    });
    window.korviChat = async (message) => {
      const info = await room.localParticipant.sendText(message, { topic: 'lk.chat' });
      const packet = { id: info.id, timestamp: info.timestamp, message, ignoreLegacy: true };
      await room.localParticipant.publishData(new TextEncoder().encode(JSON.stringify(packet)), { reliable: true, topic: 'lk-chat-topic' });
    };
    await room.connect(url, token);
    await room.localParticipant.setCameraEnabled(true, { resolution: { width: 320, height: 240 } });
  }, { url: grant.url, token: grant.token });

  step('a guest opens the web join link and waits');
  const guestPage = await (await browser.newContext(viewport)).newPage();
  guestPage.on('pageerror', (e) => console.log(`guest page error: ${e}`));
  await guestPage.goto(joinUrl(link.token));
  await guestPage.getByRole('heading', { name: 'Revisión con clientes' }).waitFor({ timeout: 30000 });
  await shot(guestPage, 'form');
  await guestPage.getByLabel('Tu nombre').fill('  Gabriela   Invitada ');
  await guestPage.getByRole('button', { name: 'Pedir entrar' }).click();
  await guestPage.getByRole('heading', { name: 'Esperando a que te admitan' }).waitFor({ timeout: 30000 });
  await shot(guestPage, 'waiting');
  const waiting = await must(host.client.from('meeting_guests').select('id, display_name, status').eq('meeting_id', meeting).order('created_at'));
  check(waiting.length === 1 && waiting[0].status === 'waiting' && waiting[0].display_name === 'Gabriela Invitada',
    'the host sees one waiting guest, with the name as typed (spaces tidied)', JSON.stringify(waiting));
  const guestId = waiting[0].id;
  const identity = `guest-${guestId}`;

  step('the host admits; the guest enters the call');
  await must(host.client.rpc('decide_guest', { p_guest: guestId, p_action: 'admit' }));
  await guestPage.getByRole('heading', { name: 'Revisión con clientes' }).waitFor({ timeout: 60000 });
  const joined = await waitFor(() => events.find((e) => e.ev === 'joined' && e.from === identity), 'the guest to join');
  check(JSON.parse(joined.metadata || '{}').guest === true && joined.name === 'Gabriela Invitada',
    'the guest is in the call as "guest-{id}" with metadata guest = true', JSON.stringify(joined));
  await waitFor(() => events.find((e) => e.ev === 'video' && e.from === identity && e.width > 0), "the guest's picture at the host");
  check(true, "the guest's picture reaches the host");
  await guestPage.waitForFunction((id) => {
    const v = document.querySelector(`figure[data-identity="${id}"] video`);
    return v && v.videoWidth > 0 && v.readyState >= 2;
  }, host.id, { timeout: 60000 });
  check(true, "the host's picture reaches the guest");

  step('chat both ways');
  await hostPage.evaluate(() => window.korviChat('Bienvenida a la sala'));
  await guestPage.getByRole('button', { name: 'Chat (1 sin leer)' }).waitFor({ timeout: 30000 });
  await guestPage.getByRole('button', { name: /Chat/ }).click();
  await guestPage.getByRole('log').getByText('Bienvenida a la sala').waitFor({ timeout: 10000 });
  await shot(guestPage, 'call-chat');
  check(await guestPage.getByRole('log').getByText('Bienvenida a la sala').count() === 1,
    "the host's message shows once at the guest (stream and packet)");
  await guestPage.getByLabel('Mensaje de la reunión').fill('  Gracias, ya estoy  ');
  await guestPage.getByLabel('Mensaje de la reunión').press('Enter');
  await waitFor(() => events.find((e) => e.ev === 'chat' && e.path === 'stream' && e.from === identity), "the guest's message");
  await waitFor(() => events.find((e) => e.ev === 'chat' && e.path === 'packet' && e.from === identity), "the guest's legacy packet");
  const fromGuest = events.filter((e) => e.ev === 'chat' && e.from === identity);
  check(fromGuest.every((e) => e.text === 'Gracias, ya estoy'), "the guest's message arrives trimmed, on both paths", JSON.stringify(fromGuest));
  const beat = await must(host.client.from('meeting_guests').select('joined_at, last_seen_at').eq('id', guestId).single());
  check(!!beat.joined_at && !!beat.last_seen_at, 'the guest in the call has joined_at and last_seen_at', JSON.stringify(beat));

  step('a locked link refuses a newcomer, the admitted guest stays');
  await must(host.client.rpc('update_guest_link', { p_link: link.id, p_locked: true }));
  const late = await (await browser.newContext(viewport)).newPage();
  await late.goto(joinUrl(link.token));
  await late.getByRole('heading', { name: 'La reunión no admite nuevos invitados' }).waitFor({ timeout: 30000 });
  check(true, 'the newcomer is refused');
  await shot(late, 'locked');
  const inRoom = await hostPage.evaluate((id) => window.korviRoom.remoteParticipants.has(id), identity);
  check(inRoom && !events.some((e) => e.ev === 'left' && e.from === identity), 'the admitted guest is still in the call');

  step('renewing the link sends a waiting guest away');
  await must(host.client.rpc('update_guest_link', { p_link: link.id, p_locked: false }));
  await late.reload();
  await late.getByLabel('Tu nombre').fill('Tomás Tarde');
  await late.getByRole('button', { name: 'Pedir entrar' }).click();
  await late.getByRole('heading', { name: 'Esperando a que te admitan' }).waitFor({ timeout: 30000 });

  step('reloading a waiting tab leaves and asks again');
  const firstAsk = await must(host.client.from('meeting_guests').select('id').eq('meeting_id', meeting).eq('status', 'waiting'));
  await late.reload();
  await late.getByRole('heading', { name: 'Esperando a que te admitan' }).waitFor({ timeout: 30000 });
  const reasked = await waitFor(async () => {
    const rows = await must(host.client.from('meeting_guests').select('id, display_name, status').eq('meeting_id', meeting).order('created_at'));
    return rows.length === 3 && rows[1].status === 'left' ? rows : null;
  }, 'the reloaded request to be replaced', 30000);
  check(firstAsk.length === 1 && reasked[1].id === firstAsk[0].id && reasked[2].status === 'waiting' && reasked[2].display_name === 'Tomás Tarde',
    'the old request has left, a new one waits under the same name', JSON.stringify(reasked));

  link = await must(host.client.rpc('create_guest_link', { p_meeting: meeting }));
  await late.getByRole('heading', { name: 'El enlace se cerró' }).waitFor({ timeout: 30000 });
  check(true, 'the waiting guest learns the link closed');
  const after = await must(host.client.from('meeting_guests').select('display_name, status').eq('meeting_id', meeting).order('created_at'));
  check(JSON.stringify(after.map((g) => g.status)) === '["admitted","left","expired"]', 'statuses: admitted, left, expired', JSON.stringify(after));

  step('the host removes the guest');
  const saved = await guestPage.evaluate(() => Object.entries(sessionStorage).find(([k]) => k.startsWith('korvi-guest:'))?.[1]);
  const creds = JSON.parse(saved);
  await must(host.client.rpc('decide_guest', { p_guest: guestId, p_action: 'remove' }));
  await must(host.client.functions.invoke('livekit-token', { body: { meeting_id: meeting, action: 'remove', identity } }));
  await guestPage.getByRole('heading', { name: 'Te quitaron de la llamada' }).waitFor({ timeout: 30000 });
  await waitFor(() => events.find((e) => e.ev === 'left' && e.from === identity), 'the guest to leave the room');
  await shot(guestPage, 'removed');
  const removed = await must(host.client.from('meeting_guests').select('status').eq('id', guestId).single());
  check(removed.status === 'removed', 'the guest is marked removed', JSON.stringify(removed));
  const again = await fetch(`${api}/functions/v1/livekit-token`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${env.KORVI_ANON_KEY}`, apikey: env.KORVI_ANON_KEY, 'Content-Type': 'application/json' },
    body: JSON.stringify({ action: 'guest_join', guest_id: creds.guest_id, guest_secret: creds.secret }),
  });
  const body = await again.json();
  check(again.status === 403 && body.error === 'Te quitaron de la llamada. No puedes volver a entrar con esta invitación.',
    'the same request gets no new grant', `${again.status} ${JSON.stringify(body)}`);
} catch (e) {
  console.log(`FAIL  ${e && e.stack || e}`);
  failures += 1;
}
await browser.close().catch(() => {});
server.close();
console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
process.exit(failures ? 1 : 0);
