// The call: everyone's pictures, the camera and microphone switches, the chat, and leaving.
import {
  DisconnectReason,
  Room,
  RoomEvent,
  Track,
  type Participant,
  type RemoteTrack,
  type RemoteTrackPublication,
  type RemoteParticipant,
} from 'livekit-client';
import type { Grant, GuestStatus } from './api';
import { CallChat, MAX_CHAT } from './chat';
import { h, hhmm, show } from './dom';
import { deviceError, toggle } from './preview';

const HEARTBEAT_MS = 30000;

export type CallEnd = 'left' | 'removed' | 'ended' | 'duplicate' | 'lost';

export interface CallOptions {
  grant: Grant;
  wants: { camera: boolean; microphone: boolean };
  heartbeat: () => Promise<GuestStatus>;
  onEnd: (why: CallEnd) => void;
}

function tileFor(p: Participant, self: boolean): HTMLElement {
  const label = self ? `${p.name || 'Tú'} (tú)` : p.name || 'Participante';
  return h('figure', { class: self ? 'tile self' : 'tile', 'data-identity': p.identity },
    h('span', { class: 'placeholder', 'aria-hidden': 'true' }, (p.name || '?').slice(0, 1).toUpperCase()),
    h('figcaption', {}, label));
}

export function startCall(o: CallOptions): void {
  const room = new Room({
    adaptiveStream: true,
    dynacast: true,
    disconnectOnPageLeave: true,
  });
  const chat = new CallChat(room);
  let ended = false;
  let heartbeat = 0;
  let unread = 0;

  const stage = h('div', { class: 'stage', role: 'region', 'aria-label': 'Participantes en video' });
  const audio = h('div', { hidden: true });
  const status = h('p', { class: 'sr-only', role: 'status', 'aria-live': 'polite' });
  const alert = h('p', { class: 'alert', role: 'alert' });
  const count = h('span', { class: 'count' });
  const mic = toggle('Silenciar micrófono', o.wants.microphone);
  const cam = toggle('Apagar cámara', o.wants.camera);
  const chatButton = h('button', { type: 'button', class: 'toggle', 'aria-expanded': 'false', 'aria-controls': 'chat-panel' }, 'Chat');
  const badge = h('span', { class: 'badge', hidden: true });
  chatButton.append(badge);
  const leave = h('button', { type: 'button', class: 'btn danger' }, 'Salir');

  const log = h('ol', { class: 'chat-log', role: 'log', 'aria-live': 'polite', 'aria-label': 'Mensajes' });
  const empty = h('p', { class: 'muted' }, 'Los mensajes son visibles para quienes están en la llamada y no se guardan.');
  const input = h('textarea', { id: 'chat-input', rows: 2, maxlength: MAX_CHAT, placeholder: 'Escribe un mensaje…', 'aria-label': 'Mensaje de la reunión' });
  const send = h('button', { type: 'submit', class: 'btn primary' }, 'Enviar');
  const form = h('form', { class: 'chat-form' }, input, send);
  const panel = h('aside', { id: 'chat-panel', class: 'chat', hidden: true, 'aria-label': 'Chat de la llamada' },
    h('h2', {}, 'Chat de la llamada'), empty, log, form);

  show(h('section', { class: 'call', 'aria-labelledby': 'call-title' },
    h('header', { class: 'call-head' }, h('h1', { id: 'call-title' }, o.grant.title), count),
    h('div', { class: 'call-body' }, stage, panel),
    alert, status,
    h('footer', { class: 'controls', role: 'toolbar', 'aria-label': 'Controles de la llamada' }, mic, cam, chatButton, leave),
    audio));

  const tiles = new Map<string, HTMLElement>();
  const ensureTile = (p: Participant, self = false) => {
    let t = tiles.get(p.identity);
    if (!t) {
      t = tileFor(p, self);
      tiles.set(p.identity, t);
      if (self) stage.prepend(t);
      else stage.append(t);
    }
    return t;
  };
  const recount = () => {
    const n = room.remoteParticipants.size + 1;
    count.textContent = `${n} en la llamada`;
    stage.dataset.count = String(Math.min(n, 9));
  };
  const paintSwitches = () => {
    const lp = room.localParticipant;
    const micOn = lp.isMicrophoneEnabled;
    const camOn = lp.isCameraEnabled;
    mic.setAttribute('aria-pressed', String(micOn));
    mic.textContent = micOn ? 'Silenciar micrófono' : 'Activar micrófono';
    cam.setAttribute('aria-pressed', String(camOn));
    cam.textContent = camOn ? 'Apagar cámara' : 'Encender cámara';
  };
  const renderChat = () => {
    empty.hidden = chat.messages.length > 0;
    log.replaceChildren(...chat.messages.map((m) =>
      h('li', { class: m.mine ? 'mine' : '' },
        h('span', { class: 'who' }, `${m.name} · ${hhmm(m.timestamp)}`),
        h('span', { class: 'text' }, m.message))));
    log.scrollTop = log.scrollHeight;
  };
  chat.onChange = () => {
    renderChat();
    const last = chat.messages[chat.messages.length - 1];
    if (panel.hidden && last && !last.mine) {
      unread += 1;
      badge.textContent = String(unread);
      badge.hidden = false;
      chatButton.setAttribute('aria-label', `Chat (${unread} sin leer)`);
    }
  };

  const finish = (why: CallEnd) => {
    if (ended) return;
    ended = true;
    window.clearInterval(heartbeat);
    void room.disconnect();
    o.onEnd(why);
  };

  room
    .on(RoomEvent.ParticipantConnected, (p: RemoteParticipant) => {
      ensureTile(p);
      recount();
      status.textContent = `${p.name || 'Alguien'} se unió`;
    })
    .on(RoomEvent.ParticipantDisconnected, (p: RemoteParticipant) => {
      tiles.get(p.identity)?.remove();
      tiles.delete(p.identity);
      recount();
      status.textContent = `${p.name || 'Alguien'} salió`;
    })
    .on(RoomEvent.TrackSubscribed, (track: RemoteTrack, _pub: RemoteTrackPublication, p: RemoteParticipant) => {
      const el = track.attach();
      if (track.kind === Track.Kind.Video) {
        const t = ensureTile(p);
        t.querySelector('video')?.remove();
        el.setAttribute('aria-hidden', 'true');
        t.prepend(el);
      } else {
        audio.append(el);
      }
    })
    .on(RoomEvent.TrackUnsubscribed, (track: RemoteTrack) => {
      track.detach().forEach((el) => el.remove());
    })
    .on(RoomEvent.LocalTrackPublished, (pub) => {
      if (pub.track?.kind !== Track.Kind.Video) return;
      const t = ensureTile(room.localParticipant, true);
      t.querySelector('video')?.remove();
      const el = pub.track.attach();
      el.muted = true;
      el.setAttribute('aria-hidden', 'true');
      t.prepend(el);
    })
    .on(RoomEvent.LocalTrackUnpublished, (pub) => {
      pub.track?.detach().forEach((el) => el.remove());
    })
    .on(RoomEvent.DataReceived, (payload: Uint8Array, p?: RemoteParticipant, _kind?: unknown, topic?: string) => {
      if (topic === 'lk-chat-topic') chat.receivePacket(payload, p);
    })
    .on(RoomEvent.Reconnecting, () => {
      alert.textContent = 'Se interrumpió tu conexión. Reconectando… La llamada sigue para los demás.';
    })
    .on(RoomEvent.Reconnected, () => {
      alert.textContent = '';
    })
    .on(RoomEvent.Disconnected, (reason?: DisconnectReason) => {
      if (ended) return;
      if (reason === DisconnectReason.CLIENT_INITIATED) finish('left');
      else if (reason === DisconnectReason.PARTICIPANT_REMOVED) finish('removed');
      else if (reason === DisconnectReason.ROOM_DELETED) finish('ended');
      else if (reason === DisconnectReason.DUPLICATE_IDENTITY) finish('duplicate');
      else finish('lost');
    });

  mic.addEventListener('click', async () => {
    const on = !room.localParticipant.isMicrophoneEnabled;
    mic.disabled = true;
    try {
      await room.localParticipant.setMicrophoneEnabled(on);
    } catch (e) {
      alert.textContent = deviceError('microphone', e);
    }
    mic.disabled = false;
    paintSwitches();
  });
  cam.addEventListener('click', async () => {
    const on = !room.localParticipant.isCameraEnabled;
    cam.disabled = true;
    try {
      await room.localParticipant.setCameraEnabled(on);
      if (!on) ensureTile(room.localParticipant, true).querySelector('video')?.remove();
    } catch (e) {
      alert.textContent = deviceError('camera', e);
    }
    cam.disabled = false;
    paintSwitches();
  });
  chatButton.addEventListener('click', () => {
    panel.hidden = !panel.hidden;
    chatButton.setAttribute('aria-expanded', String(!panel.hidden));
    if (!panel.hidden) {
      unread = 0;
      badge.hidden = true;
      chatButton.removeAttribute('aria-label');
      input.focus();
    }
  });
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && !ev.shiftKey) {
      ev.preventDefault();
      form.requestSubmit();
    }
  });
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (send.disabled || !input.value.trim()) return;
    send.disabled = true;
    try {
      if (await chat.send(input.value)) input.value = '';
    } catch (e) {
      alert.textContent = 'No se pudo enviar el mensaje.';
      console.warn('chat', e);
    }
    send.disabled = false;
    input.focus();
  });
  leave.addEventListener('click', () => finish('left'));

  const beat = async () => {
    try {
      const s = await o.heartbeat();
      if (s === 'removed') finish('removed');
    } catch {
      // A missed sign of life is only that; the next one follows.
    }
  };

  void (async () => {
    try {
      await room.connect(o.grant.url, o.grant.token);
    } catch (e) {
      console.warn('llamada', e);
      return finish('lost');
    }
    ensureTile(room.localParticipant, true);
    for (const p of room.remoteParticipants.values()) ensureTile(p);
    recount();
    void beat();
    heartbeat = window.setInterval(beat, HEARTBEAT_MS);
    const jobs: Promise<unknown>[] = [];
    if (o.wants.microphone) {
      jobs.push(room.localParticipant.setMicrophoneEnabled(true).catch((e) => {
        alert.textContent = deviceError('microphone', e);
      }));
    }
    if (o.wants.camera) {
      jobs.push(room.localParticipant.setCameraEnabled(true, { resolution: { width: 640, height: 360 } }).catch((e) => {
        alert.textContent = deviceError('camera', e);
      }));
    }
    await Promise.all(jobs);
    paintSwitches();
  })();
}
