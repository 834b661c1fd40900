// The official JS client in headless Chromium watching a call's gallery: one viewer that
// subscribes to every camera and shows each in a 320×180 <video>. Prints {"ready":true} once
// every expected camera plays, then, on "report" from stdin, one JSON line of frames per second
// over the time since ready, and exits on "quit".
// Environment: KORVI_TEST_URL, KORVI_TEST_KEY, KORVI_TEST_SECRET, KORVI_TEST_ROOM, KORVI_PEERS.
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const meetDir = path.resolve(here, '../../meet');
const require = createRequire(path.join(meetDir, 'package.json'));
const { chromium } = require('playwright-core');
const { AccessToken } = require('livekit-server-sdk');
const clientBundle = path.join(meetDir, 'node_modules/livekit-client/dist/livekit-client.umd.js');
const env = process.env;
const peers = Number(env.KORVI_PEERS || 8);

const chromiumPath = (env.PATH || '').split(path.delimiter).map((d) => path.join(d, 'chromium')).find(existsSync);
const at = new AccessToken(env.KORVI_TEST_KEY, env.KORVI_TEST_SECRET, { identity: 'web-viewer', ttl: '10m' });
at.addGrant({ room: env.KORVI_TEST_ROOM, roomJoin: true, canPublish: true, canSubscribe: true });
const token = await at.toJwt();

const server = http.createServer((req, res) => {
  const js = req.url === '/livekit-client.js';
  res.writeHead(200, { 'content-type': js ? 'text/javascript' : 'text/html' });
  res.end(js ? readFileSync(clientBundle)
    : '<!doctype html><html><body style="margin:0;display:flex;flex-wrap:wrap">' +
      '<script src="/livekit-client.js"></script></body></html>');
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
const page = await (await browser.newContext({ viewport: { width: 1280, height: 720 } })).newPage();
await page.goto(`http://127.0.0.1:${server.address().port}/`);
await page.evaluate(async ({ url, token, peers }) => {
  const { Room, RoomEvent } = window.LivekitClient;
  window.korviFrames = 0;
  window.korviPlaying = 0;
  const room = new Room({ adaptiveStream: true, dynacast: true });
  // Frame latency: peer-0's picture is dark or bright by the wall clock's 400 ms slot (even or
  // odd); a change seen here is late by the time since that slot began.
  window.korviLatency = [];
  const probe = document.createElement('canvas');
  probe.width = probe.height = 8;
  const pg = probe.getContext('2d', { willReadFrequently: true });
  let seen = -1;
  room.on(RoomEvent.TrackSubscribed, (track, pub, participant) => {
    if (track.kind !== 'video') return;
    const el = track.attach();
    el.muted = true;
    el.style.width = '320px';
    el.style.height = '180px';
    document.body.appendChild(el);
    let first = true;
    const timed = participant.identity === 'peer-0';
    const onFrame = () => {
      if (first) { first = false; window.korviPlaying += 1; }
      window.korviFrames += 1;
      if (timed && el.videoWidth > 0) {
        const now = Date.now();
        pg.drawImage(el, el.videoWidth / 2 - 4, el.videoHeight / 2 - 4, 8, 8, 0, 0, 8, 8);
        const px = pg.getImageData(4, 4, 1, 1).data;
        const b = (px[0] + px[1] + px[2]) / 3 > 128 ? 1 : 0;
        if (seen >= 0 && b !== seen) {
          let slot = Math.floor(now / 400);
          if (slot % 2 !== b) slot -= 1;
          window.korviLatency.push(now - slot * 400);
        }
        seen = b;
      }
      el.requestVideoFrameCallback(onFrame);
    };
    el.requestVideoFrameCallback(onFrame);
  });
  await room.connect(url, token);
  const deadline = Date.now() + 60000;
  while (window.korviPlaying < peers && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
}, { url: env.KORVI_TEST_URL, token, peers });

let since = Date.now();
let frames0 = await page.evaluate(() => window.korviFrames);
process.stdout.write(JSON.stringify({ ready: true, playing: await page.evaluate(() => window.korviPlaying) }) + '\n');
const rl = readline.createInterface({ input: process.stdin });
for await (const line of rl) {
  if (line.trim() === 'reset') {
    await page.evaluate(() => window.korviLatency.splice(0));
    process.stdout.write('{}\n');
  } else if (line.trim() === 'report') {
    const frames = await page.evaluate(() => window.korviFrames);
    const lat = (await page.evaluate(() => window.korviLatency.splice(0))).sort((a, b) => a - b);
    process.stdout.write(JSON.stringify({ fps: (frames - frames0) / ((Date.now() - since) / 1000),
      latencyMs: lat.length ? lat[lat.length >> 1] : -1, latencySamples: lat.length }) + '\n');
    since = Date.now();
    frames0 = frames;
  } else if (line.trim() === 'quit') {
    break;
  }
}
await browser.close().catch(() => {});
server.close();
process.exit(0);
