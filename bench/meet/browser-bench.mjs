// Two official JS clients in one headless Chromium: join time (connect to the first frame of
// the other's camera) and video frame latency (a canvas camera flips dark/bright every 400 ms;
// the time to the receiver's first frame showing the flip). Prints one JSON line of figures.
// Environment: KORVI_TEST_URL, KORVI_TEST_KEY, KORVI_TEST_SECRET, KORVI_TEST_ROOM.
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const meetDir = path.resolve(here, '../../meet');
const require = createRequire(path.join(meetDir, 'package.json'));
const { chromium } = require('playwright-core');
const { AccessToken } = require('livekit-server-sdk');
const clientBundle = path.join(meetDir, 'node_modules/livekit-client/dist/livekit-client.umd.js');
const env = process.env;

const chromiumPath = (env.PATH || '').split(path.delimiter).map((d) => path.join(d, 'chromium')).find(existsSync);
async function token(identity) {
  const at = new AccessToken(env.KORVI_TEST_KEY, env.KORVI_TEST_SECRET, { identity, ttl: '10m' });
  at.addGrant({ room: env.KORVI_TEST_ROOM, roomJoin: true, canPublish: true, canSubscribe: true });
  return at.toJwt();
}

const server = http.createServer((req, res) => {
  const js = req.url === '/livekit-client.js';
  res.writeHead(200, { 'content-type': js ? 'text/javascript' : 'text/html' });
  res.end(js ? readFileSync(clientBundle)
    : '<!doctype html><html><body><script src="/livekit-client.js"></script></body></html>');
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const page0 = `http://127.0.0.1:${server.address().port}/`;

const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-background-timer-throttling',
    '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows',
    '--autoplay-policy=no-user-gesture-required'],
});

let bright = false;
let flippedAt = 0;
let seen = -1;
let joinMs = -1;
const samples = [];

try {
  const sender = await (await browser.newContext()).newPage();
  const receiver = await (await browser.newContext()).newPage();
  await sender.exposeFunction('korviFlip', (b, t) => { bright = b; flippedAt = t; });
  await receiver.exposeFunction('korviSeen', (b, t, sinceJoin) => {
    if (joinMs < 0) joinMs = sinceJoin;
    if (seen >= 0 && b !== seen && b === (bright ? 1 : 0)) samples.push(t - flippedAt);
    seen = b;
  });
  for (const p of [sender, receiver]) await p.goto(page0);

  await sender.evaluate(async ({ url, token }) => {
    const { Room, Track } = window.LivekitClient;
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 180;
    const g = canvas.getContext('2d');
    let b = false;
    let last = 0;
    setInterval(() => {
      const now = Date.now();
      if (now - last >= 400) {
        b = !b;
        last = now;
        window.korviFlip(b, now);
      }
      g.fillStyle = b ? '#ebebeb' : '#141414';
      g.fillRect(0, 0, 320, 180);
      g.fillStyle = `rgb(${now % 255},0,0)`; // a changing pixel keeps frames coming
      g.fillRect(0, 0, 1, 1);
    }, 16);
    const room = new Room({ adaptiveStream: false, dynacast: false });
    await room.connect(url, token);
    await room.localParticipant.publishTrack(canvas.captureStream(30).getVideoTracks()[0],
      { source: Track.Source.Camera, simulcast: false, videoEncoding: { maxBitrate: 300000, maxFramerate: 30 } });
  }, { url: env.KORVI_TEST_URL, token: await token('web-a') });
  await new Promise((r) => setTimeout(r, 500));

  await receiver.evaluate(async ({ url, token }) => {
    const { Room, RoomEvent } = window.LivekitClient;
    const room = new Room({ adaptiveStream: false, dynacast: false });
    const probe = document.createElement('canvas');
    probe.width = probe.height = 8;
    const g = probe.getContext('2d', { willReadFrequently: true });
    const started = Date.now();
    room.on(RoomEvent.TrackSubscribed, (track) => {
      if (track.kind !== 'video') return;
      const el = track.attach();
      el.muted = true;
      document.body.appendChild(el);
      const onFrame = () => {
        const now = Date.now();
        g.drawImage(el, el.videoWidth / 2 - 4, el.videoHeight / 2 - 4, 8, 8, 0, 0, 8, 8);
        const px = g.getImageData(4, 4, 1, 1).data;
        window.korviSeen((px[0] + px[1] + px[2]) / 3 > 128 ? 1 : 0, now, now - started);
        el.requestVideoFrameCallback(onFrame);
      };
      el.requestVideoFrameCallback(onFrame);
    });
    await room.connect(url, token);
  }, { url: env.KORVI_TEST_URL, token: await token('web-b') });

  const deadline = Date.now() + 60000;
  while (samples.length < 15 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
} catch (e) {
  process.stderr.write(`browser-bench: ${e && e.stack || e}\n`);
}
samples.sort((a, b) => a - b);
process.stdout.write(JSON.stringify({ joinMs, latencyMs: samples.length ? samples[samples.length >> 1] : -1,
  samples: samples.length }) + '\n');
await browser.close().catch(() => {});
server.close();
process.exit(0);
