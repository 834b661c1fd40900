/*
 * Answers GET and HEAD requests under /join from one flat folder on disk, plus a config.json built
 * in memory from the options. The options are gathered once at mount time and copied into the
 * registered handler, so a later change to the environment does not reach it. Each request passes
 * the method check, the redirect, the name checks and the file read in that order. Every answer,
 * errors included, is built by the same helper and so carries the same caching and security
 * headers.
 */
#include "gateway/web/joinpage.h"

#include "gateway/gateway.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef KORVI_GW_WEB_DIR
#define KORVI_GW_WEB_DIR ""
#endif

namespace korvi::gw::web {
namespace {

const char *contentType(const std::string &name)
{
    auto ends = [&](const char *ext) { return name.ends_with(ext); };
    if (ends(".html"))
        return "text/html; charset=utf-8";
    if (ends(".js"))
        return "text/javascript; charset=utf-8";
    if (ends(".css"))
        return "text/css; charset=utf-8";
    if (ends(".json") || ends(".map"))
        return "application/json; charset=utf-8";
    if (ends(".svg"))
        return "image/svg+xml";
    if (ends(".png"))
        return "image/png";
    if (ends(".woff2"))
        return "font/woff2";
    // Null doubles as a refusal: the caller answers 404 for an extension not listed above, even if
    // the file exists.
    return nullptr;
}

// One flat folder: a name of plain characters, never a path or a dot file.
bool plainName(const std::string &name)
{
    if (name.empty() || name.size() > 100 || name.front() == '.')
        return false;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold for UTF-8 bytes. A name like "a/b.js" fails here at the slash.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

Response page(int status, const char *type, std::string body)
{
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.set("Content-Type", type);
    // The bundle changes with every build; the browser asks again each time.
    r.set("Cache-Control", "no-cache");
    r.set("X-Content-Type-Options", "nosniff");
    r.set("Referrer-Policy", "no-referrer");
    // connect-src is wider than 'self' because apiUrl may be on another origin, which 'self' alone
    // would block.
    r.set("Content-Security-Policy",
          "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
          "media-src 'self' blob:; connect-src 'self' http: https: ws: wss:; frame-ancestors "
          "'none'; base-uri 'none'; form-action 'none'");
    return r;
}

Response notFound()
{
    return page(404, "text/plain; charset=utf-8", "No encontrado");
}

} // namespace

Response serveJoinPage(const JoinPageOptions &options, const Request &req, const std::string &rest)
{
    if (req.method != "GET" && req.method != "HEAD")
        return page(405, "text/plain; charset=utf-8", "Método no permitido");
    // Without the trailing slash, a relative link such as app.js would resolve to /app.js instead
    // of /join/app.js.
    if (rest.empty()) {
        Response r = page(308, "text/plain; charset=utf-8", "");
        r.set("Location", "/join/");
        return r;
    }
    // rest is not empty here, so substr(1) cannot throw: "/app.js" becomes "app.js", and "/"
    // becomes the index page.
    std::string name = rest.substr(1);
    if (name.empty())
        name = "index.html";
    // Answered before the folder is consulted, so a config.json on disk is never read.
    if (name == "config.json") {
        const nlohmann::json cfg = {{"supabaseUrl", options.apiUrl}, {"anonKey", options.anonKey}};
        return page(200, "application/json; charset=utf-8", cfg.dump());
    }
    const char *type = contentType(name);
    // An empty dir must stop here, or the path below would start at the filesystem root.
    if (!plainName(name) || !type || options.dir.empty())
        return notFound();
    std::ifstream in(options.dir + "/" + name, std::ios::binary);
    if (!in)
        return notFound();
    std::ostringstream body;
    body << in.rdbuf();
    return page(200, type, body.str());
}

JoinPageOptions joinPageOptionsFromEnvironment(const std::string &apiUrl,
                                               const std::string &anonKey)
{
    JoinPageOptions o;
    const char *dir = std::getenv("KORVI_WEB_DIR");
    // A variable that is set but empty counts as unset.
    o.dir = dir && *dir ? dir : KORVI_GW_WEB_DIR;
    o.apiUrl = apiUrl;
    o.anonKey = anonKey;
    return o;
}

void mount(Gateway &gateway)
{
    const Config &cfg = gateway.config();
    auto options = joinPageOptionsFromEnvironment(cfg.api_url, cfg.anon_key);
    // Captured by copy, since the handler outlives this function's local options.
    gateway.mount("/join", [options](const Request &req, const std::string &rest) {
        return serveJoinPage(options, req, rest);
    });
}

} // namespace korvi::gw::web
