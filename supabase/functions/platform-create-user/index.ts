// Account creation from the platform console: platform administrators only. The account gets
// a temporary password that must be changed at the first sign-in and, optionally, a membership
// in a company with a role. The password is returned once in the answer and is never logged or
// stored anywhere but as the auth service's hash.
import { createClient } from "npm:@supabase/supabase-js@2.109.0";

const cors = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Headers": "authorization, x-client-info, apikey, content-type, x-retry-count",
  "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
};

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const FAILED = "No se pudo crear la cuenta. Inténtalo de nuevo.";

function reply(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { ...cors, "Content-Type": "application/json", "Cache-Control": "no-store" },
  });
}

function refuse(status: number, error: string, code: string): Response {
  return reply(status, { error, code });
}

// Letters and digits without the look-alikes (0/O, 1/l/I), so it can be read out or typed.
const UPPER = "ABCDEFGHJKLMNPQRSTUVWXYZ";
const LOWER = "abcdefghijkmnopqrstuvwxyz";
const DIGITS = "23456789";
const ALPHABET = UPPER + LOWER + DIGITS;
const LENGTH = 16;

// Uniform characters from the system's cryptographic source (rejection sampling, no modulo
// bias); drawn again in the rare case a class is missing, so the password rule always holds.
export function temporaryPassword(): string {
  const limit = 256 - (256 % ALPHABET.length);
  for (;;) {
    let out = "";
    while (out.length < LENGTH) {
      const bytes = crypto.getRandomValues(new Uint8Array(32));
      for (const b of bytes) {
        if (b < limit && out.length < LENGTH) out += ALPHABET[b % ALPHABET.length];
      }
    }
    if (/[A-Z]/.test(out) && /[a-z]/.test(out) && /[0-9]/.test(out)) return out;
  }
}

function optionalId(v: unknown): string | null | undefined {
  if (v === undefined || v === null || v === "") return null;
  return typeof v === "string" && UUID.test(v) ? v : undefined;
}

function statusFor(code: string | undefined): number {
  switch (code) {
    case "42501":
      return 403;
    case "23505":
      return 409;
    case "PGRST301":
    case "PGRST302":
      return 401;
    default:
      return 400;
  }
}

Deno.serve(async (req: Request): Promise<Response> => {
  if (req.method === "OPTIONS") return new Response("ok", { headers: cors });
  if (req.method !== "POST") return refuse(405, "Método no permitido.", "method_not_allowed");

  const supabaseUrl = Deno.env.get("SUPABASE_URL");
  const anonKey = Deno.env.get("SUPABASE_ANON_KEY");
  const serviceKey = Deno.env.get("SUPABASE_SERVICE_ROLE_KEY");
  if (!supabaseUrl || !anonKey || !serviceKey) {
    console.error("platform-create-user: missing configuration");
    return refuse(500, FAILED, "not_configured");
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
  const fullName = typeof body.full_name === "string" ? body.full_name : "";
  const email = typeof body.email === "string" ? body.email : "";
  const orgId = optionalId(body.org_id);
  const roleId = optionalId(body.role_id);
  if (fullName.length > 500 || email.length > 500 || orgId === undefined || roleId === undefined) {
    return refuse(400, "La solicitud no es válida.", "invalid_body");
  }

  const noSession = { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false };
  // As the caller: the database decides whether they are platform staff.
  const asCaller = createClient(supabaseUrl, anonKey, {
    global: { headers: { Authorization: authorization } },
    auth: noSession,
  });
  const checked = await asCaller.rpc("platform_create_user_check", {
    p_full_name: fullName,
    p_email: email,
    p_org: orgId,
    p_role: roleId,
  });
  if (checked.error) {
    const e = checked.error;
    if (!e.code && /fetch|network|connect/i.test(e.message ?? "")) {
      console.error(`platform-create-user: database unreachable: ${e.message}`);
      return refuse(502, FAILED, "backend_unavailable");
    }
    const status = statusFor(e.code);
    if (status === 401) return refuse(401, "Inicia sesión para continuar.", "unauthenticated");
    // Anyone who is not staff gets the same answer, signed in or not.
    if (status === 403) return refuse(403, "Sólo el equipo de KORVI puede hacer esto.", "forbidden");
    return refuse(status, e.message, e.hint || "refused");
  }
  const facts = checked.data as { email: string; full_name: string };

  const service = createClient(supabaseUrl, serviceKey, { auth: noSession });
  const password = temporaryPassword();
  const created = await service.auth.admin.createUser({
    email: facts.email,
    password,
    email_confirm: true,
    user_metadata: { full_name: facts.full_name, must_change_password: true },
  });
  if (created.error || !created.data.user) {
    const e = created.error;
    if (e && (e.code === "email_exists" || e.status === 422)) {
      return refuse(409, "Ya existe una cuenta con este correo.", "email_exists");
    }
    console.error(`platform-create-user: the auth service refused: ${e?.message ?? "no user"}`);
    return refuse(502, FAILED, "backend_unavailable");
  }
  const user = created.data.user;

  const answer: Record<string, unknown> = {
    email: facts.email,
    temp_password: password,
    user_id: user.id,
  };
  const finished = await asCaller.rpc("platform_create_user_finish", {
    p_user: user.id,
    p_org: orgId,
    p_role: orgId ? roleId : null,
  });
  if (finished.error) {
    // The account exists and its password is only in this answer: report the rest, not a failure.
    console.error(`platform-create-user: finishing failed: ${finished.error.message}`);
    if (orgId) answer.member_error = finished.error.message;
  } else if (finished.data && typeof finished.data.member_error === "string") {
    answer.member_error = finished.data.member_error;
  }
  return reply(200, answer);
});
