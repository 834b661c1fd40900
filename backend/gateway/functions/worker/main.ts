// One Deno process for every server function. Each function calls Deno.serve at load, as on
// the hosted platform; here that call is caught and its handler kept under the folder's name,
// and one loopback server routes /<name>/... to it.
type Handler = (req: Request, info?: unknown) => Response | Promise<Response>;

const port = Number(Deno.env.get("KORVI_WORKER_PORT"));
const dirs = (Deno.env.get("KORVI_FUNCTIONS_DIRS") ?? "").split(":").filter((d) => d);
const handlers = new Map<string, Handler>();
const realServe = Deno.serve;

function pickHandler(a: unknown, b: unknown): Handler | undefined {
  if (typeof a === "function") return a as Handler;
  if (typeof b === "function") return b as Handler;
  const h = (a as { handler?: unknown } | undefined)?.handler;
  return typeof h === "function" ? (h as Handler) : undefined;
}

for (const dir of dirs) {
  const names: string[] = [];
  for (const entry of Deno.readDirSync(dir)) {
    if (!entry.isDirectory || entry.name.startsWith("_") || entry.name.startsWith(".")) continue;
    try {
      Deno.statSync(`${dir}/${entry.name}/index.ts`);
      names.push(entry.name);
    } catch {
      // not a function folder
    }
  }
  for (const name of names.sort()) {
    let caught: Handler | undefined;
    // deno-lint-ignore no-explicit-any
    (Deno as any).serve = (a: unknown, b: unknown) => {
      caught = pickHandler(a, b);
      return { finished: Promise.resolve(), shutdown: () => Promise.resolve(), ref() {}, unref() {} };
    };
    try {
      await import(new URL(`file://${dir}/${name}/index.ts`).href);
      if (caught) handlers.set(name, caught);
      else console.error(`functions: ${name} did not call Deno.serve`);
    } catch (e) {
      console.error(`functions: ${name} failed to load: ${e}`);
    }
  }
}
// deno-lint-ignore no-explicit-any
(Deno as any).serve = realServe;

function fail(status: number, code: string, message: string): Response {
  return new Response(JSON.stringify({ code, message }), {
    status,
    headers: { "Content-Type": "application/json", "sb-error-code": code },
  });
}

realServe({ hostname: "127.0.0.1", port, onListen() {} }, async (req, info) => {
  const name = new URL(req.url).pathname.split("/")[1] ?? "";
  const handler = handlers.get(name);
  if (!handler) return fail(404, "NOT_FOUND", "Requested function was not found");
  try {
    return await handler(req, info);
  } catch (e) {
    console.error(`functions: ${name} threw: ${e}`);
    return fail(500, "WORKER_ERROR", "Function exited due to an error (please check logs)");
  }
});
