// The invocation contract of /functions/v1, driven straight through the dispatcher.
#include "gateway/auth/jwt.h"
#include "gateway/common/util.h"
#include "gateway/functions/functions.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace korvi::gw;
using namespace korvi::gw::functions;
using nlohmann::json;

namespace {

// Signs the test tokens and is also the jwt_secret in config(), so tokens made by token() verify.
const char *kSecret = "unit-test-secret-with-enough-length-0123456789";

// Compares names in any letter case and returns the first match, or an empty string when the
// header is absent.
std::string header(const Response &r, const std::string &name)
{
    for (const auto &[k, v] : r.headers)
        if (util::toLower(k) == util::toLower(name))
            return v;
    return {};
}

// Registers one handler per outcome: an answer, a refusal, a crash, a body check and a call
// without verification. The tests then go through handle with no server or database.
class Functions : public ::testing::Test
{
protected:
    Functions() : pool("postgresql://127.0.0.1:1/none", 1), api(config(), pool)
    {
        // Reports back what the handler was given; the token appears only as present or not.
        api.registerFunction("whoami", [](const Invocation &inv) {
            return Result::ok({{"sub", inv.claims.value("sub", json())},
                               {"role", inv.role},
                               {"path", inv.subpath},
                               {"q", inv.query("q")},
                               {"method", inv.method()},
                               {"token", !inv.token.empty()}});
        });
        api.registerFunction("refuse", [](const Invocation &) -> Result {
            throw FunctionError(403, "No tienes permiso para esta acción.", "forbidden");
        });
        api.registerFunction(
            "crash", [](const Invocation &) -> Result { throw std::runtime_error("db gone"); });
        api.registerFunction("strict",
                             [](const Invocation &inv) { return Result::ok(inv.jsonBody()); });
        api.registerFunction(
            "open",
            [](const Invocation &inv) {
                return Result::ok({{"role", inv.role}});
            },
            FunctionOptions{false});
    }
    static const Config &config()
    {
        // FunctionsApi keeps a reference to the Config, so it has to outlive the fixtures; a
        // function-local static does, and is built once.
        static Config c = [] {
            Config x;
            x.jwt_secret = kSecret;
            return x;
        }();
        return c;
    }
    // Stands in for the gateway's routing: req.path has the full path, while handle gets the part
    // after /functions/v1, without the query. For "/whoami/rooms/7?q=hola", q is 15, rest is
    // "/whoami/rooms/7" and rawQuery is "q=hola".
    Response call(const std::string &method, const std::string &path,
                  std::map<std::string, std::string> headers = {}, std::string body = {})
    {
        Request req;
        req.method = method;
        const auto q = path.find('?');
        req.path = "/functions/v1" + path.substr(0, q);
        if (q != std::string::npos) {
            req.rawQuery = path.substr(q + 1);
            req.query = util::parseQuery(req.rawQuery);
        }
        // Tests must pass header names in lower case, as handle looks them up that way.
        req.headers = std::move(headers);
        req.body = std::move(body);
        return api.handle(req, path.substr(0, q));
    }
    static std::string token(json claims) { return jwt::sign(claims, kSecret); }

    db::Pool pool; // never connects: these handlers do not use the database
    // Holds a reference to pool, so it stays declared after it: members are built in this order
    // and destroyed in reverse.
    FunctionsApi api;
};

} // namespace

TEST_F(Functions, VerifiedCallsReachTheHandlerWithPathQueryAndClaims)
{
    // The expiry lies 60 seconds ahead, well beyond the run of the test.
    const std::string user =
        token({{"sub", "u-1"}, {"role", "authenticated"}, {"exp", util::nowSeconds() + 60}});
    const auto r =
        call("POST", "/whoami/rooms/7?q=hola", {{"authorization", "Bearer " + user}}, "{}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(header(r, "content-type").rfind("application/json", 0), 0u);
    EXPECT_EQ(json::parse(r.body), (json{{"sub", "u-1"},
                                         {"role", "authenticated"},
                                         {"path", "/rooms/7"},
                                         {"q", "hola"},
                                         {"method", "POST"},
                                         {"token", true}}));

    // A role the platform does not hand out is not taken on.
    const auto odd =
        call("GET", "/whoami", {{"authorization", "Bearer " + token({{"role", "postgres"}})}});
    // The signature is valid, so the call is served; only the role falls back to anon.
    EXPECT_EQ(json::parse(odd.body)["role"], "anon");
}

// Covers the refusals made before a handler runs. No header at all gives "missing", while a header
// that holds no verifiable bearer token gives "invalid".
TEST_F(Functions, GatewayRefusalsHaveTheHostedBodies)
{
    const std::string expired = token({{"role", "anon"}, {"exp", util::nowSeconds() - 5}});
    // Well formed and claiming service_role, but signed with another key, so the claim must not
    // count.
    const std::string forged =
        jwt::sign({{"role", "service_role"}}, "another-secret-another-secret-0000");
    struct Case
    {
        std::string path;
        std::map<std::string, std::string> headers;
        int status;
        json body;
    };
    const json missing = {{"code", 401}, {"message", "Missing authorization header"}};
    const json invalid = {{"code", 401}, {"message", "Invalid JWT"}};
    // The last two cases fail in the lookup, which comes before the token check: the empty path
    // gives 404 even with no headers.
    const std::vector<Case> cases = {
        {"/whoami", {}, 401, missing},
        {"/whoami", {{"apikey", token({{"role", "anon"}})}}, 401, missing},
        {"/whoami", {{"authorization", "Bearer " + expired}}, 401, invalid},
        {"/whoami", {{"authorization", "Bearer " + forged}}, 401, invalid},
        {"/whoami", {{"authorization", "Bearer sb_publishable_abc"}}, 401, invalid},
        {"/whoami",
         {{"authorization", token({{"role", "anon"}})}},
         401,
         invalid}, // no Bearer scheme
        {"/nope",
         {{"authorization", "Bearer " + token({{"role", "anon"}})}},
         404,
         {{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}}},
        {"", {}, 404, {{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}}},
    };
    for (const auto &c : cases) {
        const auto r = call("POST", c.path, c.headers, "{}");
        EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
        // Parsing with exceptions off yields a discarded value for a body that is not JSON, so the
        // comparison fails for that case and the loop goes on.
        EXPECT_EQ(json::parse(r.body, nullptr, false), c.body) << c.path;
        // Refusals need the CORS header too, or a browser would hide the body from the calling
        // page.
        EXPECT_EQ(header(r, "access-control-allow-origin"), "*") << c.path;
    }
    EXPECT_EQ(header(call("GET", "/nope"), "sb-error-code"), "NOT_FOUND");

    // Verification switched off: the call goes through as anon.
    const auto open = call("POST", "/open", {}, "{}");
    EXPECT_EQ(open.status, 200);
    EXPECT_EQ(json::parse(open.body)["role"], "anon");
}

// Covers failures that start inside a handler, where the body has error and code instead of the
// gateway's code and message.
TEST_F(Functions, FailuresCarryASpanishMessageAndACode)
{
    const std::map<std::string, std::string> auth = {
        {"authorization", "Bearer " + token({{"role", "anon"}})}};
    struct Case
    {
        std::string path;
        std::string body;
        int status;
        json expected;
    };
    // "db gone", the text of the crash, must not reach the client. "[1]" parses but is no object
    // and "{not json" does not parse; jsonBody answers both alike.
    const std::vector<Case> cases = {
        {"/refuse",
         "{}",
         403,
         {{"error", "No tienes permiso para esta acción."}, {"code", "forbidden"}}},
        {"/crash",
         "{}",
         500,
         {{"error", "Error interno del servidor. Inténtalo de nuevo."},
          {"code", "internal_error"}}},
        {"/strict",
         "[1]",
         400,
         {{"error", "La solicitud no es válida."}, {"code", "invalid_body"}}},
        {"/strict",
         "{not json",
         400,
         {{"error", "La solicitud no es válida."}, {"code", "invalid_body"}}},
        {"/strict", R"({"room":"r1"})", 200, {{"room", "r1"}}},
    };
    for (const auto &c : cases) {
        const auto r = call("POST", c.path, auth, c.body);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
        EXPECT_EQ(json::parse(r.body), c.expected) << c.path << " " << c.body;
        // Failures are sent as JSON just like successes, so a client can parse either.
        EXPECT_EQ(header(r, "content-type").rfind("application/json", 0), 0u);
    }
}

TEST_F(Functions, PreflightNeedsNoCredentials)
{
    // whoami requires a JWT and none is sent, so a 200 shows that the preflight is answered before
    // verification and without running the handler.
    const auto r = call("OPTIONS", "/whoami",
                        {{"access-control-request-method", "POST"}, {"origin", "http://x"}});
    EXPECT_EQ(r.status, 200);
    // The handler would have returned a JSON object, so this plain text shows it was not called.
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(header(r, "access-control-allow-origin"), "*");
    EXPECT_EQ(header(r, "access-control-allow-headers"),
              "authorization, x-client-info, apikey, content-type, x-retry-count");
    EXPECT_EQ(header(r, "access-control-allow-methods"), "GET, POST, PUT, PATCH, DELETE, OPTIONS");
}
