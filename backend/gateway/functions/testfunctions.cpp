// A function for tests of the invocation contract. Registered only with KORVI_TEST_FUNCTIONS=1.
#include "gateway/functions/functions.h"

#include "gateway/common/json.h"

#include <stdexcept>

namespace korvi::gw::functions {
using nlohmann::json;

namespace {

// Answers what it received. A JSON body may ask for a refusal ({"fail": {status, error, code}}),
// a crash ({"crash": true}) or a database round trip as the caller ({"whoami": true}).
Result echo(const Invocation &inv)
{
    json body = nullptr;
    if (!inv.body().empty()) {
        auto parsed = parseJson(inv.body());
        body = parsed ? std::move(*parsed) : json(inv.body());
    }
    if (body.is_object()) {
        if (body.contains("fail") && body["fail"].is_object()) {
            const json &f = body["fail"];
            throw FunctionError(f.value("status", 400), f.value("error", std::string()),
                                f.value("code", std::string()));
        }
        if (body.value("crash", false))
            throw std::runtime_error("crash requested");
    }
    json query = json::object();
    for (const auto &[k, v] : inv.request.query)
        query[k] = v;
    json out = {{"name", inv.name},
                {"method", inv.method()},
                {"path", inv.subpath},
                {"query", query},
                {"body", body},
                {"role", inv.role},
                {"sub", inv.claims.value("sub", json())}};
    if (body.is_object() && body.value("whoami", false)) {
        auto conn = inv.db.acquire();
        db::inTransaction(*conn, "BEGIN", [&] {
            inv.actAsCaller(*conn);
            const auto r = conn->exec("SELECT coalesce(auth.uid()::text, ''), current_user::text");
            out["db"] = {{"uid", r.get(0, 0)}, {"user", r.get(0, 1)}};
        });
    }
    return Result::ok(out);
}

} // namespace

void registerTestFunctions(FunctionsApi &api)
{
    api.registerFunction("echo", echo);
    api.registerFunction("echo-open", echo, FunctionOptions{false});
}

} // namespace korvi::gw::functions
