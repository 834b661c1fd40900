// Operations against a backend of its own (its database is restarted here, and its limits
// are tight: 5 failed sign-ins per address of origin, abandoned uploads swept every second).
#include "testenv.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace korvi::gw;
using namespace korvi::gw::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Polls until `done` holds or about a minute has passed.
template <typename F> bool eventually(F done)
{
    // Tests the condition before sleeping, so one that already holds returns without delay. 600
    // rounds of 100 ms make 60 seconds, plus the time spent in `done`. The condition is not tested
    // again after the last sleep.
    for (int i = 0; i < 600; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Wraps a string in single quotes for a POSIX shell. A quote inside closes the string, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'. The result can be quoted once more,
// which the restart command relies on.
std::string shellQuote(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

class OpsIt : public BackendTest
{
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        // A skip in the base SetUp ends just that function, so this one has to stop by itself
        // before it demands the environment variables.
        if (IsSkipped())
            return;
        const char *dir = std::getenv("KORVI_TESTENV_DIR");
        const char *src = std::getenv("KORVI_SOURCE_DIR");
        // Has to precede the assignments, because building a std::string from a null pointer is
        // undefined behaviour.
        ASSERT_TRUE(dir && src) << "KORVI_TESTENV_DIR and KORVI_SOURCE_DIR must be set";
        testenvDir = dir;
        sourceDir = src;
    }
    // Finds the cluster's data directory: the first line of the file `pgdata` in the test
    // environment if there is one, otherwise the `pg` directory beside it. A missing file and an
    // empty first line both lead to the fallback.
    std::string pgdata() const
    {
        std::ifstream in(fs::path(testenvDir) / "pgdata");
        std::string p;
        if (in && std::getline(in, p) && !p.empty())
            return p;
        return (fs::path(testenvDir) / "pg").string();
    }
    std::string testenvDir, sourceDir;
};

// Restarting the database cuts the connections that the gateway keeps in its pool. The test checks
// that callers do not notice, neither on the auth side nor on the REST side.
TEST_F(OpsIt, ASignInRightAfterADatabaseRestartSucceeds)
{
    const std::string email = uniqueEmail("restart");
    createUser(email, "clave-segura-1");
    // Several pooled connections exist before the restart.
    std::vector<std::thread> warm;
    // The sign-ins run at the same time so that they need separate connections. Their results are
    // ignored here and the check follows after the joins.
    for (int i = 0; i < 4; ++i)
        warm.emplace_back([&] { signIn(email, "clave-segura-1"); });
    for (auto &t : warm)
        t.join();
    ASSERT_EQ(signIn(email, "clave-segura-1").status, 200);

    // Two layers of quoting: the paths are quoted for the inner script, then the whole script is
    // quoted again as the argument of bash -c. $KORVI_PG_BIN is left for the inner bash to expand
    // after pg.sh has been sourced. The fast mode disconnects clients instead of waiting for them,
    // and -w returns once the server is up again.
    const std::string cmd =
        "bash -c " + shellQuote(". " + shellQuote(sourceDir + "/scripts/lib/pg.sh") +
                                " && korvi_as_pg \"$KORVI_PG_BIN/pg_ctl\" -D " +
                                shellQuote(pgdata()) + " -m fast -w -t 60 -s restart >/dev/null");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "the test cluster did not restart";

    // Repeated because a single success could come from a fresh connection while stale ones remain
    // in the pool.
    for (int i = 0; i < 5; ++i) {
        const auto r = signIn(email, "clave-segura-1");
        EXPECT_EQ(r.status, 200) << "sign-in " << i + 1 << " after the restart: " << r.body;
    }
    const auto rest =
        client->request("GET", "/rest/v1/profiles?select=id",
                        asUser(signIn(email, "clave-segura-1").json().value("access_token", "")));
    EXPECT_EQ(rest.status, 200) << rest.body;
}

// Reserves an upload, sends the bytes but does not confirm them, and waits for the sweep to remove
// the object from disk and from both tables.
TEST_F(OpsIt, AnAbandonedUploadLosesItsRowAndItsBytes)
{
    const std::string email = uniqueEmail("sweep");
    const std::string id = createUser(email, "clave-segura-1");
    const auto s = signIn(email, "clave-segura-1");
    ASSERT_EQ(s.status, 200) << s.body;
    const auto user = asUser(s.json().value("access_token", ""));
    // The slug includes the first eight characters of the new user's id, so repeated runs against
    // the same database do not reuse it.
    const auto org = client->request("POST", "/rest/v1/rpc/create_organization", user,
                                     json{{"p_legal_name", "Barrido SpA"},
                                          {"p_trade_name", "Barrido"},
                                          {"p_slug", "sweep-" + id.substr(0, 8)}}
                                         .dump());
    ASSERT_EQ(org.status, 200) << org.body;
    // The answer of create_organization is passed on as p_org. The reserved size of 5 matches the
    // five bytes of "hola!" uploaded below.
    const auto res =
        client->request("POST", "/rest/v1/rpc/reserve_file_upload", user,
                        json{{"p_org", org.json()}, {"p_name", "a.txt"}, {"p_size", 5}}.dump());
    ASSERT_EQ(res.status, 200) << res.body;
    const std::string path = res.json().value("path", "");
    auto headers = user;
    headers["Content-Type"] = "text/plain";
    ASSERT_EQ(
        client->request("POST", "/storage/v1/object/org-files/" + path, headers, "hola!").status,
        200);

    const fs::path objectDir = fs::path(env["KORVI_DATA_DIR"]) / "storage" / "org-files" / path;
    ASSERT_TRUE(fs::exists(objectDir)) << objectDir;
    // Never confirmed, and now older than a reservation lives.
    db::Connection sql(env["KORVI_DB_URL"]);
    sql.exec(
        "UPDATE public.files SET created_at = now() - interval '1 hour' WHERE storage_path = $1",
        {path});

    // This is the one check that polls. The two row checks after it run once, so they rely on the
    // rows being gone by the time the bytes are.
    EXPECT_TRUE(eventually([&] { return !fs::exists(objectDir); })) << "the bytes stayed on disk";
    EXPECT_EQ(sql.exec("SELECT 1 FROM storage.objects WHERE bucket_id = 'org-files' AND name = $1",
                       {path})
                  .rows(),
              0);
    EXPECT_EQ(sql.exec("SELECT 1 FROM public.files WHERE storage_path = $1", {path}).rows(), 0);
}

// Last: afterwards this address may not sign in for the rest of the window.
TEST_F(OpsIt, FailedSignInsFromOneAddressAreLimitedAcrossAccounts)
{
    // Five different accounts, one wrong guess each: spraying, not guessing one account.
    std::vector<std::string> accounts;
    // Creates six accounts: five use up the limit for this origin and the sixth shows that it is
    // shared.
    for (int i = 0; i < 6; ++i) {
        accounts.push_back(uniqueEmail("spray"));
        createUser(accounts.back(), "clave-segura-1");
    }
    for (int i = 0; i < 5; ++i) {
        const auto r = signIn(accounts[static_cast<std::size_t>(i)], "adivinanza");
        EXPECT_EQ(r.status, 400) << r.body;
    }
    // This is the first attempt on the sixth account, so a limit per account would answer 400. The
    // 429 can be explained by the five failures on the other accounts.
    const auto sixth = signIn(accounts[5], "adivinanza");
    EXPECT_EQ(sixth.status, 429) << sixth.body;
    EXPECT_EQ(sixth.json().value("error_code", ""), "over_request_rate_limit");
    // Unknown addresses count the same as known ones.
    EXPECT_EQ(signIn(uniqueEmail("nobody"), "x").status, 429);
}
