// The Deno worker behind /functions/v1 through the running gateway: answers pass through
// unchanged, the gateway's checks still apply, a slow function is cut off, and a worker that
// dies is started again. Uses the test function in tests/deno (KORVI_FUNCTIONS_EXTRA_DIR).
#include "testenv.h"

#include <thread>

using namespace korvi::gw;
using namespace korvi::gw::test;
using nlohmann::json;

class DenoFunctions : public BackendTest
{
protected:
    HttpResult probe(const json &body, const std::string &target = "/functions/v1/probe")
    {
        return client->request("POST", target, {{"Authorization", "Bearer " + anon}}, body.dump());
    }
};

TEST_F(DenoFunctions, AnswersPassThroughAndTheGatewayChecksStillApply)
{
    const auto r = probe({{"status", 418}, {"x", 1}}, "/functions/v1/probe/salas/1?a=b");
    ASSERT_EQ(r.status, 418) << r.body;
    EXPECT_EQ(r.header("x-probe"), "1");
    const json j = r.json();
    EXPECT_EQ(j["path"], "/probe/salas/1");
    EXPECT_EQ(j["query"], "?a=b");
    EXPECT_EQ(j["body"]["x"], 1);
    EXPECT_TRUE(j["authorized"].get<bool>());
    EXPECT_TRUE(j["configured"].get<bool>());

    const auto noAuth = client->request("POST", "/functions/v1/probe", {{"apikey", anon}}, "{}");
    EXPECT_EQ(noAuth.status, 401);
    EXPECT_EQ(noAuth.json(), (json{{"code", 401}, {"message", "Missing authorization header"}}));
    const auto badJwt = client->request("POST", "/functions/v1/probe",
                                        {{"Authorization", "Bearer no.es.jwt"}}, "{}");
    EXPECT_EQ(badJwt.status, 401);
    const auto pre = client->request(
        "OPTIONS", "/functions/v1/probe",
        {{"Origin", "http://localhost:5173"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(pre.status, 200);
    EXPECT_EQ(pre.header("access-control-allow-origin"), "*");

    const auto thrown = probe({{"throw", true}});
    EXPECT_EQ(thrown.status, 500);
    EXPECT_EQ(thrown.json().value("code", ""), "WORKER_ERROR");
}

TEST_F(DenoFunctions, ASlowFunctionIsCutOffAndTheNextCallIsServed)
{
    // The fixture bounds a request to 8 s.
    const auto slow = probe({{"sleep", 20000}});
    EXPECT_EQ(slow.status, 504) << slow.body;
    EXPECT_EQ(slow.json().value("code", ""), "WORKER_TIMEOUT");
    EXPECT_EQ(probe({{"x", 2}}).status, 200);
}

TEST_F(DenoFunctions, AWorkerThatDiesIsStartedAgain)
{
    const auto first = probe({{"exit", true}});
    ASSERT_EQ(first.status, 200) << first.body;
    const int pid = first.json()["pid"].get<int>();
    // The next request waits for the new process (within the request's time).
    HttpResult next;
    for (int i = 0; i < 100; ++i) {
        next = probe({{"x", 3}});
        if (next.status == 200 && next.json()["pid"].get<int>() != pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(next.status, 200) << next.body;
    EXPECT_NE(next.json()["pid"].get<int>(), pid);
}
