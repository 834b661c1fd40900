// /functions/v1 through the running gateway: no API key needed, browser preflight, the caller's
// identity reaching the database. Needs the test function (KORVI_TEST_FUNCTIONS=1 in the fixture).
#include "testenv.h"

using namespace korvi::gw;
using namespace korvi::gw::test;
using nlohmann::json;

class FunctionsIt : public BackendTest
{
};

// Follows one signed-in user from the token to the database session, then checks a refusal thrown
// by the handler and two made by the gateway.
TEST_F(FunctionsIt, TheCallerReachesTheFunctionAndItsDatabaseAsThemselves)
{
    const std::string email = uniqueEmail("fn");
    const std::string id = createUser(email, "clave-segura-1");
    const std::string token = signIn(email, "clave-segura-1").json().value("access_token", "");

    // As supabase-js sends it; the key header is not what admits the call.
    const auto r = client->request(
        "POST", "/functions/v1/echo/salas/1?x=2",
        {{"Authorization", "Bearer " + token}, {"x-client-info", "supabase-js/2.109.0"}},
        R"({"whoami":true,"room":"r1"})");
    ASSERT_EQ(r.status, 200) << r.body;
    // rfind with position 0 is a prefix test, so a charset after the media type is accepted.
    EXPECT_EQ(r.header("content-type").rfind("application/json", 0), 0u);
    const json j = r.json();
    // The subpath starts after the function name and leaves out the query string, which arrives
    // parsed.
    EXPECT_EQ(j["path"], "/salas/1");
    EXPECT_EQ(j["query"], (json{{"x", "2"}}));
    EXPECT_EQ(j["body"]["room"], "r1");
    EXPECT_EQ(j["role"], "authenticated");
    // Both values are read back from SQL after actAsCaller: uid comes from the claims it set, user
    // from the role it switched to.
    EXPECT_EQ(j["db"], (json{{"uid", id}, {"user", "authenticated"}}));

    const auto refused =
        client->request("POST", "/functions/v1/echo", {{"Authorization", "Bearer " + token}},
                        R"({"fail":{"status":409,"error":"Ya existe.","code":"duplicate"}})");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.json(), (json{{"error", "Ya existe."}, {"code", "duplicate"}}));

    // Only the Authorization header counts for verification; a valid key in apikey alone is still
    // refused as missing.
    EXPECT_EQ(client->request("POST", "/functions/v1/echo", {{"apikey", anon}}, "{}").json(),
              (json{{"code", 401}, {"message", "Missing authorization header"}}));
    // The token is good here, so the 404 comes from the name lookup.
    EXPECT_EQ(client
                  ->request("POST", "/functions/v1/no-existe",
                            {{"Authorization", "Bearer " + anon}}, "{}")
                  .status,
              404);
}

TEST_F(FunctionsIt, BrowserPreflightGetsTheFunctionsCorsHeaders)
{
    // No Authorization is sent although echo verifies JWTs, since preflights are answered before
    // that check.
    const auto r =
        client->request("OPTIONS", "/functions/v1/echo",
                        {{"Origin", "http://localhost:5173"},
                         {"Access-Control-Request-Method", "POST"},
                         {"Access-Control-Request-Headers", "authorization, content-type"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    EXPECT_EQ(r.header("access-control-allow-headers"),
              "authorization, x-client-info, apikey, content-type, x-retry-count");
    EXPECT_EQ(r.header("access-control-allow-methods"), "GET, POST, PUT, PATCH, DELETE, OPTIONS");
}
