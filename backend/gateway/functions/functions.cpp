/*
 * Serves /functions/v1: the first path segment picks a registered handler, the bearer token is
 * checked, and the handler's outcome becomes the response. mount builds the registry, registers a
 * raw handler for the function folders it finds, and hooks handle into the gateway. Handlers come
 * in two kinds: plain ones return a Result or throw, and get JSON and CORS headers here, while raw
 * ones return a finished Response that is passed on as it is. The map of handlers is the shared
 * state, guarded by a mutex that is not held while a handler runs.
 */
#include "gateway/functions/functions.h"

#include "gateway/functions/denoworker.h"

#include "gateway/auth/jwt.h"
#include "gateway/common/json.h"
#include "gateway/common/log.h"
#include "gateway/common/util.h"
#include "gateway/gateway.h"

#include <cstdlib>

namespace korvi::gw::functions {
using nlohmann::json;

namespace {

Response withCors(Response r)
{
    for (const auto &[k, v] : corsHeaders())
        r.set(k, v);
    return r;
}

// Refusals by the gateway itself use code and message as keys, unlike Result::failure, which uses
// error and code.
Response gatewayError(int status, const json &body)
{
    return withCors(Response::json(status, body.dump()));
}

} // namespace

const std::vector<std::pair<std::string, std::string>> &corsHeaders()
{
    static const std::vector<std::pair<std::string, std::string>> headers = {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Headers",
         "authorization, x-client-info, apikey, content-type, x-retry-count"},
        {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
    };
    return headers;
}

// Malformed JSON and valid JSON that is no object, such as [1], both throw. In a plain handler
// handle turns that into the 400; in a raw one it would end as the generic 500.
json Invocation::jsonBody() const
{
    auto j = parseJson(request.body);
    if (!j || !j->is_object())
        throw FunctionError(400, "La solicitud no es válida.", "invalid_body");
    return std::move(*j);
}

// The third argument of set_config is true, so each setting ends with the transaction. Run outside
// one, they would be gone before the next statement.
void Invocation::actAsCaller(db::Connection &c) const
{
    json h = json::object();
    // Credentials are kept out of the request.headers setting that SQL can read. The comparison is
    // exact, so it relies on lower-case header names.
    for (const auto &[k, v] : request.headers)
        if (k != "authorization" && k != "apikey" && k != "cookie")
            h[k] = v;
    c.exec("SELECT set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
           "set_config('request.jwt.claim.sub', $3, true), set_config('request.jwt.claim.role', "
           "$1, true), "
           "set_config('request.method', $4, true), set_config('request.path', $5, true), "
           "set_config('request.headers', $6, true), set_config('statement_timeout', '30s', true)",
           {role, claims.dump(), claims.value("sub", std::string()), request.method, request.path,
            h.dump()});
}

FunctionsApi::FunctionsApi(const Config &config, db::Pool &pool) : m_config(config), m_pool(pool) {}

void FunctionsApi::registerFunction(std::string name, Handler handler, FunctionOptions options)
{
    std::lock_guard lock(m_mutex);
    // Registering a name again replaces its entry; a request already running keeps the old one
    // through its shared_ptr.
    m_functions[std::move(name)] =
        std::make_shared<const Entry>(Entry{std::move(handler), {}, options});
}

void FunctionsApi::registerRawFunction(std::string name, RawHandler handler,
                                       FunctionOptions options)
{
    std::lock_guard lock(m_mutex);
    m_functions[std::move(name)] =
        std::make_shared<const Entry>(Entry{{}, std::move(handler), options});
}

bool FunctionsApi::has(const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    return m_functions.count(name) != 0;
}

Response FunctionsApi::handle(const Request &req, const std::string &rest)
{
    // For "/echo/salas/1" path is "echo/salas/1" and slash is 4, giving name "echo" and subpath
    // "/salas/1". An empty rest gives an empty name.
    const std::string path = rest.empty() ? rest : rest.substr(1);
    const auto slash = path.find('/');
    const std::string name = path.substr(0, slash);
    std::shared_ptr<const Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_functions.find(name); it != m_functions.end())
            entry = it->second;
    }
    if (!entry) {
        Response r = gatewayError(
            404, {{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}});
        r.set("sb-error-code", "NOT_FOUND");
        return r;
    }
    // Preflights carry no credentials.
    if (req.method == "OPTIONS") {
        // Sits after the lookup and before the token check: an unknown name still gets 404, a
        // known one needs no token.
        Response r = withCors(Response{});
        r.status = 200;
        r.set("Content-Type", "text/plain; charset=utf-8");
        r.body = "ok";
        return r;
    }

    std::string token;
    json claims = json::object();
    const std::string &auth = req.header("authorization");
    // The scheme matches in any letter case; without it token stays empty and verified stays
    // false.
    if (!auth.empty() && util::toLower(auth.substr(0, 7)) == "bearer ")
        token = util::trim(auth.substr(7));
    bool verified = false;
    if (!token.empty()) {
        if (auto c = jwt::verify(token, m_config.jwt_secret)) {
            claims = *c;
            verified = true;
        }
    }
    // With verifyJwt off, a missing or bad token is not refused: the call goes on with empty
    // claims as anon.
    if (entry->options.verifyJwt) {
        if (auth.empty())
            return gatewayError(401, {{"code", 401}, {"message", "Missing authorization header"}});
        if (!verified)
            return gatewayError(401, {{"code", 401}, {"message", "Invalid JWT"}});
    }
    std::string role = claims.contains("role") && claims["role"].is_string()
                           ? claims["role"].get<std::string>()
                           : "anon";
    if (role != "anon" && role != "authenticated" && role != "service_role")
        role = "anon"; // only the platform's API roles may be taken on
    // Handlers may use the token to call other services, so an unverified one is not handed on.
    if (!verified)
        token.clear();

    Invocation inv{req,    name,    slash == std::string::npos ? std::string() : path.substr(slash),
                   claims, role,    token,
                   m_pool, m_config};
    if (entry->raw) {
        try {
            return entry->raw(inv);
        } catch (const std::exception &e) {
            log::error("function " + name + " failed: " + e.what());
            return gatewayError(500, {{"code", "INTERNAL_ERROR"}, {"message", "Internal error"}});
        }
    }
    Result result;
    try {
        // FunctionError derives from std::exception, so its catch must come first or every refusal
        // would become a 500. Other exceptions are logged, and the client sees only a fixed text.
        result = entry->handler(inv);
    } catch (const FunctionError &e) {
        result = Result::failure(e.status, e.what(), e.code);
    } catch (const std::exception &e) {
        log::error("function " + name + " failed: " + e.what());
        result = Result::failure(500, "Error interno del servidor. Inténtalo de nuevo.",
                                 "internal_error");
    }
    Response r = Response::json(result.status, result.body.dump());
    for (auto &[k, v] : result.headers)
        r.set(k, v);
    return withCors(std::move(r));
}

void registerBuiltins(FunctionsApi &api)
{
    if (const char *t = std::getenv("KORVI_TEST_FUNCTIONS"); t && std::string(t) == "1")
        registerTestFunctions(api);
}

std::shared_ptr<FunctionsApi> mount(Gateway &gateway)
{
    auto api = std::make_shared<FunctionsApi>(gateway.config(), gateway.pool());
    registerBuiltins(*api);
    const Config &cfg = gateway.config();
    const std::string apiUrl =
        cfg.api_url.empty() ? "http://127.0.0.1:" + std::to_string(cfg.port) : cfg.api_url;
    auto options = denoOptionsFromEnvironment(apiUrl, cfg.anon_key, cfg.service_key);
    std::vector<std::string> names = functionNames(options.functionsDir);
    // A name in both folders is registered twice, the second time with an equal handler.
    for (auto &n : functionNames(options.extraDir))
        names.push_back(n);
    std::shared_ptr<DenoWorker> worker;
    if (!names.empty()) {
        worker = std::make_shared<DenoWorker>(std::move(options));
        worker->start();
        // Runs after registerBuiltins, so a folder with the same name as a built-in takes its
        // place. Default options apply: these functions require a verified JWT.
        for (const auto &n : names)
            api->registerRawFunction(n, [worker, n](const Invocation &inv) {
                return worker->forward(inv.request, n, inv.subpath);
            });
    }
    // The captures keep the registry and the worker alive as long as the gateway holds this route.
    gateway.mount("/functions/v1", [api, worker](const Request &req, const std::string &rest) {
        return api->handle(req, rest);
    });
    return api;
}

} // namespace korvi::gw::functions
