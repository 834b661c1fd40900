// In-call chat on the same wire as the desktop app: a text stream on `lk.chat`, and for older
// peers a reliable data packet on `lk-chat-topic` that newer ones skip (ignoreLegacy).
import type { Participant, Room } from 'livekit-client';

export const MAX_CHAT = 1000;

export interface ChatMessage {
  id: string;
  timestamp: number;
  message: string;
  from: string; // identity
  name: string;
  mine: boolean;
  editedAt?: number;
}

// Text streams exist on the cloud edition and on servers past 1.8.2.
export function serverHasTextStreams(edition: number | undefined, version: string | undefined): boolean {
  if (edition === 1) return true;
  const parts = (version ?? '').split('.').map((p) => parseInt(p, 10));
  if (parts.length < 3 || parts.some((n) => Number.isNaN(n))) return false;
  const [a, b, c] = parts;
  return a > 1 || (a === 1 && (b > 8 || (b === 8 && c > 2)));
}

export class CallChat {
  readonly messages: ChatMessage[] = [];
  onChange: (() => void) | null = null;

  constructor(private readonly room: Room) {
    room.registerTextStreamHandler('lk.chat', async (reader, who) => {
      const text = await reader.readAll();
      const p = room.getParticipantByIdentity(who.identity);
      this.add({
        id: reader.info.id,
        timestamp: reader.info.timestamp,
        message: text,
        from: who.identity,
        name: p?.name || 'Participante',
        mine: false,
      });
    });
  }

  // Data packets on the legacy topic, forwarded by the page's DataReceived handler.
  receivePacket(payload: Uint8Array, from: Participant | undefined): void {
    let m: { id?: unknown; timestamp?: unknown; message?: unknown; ignoreLegacy?: unknown };
    try {
      m = JSON.parse(new TextDecoder().decode(payload));
    } catch {
      return;
    }
    if (m.ignoreLegacy === true || typeof m.id !== 'string' || typeof m.message !== 'string') return;
    this.add({
      id: m.id,
      timestamp: typeof m.timestamp === 'number' ? m.timestamp : Date.now(),
      message: m.message,
      from: from?.identity ?? '',
      name: from?.name || 'Participante',
      mine: false,
    });
  }

  async send(typed: string): Promise<boolean> {
    const text = typed.trim();
    if (!text || text.length > MAX_CHAT) return false;
    const lp = this.room.localParticipant;
    const info = await lp.sendText(text, { topic: 'lk.chat' });
    const si = this.room.serverInfo;
    const packet = {
      id: info.id,
      timestamp: info.timestamp,
      message: text,
      ignoreLegacy: serverHasTextStreams(si?.edition as number | undefined, si?.version),
    };
    try {
      await lp.publishData(new TextEncoder().encode(JSON.stringify(packet)), { reliable: true, topic: 'lk-chat-topic' });
    } catch (e) {
      console.warn('chat', e);
    }
    this.add({ id: info.id, timestamp: info.timestamp, message: text, from: lp.identity, name: lp.name || 'Tú', mine: true });
    return true;
  }

  // The same id from the same sender is an edit: it replaces the text and keeps the first time.
  private add(m: ChatMessage): void {
    const earlier = this.messages.find((x) => x.id === m.id && x.from === m.from);
    if (earlier) {
      earlier.message = m.message;
      earlier.editedAt = m.timestamp;
    } else {
      this.messages.push(m);
    }
    this.onChange?.();
  }
}
