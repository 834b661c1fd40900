// Hostile input against the running gateway: bodies built to exhaust the stack, broken text,
// sign-in guessing, e-mail takeover, uploads larger than reserved.
#include "testenv.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace korvi::gw;
using namespace korvi::gw::test;
using nlohmann::json;

namespace {

// Returns balanced brackets, for example [[[]]] for a depth of 3. The text is valid JSON, so a
// refusal has to come from its depth and not from its syntax.
std::string deepArray(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// Assembles the form body by hand: cacheControl, then metadata, then the file part with an empty
// field name. The boundary must match the one in the Content-Type header, and neither metadata nor
// bytes may contain it, since both are inserted unchanged. The final boundary carries the two
// extra dashes that end the form.
std::string multipart(const std::string &boundary, const std::string &metadata,
                      const std::string &bytes)
{
    return "--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n--" +
           boundary + "\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n" + metadata +
           "\r\n--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"\"; filename=\"a.txt\"\r\nContent-Type: "
           "text/plain\r\n\r\n" +
           bytes + "\r\n--" + boundary + "--\r\n";
}

} // namespace

class SecurityIt : public BackendTest
{
protected:
    struct Account
    {
        std::string id, email, token;
    };
    // Creates a confirmed user and signs in at once, so the returned token is ready for asUser.
    // The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value; after a failed sign-in the token may be empty.
    Account account(const std::string &tag)
    {
        Account a;
        a.email = uniqueEmail(tag);
        a.id = createUser(a.email, "clave-segura-1");
        const auto s = signIn(a.email, "clave-segura-1");
        EXPECT_EQ(s.status, 200) << s.body;
        a.token = s.json().value("access_token", "");
        return a;
    }
    HttpResult rpc(const Account &a, const std::string &fn, const json &args)
    {
        return client->request("POST", "/rest/v1/rpc/" + fn, asUser(a.token), args.dump());
    }
    // A company of its own for the account; returns its id.
    std::string company(const Account &owner)
    {
        // The slug takes the first 8 characters of the owner's id, which keeps companies of
        // different accounts apart. A second call for the same owner would send the same slug
        // again.
        const std::string slug = "sec-" + owner.id.substr(0, 8);
        const auto r = rpc(
            owner, "create_organization",
            {{"p_legal_name", "Seguridad SpA"}, {"p_trade_name", "Seguridad"}, {"p_slug", slug}});
        EXPECT_EQ(r.status, 200) << r.body;
        // The function answers with a bare JSON string. Any other answer becomes an empty id,
        // which the callers check before going on.
        return r.json().is_string() ? r.json().get<std::string>() : std::string();
    }
    // Asks for the health endpoint on a new connection. If nothing is listening, the client throws
    // and the test fails that way.
    void expectAlive()
    {
        const auto health = client->request("GET", "/auth/v1/health", {{"apikey", anon}});
        EXPECT_EQ(health.status, 200) << "the gateway no longer answers";
    }
    // Messages the gateway left in the local outbox for an address.
    std::vector<std::string> mailTo(const std::string &address)
    {
        std::vector<std::string> out;
        // The outbox is read straight from disk, so the tests must run where the gateway's data
        // directory is visible.
        const std::filesystem::path dir = std::filesystem::path(env["KORVI_DATA_DIR"]) / "outbox";
        std::error_code ec;
        // With the error code argument, a directory that does not exist gives an empty result and
        // no exception. Files come in no fixed order, so callers should not rely on the position
        // of a message.
        for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            // The line end is part of the search, so an address that merely begins with this one
            // does not match.
            if (text.str().find("To: " + address + "\r\n") != std::string::npos)
                out.push_back(text.str());
        }
        return out;
    }
};

TEST_F(SecurityIt, DeeplyNestedBodiesAreRefusedEverywhereAndTheGatewayStaysUp)
{
    const Account ana = account("deep");
    // 65000 levels are 130000 bytes of valid JSON, small as a body but deep enough to strain a
    // parser that recurses once per level.
    const std::string deep = deepArray(65000);
    auto user = asUser(ana.token);
    auto multipartHeaders = user;
    multipartHeaders["Content-Type"] = "multipart/form-data; boundary=KorviBoundary";
    struct Case
    {
        const char *what;
        std::string method, target;
        std::map<std::string, std::string> headers;
        std::string body;
        const char *shapeKey; // a field of the service's own error shape
    };
    // Each service that parses JSON gets the body, both as the whole document and inside a field,
    // so a check of the outermost value alone would not pass. The last column differs by service:
    // code for REST, statusCode for storage and msg for auth. A 400 in another service's shape
    // would fail.
    const std::vector<Case> cases = {
        {"REST insert", "POST", "/rest/v1/profiles", user, deep, "code"},
        {"REST insert, nested in an object", "POST", "/rest/v1/profiles", user,
         R"({"full_name":)" + deep + "}", "code"},
        {"REST update", "PATCH", "/rest/v1/profiles?id=eq." + ana.id, user,
         R"({"status_text":)" + deep + "}", "code"},
        {"RPC arguments", "POST", "/rest/v1/rpc/create_organization", user,
         R"({"p_legal_name":)" + deep + "}", "code"},
        {"storage metadata", "POST", "/storage/v1/object/org-files/" + ana.id + "/deep.txt",
         multipartHeaders, multipart("KorviBoundary", deep, "hola"), "statusCode"},
        {"storage object operations", "POST", "/storage/v1/object/sign/org-files/x.txt", user, deep,
         "statusCode"},
        {"user update", "PUT", "/auth/v1/user", user, R"({"data":)" + deep + "}", "msg"},
        {"sign-in", "POST", "/auth/v1/token?grant_type=password", {{"apikey", anon}}, deep, "msg"},
    };
    for (const auto &c : cases) {
        const auto r = client->request(c.method, c.target, c.headers, c.body);
        EXPECT_EQ(r.status, 400) << c.what << ": " << r.body.substr(0, 300);
        EXPECT_TRUE(r.json().is_object() && r.json().contains(c.shapeKey))
            << c.what << ": " << r.body.substr(0, 300);
        // Checked after each case, so that a gateway that went down is tied to the request that
        // caused it.
        expectAlive();
    }
    // Within the bound, nesting is ordinary data.
    const auto fine = client->request("PUT", "/auth/v1/user", user,
                                      R"({"data":{"prefs":)" + deepArray(50) + "}}");
    // The 50 arrays sit inside two objects, 52 levels in all. This keeps a limit from being set so
    // low that it refuses normal user data.
    EXPECT_EQ(fine.status, 200) << fine.body;
}

TEST_F(SecurityIt, BrokenTextAndNulAreBadRequestsNeverServerErrors)
{
    const Account ana = account("text");
    const auto user = asUser(ana.token);
    const std::map<std::string, std::string> anonKey = {{"apikey", anon}};
    auto withInfo = user;
    // The byte FF cannot occur anywhere in UTF-8, so the header value is broken whatever surrounds
    // it.
    withInfo["X-Client-Info"] = "korvi\xff";
    struct Case
    {
        const char *what;
        std::string method, target;
        std::map<std::string, std::string> headers;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"NUL in a filter value", "GET", "/rest/v1/profiles?full_name=eq.ana%00x", user, ""},
        {"broken UTF-8 in a filter value", "GET", "/rest/v1/profiles?full_name=eq.%FF%FE", user,
         ""},
        {"broken UTF-8 in a filter column", "GET", "/rest/v1/profiles?%C3%28=eq.1", user, ""},
        {"broken UTF-8 in a table name", "GET", "/rest/v1/%C3%28", user, ""},
        {"NUL in an RPC argument", "GET", "/rest/v1/rpc/my_pending_invitations?x=%00", user, ""},
        {"NUL in an inserted value", "POST", "/rest/v1/profiles", user,
         R"({"full_name":"a\u0000b"})"},
        {"NUL in an RPC key", "POST", "/rest/v1/rpc/create_organization", user,
         R"({"p_\u0000":"x"})"},
        {"raw broken UTF-8 in a body", "POST", "/rest/v1/profiles", user,
         "{\"full_name\":\"\xC3\x28\"}"},
        {"lone surrogate escape", "POST", "/rest/v1/profiles", user, R"({"full_name":"\ud800"})"},
        {"NUL in a storage key", "GET", "/storage/v1/object/org-files/a%00b.txt", user, ""},
        {"broken UTF-8 in a storage key", "GET",
         "/storage/v1/object/authenticated/org-files/%FF.png", user, ""},
        {"NUL in a storage body", "POST", "/storage/v1/object/list/org-files", user,
         R"({"prefix":"\u0000"})"},
        {"NUL in the e-mail", "POST", "/auth/v1/token?grant_type=password", anonKey,
         R"({"email":")" + ana.email + R"(\u0000x","password":"clave-segura-1"})"},
        {"a control character in the e-mail", "POST", "/auth/v1/token?grant_type=password", anonKey,
         R"({"email":"ana\u0007@x.cl","password":"p"})"},
        {"NUL in the password", "POST", "/auth/v1/token?grant_type=password", anonKey,
         R"({"email":")" + ana.email + R"(","password":"clave-segura-1\u0000tail"})"},
        {"broken UTF-8 in the e-mail", "POST", "/auth/v1/token?grant_type=password", anonKey,
         "{\"email\":\"ana\xFF@x.cl\",\"password\":\"p\"}"},
        {"NUL in user data", "PUT", "/auth/v1/user", user, R"({"data":{"k\u0000":"v"}})"},
        {"broken UTF-8 in a header", "GET", "/rest/v1/profiles", withInfo, ""},
    };
    for (const auto &c : cases) {
        const auto r = client->request(c.method, c.target, c.headers, c.body);
        EXPECT_EQ(r.status, 400) << c.what << ": " << r.body.substr(0, 300);
        // A body that is not JSON parses to a discarded value, which is not an object, so a
        // plain-text error page fails here too.
        EXPECT_TRUE(r.json().is_object()) << c.what << ": " << r.body.substr(0, 300);
    }
    // A password cut at NUL must not sign in as the shorter password.
    const auto cut = signIn(ana.email, std::string("clave-segura-1") + '\0' + "x");
    EXPECT_NE(cut.status, 200);
    expectAlive();
}

TEST_F(SecurityIt, TheSignInLimitCountsEverySpellingOfOneAddress)
{
    const std::string email = uniqueEmail("limit");
    createUser(email, "clave-segura-1");
    std::string upper = email;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values.
    for (auto &ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // 30 attempts over 5 spellings make 6 each. A counter kept per spelling would stop at 6 and
    // the sign-in after the loop would go through, so the test only passes if all forms share one
    // count.
    const std::vector<std::string> spellings = {email, upper, "  " + email, email + " ",
                                                "\t" + upper};
    int refused = 0;
    for (int i = 0; i < 30; ++i) {
        const auto r =
            signIn(spellings[static_cast<std::size_t>(i) % spellings.size()], "equivocada");
        // Counts only the ordinary wrong-password answer. The total of 30 shows that the limit did
        // not set in early, and the next attempt, the 31st, must be the first one held back.
        refused += r.status == 400 && r.json().value("error_code", "") == "invalid_credentials";
    }
    EXPECT_EQ(refused, 30);
    // Even the right password now waits, whichever way the address is written.
    const auto locked = signIn("  " + upper, "clave-segura-1");
    EXPECT_EQ(locked.status, 429) << locked.body;
    EXPECT_EQ(locked.json().value("error_code", ""), "over_request_rate_limit");
    // Variants with NUL are refused before any password is compared.
    const auto nul = signIn(email + std::string(1, '\0') + "1", "clave-segura-1");
    // The address is already over its limit here, yet the answer is 400 and not 429, so validation
    // comes before the limit.
    EXPECT_EQ(nul.status, 400);
    EXPECT_EQ(nul.json().value("error_code", ""), "validation_failed");
}

TEST_F(SecurityIt, AnEmailChangeWaitsForTheLinkSentToTheNewAddress)
{
    const Account ana = account("eve");
    const Account bob = account("bob");
    // Bob's company issues the invitation that ana will try to reach by claiming the invited
    // address as her own.
    const std::string org = company(bob);
    ASSERT_FALSE(org.empty());
    db::Connection sql(env["KORVI_DB_URL"]);
    // The role id is read directly from the database and belongs to this company.
    // create_organization must already have left a worker role there for the lookup to find a row.
    const std::string role =
        sql.exec("SELECT id FROM public.roles WHERE org_id = $1::uuid AND key = 'worker'", {org})
            .get(0, 0);
    const std::string target = uniqueEmail("invited");
    const auto inv =
        rpc(bob, "create_invitation", {{"p_org", org}, {"p_email", target}, {"p_role", role}});
    ASSERT_EQ(inv.status, 200) << inv.body;
    // The function returns a list of rows, so the id is taken from the first one.
    const std::string invitation = inv.json()[0].value("id", "");

    const auto put =
        client->request("PUT", "/auth/v1/user", asUser(ana.token), json{{"email", target}}.dump());
    ASSERT_EQ(put.status, 200) << put.body;
    // The request is accepted, but the new address is only pending: email keeps the old value and
    // new_email holds the requested one.
    EXPECT_EQ(put.json()["email"], ana.email);
    EXPECT_EQ(put.json()["new_email"], target);
    EXPECT_TRUE(put.json().contains("email_change_sent_at"));

    // Until the link is opened the old address stays, and the invitation is out of reach.
    EXPECT_EQ(client->request("GET", "/auth/v1/user", asUser(ana.token)).json()["email"],
              ana.email);
    EXPECT_EQ(signIn(ana.email, "clave-segura-1").status, 200);
    EXPECT_EQ(rpc(ana, "my_pending_invitations", json::object()).json(), json::array());
    const auto early = rpc(ana, "accept_invitation", {{"p_invitation", invitation}});
    EXPECT_EQ(early.status, 400) << early.body;
    // Looks in the table itself, since a 400 alone would not show that no membership row was left
    // behind.
    EXPECT_EQ(
        sql.exec("SELECT 1 FROM public.memberships WHERE org_id = $1::uuid AND user_id = $2::uuid",
                 {org, ana.id})
            .rows(),
        0);

    const auto mails = mailTo(target);
    // Exactly one message is expected, so creating the invitation must not have put another one in
    // the outbox for this address.
    ASSERT_EQ(mails.size(), 1u);
    std::smatch m;
    // Matches from the path up to the next white space and leaves out scheme and host, because the
    // client adds its own. type=email_change may stand anywhere in the query. The match points
    // into mails[0], so mails has to outlive it.
    ASSERT_TRUE(std::regex_search(mails[0], m,
                                  std::regex(R"(/auth/v1/verify\?[^\s]*type=email_change[^\s]*)")))
        << mails[0];
    const std::string link = m[0].str();
    const auto opened = client->request("GET", link);
    // The client does not follow redirects, which is why the 303 and its location can be inspected
    // here.
    EXPECT_EQ(opened.status, 303);
    EXPECT_NE(opened.header("location").find("type=email_change"), std::string::npos)
        << opened.header("location");

    const auto after = client->request("GET", "/auth/v1/user", asUser(ana.token)).json();
    EXPECT_EQ(after["email"], target);
    EXPECT_FALSE(after.contains("new_email"));
    EXPECT_EQ(signIn(target, "clave-segura-1").status, 200);
    // ana.token was issued before the change, so the RPC has to go by the account's current
    // address and not by one fixed at sign-in. The same two calls that gave nothing earlier now
    // find and accept the invitation.
    EXPECT_EQ(rpc(ana, "my_pending_invitations", json::object()).json().size(), 1u);
    EXPECT_EQ(rpc(ana, "accept_invitation", {{"p_invitation", invitation}}).status, 200);

    // The link works once.
    const auto again = client->request("GET", link);
    // A used link still redirects; the refusal is carried in the location and not in the status.
    EXPECT_NE(again.header("location").find("error_code=otp_expired"), std::string::npos)
        << again.header("location");
}

TEST_F(SecurityIt, AnEmailChangeToATakenAddressAnswersLikeAnyOther)
{
    const Account carla = account("carla");
    const Account dora = account("dora");
    const std::string fresh = uniqueEmail("fresh");
    const auto taken = client->request("PUT", "/auth/v1/user", asUser(carla.token),
                                       json{{"email", dora.email}}.dump());
    // Dora asks for the free address, so each account makes one request and the two answers differ
    // only in whether the address was taken.
    const auto free =
        client->request("PUT", "/auth/v1/user", asUser(dora.token), json{{"email", fresh}}.dump());
    ASSERT_EQ(taken.status, 200) << taken.body;
    ASSERT_EQ(free.status, 200) << free.body;
    // Compares field names and not values, which differ between the accounts anyway.
    // nlohmann::json iterates objects in sorted key order, so the order in which the server wrote
    // the fields plays no part. An extra or absent field would reveal that the address has an
    // account.
    auto keys = [](const json &j) {
        std::vector<std::string> k;
        for (auto it = j.begin(); it != j.end(); ++it)
            k.push_back(it.key());
        return k;
    };
    EXPECT_EQ(keys(taken.json()), keys(free.json()));
    EXPECT_EQ(taken.json()["new_email"], dora.email);
    // The owner of the taken address is told, without a link that could move it.
    const auto notice = mailTo(dora.email);
    // Dora's own change is addressed to fresh, so the single message here is the notice about
    // carla's attempt.
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(notice[0].find("/auth/v1/verify"), std::string::npos);
    EXPECT_EQ(client->request("GET", "/auth/v1/user", asUser(carla.token)).json()["email"],
              carla.email);

    const auto bad =
        client->request("PUT", "/auth/v1/user", asUser(carla.token), R"({"email":"no es correo"})");
    // The value has no @ sign; a malformed address is the one thing that may be answered
    // differently, as it says nothing about accounts.
    EXPECT_EQ(bad.status, 400);
}

TEST_F(SecurityIt, AnUploadMayNotStoreMoreThanItsReservation)
{
    const Account ana = account("quota");
    const std::string org = company(ana);
    ASSERT_FALSE(org.empty());
    // Reserves a single byte. The path returned is the storage key both uploads below have to use.
    const auto res =
        rpc(ana, "reserve_file_upload", {{"p_org", org}, {"p_name", "nota.txt"}, {"p_size", 1}});
    ASSERT_EQ(res.status, 200) << res.body;
    const std::string path = res.json().value("path", "");
    auto headers = asUser(ana.token);
    headers["Content-Type"] = "text/plain";
    const auto big = client->request("POST", "/storage/v1/object/org-files/" + path, headers,
                                     std::string(4096, 'x'));
    EXPECT_EQ(big.status, 400) << big.body; // logical 403 in the body
    EXPECT_EQ(big.json().value("statusCode", ""), "403") << big.body;
    const auto read = client->request("GET", "/storage/v1/object/authenticated/org-files/" + path,
                                      asUser(ana.token));
    // The refused bytes must not be readable afterwards, which also rules out storing first and
    // checking the size later without cleaning up.
    EXPECT_NE(read.status, 200);
    const auto exact =
        client->request("POST", "/storage/v1/object/org-files/" + path, headers, "x");
    // The same path then accepts the one reserved byte, so a refused upload does not use up the
    // reservation.
    EXPECT_EQ(exact.status, 200) << exact.body;
}

TEST_F(SecurityIt, RecoveryAnswersAlikeForAddressesWithAndWithoutAccounts)
{
    const std::string known = uniqueEmail("known");
    createUser(known, "clave-segura-1");
    const std::string unknown = uniqueEmail("unknown");
    auto recover = [&](const std::string &email) {
        return client->request("POST", "/auth/v1/recover", {{"apikey", anon}},
                               json{{"email", email}}.dump());
    };
    // Both addresses are new, so each starts with no earlier request against it. The second call
    // has to be limited for the unknown one too: if only real accounts were counted, 429 against
    // 200 would tell them apart.
    for (const auto &email : {known, unknown}) {
        const auto first = recover(email);
        EXPECT_EQ(first.status, 200) << email << ": " << first.body;
        const auto again = recover(email);
        EXPECT_EQ(again.status, 429) << email << ": " << again.body;
        EXPECT_EQ(again.json().value("error_code", ""), "over_email_send_rate_limit");
    }
}
