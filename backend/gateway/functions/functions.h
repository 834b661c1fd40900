#pragma once

#include "gateway/common/config.h"
#include "gateway/db/pool.h"
#include "gateway/http/message.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvi::gw {
class Gateway;
}

namespace korvi::gw::functions {

// A refusal a handler throws; answered as {"error": message, "code": code}. Messages are the
// Spanish texts the client shows.
struct FunctionError : std::runtime_error
{
    FunctionError(int status_, std::string message, std::string code_)
        : std::runtime_error(message), status(status_), code(std::move(code_))
    {
    }
    int status;
    std::string code;
};

// One call of a function, as its handler sees it.
struct Invocation
{
    const Request &request;
    std::string name;
    std::string subpath;   // what follows /functions/v1/<name>, e.g. "/rooms/1"; may be empty
    nlohmann::json claims; // verified claims of the bearer token; {} when none was usable
    std::string role;      // claims.role, or "anon"
    std::string token;     // the caller's bearer token (to call other services as the caller)
    db::Pool &db;
    const Config &config;

    const std::string &method() const { return request.method; }
    const std::string &body() const { return request.body; }
    const std::string &header(const std::string &lowerName) const
    {
        return request.header(lowerName);
    }
    std::string query(const std::string &key) const { return request.queryValue(key); }

    // The body as a JSON object; anything else is a 400 with code "invalid_body".
    nlohmann::json jsonBody() const;
    // Inside an open transaction: become the caller's role with its claims, so RLS applies.
    void actAsCaller(db::Connection &c) const;
};

struct Result
{
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
    std::vector<std::pair<std::string, std::string>> headers;

    static Result ok(nlohmann::json body) { return Result{200, std::move(body), {}}; }
    static Result failure(int status, const std::string &error, const std::string &code)
    {
        return Result{status, {{"error", error}, {"code", code}}, {}};
    }
};

using Handler = std::function<Result(const Invocation &)>;
// A handler whose answer passes through as it is (status, headers, body): the Deno functions.
using RawHandler = std::function<Response(const Invocation &)>;

struct FunctionOptions
{
    bool verifyJwt = true; // the hosted default: a request must carry a JWT signed by the project
};

// /functions/v1/<name>[/<sub>]: routes to handlers registered by name.
class FunctionsApi
{
public:
    FunctionsApi(const Config &config, db::Pool &pool);

    void registerFunction(std::string name, Handler handler, FunctionOptions options = {});
    void registerRawFunction(std::string name, RawHandler handler, FunctionOptions options = {});
    bool has(const std::string &name) const;
    Response handle(const Request &req, const std::string &rest);

private:
    struct Entry
    {
        Handler handler;
        RawHandler raw;
        FunctionOptions options;
    };
    const Config &m_config;
    db::Pool &m_pool;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<const Entry>> m_functions;
};

// Headers every function answer carries so browsers may call it.
const std::vector<std::pair<std::string, std::string>> &corsHeaders();

// The functions this gateway offers; the test function only when KORVI_TEST_FUNCTIONS=1.
void registerBuiltins(FunctionsApi &api);
void registerTestFunctions(FunctionsApi &api);

// Mounts /functions/v1 on the gateway with the built-in functions and those of
// supabase/functions on a supervised Deno worker; returns the registry.
std::shared_ptr<FunctionsApi> mount(Gateway &gateway);

} // namespace korvi::gw::functions
