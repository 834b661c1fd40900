// Meeting token function: grants to join a meeting's call, and the host's actions on it
// (end for everyone, remove a participant, mute a track). Who may do what is decided by the
// database (meeting_token_request, called as the caller); this function signs the token and
// calls the meeting service's server API. External guests, who have no account, get their
// grant with `guest_join`, authenticated by the guest id and the secret their browser holds.
import { AccessToken, RoomServiceClient, TwirpError } from "npm:livekit-server-sdk@2.20.1";
import { createClient } from "npm:@supabase/supabase-js@2.109.0";

const cors = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Headers": "authorization, x-client-info, apikey, content-type, x-retry-count",
  "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
};

const NO_SERVICE = "Sin conexión con el servicio de video. Revisa tu red e inténtalo de nuevo.";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const ACTIONS = new Set(["join", "end", "remove", "mute"]);
const GUEST_SECRET = /^[A-Za-z0-9_-]{20,200}$/;

function reply(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { ...cors, "Content-Type": "application/json" },
  });
}

function refuse(status: number, error: string, code: string): Response {
  return reply(status, { error, code });
}

// Database refusals carry their Spanish text as the message and a short code as the hint.
function statusFor(sqlstate: string | undefined): number {
  switch (sqlstate) {
    case "42501":
      return 403;
    case "P0002":
      return 404;
    case "53400":
      return 403;
    case "22023":
      return 409;
    case "PGRST301":
      return 401;
    default:
      return 400;
  }
}

function refusal(error: { code?: string; message?: string; hint?: string }): Response {
  if (!error.code && /fetch|network|connect/i.test(error.message ?? "")) {
    console.error(`livekit-token: database unreachable: ${error.message}`);
    return refuse(502, "No se pudo acceder a la reunión", "backend_unavailable");
  }
  return refuse(statusFor(error.code), error.message ?? "No se pudo acceder a la reunión", error.hint || "refused");
}

function text(v: unknown, max: number): string | null {
  return typeof v === "string" && v.length > 0 && v.length <= max ? v : null;
}

Deno.serve(async (req: Request): Promise<Response> => {
  if (req.method === "OPTIONS") return new Response("ok", { headers: cors });
  if (req.method !== "POST") return refuse(405, "Método no permitido.", "method_not_allowed");

  const supabaseUrl = Deno.env.get("SUPABASE_URL");
  const anonKey = Deno.env.get("SUPABASE_ANON_KEY");
  const serviceUrl = Deno.env.get("LIVEKIT_URL");
  const apiKey = Deno.env.get("LIVEKIT_API_KEY");
  const apiSecret = Deno.env.get("LIVEKIT_API_SECRET");
  if (!supabaseUrl || !anonKey || !serviceUrl || !apiKey || !apiSecret) {
    console.error("livekit-token: missing configuration");
    return refuse(500, "El servicio de video no está configurado.", "not_configured");
  }
  const authorization = req.headers.get("Authorization") ?? "";
  if (!/^bearer\s+\S+/i.test(authorization)) {
    return refuse(401, "Inicia sesión para continuar.", "unauthenticated");
  }

  let body: Record<string, unknown>;
  try {
    const parsed = await req.json();
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) throw new Error();
    body = parsed as Record<string, unknown>;
  } catch {
    return refuse(400, "La solicitud no es válida.", "invalid_body");
  }
  const action = text(body.action, 16);
  if (action === "guest_join") {
    return await guestJoin(body, supabaseUrl, anonKey, serviceUrl, apiKey, apiSecret);
  }
  const meetingId = text(body.meeting_id, 36);
  if (!meetingId || !UUID.test(meetingId)) {
    return refuse(400, "La reunión no es válida.", "invalid_meeting");
  }
  if (!action || !ACTIONS.has(action)) return refuse(400, "Acción no válida.", "invalid_action");
  const identity = text(body.identity, 200);
  const trackSid = text(body.track_sid, 200);
  if ((action === "remove" || action === "mute") && !identity) {
    return refuse(400, "Falta el participante.", "invalid_identity");
  }
  if (action === "mute" && (!trackSid || body.muted !== true)) {
    return refuse(400, "Falta la pista que silenciar.", "invalid_track");
  }

  // As the caller, so that the database decides with their own rights.
  const db = createClient(supabaseUrl, anonKey, {
    global: { headers: { Authorization: authorization } },
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  });
  const { data, error } = await db.rpc("meeting_token_request", {
    p_meeting: meetingId,
    p_action: action,
  });
  if (error) return refusal(error);
  const facts = data as {
    room: string;
    is_host: boolean;
    title?: string;
    identity?: string;
    name?: string;
    ttl_minutes?: number;
  };

  if (action === "join") {
    const token = new AccessToken(apiKey, apiSecret, {
      identity: facts.identity,
      name: facts.name,
      metadata: JSON.stringify({ host: facts.is_host, guest: false }),
      ttl: `${facts.ttl_minutes ?? 240}m`,
    });
    token.addGrant({
      room: facts.room,
      roomJoin: true,
      canPublish: true,
      canSubscribe: true,
      canPublishData: true,
      roomAdmin: facts.is_host,
    });
    return reply(200, {
      url: serviceUrl,
      token: await token.toJwt(),
      title: facts.title,
      is_host: facts.is_host,
    });
  }

  const rooms = new RoomServiceClient(serviceUrl.replace(/^ws/, "http"), apiKey, apiSecret);
  try {
    if (action === "end") await rooms.deleteRoom(facts.room);
    else if (action === "remove") await rooms.removeParticipant(facts.room, identity!);
    else await rooms.mutePublishedTrack(facts.room, identity!, trackSid!, true);
  } catch (e) {
    const notFound = e instanceof TwirpError && (e.status === 404 || e.code === "not_found");
    // A room nobody joined yet, or already closed: the meeting is ended all the same.
    if (notFound && action === "end") return reply(200, { ok: true });
    if (notFound) return refuse(404, "Esa persona ya no está en la llamada.", "not_in_call");
    console.error(`livekit-token: ${action} failed: ${e}`);
    return refuse(502, NO_SERVICE, "meeting_service_unavailable");
  }
  return reply(200, { ok: true });
});

// A guest's grant: the database checks id and secret together and that the guest is admitted;
// the identity is "guest-{id}" and the metadata marks a guest, never a host.
async function guestJoin(
  body: Record<string, unknown>,
  supabaseUrl: string,
  anonKey: string,
  serviceUrl: string,
  apiKey: string,
  apiSecret: string,
): Promise<Response> {
  const guestId = text(body.guest_id, 36);
  const secret = text(body.guest_secret, 200);
  if (!guestId || !UUID.test(guestId) || !secret || !GUEST_SECRET.test(secret)) {
    return refuse(400, "Esta solicitud no es válida. Vuelve a abrir el enlace de la invitación.", "guest_unknown");
  }
  // Always as anon: a guest has no account, and a signed-in bearer must not change that.
  const db = createClient(supabaseUrl, anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  });
  const { data, error } = await db.rpc("guest_token_request", {
    p_guest: guestId,
    p_secret: secret,
  });
  if (error) return refusal(error);
  const facts = data as {
    room: string;
    title: string;
    identity: string;
    name: string;
    ttl_minutes?: number;
  };
  const token = new AccessToken(apiKey, apiSecret, {
    identity: facts.identity,
    name: facts.name,
    metadata: JSON.stringify({ host: false, guest: true }),
    ttl: `${facts.ttl_minutes ?? 240}m`,
  });
  token.addGrant({
    room: facts.room,
    roomJoin: true,
    canPublish: true,
    canSubscribe: true,
    canPublishData: true,
    roomAdmin: false,
  });
  return reply(200, {
    url: serviceUrl,
    token: await token.toJwt(),
    title: facts.title,
    is_host: false,
  });
}
