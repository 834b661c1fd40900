// The guest's side of the workspace backend: everything goes as anon, and after asking, with
// the guest id and the secret this browser got back (kept in this tab's session storage only).
import { createClient, type SupabaseClient } from '@supabase/supabase-js';

export type GuestStatus = 'waiting' | 'admitted' | 'rejected' | 'removed' | 'left' | 'expired';

export interface LinkInfo {
  title: string;
  require_email: boolean;
  require_approval: boolean;
}

export interface GuestRequest {
  guest_id: string;
  secret: string;
  title: string;
  name: string;
  email?: string | null;
  // Set when the page went away while waiting: a reload of this tab asks again by itself.
  leftOnHide?: boolean;
}

export interface Grant {
  url: string;
  token: string;
  title: string;
}

// A refusal with the Spanish text to show and the backend's short code (hint).
export class GuestError extends Error {
  constructor(message: string, readonly code: string) {
    super(message);
  }
}

const OFFLINE = 'No pudimos conectar con KORVI. Revisa tu conexión e inténtalo de nuevo.';

function fail(error: { message?: string; hint?: string | null; code?: string } | null): never {
  if (!error?.message || /fetch|network|failed to/i.test(error.message)) {
    throw new GuestError(OFFLINE, 'offline');
  }
  throw new GuestError(error.message, error.hint || error.code || 'refused');
}

export class GuestApi {
  private readonly db: SupabaseClient;

  constructor(private readonly url: string, private readonly anonKey: string) {
    this.db = createClient(url, anonKey, {
      auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    });
  }

  async linkInfo(token: string): Promise<LinkInfo> {
    const { data, error } = await this.db.rpc('guest_link_info', { p_token: token });
    if (error) fail(error);
    return data as LinkInfo;
  }

  async ask(token: string, name: string, email: string | null): Promise<GuestRequest & { status: GuestStatus }> {
    const { data, error } = await this.db.rpc('guest_request_entry', {
      p_token: token,
      p_name: name,
      p_email: email,
    });
    if (error) fail(error);
    const d = data as { guest_id: string; secret: string; status: GuestStatus; title: string };
    return { ...d, name };
  }

  async status(g: GuestRequest): Promise<GuestStatus> {
    const { data, error } = await this.db.rpc('guest_status', { p_guest: g.guest_id, p_secret: g.secret });
    if (error) fail(error);
    return (data as { status: GuestStatus }).status;
  }

  async heartbeat(g: GuestRequest): Promise<GuestStatus> {
    const { data, error } = await this.db.rpc('guest_heartbeat', { p_guest: g.guest_id, p_secret: g.secret });
    if (error) fail(error);
    return (data as { status: GuestStatus }).status;
  }

  async leave(g: GuestRequest): Promise<void> {
    const { error } = await this.db.rpc('guest_leave', { p_guest: g.guest_id, p_secret: g.secret });
    if (error) fail(error);
  }

  // For a page that is going away: a request the browser finishes after the page is gone
  // (keepalive), with no answer to wait for. Best effort; a quiet guest is dropped anyway.
  leaveOnExit(g: GuestRequest): void {
    try {
      void fetch(`${this.url.replace(/\/+$/, '')}/rest/v1/rpc/guest_leave`, {
        method: 'POST',
        keepalive: true,
        headers: {
          apikey: this.anonKey,
          Authorization: `Bearer ${this.anonKey}`,
          'Content-Type': 'application/json',
        },
        body: JSON.stringify({ p_guest: g.guest_id, p_secret: g.secret }),
      }).catch(() => {});
    } catch {
      // Nothing more can be done from a page that is closing.
    }
  }

  async grant(g: GuestRequest): Promise<Grant> {
    const { data, error } = await this.db.functions.invoke('livekit-token', {
      body: { action: 'guest_join', guest_id: g.guest_id, guest_secret: g.secret },
    });
    if (error) {
      // The function's own refusal carries its text in `error`.
      const ctx = (error as { context?: Response }).context;
      let text = '';
      if (ctx && typeof ctx.json === 'function') {
        try {
          text = ((await ctx.json()) as { error?: string }).error ?? '';
        } catch {
          text = '';
        }
        throw new GuestError(text || 'No se pudo acceder a la reunión', 'refused');
      }
      throw new GuestError('Sin conexión con el servicio de video. Revisa tu red e inténtalo de nuevo.', 'offline');
    }
    return data as Grant;
  }
}

const key = (token: string) => `korvi-guest:${token}`;

export function savedRequest(token: string): GuestRequest | null {
  try {
    const raw = sessionStorage.getItem(key(token));
    const g = raw ? (JSON.parse(raw) as GuestRequest) : null;
    return g && typeof g.guest_id === 'string' && typeof g.secret === 'string' ? g : null;
  } catch {
    return null;
  }
}

export function saveRequest(token: string, g: GuestRequest | null): void {
  try {
    if (g) sessionStorage.setItem(key(token), JSON.stringify(g));
    else sessionStorage.removeItem(key(token));
  } catch {
    // Private windows may refuse storage: the request lives as long as the page then.
  }
}
