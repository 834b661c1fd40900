// Scripted peers with the service's official node SDK; tokens and server API calls with its
// official server SDK. Prints one JSON event a line; reads commands from stdin:
//   join <name>             a peer <name> joins (a second join of a name is a second connection)
//   tone <name>             <name> publishes a microphone track fed with a tone
//   mute <name>             the server API mutes <name>'s microphone track
//   remove <name>           the server API removes <name> from the room
//   delete                  the server API deletes the room
//   quit
// Environment: KORVI_TEST_URL, KORVI_TEST_KEY, KORVI_TEST_SECRET, KORVI_TEST_ROOM.
import { createInterface } from 'node:readline';
import {
  AudioFrame, AudioSource, DisconnectReason, LocalAudioTrack, Room, RoomEvent, TrackPublishOptions, TrackSource,
  dispose,
} from '@livekit/rtc-node';
import { AccessToken, RoomServiceClient } from 'livekit-server-sdk';

const env = process.env;
const emit = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const roomName = env.KORVI_TEST_ROOM;
const service = new RoomServiceClient(env.KORVI_TEST_URL.replace(/^ws/, 'http'), env.KORVI_TEST_KEY, env.KORVI_TEST_SECRET);
const peers = new Map(); // name -> { room, track, source, timer }
let connections = 0;

async function join(name) {
  const at = new AccessToken(env.KORVI_TEST_KEY, env.KORVI_TEST_SECRET, { identity: name, name, ttl: '10m' });
  at.addGrant({ room: roomName, roomJoin: true, canPublish: true, canSubscribe: true, canPublishData: true });
  const room = new Room();
  const conn = ++connections;
  room.on(RoomEvent.Disconnected, (reason) =>
    emit({ ev: 'disconnected', from: name, conn, reason: DisconnectReason[reason] ?? String(reason) }));
  room.on(RoomEvent.TrackMuted, (pub, participant) =>
    emit({ ev: 'muted', at: name, from: participant.identity, sid: pub.sid }));
  await room.connect(env.KORVI_TEST_URL, await at.toJwt(), { autoSubscribe: true, dynacast: false });
  peers.set(name, { room });
  emit({ ev: 'joined', from: name, conn });
}

async function tone(name) {
  const p = peers.get(name);
  const rate = 48000;
  const samples = rate / 100; // 10 ms frames
  p.source = new AudioSource(rate, 1);
  p.track = LocalAudioTrack.createAudioTrack('microfono', p.source);
  const opts = new TrackPublishOptions();
  opts.source = TrackSource.SOURCE_MICROPHONE;
  const pub = await p.room.localParticipant.publishTrack(p.track, opts);
  p.sid = pub.sid;
  let phase = 0;
  const data = new Int16Array(samples);
  p.timer = setInterval(() => {
    for (let i = 0; i < samples; ++i) data[i] = Math.round(8000 * Math.sin((phase++ * 2 * Math.PI * 440) / rate));
    p.source.captureFrame(new AudioFrame(data, rate, 1, samples)).catch(() => {});
  }, 10);
  emit({ ev: 'published', from: name, sid: p.sid });
}

const commands = {
  join,
  tone,
  mute: async (name) => {
    await service.mutePublishedTrack(roomName, name, peers.get(name).sid, true);
    emit({ ev: 'done', cmd: 'mute' });
  },
  remove: async (name) => {
    await service.removeParticipant(roomName, name);
    emit({ ev: 'done', cmd: 'remove' });
  },
  delete: async () => {
    await service.deleteRoom(roomName);
    emit({ ev: 'done', cmd: 'delete' });
  },
};

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  const [cmd, arg] = line.trim().split(/\s+/);
  if (cmd === 'quit') break;
  try {
    await commands[cmd](arg);
  } catch (e) {
    emit({ ev: 'error', message: `${line}: ${e && e.message || e}` });
  }
}
for (const p of peers.values()) {
  clearInterval(p.timer);
  await p.room.disconnect().catch(() => {});
}
await dispose();
process.exit(0);
