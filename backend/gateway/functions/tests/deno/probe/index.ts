// A function for the worker's tests (never deployed): answers what it got, and on request
// waits, fails with a status of its own, throws, or ends its process.
Deno.serve(async (req: Request) => {
  const url = new URL(req.url);
  const raw = req.method === "GET" ? "" : await req.text();
  const body = raw ? JSON.parse(raw) : {};
  if (body.sleep) await new Promise((r) => setTimeout(r, body.sleep));
  if (body.throw) throw new Error("asked to throw");
  if (body.exit) setTimeout(() => Deno.exit(3), 20);
  return new Response(
    JSON.stringify({
      path: url.pathname,
      query: url.search,
      method: req.method,
      authorized: (req.headers.get("authorization") ?? "").startsWith("Bearer "),
      configured: !!Deno.env.get("SUPABASE_URL") && !!Deno.env.get("SUPABASE_ANON_KEY"),
      pid: Deno.pid,
      body,
    }),
    { status: body.status ?? 200, headers: { "Content-Type": "application/json", "x-probe": "1" } },
  );
});
