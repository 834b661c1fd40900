/*
 * Decides which service answers a request. handle() first refuses text that is not clean, then
 * asks for an API key unless the route is open, and then passes the request on by path prefix to
 * REST, auth or a mounted route, together with the rest of the path. start() loads the schema
 * cache that REST uses and keeps it fresh through database notifications until stop().
 */
#include "gateway/gateway.h"

#include "gateway/auth/authapi.h"
#include "gateway/common/log.h"
#include "gateway/rest/restapi.h"
#include "gateway/rest/schema.h"

namespace korvi::gw {
namespace {

Response keyError(const char *message, const char *hint)
{
    nlohmann::json body = {{"message", message}, {"hint", hint}};
    return Response::json(401, body.dump());
}

// Paths reached from a browser link (e-mail, the guests' join page), which carries no key.
bool openRoute(const std::string &path)
{
    // Storage and functions check the bearer token themselves (signed and public object URLs carry
    // none).
    return path == "/auth/v1/verify" || path == "/auth/v1/callback" || path == "/auth/v1/health" ||
           path.rfind("/storage/v1/", 0) == 0 || path.rfind("/functions/v1/", 0) == 0 ||
           path == "/join" || path.rfind("/join/", 0) == 0;
}

// Text the services hand to the database or echo in JSON must be clean UTF-8 without NUL:
// libpq cuts at NUL and the JSON writer throws on broken UTF-8.
bool cleanRequest(const Request &req)
{
    // Looks at the decoded path and query and at the header values. The body is not examined here.
    if (!util::cleanText(req.path))
        return false;
    for (const auto &[k, v] : req.query)
        if (!util::cleanText(k) || !util::cleanText(v))
            return false;
    for (const auto &[k, v] : req.headers)
        if (!util::cleanText(v))
            return false;
    return true;
}

// The refusal in the error shape of the service the path belongs to.
Response uncleanRequest(const Request &req)
{
    using nlohmann::json;
    // A plain prefix test, looser than the one in handle(), as it merely picks the shape of the
    // error.
    auto starts = [&](const char *p) { return req.path.rfind(p, 0) == 0; };
    if (starts("/rest/v1"))
        return Response::json(400, json{{"code", "PGRST100"},
                                        {"details", nullptr},
                                        {"hint", nullptr},
                                        {"message", "Invalid UTF-8 or NUL in the request"}}
                                       .dump());
    if (starts("/auth/v1")) {
        // Dates written year first compare correctly as text. A missing header is the empty
        // string, which sorts before any date and so selects the older shape.
        const bool modern = req.header("x-supabase-api-version") >= "2024-01-01";
        const std::string message = "Invalid UTF-8 or NUL in the request";
        Response r = Response::json(
            400, modern ? json{{"code", "validation_failed"}, {"message", message}}.dump()
                        : json{{"code", 400}, {"error_code", "validation_failed"}, {"msg", message}}
                              .dump());
        r.set("x-sb-error-code", "validation_failed");
        if (modern)
            r.set("X-Supabase-Api-Version", "2024-01-01");
        return r;
    }
    if (starts("/storage/v1"))
        return Response::json(400, json{{"statusCode", "400"},
                                        {"error", "InvalidKey"},
                                        {"message", "Invalid UTF-8 or NUL in the request"},
                                        {"code", "InvalidKey"}}
                                       .dump());
    return Response::json(400, json{{"message", "Invalid UTF-8 or NUL in the request"}}.dump());
}

} // namespace

// The members are built in the order of their declaration in the class, config and pool first,
// since the later ones keep using them. They are given m_config because the argument has been
// moved from.
Gateway::Gateway(Config config)
    : m_config(std::move(config)),
      m_pool(std::make_unique<db::Pool>(m_config.db_url,
                                        static_cast<std::size_t>(m_config.db_pool_size))),
      m_schema(std::make_unique<rest::SchemaCache>(*m_pool, std::vector<std::string>{"public"})),
      m_rest(std::make_unique<rest::RestApi>(m_config, *m_pool, *m_schema)),
      m_auth(std::make_unique<auth::AuthApi>(m_config, *m_pool))
{
}

Gateway::~Gateway()
{
    // The listener's callback uses the schema cache, so it is stopped before the members go.
    stop();
}

void Gateway::start()
{
    m_schema->reload();
    // An empty payload and "reload schema" both reload; other payloads on the channel are ignored.
    m_listener = std::make_unique<db::Listener>(
        m_config.db_url, "pgrst", [this](const std::string &payload) {
            if (payload.empty() || payload == "reload schema") {
                m_schema->reload();
                log::info("schema cache reloaded");
            }
        });
}

void Gateway::stop()
{
    // There is no listener if start() was not called.
    if (m_listener)
        m_listener->stop();
}

void Gateway::mount(std::string prefix, Route route)
{
    // Mounting a prefix again replaces its route. The map has no lock, so routes belong here
    // before requests are served.
    m_routes[std::move(prefix)] = std::move(route);
}

Response Gateway::handle(const Request &req)
{
    if (!cleanRequest(req))
        return uncleanRequest(req);
    if (!openRoute(req.path)) {
        // The header wins; the query parameter counts when the header is absent or empty.
        std::string key = req.header("apikey");
        if (key.empty())
            key = req.queryValue("apikey");
        if (key.empty())
            return keyError("No API key found in request",
                            "No `apikey` request header or url param was found.");
        if (key != m_config.anon_key && key != m_config.service_key)
            return keyError("Invalid API key",
                            "Double check your Supabase `anon` or `service_role` API key.");
    }
    // Matches whole path segments: "/rest/v1/items" leaves "/items" and "/rest/v1" leaves "",
    // while "/rest/v1x" does not match.
    auto under = [&](const char *prefix, std::string &rest) {
        const std::string p(prefix);
        if (req.path == p || req.path.rfind(p + "/", 0) == 0) {
            rest = req.path.substr(p.size());
            return true;
        }
        return false;
    };
    std::string rest;
    if (under("/rest/v1", rest))
        return m_rest->handle(req, rest);
    if (under("/auth/v1", rest))
        return m_auth->handle(req, rest);
    // The map is walked in text order, so a prefix such as "/a" is tried before the longer "/a/b"
    // and would take its requests.
    for (const auto &[prefix, route] : m_routes)
        if (under(prefix.c_str(), rest))
            return route(req, rest);
    return Response::json(404, R"({"message":"no Route matched with those values"})");
}

} // namespace korvi::gw
