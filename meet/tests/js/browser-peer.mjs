// A participant in Debian's headless Chromium, with the service's official JS client and the
// browser's fake camera. Prints one JSON event a line; reads commands from stdin:
//   chat <text>   sends a chat message the way the official chat component does
//   mute-self     the server API (official server SDK) mutes this peer's camera
//   stats         one `stats` event: this browser's video sent and received, summed over its
//                 streams (frames, NACKs, retransmitted packets, largest picture sent and what
//                 limits it, the bandwidth estimate)
//   quit          leaves and exits
// Environment: KORVI_TEST_URL, KORVI_TEST_KEY, KORVI_TEST_SECRET, KORVI_TEST_ROOM, KORVI_TEST_IDENTITY;
// or KORVI_TEST_URL and KORVI_TEST_TOKEN, a grant handed out by the backend's token function.
// KORVI_TEST_CAMERA (<width>x<height>, 320x240 unless set) is the camera size published, with the
// client's default simulcast; `published` tells how many layers the publisher's offer named.
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { AccessToken, RoomServiceClient } from 'livekit-server-sdk';

const here = path.dirname(fileURLToPath(import.meta.url));
const clientBundle = path.resolve(here, '../../node_modules/livekit-client/dist/livekit-client.umd.js');
const env = process.env;
const emit = (o) => process.stdout.write(JSON.stringify(o) + '\n');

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

const executablePath = findChromium();
if (!executablePath) {
  emit({ ev: 'error', message: 'chromium not found on PATH' });
  process.exit(77);
}

async function mintToken() {
  const at = new AccessToken(env.KORVI_TEST_KEY, env.KORVI_TEST_SECRET, {
    identity: env.KORVI_TEST_IDENTITY || 'web',
    name: 'Web',
    ttl: '10m',
  });
  at.addGrant({ room: env.KORVI_TEST_ROOM, roomJoin: true, canPublish: true, canSubscribe: true, canPublishData: true });
  return at.toJwt();
}
const token = env.KORVI_TEST_TOKEN || await mintToken();

// Camera access needs a secure context: the page comes from a loopback server of ours.
const server = http.createServer((req, res) => {
  if (req.url === '/livekit-client.js') {
    res.writeHead(200, { 'content-type': 'text/javascript' });
    res.end(readFileSync(clientBundle));
  } else {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><html><body><script src="/livekit-client.js"></script></body></html>');
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

// The closed network refuses the browser's own background connections; these keep it quiet.
const browser = await chromium.launch({
  executablePath,
  headless: true,
  args: [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required',
  ],
  timeout: 60000,
});
const finish = async (code) => {
  await browser.close().catch(() => {});
  server.close();
  process.exit(code);
};
process.on('SIGTERM', () => finish(0));

try {
  const page = await browser.newPage();
  await page.exposeFunction('korviEmit', emit);
  page.on('pageerror', (e) => emit({ ev: 'log', message: String(e) }));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  const [camWidth, camHeight] = (env.KORVI_TEST_CAMERA || '320x240').split('x').map(Number);
  await page.evaluate(async ({ url, token, camWidth, camHeight }) => {
    const { Room, RoomEvent } = window.LivekitClient;
    // The most simulcast layers a local description of this page offered for one section.
    let offeredLayers = 0;
    const connections = new Set();
    const setLocal = RTCPeerConnection.prototype.setLocalDescription;
    RTCPeerConnection.prototype.setLocalDescription = async function (...args) {
      connections.add(this);
      const result = await setLocal.apply(this, args);
      const sdp = this.localDescription?.sdp || '';
      if (this.localDescription?.type === 'offer') {
        for (const section of sdp.split(/\r?\nm=/))
          offeredLayers = Math.max(offeredLayers, (section.match(/^a=rid:\S+ send/gm) || []).length);
      }
      return result;
    };
    const room = new Room({ adaptiveStream: false, dynacast: false });
    window.korviRoom = room;
    room.on(RoomEvent.TrackSubscribed, (track, pub, participant) => {
      if (track.kind !== 'video') return;
      const el = track.attach();
      el.muted = true;
      document.body.appendChild(el);
      // Reported once the first picture of that track is on screen; a shared screen also with
      // the colours at the centres of its four quadrants (#rrggbb, left to right, top to bottom).
      el.requestVideoFrameCallback(() => {
        const ev = { ev: 'video', from: participant.identity, source: pub.source, width: el.videoWidth, height: el.videoHeight };
        if (pub.source === 'screen_share') {
          const c = document.createElement('canvas');
          c.width = el.videoWidth;
          c.height = el.videoHeight;
          const g = c.getContext('2d', { willReadFrequently: true });
          g.drawImage(el, 0, 0);
          ev.colours = [[0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]].map(([x, y]) => {
            const d = g.getImageData(Math.floor(x * c.width), Math.floor(y * c.height), 1, 1).data;
            return '#' + [d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, '0')).join('');
          });
        }
        window.korviEmit(ev);
      });
    });
    room.on(RoomEvent.TrackMuted, (pub, participant) =>
      window.korviEmit({ ev: 'muted', from: participant.identity, source: pub.source }));
    room.registerTextStreamHandler('lk.chat', async (reader, who) => {
      const text = await reader.readAll();
      window.korviEmit({ ev: 'chat', path: 'stream', from: who.identity, id: reader.info.id, text });
    });
    room.on(RoomEvent.DataReceived, (payload, participant, kind, topic) => {
      if (topic !== 'lk-chat-topic') return;
      const m = JSON.parse(new TextDecoder().decode(payload));
      window.korviEmit({ ev: 'chat', path: 'packet', from: participant?.identity, id: m.id, text: m.message });
    });
    // The reason by its protocol name; the room's state once the client has settled on it.
    room.on(RoomEvent.Disconnected, (reason) => window.korviEmit({
      ev: 'disconnected', reason: window.LivekitClient.DisconnectReason[reason] ?? reason, state: room.state,
    }));
    window.korviStats = async () => {
      const out = { framesEncoded: 0, nackCount: 0, retransmittedPacketsSent: 0, frameWidth: 0, frameHeight: 0 };
      const inb = { framesDecoded: 0, nackCount: 0, retransmittedPacketsReceived: 0, packetsLost: 0 };
      for (const pc of connections) {
        if (pc.connectionState === 'closed') continue;
        (await pc.getStats()).forEach((r) => {
          // The sender's bandwidth estimate, from the service's congestion feedback.
          if (r.type === 'candidate-pair' && r.nominated && r.availableOutgoingBitrate)
            out.availableOutgoingBitrate = Math.max(out.availableOutgoingBitrate || 0, r.availableOutgoingBitrate);
          if (r.kind !== 'video') return;
          if (r.type === 'outbound-rtp') {
            out.framesEncoded += r.framesEncoded || 0;
            out.nackCount += r.nackCount || 0;
            out.retransmittedPacketsSent += r.retransmittedPacketsSent || 0;
            if ((r.frameWidth || 0) > out.frameWidth) {
              out.frameWidth = r.frameWidth;
              out.frameHeight = r.frameHeight || 0;
              out.qualityLimitationReason = r.qualityLimitationReason;
            }
          } else if (r.type === 'inbound-rtp') {
            inb.framesDecoded += r.framesDecoded || 0;
            inb.nackCount += r.nackCount || 0;
            inb.retransmittedPacketsReceived += r.retransmittedPacketsReceived || 0;
            inb.packetsLost += r.packetsLost || 0;
          }
        });
      }
      window.korviEmit({ ev: 'stats', out, in: inb });
    };
    window.korviChat = async (message) => {
      const info = await room.localParticipant.sendText(message, { topic: 'lk.chat' });
      const packet = { id: info.id, timestamp: info.timestamp, message, ignoreLegacy: true };
      await room.localParticipant.publishData(new TextEncoder().encode(JSON.stringify(packet)),
        { reliable: true, topic: 'lk-chat-topic' });
    };
    const started = performance.now();
    await room.connect(url, token);
    window.korviEmit({ ev: 'connected', ms: performance.now() - started });
    await room.localParticipant.setCameraEnabled(true, { resolution: { width: camWidth, height: camHeight } });
    window.korviEmit({ ev: 'published', layers: offeredLayers });
  }, { url: env.KORVI_TEST_URL, token, camWidth, camHeight });

  const lines = createInterface({ input: process.stdin });
  for await (const line of lines) {
    if (line.startsWith('chat ')) await page.evaluate((t) => window.korviChat(t), line.slice(5));
    else if (line === 'stats') await page.evaluate(() => window.korviStats());
    else if (line === 'mute-self') {
      const sid = await page.evaluate(() => [...window.korviRoom.localParticipant.videoTrackPublications.values()][0]?.trackSid);
      const service = new RoomServiceClient(env.KORVI_TEST_URL.replace(/^ws/, 'http'), env.KORVI_TEST_KEY, env.KORVI_TEST_SECRET);
      await service.mutePublishedTrack(env.KORVI_TEST_ROOM, env.KORVI_TEST_IDENTITY || 'web', sid, true)
        .catch((e) => emit({ ev: 'error', message: `mute: ${e.message || e}` }));
    } else if (line === 'quit') break;
  }
  await page.evaluate(() => window.korviRoom.disconnect());
  await finish(0);
} catch (e) {
  emit({ ev: 'error', message: String(e && e.stack || e) });
  await finish(1);
}
