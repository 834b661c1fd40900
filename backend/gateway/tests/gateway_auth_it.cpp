// Auth flows end to end through the running gateway.
#include "testenv.h"

#include "gateway/auth/jwt.h"

#include <filesystem>
#include <regex>
#include <thread>

using namespace korvi::gw;
using namespace korvi::gw::test;
using nlohmann::json;

namespace {

// Cuts the middle segment out of a JWT, decodes it as base64url and parses it as JSON. The
// signature is not checked here, so a test that uses this learns what the gateway wrote into the
// token, not that the token verifies. A payload that is not JSON makes json::parse throw, which
// fails the calling test.
json claimsOf(const std::string &token)
{
    const auto d1 = token.find('.');
    const auto d2 = token.find('.', d1 + 1);
    std::string payload;
    // The length excludes both dots: for "aa.bbb.cc" d1 is 2 and d2 is 6, so substr(3, 3) gives
    // "bbb".
    util::base64UrlDecode(token.substr(d1 + 1, d2 - d1 - 1), payload);
    return json::parse(payload);
}

} // namespace

class AuthIt : public BackendTest
{
protected:
    // Sends the anon key without an Authorization header, because the refresh token in the body is
    // the credential. The raw result is returned so that callers can check refusals as well as new
    // token pairs.
    HttpResult refresh(const std::string &token)
    {
        return client->request("POST", "/auth/v1/token?grant_type=refresh_token",
                               {{"apikey", anon}}, json{{"refresh_token", token}}.dump());
    }
    // The access token tells the gateway which session is signing out, and `scope` decides which
    // of the user's sessions end. The scope goes into the URL unescaped, so pass plain words.
    HttpResult logout(const std::string &access, const std::string &scope)
    {
        return client->request("POST", "/auth/v1/logout?scope=" + scope, asUser(access));
    }
    // Moves a token's last update one hour back, so a test can leave the reuse grace interval
    // without sleeping. The table stores the hex SHA-256 of a token, so the row is found by
    // hashing $1 in the database. An unknown token updates zero rows and raises no error.
    void ageRefreshToken(const std::string &token)
    {
        db::Connection c(env["KORVI_DB_URL"]);
        c.exec("UPDATE auth.refresh_tokens SET updated_at = now() - interval '1 hour' "
               "WHERE token = encode(extensions.digest($1, 'sha256'), 'hex')",
               {token});
    }
};

// Follows one sign-in through the three places it shows up: the JSON answer, the claims inside the
// access token and the rows in the auth schema. The session_id claim links the token to its row in
// auth.sessions.
TEST_F(AuthIt, PasswordGrantIssuesAHostedSession)
{
    const std::string email = uniqueEmail("signin");
    const std::string id = createUser(email, "clave-segura-1", {{"full_name", "Ana Pérez"}});
    // The third argument is the user agent, which has to come back unchanged from the session row
    // below.
    auto r = signIn(email, "clave-segura-1", "KorviWorkspace/1.4 (Linux)");
    ASSERT_EQ(r.status, 200) << r.body;
    const json s = r.json();
    for (const char *key : {"access_token", "refresh_token", "expires_in", "expires_at", "user"})
        EXPECT_TRUE(s.contains(key)) << key;
    EXPECT_EQ(s["token_type"], "bearer");
    EXPECT_GE(s["refresh_token"].get<std::string>().size(), 43u);
    EXPECT_EQ(s["user"]["user_metadata"]["full_name"], "Ana Pérez");

    const json claims = claimsOf(s["access_token"]);
    EXPECT_EQ(claims["sub"], id);
    EXPECT_EQ(claims["aud"], "authenticated");
    EXPECT_EQ(claims["role"], "authenticated");
    EXPECT_EQ(claims["email"], email);
    EXPECT_EQ(claims["amr"][0]["method"], "password");
    // The lifetime is stated twice, as exp minus iat in the token and as expires_in in the answer.
    // Clients schedule their refresh from the latter, so the two must agree.
    EXPECT_EQ(claims["exp"].get<long long>() - claims["iat"].get<long long>(),
              s["expires_in"].get<long long>());

    // The session row records who signed in from where; the token is not stored in the clear.
    db::Connection c(env["KORVI_DB_URL"]);
    auto row = c.exec("SELECT user_agent, host(ip) FROM auth.sessions WHERE id = $1::uuid",
                      {claims["session_id"].get<std::string>()});
    ASSERT_EQ(row.rows(), 1);
    EXPECT_EQ(row.get(0, 0), "KorviWorkspace/1.4 (Linux)");
    EXPECT_EQ(row.get(0, 1), "127.0.0.1");
    EXPECT_EQ(c.exec("SELECT 1 FROM auth.refresh_tokens WHERE token = $1",
                     {s["refresh_token"].get<std::string>()})
                  .rows(),
              0);

    // Closes the circle: the gateway accepts the token it just issued and resolves it to the id
    // that createUser returned.
    auto me = client->request("GET", "/auth/v1/user", asUser(s["access_token"]));
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(me.json()["id"], id);
}

// A wrong password and an unknown address must produce the same answer, so that sign-in does not
// reveal which accounts exist. The test also pins the two error layouts, which the
// X-Supabase-Api-Version request header selects.
TEST_F(AuthIt, WrongCredentialsInBothErrorFormats)
{
    const std::string email = uniqueEmail("wrong");
    createUser(email, "clave-segura-1");
    struct Case
    {
        std::string email, password;
    };
    // The first case is an existing account with a wrong password, the second an address that was
    // never registered. Comparing the whole JSON body catches an extra field that would tell them
    // apart.
    for (const Case &c :
         {Case{email, "otra-clave"}, Case{uniqueEmail("nobody"), "clave-segura-1"}}) {
        auto legacy = signIn(c.email, c.password);
        EXPECT_EQ(legacy.status, 400);
        EXPECT_EQ(
            legacy.json(),
            json::parse(
                R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})"));
    }
    // With the version header the string code moves from `error_code` to `code`, the message from
    // `msg` to `message`, and the numeric status leaves the body. The answer also repeats the
    // version and carries the error code as a header.
    auto modern = client->request("POST", "/auth/v1/token?grant_type=password",
                                  {{"apikey", anon}, {"X-Supabase-Api-Version", "2024-01-01"}},
                                  json{{"email", email}, {"password", "otra-clave"}}.dump());
    EXPECT_EQ(
        modern.json(),
        json::parse(R"({"code":"invalid_credentials","message":"Invalid login credentials"})"));
    EXPECT_EQ(modern.header("x-supabase-api-version"), "2024-01-01");
    EXPECT_EQ(modern.header("x-sb-error-code"), "invalid_credentials");

    // An unconfirmed address is told apart only after the password matched.
    const std::string pending = uniqueEmail("pending");
    // Calls the admin endpoint directly and does not ask for the address to be confirmed. Accounts
    // made with createUser can sign in straight away, so that helper would not reach the
    // unconfirmed state needed here.
    client->request("POST", "/auth/v1/admin/users",
                    {{"apikey", service}, {"Authorization", "Bearer " + service}},
                    json{{"email", pending}, {"password", "clave-segura-1"}}.dump());
    EXPECT_EQ(signIn(pending, "clave-segura-1").json()["error_code"], "email_not_confirmed");
    EXPECT_EQ(signIn(pending, "mala-clave-9").json()["error_code"], "invalid_credentials");
}

// Fails sign-ins for one address until the gateway answers 429, then checks that the correct
// password is refused too and that a second address still gets in.
TEST_F(AuthIt, RepeatedAttemptsHitTheRateLimit)
{
    const std::string email = uniqueEmail("limit");
    createUser(email, "clave-segura-1");
    int limited = -1;
    // `limited` holds the index of the first 429, which equals the number of attempts let through
    // before it. It stays -1 when the limit is not reached. The assertion below also rejects 0,
    // since that would mean the very first attempt was already blocked.
    for (int i = 0; i < 40 && limited < 0; ++i)
        if (signIn(email, "mala-clave").status == 429)
            limited = i;
    ASSERT_GT(limited, 0) << "no 429 within 40 attempts";
    // The right password must not get past the limit, otherwise a correct guess would stand out
    // from the refused ones.
    auto r = signIn(email, "clave-segura-1");
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.json()["error_code"], "over_request_rate_limit");
    EXPECT_EQ(r.json()["msg"], "Request rate limit reached");
    // Another address from the same place is not affected.
    const std::string other = uniqueEmail("limit-other");
    createUser(other, "clave-segura-1");
    EXPECT_EQ(signIn(other, "clave-segura-1").status, 200);
}

// Walks through one token family: t0 is exchanged for t1, a quick retry of t0 gives t2, and a late
// reuse of t0 is refused and takes t2 down with it. The steps build on each other and cannot be
// reordered.
TEST_F(AuthIt, RefreshRotatesAndReuseRevokesTheFamily)
{
    const std::string email = uniqueEmail("refresh");
    createUser(email, "clave-segura-1");
    const json first = signIn(email, "clave-segura-1").json();
    const std::string t0 = first["refresh_token"];

    auto r1 = refresh(t0);
    ASSERT_EQ(r1.status, 200) << r1.body;
    const std::string t1 = r1.json()["refresh_token"];
    EXPECT_NE(t1, t0);
    // Rotation replaces the tokens but stays in the same session, so session_id must survive the
    // refresh.
    EXPECT_EQ(claimsOf(r1.json()["access_token"])["session_id"],
              claimsOf(first["access_token"])["session_id"]);

    // A retry of the same refresh right away (lost answer) still yields a working pair.
    auto retry = refresh(t0);
    ASSERT_EQ(retry.status, 200) << retry.body;
    // Nothing here requires t2 to differ from t1. It is kept as the live token that the later
    // reuse has to revoke.
    const std::string t2 = retry.json()["refresh_token"];

    // Outside the grace interval an old token is theft: it fails and so does the live one.
    ageRefreshToken(t0);
    // The reuse has to come before t2 is tried, because presenting the aged t0 is what revokes the
    // family. Trying t2 first would rotate it and prove nothing about the revocation.
    auto reuse = refresh(t0);
    EXPECT_EQ(reuse.status, 400);
    EXPECT_EQ(reuse.json()["error_code"], "refresh_token_already_used");
    EXPECT_EQ(reuse.json()["msg"], "Invalid Refresh Token: Already Used");
    EXPECT_EQ(refresh(t2).status, 400);

    // An unknown token and an empty one are separate cases. The empty one counts as a malformed
    // request and gets the OAuth layout with `error` and `error_description` in place of
    // `error_code`.
    EXPECT_EQ(refresh("no-such-token").json()["error_code"], "refresh_token_not_found");
    auto empty = refresh("");
    EXPECT_EQ(
        empty.json(),
        json::parse(R"({"error":"invalid_request","error_description":"refresh_token required"})"));
}

// Opens several sessions for one user and ends them with the scopes others, local and global.
// Whether a session is still alive is mostly probed by refreshing it: 200 means alive, 400 means
// ended.
TEST_F(AuthIt, SignOutScopes)
{
    const std::string email = uniqueEmail("logout");
    createUser(email, "clave-segura-1");
    // Each call signs in again and therefore opens a further session for the same user.
    auto session = [&] { return signIn(email, "clave-segura-1").json(); };
    const json s1 = session(), s2 = session(), s3 = session();

    // Signing out "others" from s1 has to end s2 and s3 and spare the caller's own session.
    EXPECT_EQ(logout(s1["access_token"], "others").status, 204);
    EXPECT_EQ(refresh(s2["refresh_token"]).status, 400);
    EXPECT_EQ(refresh(s3["refresh_token"]).status, 400);
    // The probe itself rotates the token of s1, so the steps below continue with the pair in
    // `kept` and not with the one in s1.
    auto kept = refresh(s1["refresh_token"]);
    ASSERT_EQ(kept.status, 200);

    // s4 is the control for the "local" scope: it is opened before the sign-out and must still
    // refresh afterwards.
    const json s4 = session();
    EXPECT_EQ(logout(kept.json()["access_token"], "local").status, 204);
    EXPECT_EQ(refresh(kept.json()["refresh_token"]).status, 400);
    // The revoked session's token no longer works on the auth endpoints.
    EXPECT_EQ(client->request("GET", "/auth/v1/user", asUser(kept.json()["access_token"]))
                  .json()["error_code"],
              "session_not_found");
    EXPECT_EQ(refresh(s4["refresh_token"]).status, 200);

    // At this point s4 is still alive next to s5, so an empty auth.sessions for this user shows
    // that "global" reaches beyond the session that asked for it.
    const json s5 = session();
    EXPECT_EQ(logout(s5["access_token"], "global").status, 204);
    db::Connection c(env["KORVI_DB_URL"]);
    EXPECT_EQ(c.exec("SELECT 1 FROM auth.sessions s JOIN auth.users u ON u.id = s.user_id WHERE "
                     "u.email = $1",
                     {email})
                  .rows(),
              0);

    // An unknown scope is rejected with 400 and not treated as a default. Without a user token
    // there is no session to end, hence 401.
    EXPECT_EQ(logout(session()["access_token"], "everything").status, 400);
    EXPECT_EQ(client->request("POST", "/auth/v1/logout", {{"apikey", anon}}).status, 401);
}

// Plays a password recovery from start to finish: request the mail, read the link from the outbox,
// follow it to get a code, exchange the code for a session with the PKCE verifier, and set a new
// password. Values pass from one step to the next, so the early steps use ASSERT to stop the test
// when one is missing.
TEST_F(AuthIt, RecoveryLinkRedirectsWithACodeForThePkceExchange)
{
    const std::string email = uniqueEmail("recover");
    createUser(email, "clave-segura-1");
    // Hex doubles the length, so 56 random bytes become a verifier of 112 characters, inside the
    // 43 to 128 that PKCE permits.
    const std::string verifier = util::hex(util::randomBytes(56));
    // The recovery request carries just this hash of the verifier text. The verifier itself is
    // first sent in the exchange, which ties the code to whoever started the recovery.
    const std::string challenge = util::base64UrlEncode(util::sha256(verifier));
    const std::string redirect = "korvi://auth-callback";
    auto rec = client->request("POST", "/auth/v1/recover?redirect_to=" + util::urlEncode(redirect),
                               {{"apikey", anon}},
                               json{{"email", email},
                                    {"code_challenge", challenge},
                                    {"code_challenge_method", "s256"},
                                    {"gotrue_meta_security", json::object()}}
                                   .dump());
    ASSERT_EQ(rec.status, 200) << rec.body;
    EXPECT_EQ(rec.body, "{}");
    // Unknown addresses answer the same; a second mail right away is refused.
    EXPECT_EQ(client
                  ->request("POST", "/auth/v1/recover", {{"apikey", anon}},
                            json{{"email", uniqueEmail("ghost")}}.dump())
                  .status,
              200);
    // Depends on the accepted request for the same address a moment earlier. The mail limit is
    // what refuses this one.
    EXPECT_EQ(
        client
            ->request("POST", "/auth/v1/recover", {{"apikey", anon}}, json{{"email", email}}.dump())
            .json()["error_code"],
        "over_email_send_rate_limit");

    // The e-mail is in the outbox; its link is the verify URL.
    std::string link;
    for (const auto &entry : std::filesystem::directory_iterator(
             std::filesystem::path(env["KORVI_DATA_DIR"]) / "outbox")) {
        // Outbox file names contain the recipient, and uniqueEmail keeps mails of other tests from
        // matching. Directory order is unspecified, so with several matching files holding a link
        // the last one visited wins.
        if (entry.path().filename().string().find(email) == std::string::npos)
            continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        std::smatch m;
        // The match runs up to the next whitespace, so the mail has to keep the link in one piece.
        if (std::regex_search(text, m, std::regex(R"(http://[^\s]+/auth/v1/verify\?[^\s]+)")))
            link = m.str();
    }
    // Stops here when no link was found. With an empty string, find would return npos and substr
    // would throw instead of giving a clear failure.
    ASSERT_FALSE(link.empty());
    const std::string target = link.substr(link.find("/auth/v1/verify"));
    // Sends no apikey, as a link opened from a mail program carries no extra headers.
    auto verify = client->request("GET", target);
    ASSERT_EQ(verify.status, 303) << verify.body;
    const std::string location = verify.header("location");
    // rfind with position 0 is a prefix test: the location has to begin with the requested
    // redirect followed by "?code=".
    ASSERT_EQ(location.rfind(redirect + "?code=", 0), 0u) << location;
    // Skips the five characters of "code=" and takes the rest of the location, so the code must be
    // the last parameter.
    const std::string code = util::urlDecode(location.substr(location.find("code=") + 5));

    auto exchange = [&](const std::string &v) {
        return client->request("POST", "/auth/v1/token?grant_type=pkce", {{"apikey", anon}},
                               json{{"auth_code", code}, {"code_verifier", v}}.dump());
    };
    // The wrong verifier is tried first on purpose. The success that follows shows that a failed
    // exchange does not use up the code, while a successful one does: the third call gets 404.
    EXPECT_EQ(exchange("not-the-verifier").json()["error_code"], "bad_code_verifier");
    auto session = exchange(verifier);
    ASSERT_EQ(session.status, 200) << session.body;
    // The token records how the session came about, so it says "recovery" here where a normal
    // sign-in says "password".
    EXPECT_EQ(claimsOf(session.json()["access_token"])["amr"][0]["method"], "recovery");
    auto again = exchange(verifier);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.json()["error_code"], "flow_state_not_found");

    // The link works once; afterwards it redirects with the error description.
    auto used = client->request("GET", target);
    EXPECT_EQ(used.status, 303);
    // The description is form-encoded in the redirect, so its spaces appear as '+'.
    EXPECT_NE(
        used.header("location").find("error_description=Email+link+is+invalid+or+has+expired"),
        std::string::npos);

    // A new password through the recovered session, then sign in with it.
    auto put = client->request("PUT", "/auth/v1/user", asUser(session.json()["access_token"]),
                               R"({"password":"nueva-clave-2"})");
    EXPECT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(signIn(email, "nueva-clave-2").status, 200);
}

// Uses a made-up token to drive verify down its error path, which still redirects. A redirect
// target outside the allowed ones must not be honoured there either.
TEST_F(AuthIt, VerifyNeverRedirectsToAForeignSite)
{
    auto r = client->request("GET", "/auth/v1/verify?token=zzz&type=recovery&redirect_to=" +
                                        util::urlEncode("https://evil.example/steal"));
    // Checking the 303 matters because an answer without a Location header would satisfy the next
    // check trivially.
    EXPECT_EQ(r.status, 303);
    // Searches the whole header, so the foreign host may not appear even inside a query parameter.
    EXPECT_EQ(r.header("location").find("evil.example"), std::string::npos) << r.header("location");
}

TEST_F(AuthIt, UserUpdateMergesMetadataAndChecksPasswords)
{
    const std::string email = uniqueEmail("update");
    createUser(email, "clave-segura-1", {{"full_name", "Ana"}, {"theme", "dark"}});
    const std::string token = signIn(email, "clave-segura-1").json()["access_token"];
    // Covers the three outcomes of a merge: full_name is replaced, theme is removed because its
    // new value is null, and lang is added.
    auto put = client->request("PUT", "/auth/v1/user", asUser(token),
                               R"({"data":{"full_name":"Ana María","theme":null,"lang":"es"}})");
    ASSERT_EQ(put.status, 200) << put.body;
    // Compares the complete object, so a leftover "theme": null would fail as well.
    EXPECT_EQ(put.json()["user_metadata"], json::parse(R"({"full_name":"Ana María","lang":"es"})"));

    struct Case
    {
        std::string password;
        int status;
        std::string code;
    };
    // One case per rule: five characters are too weak, the current password may not be set again,
    // and 80 characters are rejected as invalid input with 400 instead of 422.
    for (const Case &c :
         {Case{"corta", 422, "weak_password"}, Case{"clave-segura-1", 422, "same_password"},
          Case{std::string(80, 'x'), 400, "validation_failed"}}) {
        auto r = client->request("PUT", "/auth/v1/user", asUser(token),
                                 json{{"password", c.password}}.dump());
        EXPECT_EQ(r.status, c.status) << c.password;
        EXPECT_EQ(r.json()["error_code"], c.code) << r.body;
    }
    // The anon key identifies the application, not a user, so it is not enough to read a user.
    EXPECT_EQ(client->request("GET", "/auth/v1/user", {{"apikey", anon}}).json()["error_code"],
              "no_authorization");
}

TEST_F(AuthIt, AdminApiIsForTheServiceRoleOnly)
{
    const std::string email = uniqueEmail("admin");
    const std::string id = createUser(email, "clave-segura-1");
    const std::string userToken = signIn(email, "clave-segura-1").json()["access_token"];
    // The token is valid but belongs to an ordinary user, so the refusal is 403 and not 401.
    auto denied = client->request("POST", "/auth/v1/admin/users", asUser(userToken),
                                  json{{"email", uniqueEmail("x")}}.dump());
    EXPECT_EQ(denied.status, 403);
    EXPECT_EQ(denied.json()["error_code"], "not_admin");
    const std::map<std::string, std::string> admin = {{"apikey", service},
                                                      {"Authorization", "Bearer " + service}};
    auto dup = client->request("POST", "/auth/v1/admin/users", admin,
                               json{{"email", email}, {"password", "x1234567"}}.dump());
    EXPECT_EQ(dup.status, 422);
    EXPECT_EQ(dup.json()["error_code"], "email_exists");
    // Reading the user before deleting it gives the later 404 its meaning: the same request worked
    // while the account existed.
    EXPECT_EQ(client->request("GET", "/auth/v1/admin/users/" + id, admin).json()["email"], email);
    EXPECT_EQ(client->request("DELETE", "/auth/v1/admin/users/" + id, admin).status, 200);
    EXPECT_EQ(client->request("GET", "/auth/v1/admin/users/" + id, admin).status, 404);
    // A deleted account fails with the same 400 status as a wrong password.
    EXPECT_EQ(signIn(email, "clave-segura-1").status, 400);
}
