// "Unirme ahora" in the official JS client, as the web join does it: the grant from the backend's
// token function (the person's session), then connect, the host's camera subscribed, its first
// frame on screen. Runs KORVI_BENCH_RUNS joins in one headless Chromium and prints one JSON line:
// per run the ms from the click to each step ({grant, connect, subscribed, frame}).
// Environment: KORVI_TEST_API, KORVI_TEST_ANON, KORVI_TEST_ACCESS, KORVI_TEST_MEETING,
// KORVI_BENCH_RUNS, KORVI_BENCH_HOST (the host's identity).
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const meetDir = path.resolve(here, '../../meet');
const require = createRequire(path.join(meetDir, 'package.json'));
const { chromium } = require('playwright-core');
const clientBundle = path.join(meetDir, 'node_modules/livekit-client/dist/livekit-client.umd.js');
const env = process.env;
const chromiumPath = (env.PATH || '').split(path.delimiter).map((d) => path.join(d, 'chromium')).find(existsSync);

const server = http.createServer((req, res) => {
  const js = req.url === '/livekit-client.js';
  res.writeHead(200, { 'content-type': js ? 'text/javascript' : 'text/html' });
  res.end(js ? readFileSync(clientBundle)
    : '<!doctype html><html><body><script src="/livekit-client.js"></script></body></html>');
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-background-timer-throttling',
    '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows',
    '--autoplay-policy=no-user-gesture-required'],
});
const runs = [];
try {
  const page = await (await browser.newContext()).newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  for (let i = 0; i < Number(env.KORVI_BENCH_RUNS || 3); i += 1) {
    runs.push(await page.evaluate(async ({ api, anon, access, meeting, host }) => {
      const { Room, RoomEvent } = window.LivekitClient;
      const t0 = performance.now();
      const at = {};
      const since = () => performance.now() - t0;
      const res = await fetch(`${api}/functions/v1/livekit-token`, {
        method: 'POST',
        headers: { authorization: `Bearer ${access}`, apikey: anon, 'content-type': 'application/json' },
        body: JSON.stringify({ meeting_id: meeting, action: 'join' }),
      });
      const grant = await res.json();
      at.grant = since();
      const room = new Room({ adaptiveStream: true, dynacast: true });
      const frame = new Promise((resolve) => {
        room.on(RoomEvent.TrackSubscribed, (track, pub, participant) => {
          if (track.kind !== 'video' || participant.identity !== host) return;
          at.subscribed = since();
          const el = track.attach();
          el.muted = true;
          document.body.appendChild(el);
          el.requestVideoFrameCallback(() => { at.frame = since(); el.remove(); resolve(); });
        });
      });
      await room.connect(grant.url, grant.token);
      at.connect = since();
      await Promise.race([frame, new Promise((r) => setTimeout(r, 20000))]);
      await room.disconnect();
      return at;
    }, { api: env.KORVI_TEST_API, anon: env.KORVI_TEST_ANON, access: env.KORVI_TEST_ACCESS,
      meeting: env.KORVI_TEST_MEETING, host: env.KORVI_BENCH_HOST }));
    await new Promise((r) => setTimeout(r, 300));
  }
} catch (e) {
  process.stderr.write(`browser-join: ${e && e.stack || e}\n`);
}
process.stdout.write(JSON.stringify({ runs }) + '\n');
await browser.close().catch(() => {});
server.close();
process.exit(0);
