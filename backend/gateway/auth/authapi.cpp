/*
 * Serves the sign-in, session, recovery and user administration routes of a GoTrue-style API on
 * top of the Postgres `auth` schema. handle() picks the method for a route and turns any AuthError
 * thrown below it into the response. Sign-ins create a session row with newSession() and then
 * tokens with issueSession(), inside one transaction; a refresh keeps the session and replaces its
 * token. Recovery spans three calls: recover() stores a hashed token, verify() consumes it, and
 * with PKCE pkceGrant() trades the resulting code for a session. Rate limits live in memory under
 * m_rateMutex, and messages are written after the transaction has ended.
 */
#include "gateway/auth/authapi.h"

#include "gateway/auth/jwt.h"
#include "gateway/common/json.h"
#include "gateway/common/log.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

namespace korvi::gw::auth {
namespace {

using nlohmann::json;

// The single quotes belong to the value because it is pasted into SQL text as a literal. US prints
// six digits, so a time ends like `10:00:00.123456Z`.
const char *kTs = "'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'";

// `expr` becomes part of the SQL, so it must be a column expression written in this code and never
// request data. The conversion to UTC is what makes the literal Z in the format true. A NULL time
// stays NULL and shows as JSON null.
std::string ts(const std::string &expr)
{
    return "to_char(" + expr + " AT TIME ZONE 'UTC', " + kTs + ")";
}

// Adds the key only when the time is set: joining an empty object with || changes nothing. The
// piece starts with the operator, so it has to follow a jsonb expression. `key` and `expr` are SQL
// text, as in ts().
std::string optionalTs(const std::string &key, const std::string &expr)
{
    return " || CASE WHEN " + expr + " IS NULL THEN '{}'::jsonb ELSE jsonb_build_object('" + key +
           "', " + ts(expr) + ") END";
}

// The hosted user object, built in one query.
const std::string &userSql()
{
    // $1 is the user id and the result is one text column, or no row for an unknown id. jsonb_agg
    // over no identities gives NULL, hence the coalesce to an empty array. The keys inside the
    // first object are present even when null, while those added by optionalTs() are left out.
    // `confirmed_at` and `email_confirmed_at` come from the same column.
    static const std::string sql =
        "SELECT (jsonb_build_object('id', u.id, 'aud', coalesce(u.aud, ''), 'role', "
        "coalesce(u.role, ''), "
        "'email', coalesce(u.email, ''), 'phone', coalesce(u.phone, ''), "
        "'app_metadata', coalesce(u.raw_app_meta_data, '{}'::jsonb), "
        "'user_metadata', coalesce(u.raw_user_meta_data, '{}'::jsonb), "
        "'identities', coalesce((SELECT jsonb_agg(jsonb_build_object('identity_id', i.id, 'id', "
        "i.provider_id, "
        "'user_id', i.user_id, 'identity_data', i.identity_data, 'provider', i.provider, "
        "'last_sign_in_at', " +
        ts("i.last_sign_in_at") + ", 'created_at', " + ts("i.created_at") + ", 'updated_at', " +
        ts("i.updated_at") +
        ", 'email', coalesce(i.identity_data->>'email', ''))) FROM auth.identities i WHERE "
        "i.user_id = u.id), '[]'::jsonb), "
        "'created_at', " +
        ts("u.created_at") + ", 'updated_at', " + ts("u.updated_at") +
        ", 'is_anonymous', coalesce(u.is_anonymous, false))" +
        optionalTs("email_confirmed_at", "u.email_confirmed_at") +
        optionalTs("confirmed_at", "u.email_confirmed_at") +
        optionalTs("last_sign_in_at", "u.last_sign_in_at") +
        optionalTs("recovery_sent_at", "u.recovery_sent_at") +
        optionalTs("invited_at", "u.invited_at") + optionalTs("banned_until", "u.banned_until") +
        optionalTs("email_change_sent_at", "u.email_change_sent_at") +
        " || CASE WHEN coalesce(u.email_change, '') = '' THEN '{}'::jsonb "
        "ELSE jsonb_build_object('new_email', u.email_change) END" +
        ")::text FROM auth.users u WHERE u.id = $1::uuid";
    return sql;
}

// Versions are dates written year first with fixed width, so comparing them as text gives their
// order in time. A request without the header gets the older format.
bool newErrorFormat(const Request &req)
{
    const std::string &v = req.header("x-supabase-api-version");
    return !v.empty() && v >= "2024-01-01";
}

// Thrown from any depth below handle() to end a request. Thrown inside db::inTransaction() it also
// undoes the work done so far, so a refusal that must keep a change has to be returned instead.
// `extra` holds additional top-level members for the body.
struct AuthError
{
    int status;
    std::string code;
    std::string message;
    json extra = json::object();
};

// `code` changes meaning between the formats. A bad_json error is
// {"code":"bad_json","message":...} in the newer one and
// {"code":400,"error_code":"bad_json","msg":...} in the older one. The x-sb-error-code header
// carries the text code in both.
Response errorResponse(const Request &req, const AuthError &e)
{
    json body;
    if (newErrorFormat(req)) {
        body = {{"code", e.code}, {"message", e.message}};
    } else {
        body = {{"code", e.status}, {"error_code", e.code}, {"msg", e.message}};
    }
    for (auto it = e.extra.begin(); it != e.extra.end(); ++it)
        body[it.key()] = it.value();
    // Messages can quote request text that is not valid UTF-8, for which a plain dump() throws.
    // This function runs inside the catch blocks of handle(), where a new exception would escape,
    // so bad bytes are replaced instead.
    Response r = Response::json(
        e.status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    r.set("x-sb-error-code", e.code);
    if (newErrorFormat(req))
        r.set("X-Supabase-Api-Version", "2024-01-01");
    return r;
}

// The OAuth error shape, with other member names than errorResponse(). It is returned as a normal
// response, not thrown.
Response oauthError(const std::string &error, const std::string &description)
{
    return Response::json(400, json{{"error", error}, {"error_description", description}}.dump());
}

// A blank body counts as an empty object, so the caller's own checks name the missing field.
// Arrays and scalars are refused because the callers look members up by key. NUL characters are
// refused here, before any value can reach a query.
json parseBody(const Request &req)
{
    if (util::trim(req.body).empty())
        return json::object();
    auto j = parseJson(req.body);
    if (!j || !j->is_object())
        throw AuthError{400, "bad_json", "Could not parse request body as JSON"};
    if (jsonHasNul(*j))
        throw AuthError{400, "validation_failed", "Request body contains a NUL character"};
    return std::move(*j);
}

// Missing members and members of another type both give an empty string, so {"email": 5} is
// treated like no email at all. Callers therefore only test for empty.
std::string str(const json &body, const char *key)
{
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Ids are matched against this before they are put into a `::uuid` cast. A malformed one then gets
// the error fitting its route rather than the general one for a failed cast.
const std::regex &uuidRe()
{
    static const std::regex re(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
    return re;
}

// Control characters would make two spellings of one address (and libpq cuts at NUL).
bool hasControl(const std::string &e)
{
    return std::any_of(e.begin(), e.end(), [](char c) {
        const auto ch = static_cast<unsigned char>(c);
        return ch < 0x20 || ch == 0x7F;
    });
}

bool validEmail(const std::string &e)
{
    static const std::regex re(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
    return e.size() <= 255 && !hasControl(e) && std::regex_match(e, re);
}

// The one spelling of an address used for look-ups and limits.
std::string normalEmail(const std::string &raw)
{
    return util::toLower(util::trim(raw));
}

// Tables hold this hash and the client holds the token itself. It has to be the same for the same
// input, because rows are found by hashing the presented token and comparing for equality.
std::string hashToken(const std::string &token)
{
    return util::hex(util::sha256(token));
}

// An empty text cannot be cast to inet, so an unknown address is stored as NULL.
std::optional<std::string> ipOrNull(const Request &req)
{
    if (req.remoteIp.empty())
        return std::nullopt;
    return req.remoteIp;
}

// Gives JSON null for an unknown id. Calling value() on that throws, so a caller that cannot be
// sure the row exists has to test is_null() first. Run inside a transaction it already shows that
// transaction's own changes.
json loadUser(db::Connection &c, const std::string &id)
{
    const db::Result r = c.exec(userSql(), {id});
    if (r.rows() == 0)
        return nullptr;
    return json::parse(r.get(0, 0));
}

// Uses the caller's connection, so inside a transaction the entry is kept or undone together with
// the change it records. `user` needs just `id` and `email`; callers without the full object pass
// a small one.
void audit(db::Connection &c, const Request &req, const std::string &action, const json &user)
{
    json payload = {{"action", action},
                    {"actor_id", user.value("id", "")},
                    {"actor_username", user.value("email", "")},
                    {"actor_via_sso", false},
                    {"log_type", action == "logout" ? "account" : "token"}};
    c.exec("INSERT INTO auth.audit_log_entries (instance_id, id, payload, created_at, ip_address) "
           "VALUES ('00000000-0000-0000-0000-000000000000', gen_random_uuid(), $1::json, now(), "
           "coalesce($2, ''))",
           {payload.dump(), ipOrNull(req)});
}

// Where a link may send the browser: the site URL, the app's callback, or loopback pages.
bool redirectAllowed(const Config &cfg, const std::string &url)
{
    if (url.empty())
        return false;
    auto sameOrigin = [](const std::string &a, const std::string &b) {
        auto origin = [](const std::string &u) {
            const auto scheme = u.find("://");
            if (scheme == std::string::npos)
                return std::string();
            const auto end = u.find_first_of("/?#", scheme + 3);
            return util::toLower(u.substr(0, end));
        };
        const std::string oa = origin(a);
        return !oa.empty() && oa == origin(b);
    };
    if (!cfg.site_url.empty() && sameOrigin(url, cfg.site_url))
        return true;
    for (const auto &allowed : cfg.redirect_urls) {
        if (allowed.ends_with("*") ? url.rfind(allowed.substr(0, allowed.size() - 1), 0) == 0
                                   : url == allowed)
            return true;
    }
    // Pages on this machine (development, tests): the authority must be exactly a loopback host.
    static const std::regex loopback(
        R"(^https?://(127\.0\.0\.1|localhost|\[::1\])(:[0-9]{1,5})?([/?#].*)?$)",
        std::regex::icase);
    // After the host only a port of up to five digits, a `/`, `?` or `#`, or the end may follow.
    // `localhost:3000/x` is accepted and `localhost.test` is not.
    if (std::regex_match(url, loopback))
        return true;
    return false;
}

// Replaces the fragment and picks the right separator: `x?a=1#f` with `code=7` gives
// `x?a=1&code=7`. The query must already be URL-encoded.
std::string withQuery(const std::string &url, const std::string &query)
{
    const auto hash = url.find('#');
    const std::string base = url.substr(0, hash);
    return base + (base.find('?') == std::string::npos ? "?" : "&") + query;
}

// No mail server locally: messages land in <data>/outbox as .eml files.
void writeOutbox(const Config &cfg, const std::string &to, const std::string &subject,
                 const std::string &text)
{
    namespace fs = std::filesystem;
    const fs::path outbox = fs::path(cfg.data_dir) / "outbox";
    std::error_code ec;
    // A failure here is not tested on its own: the file then cannot be opened either, and the
    // stream test at the end logs it. The request itself goes on.
    fs::create_directories(outbox, ec);
    std::string safe;
    // Only harmless characters reach the file name, so a `/` in an address becomes `_` and cannot
    // select another folder. The cast is needed because std::isalnum() is undefined for negative
    // char values.
    for (char ch : to)
        safe += (std::isalnum(static_cast<unsigned char>(ch)) || ch == '@' || ch == '.' ||
                 ch == '-' || ch == '_')
                    ? ch
                    : '_';
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Milliseconds sort the messages by time, and six random hex digits keep two messages of the
    // same millisecond apart.
    const std::string file =
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + "-" +
        util::hex(util::randomBytes(3)) + "-" + safe + ".eml";
    std::ofstream out(outbox / file, std::ios::binary);
    // `to` goes into a header line as it is. Callers must have passed it through validEmail(),
    // which refuses line breaks along with the other control characters.
    out << "From: KORVI Workspace <no-reply@korvi.local>\r\nTo: " << to
        << "\r\nSubject: " << subject << "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
        << text;
    if (!out)
        log::error("an e-mail could not be written to the outbox");
}

} // namespace

AuthApi::AuthApi(const Config &config, db::Pool &pool) : m_config(config), m_pool(pool) {}

// Sliding window per key: times that have left the window are dropped, then the rest are counted.
// With 5 attempts per 300 seconds used at seconds 0 to 4, a call at 10 is refused. At 301 the
// entries 0 and 1 are gone and it is accepted. Refused calls are not recorded, so they do not
// prolong the wait. Test and insertion share one lock, so two requests cannot both take the last
// place.
bool AuthApi::takeAttempt(const std::string &key)
{
    const std::int64_t now = util::nowSeconds();
    std::lock_guard lock(m_rateMutex);
    auto &q = m_attempts[key];
    while (!q.empty() && q.front() <= now - m_config.password_window)
        q.pop_front();
    if (static_cast<int>(q.size()) >= m_config.password_attempts)
        return false;
    q.push_back(now);
    // The sweep comes after the insertion, so the key just used has a current time and stays.
    // Times are appended in order, which makes back() the newest: one recent entry is enough to
    // keep a key. If no key is idle the table stays above this size.
    if (m_attempts.size() > 100000) {
        // Forget idle keys so the table cannot grow without bound.
        for (auto it = m_attempts.begin(); it != m_attempts.end();)
            it = (it->second.empty() || it->second.back() <= now - m_config.password_window)
                     ? m_attempts.erase(it)
                     : std::next(it);
    }
    return true;
}

// Only asks and does not count; recordFailure() does the counting. It uses find() instead of
// operator[] so that a mere question creates no entry. Successful sign-ins therefore leave no
// trace in a table used this way.
bool AuthApi::underLimit(Window &w, const std::string &key, int limit)
{
    const std::int64_t now = util::nowSeconds();
    std::lock_guard lock(m_rateMutex);
    auto it = w.find(key);
    if (it == w.end())
        return true;
    auto &q = it->second;
    while (!q.empty() && q.front() <= now - m_config.password_window)
        q.pop_front();
    return static_cast<int>(q.size()) < limit;
}

// Does not look at the limit and leaves old times of the key in place, because underLimit() drops
// them at the next question. Both take the same lock, so `w` has to be one of the tables it
// guards.
void AuthApi::recordFailure(Window &w, const std::string &key)
{
    const std::int64_t now = util::nowSeconds();
    std::lock_guard lock(m_rateMutex);
    w[key].push_back(now);
    if (w.size() > 100000) {
        for (auto it = w.begin(); it != w.end();)
            it = (it->second.empty() || it->second.back() <= now - m_config.password_window)
                     ? w.erase(it)
                     : std::next(it);
    }
}

// Made at the first call and then kept. The lock is held while the database computes it, so
// simultaneous first callers wait and share one value. It takes a connection from the pool itself,
// so call it before acquiring one: a request holding a connection while it waits for a second can
// exhaust the pool.
std::string AuthApi::dummyHash()
{
    std::lock_guard lock(m_rateMutex);
    if (m_dummyHash.empty()) {
        // A random secret nobody knows, hashed once at the cost real passwords use.
        auto conn = m_pool.acquire();
        m_dummyHash =
            conn->exec("SELECT crypt($1, gen_salt('bf', 10))", {util::randomToken(24)}).get(0, 0);
    }
    return m_dummyHash;
}

// Routes are compared by exact path and method, so a known path with another method falls through
// to the 404. `path` comes without the API prefix, for instance `/token`. Throwing instead of
// building an error response keeps the choice of error format in one place.
Response AuthApi::handle(const Request &req, const std::string &path)
{
    try {
        if (path == "/settings" && req.method == "GET")
            return settings();
        if (path == "/health" && req.method == "GET")
            return Response::json(
                200,
                R"({"version":"v2","name":"GoTrue","description":"GoTrue is a user registration and authentication API"})");
        if (path == "/token" && req.method == "POST")
            return token(req);
        if (path == "/logout" && req.method == "POST")
            return logout(req);
        if (path == "/user" && req.method == "GET")
            return getUser(req);
        if (path == "/user" && req.method == "PUT")
            return putUser(req);
        if (path == "/recover" && req.method == "POST")
            return recover(req);
        if (path == "/verify" && req.method == "GET")
            return verify(req);
        // A fixed refusal that agrees with `disable_signup` in settings(); accounts are created
        // through the admin route.
        if (path == "/signup" && req.method == "POST")
            throw AuthError{422, "signup_disabled", "Signups not allowed for this instance"};
        // substr(6) cuts `/admin` and keeps the slash: `/admin/users` becomes `/users`, the form
        // admin() compares with.
        if (path.rfind("/admin/", 0) == 0)
            return admin(req, path.substr(6));
        throw AuthError{404, "not_found", "Not Found"};
    } catch (const AuthError &e) {
        return errorResponse(req, e);
    } catch (const db::PoolTimeout &) {
        return errorResponse(req,
                             {504, "request_timeout",
                              "Processing this request timed out, please retry after a moment."});
    } catch (const db::DbError &e) {
        // Data exceptions come from what the caller sent, not from the service.
        if (e.sqlstate.rfind("22", 0) == 0)
            return errorResponse(req, {400, "validation_failed", "Invalid input"});
        // The SQL state and the database's message go to the log only; the client gets a general
        // text.
        log::error(std::string("auth: database error ") + e.sqlstate + ": " + e.what());
        return errorResponse(req, {500, "unexpected_failure", "Database error"});
    }
}

// Fixed values that describe what the other methods do: email sign-in only, no phone, no anonymous
// users. They need to change together with that code.
Response AuthApi::settings()
{
    json s = {{"external", {{"email", true}, {"phone", false}, {"anonymous_users", false}}},
              {"disable_signup", true},
              {"mailer_autoconfirm", false},
              {"phone_autoconfirm", false},
              {"sms_provider", ""},
              {"saml_enabled", false}};
    return Response::json(200, s.dump());
}

// The grant type comes from the query string, not from the body. The body is parsed first, so
// broken JSON is reported as bad_json even when the grant type is unknown as well.
Response AuthApi::token(const Request &req)
{
    const std::string grant = req.queryValue("grant_type");
    const json body = parseBody(req);
    if (grant == "password")
        return passwordGrant(req, body);
    if (grant == "refresh_token")
        return refreshGrant(req, body);
    if (grant == "pkce")
        return pkceGrant(req, body);
    throw AuthError{400, "unsupported_grant_type", "unsupported_grant_type"};
}

namespace {

// Session row + refresh token + access token, inside the caller's transaction.
json issueSession(db::Connection &c, const Config &cfg, const json &user,
                  const std::string &sessionId, const std::string &amrMethod, std::int64_t amrTime,
                  const std::optional<std::string> &parentHash)
{
    // The plain token leaves only in the answer below, and the row keeps its hash. `parentHash` is
    // the hash of the token this one replaces, or NULL for the first token of a session.
    const std::string refresh = util::randomToken(32);
    c.exec("INSERT INTO auth.refresh_tokens (token, user_id, revoked, created_at, updated_at, "
           "parent, session_id) "
           "VALUES ($1, $2, false, now(), now(), $3, $4::uuid)",
           {hashToken(refresh), user.value("id", ""), parentHash, sessionId});
    // One reading of the clock feeds iat, exp and expires_at, so they agree. With 1000 and an
    // expiry of 3600 seconds, both exp and expires_at are 4600.
    const std::int64_t now = util::nowSeconds();
    // value() supplies its default only for a missing key, but userSql() turns a missing role into
    // an empty text, hence the second test for `role`. `amrTime` is a parameter because a refresh
    // has to state when the user signed in, not when the token was renewed.
    json claims = {{"iss", cfg.api_url + "/auth/v1"},
                   {"sub", user.value("id", "")},
                   {"aud", "authenticated"},
                   {"exp", now + cfg.jwt_expiry},
                   {"iat", now},
                   {"email", user.value("email", "")},
                   {"phone", user.value("phone", "")},
                   {"app_metadata", user.value("app_metadata", json::object())},
                   {"user_metadata", user.value("user_metadata", json::object())},
                   {"role", user.value("role", "authenticated").empty()
                                ? "authenticated"
                                : user.value("role", "authenticated")},
                   {"aal", "aal1"},
                   {"amr", json::array({{{"method", amrMethod}, {"timestamp", amrTime}}})},
                   {"session_id", sessionId},
                   {"is_anonymous", user.value("is_anonymous", false)}};
    return {{"access_token", jwt::sign(claims, cfg.jwt_secret)},
            {"token_type", "bearer"},
            {"expires_in", cfg.jwt_expiry},
            {"expires_at", now + cfg.jwt_expiry},
            {"refresh_token", refresh},
            {"user", user}};
}

// Returns the id generated by the database. It runs before issueSession(), whose refresh token row
// and session_id claim both refer to this session. An empty user agent is stored as NULL.
std::string newSession(db::Connection &c, const Request &req, const std::string &userId)
{
    const std::string &ua = req.header("user-agent");
    const db::Result r = c.exec("INSERT INTO auth.sessions (id, user_id, created_at, updated_at, "
                                "aal, refreshed_at, user_agent, ip) "
                                "VALUES (gen_random_uuid(), $1::uuid, now(), now(), 'aal1', now(), "
                                "$2, $3::inet) RETURNING id",
                                {userId, ua.empty() ? db::Param() : db::Param(ua), ipOrNull(req)});
    return r.get(0, 0);
}

} // namespace

// Format checks and rate limits come before any account is looked up, so a blocked caller costs no
// password hash. An unknown address, a missing password and a wrong one share a single answer.
Response AuthApi::passwordGrant(const Request &req, const json &body)
{
    const std::string email = normalEmail(str(body, "email"));
    const std::string phone = str(body, "phone");
    const std::string password = str(body, "password");
    if (!email.empty() && !phone.empty())
        throw AuthError{400, "validation_failed",
                        "Only an email address or phone number should be provided on login."};
    if (email.empty() && phone.empty())
        throw AuthError{400, "validation_failed", "missing email or phone"};
    // Only a phone number was given. Phone sign-in is not offered, so it gets the same answer as a
    // wrong password.
    if (email.empty())
        throw AuthError{400, "invalid_credentials", "Invalid login credentials"};
    // Any other odd spelling simply matches no account, as on the hosted service.
    if (hasControl(email) || email.size() > 255)
        throw AuthError{400, "validation_failed",
                        "Unable to validate email address: invalid format"};
    // Failures per address of origin, whichever accounts they aim at, stop password spraying.
    if (!underLimit(m_ipFailures, req.remoteIp, m_config.password_ip_failures))
        throw AuthError{429, "over_request_rate_limit", "Request rate limit reached"};
    // Counted per pair of address and origin before the password is checked, so successful
    // sign-ins use up places as well. One origin failing on an account does not lock that account
    // for others.
    if (!takeAttempt(email + "|" + req.remoteIp))
        throw AuthError{429, "over_request_rate_limit", "Request rate limit reached"};

    // Fetched before this request takes its own connection, since the first call needs one from
    // the same pool.
    const std::string dummy = dummyHash();
    auto conn = m_pool.acquire();
    return db::inTransaction(*conn, "BEGIN", [&] {
        // Unknown addresses are compared against a throwaway hash of the same cost, so the
        // answer takes as long as for an existing account.
        const db::Result r =
            conn->exec("SELECT u.id, coalesce(u.encrypted_password, ''), "
                       "crypt($2, coalesce(nullif(u.encrypted_password, ''), $3)), "
                       "u.email_confirmed_at IS NOT NULL, coalesce(u.banned_until > now(), false) "
                       "FROM (SELECT 1) AS one LEFT JOIN auth.users u ON u.email = $1 AND "
                       "u.deleted_at IS NULL",
                       {email, password, dummy});
        // The query joins auth.users to a one-row table, so there is a row even for an unknown
        // address, with its user columns NULL. `stored` is then empty and `computed` comes from
        // the throwaway hash.
        const std::string stored = r.get(0, 1);
        const std::string computed = r.get(0, 2);
        // An empty stored hash never matches, so an account without a password cannot sign in this
        // way. The sizes must be equal before CRYPTO_memcmp(), which reads that many bytes from
        // both sides and takes the same time wherever they differ.
        const bool match = !r.isNull(0, 0) && !stored.empty() && stored.size() == computed.size() &&
                           CRYPTO_memcmp(stored.data(), computed.data(), stored.size()) == 0;
        if (!match) {
            // This count lives in memory, so the rollback caused by the throw does not undo it.
            recordFailure(m_ipFailures, req.remoteIp);
            throw AuthError{400, "invalid_credentials", "Invalid login credentials"};
        }
        // Tested after the password on purpose: only someone who knows it learns that the account
        // is unconfirmed or banned.
        if (!r.boolean(0, 3))
            throw AuthError{400, "email_not_confirmed", "Email not confirmed"};
        if (r.boolean(0, 4))
            throw AuthError{400, "user_banned", "User is banned"};
        const std::string userId = r.get(0, 0);
        conn->exec(
            "UPDATE auth.users SET last_sign_in_at = now(), updated_at = now() WHERE id = $1::uuid",
            {userId});
        conn->exec("UPDATE auth.identities SET last_sign_in_at = now() WHERE user_id = $1::uuid "
                   "AND provider = 'email'",
                   {userId});
        // Loaded after the updates, so the answer already shows the new last_sign_in_at.
        const json user = loadUser(*conn, userId);
        const std::string sessionId = newSession(*conn, req, userId);
        const json session = issueSession(*conn, m_config, user, sessionId, "password",
                                          util::nowSeconds(), std::nullopt);
        audit(*conn, req, "login", user);
        return Response::json(200, session.dump());
    });
}

// Each refresh token works once: it is revoked and a new one is issued for the same session. The
// tokens of a session form a family, which is revoked as a whole when an old one turns up too
// late. A token revoked a moment ago is still honoured, as its answer may have been lost on the
// way.
Response AuthApi::refreshGrant(const Request &req, const json &body)
{
    const std::string token = str(body, "refresh_token");
    if (token.empty())
        return oauthError("invalid_request", "refresh_token required");
    auto conn = m_pool.acquire();
    // Thrown errors roll back; a detected reuse must still commit its revocation, so it is
    // returned.
    std::optional<AuthError> afterCommit;
    Response res = db::inTransaction(*conn, "BEGIN", [&]() -> Response {
        // The row lock makes two requests with the same token run one after the other, so the
        // second sees it revoked. Postgres does not allow locking the optional side of a left
        // join, hence `OF rt`. Columns are read by position below: 4 session exists, 5 inside the
        // grace interval, 6 banned, 7 session start, 8 session past its end.
        const db::Result r = conn->exec(
            "SELECT rt.id, rt.revoked, rt.session_id, rt.user_id, s.id IS NOT NULL, "
            "rt.updated_at > now() - make_interval(secs => $2::int), "
            "coalesce(u.banned_until > now(), false), extract(epoch FROM s.created_at)::bigint, "
            "(s.not_after IS NOT NULL AND s.not_after < now()) "
            "FROM auth.refresh_tokens rt LEFT JOIN auth.sessions s ON s.id = rt.session_id "
            "LEFT JOIN auth.users u ON u.id::text = rt.user_id "
            "WHERE rt.token = $1 FOR UPDATE OF rt",
            {hashToken(token), std::to_string(m_config.refresh_reuse_interval)});
        if (r.rows() == 0)
            throw AuthError{400, "refresh_token_not_found",
                            "Invalid Refresh Token: Refresh Token Not Found"};
        const std::string rowId = r.get(0, 0);
        const std::string sessionId = r.get(0, 2);
        const std::string userId = r.get(0, 3);
        // Signing out deletes the session row, not the token, so a token that is still stored is
        // refused here.
        if (!r.boolean(0, 4))
            throw AuthError{400, "session_not_found",
                            "Invalid Refresh Token: No Valid Session Found"};
        if (r.boolean(0, 8))
            throw AuthError{400, "session_expired", "Invalid Refresh Token: Session Expired"};
        if (r.boolean(0, 6))
            throw AuthError{400, "user_banned", "Invalid Refresh Token: User Banned"};
        if (r.boolean(0, 1)) {
            // A retry inside the grace interval is only honoured while the family is still alive.
            const bool alive = conn->exec("SELECT 1 FROM auth.refresh_tokens WHERE session_id = "
                                          "$1::uuid AND NOT revoked",
                                          {sessionId})
                                   .rows() > 0;
            // With an interval of 10 seconds, a token revoked at second 100 is accepted again at
            // 105, but at 111 it revokes the family. The `alive` test is needed too: once a family
            // has been revoked, a recently replaced token would otherwise still pass by its time
            // alone.
            if (!r.boolean(0, 5) || !alive) {
                // Reuse after the grace interval: treat as theft and revoke the whole family.
                conn->exec("UPDATE auth.refresh_tokens SET revoked = true WHERE session_id = "
                           "$1::uuid AND NOT revoked",
                           {sessionId});
                // Returning normally lets the revocation commit. The empty Response is never sent,
                // because the stored error is thrown right after the transaction.
                afterCommit = AuthError{400, "refresh_token_already_used",
                                        "Invalid Refresh Token: Already Used"};
                return Response();
            }
            // Within the grace interval (a client retrying a lost answer): rotate the live token
            // again.
            conn->exec("UPDATE auth.refresh_tokens SET revoked = true, updated_at = now() "
                       "WHERE session_id = $1::uuid AND NOT revoked",
                       {sessionId});
        } else {
            // updated_at is set along with the flag because the grace interval is measured from
            // it.
            conn->exec(
                "UPDATE auth.refresh_tokens SET revoked = true, updated_at = now() WHERE id = $1",
                {rowId});
        }
        conn->exec(
            "UPDATE auth.sessions SET refreshed_at = now(), updated_at = now() WHERE id = $1::uuid",
            {sessionId});
        // The user was only left-joined above, so it may be missing; issueSession() cannot work
        // with a null user.
        const json user = loadUser(*conn, userId);
        if (user.is_null())
            throw AuthError{400, "session_not_found",
                            "Invalid Refresh Token: No Valid Session Found"};
        // The session's creation time is passed on, so the time of authentication in the token
        // does not move with each refresh. The presented token's hash becomes the parent of the
        // new one.
        const json session = issueSession(*conn, m_config, user, sessionId, "password",
                                          r.integer(0, 7), hashToken(token));
        audit(*conn, req, "token_refreshed", user);
        return Response::json(200, session.dump());
    });
    if (afterCommit)
        throw *afterCommit;
    return res;
}

// Last step of the PKCE flow: the code came through the browser's address, and the verifier proves
// that the caller is the client that sent the challenge. A wrong verifier throws before anything
// is changed, so the row stays and the right verifier can still be used.
Response AuthApi::pkceGrant(const Request &req, const json &body)
{
    const std::string code = str(body, "auth_code");
    const std::string verifier = str(body, "code_verifier");
    if (code.empty() || verifier.empty())
        throw AuthError{400, "validation_failed",
                        "invalid request: both auth code and code verifier should be non-empty"};
    auto conn = m_pool.acquire();
    // Same pattern as in refreshGrant(): the expired row must really be deleted, so its error is
    // thrown after the commit.
    std::optional<AuthError> afterCommit;
    Response res = db::inTransaction(*conn, "BEGIN", [&]() -> Response {
        // The lock makes a code usable once: a second request waits and then finds the row
        // deleted. The lifetime counts from the creation of the row, which is when recover() was
        // called, not from the opening of the link.
        const db::Result r =
            conn->exec("SELECT id, user_id, code_challenge_method, code_challenge, "
                       "created_at < now() - make_interval(secs => $2::int), authentication_method "
                       "FROM auth.flow_state WHERE auth_code = $1 FOR UPDATE",
                       {code, std::to_string(m_config.flow_state_lifetime)});
        if (r.rows() == 0 || r.isNull(0, 1))
            throw AuthError{404, "flow_state_not_found",
                            "invalid flow state, no valid flow state found"};
        if (r.boolean(0, 4)) {
            conn->exec("DELETE FROM auth.flow_state WHERE id = $1::uuid", {r.get(0, 0)});
            afterCommit =
                AuthError{422, "flow_state_expired", "invalid flow state, flow state has expired"};
            return Response();
        }
        const std::string method = r.get(0, 2);
        const std::string challenge = r.get(0, 3);
        // Only `plain` compares the verifier directly; any other stored method is taken as
        // SHA-256. The digest's 32 bytes make 43 characters of unpadded base64url, the shortest
        // challenge recover() accepts.
        const std::string computed =
            method == "plain" ? verifier : util::base64UrlEncode(util::sha256(verifier));
        if (computed != challenge)
            throw AuthError{400, "bad_code_verifier",
                            "code challenge does not match previously saved code verifier"};
        conn->exec("DELETE FROM auth.flow_state WHERE id = $1::uuid", {r.get(0, 0)});
        const std::string userId = r.get(0, 1);
        conn->exec(
            "UPDATE auth.users SET last_sign_in_at = now(), updated_at = now() WHERE id = $1::uuid",
            {userId});
        const json user = loadUser(*conn, userId);
        if (user.is_null())
            throw AuthError{404, "flow_state_not_found",
                            "invalid flow state, no valid flow state found"};
        const std::string sessionId = newSession(*conn, req, userId);
        // recover() stores `recovery` here, so a session from a recovery link is marked as such in
        // its token. An empty value falls back to `pkce`.
        const std::string amr = r.get(0, 5).empty() ? "pkce" : r.get(0, 5);
        const json session =
            issueSession(*conn, m_config, user, sessionId, amr, util::nowSeconds(), std::nullopt);
        audit(*conn, req, "login", user);
        return Response::json(200, session.dump());
    });
    if (afterCommit)
        throw *afterCommit;
    return res;
}

namespace {

// What requireUser() has established about a request. `userId` is a well-formed UUID of an
// existing user. `sessionId` is empty for tokens without that claim, and code using it has to
// allow for this.
struct Caller
{
    json claims;
    std::string userId;
    std::string sessionId;
};

// Bearer token of a signed-in user whose session still exists.
Caller requireUser(db::Connection &c, const Config &cfg, const Request &req)
{
    const std::string &auth = req.header("authorization");
    // The prefix with its space has 7 characters, so 8 is the shortest header with anything after
    // it. The scheme's case does not matter.
    if (auth.size() < 8 || util::toLower(auth.substr(0, 7)) != "bearer ")
        throw AuthError{401, "no_authorization", "This endpoint requires a valid Bearer token"};
    std::string error;
    auto claims = jwt::verify(util::trim(auth.substr(7)), cfg.jwt_secret, &error);
    if (!claims) {
        // jwt::verify() reports expiry with exactly this text. Every other failure is described as
        // an invalid signature.
        const std::string reason = error == "JWT expired"
                                       ? "token has invalid claims: token is expired"
                                       : "token signature is invalid";
        throw AuthError{403, "bad_jwt",
                        "invalid JWT: unable to parse or verify signature, " + reason};
    }
    Caller caller;
    caller.claims = *claims;
    caller.userId = claims->value("sub", "");
    caller.sessionId = claims->value("session_id", "");
    // The claim is used in a uuid cast next, so its form is tested first. A token that names no
    // user ends here.
    if (caller.userId.empty() || !std::regex_match(caller.userId, uuidRe()))
        throw AuthError{403, "bad_jwt", "invalid claim: missing sub claim"};
    // A token remains validly signed until it expires, so the database is asked whether its user
    // still exists.
    const db::Result u = c.exec(
        "SELECT 1 FROM auth.users WHERE id = $1::uuid AND deleted_at IS NULL", {caller.userId});
    if (u.rows() == 0)
        throw AuthError{403, "user_not_found", "User from sub claim in JWT does not exist"};
    // Tokens without a session claim (legacy) are accepted; a named session must still exist.
    if (!caller.sessionId.empty()) {
        if (!std::regex_match(caller.sessionId, uuidRe()))
            throw AuthError{403, "session_not_found",
                            "Session from session_id claim in JWT does not exist"};
        // This lookup makes signing out effective at once on the routes that call requireUser(),
        // although the access token itself has not expired.
        const db::Result s =
            c.exec("SELECT 1 FROM auth.sessions WHERE id = $1::uuid", {caller.sessionId});
        if (s.rows() == 0)
            throw AuthError{403, "session_not_found",
                            "Session from session_id claim in JWT does not exist"};
    }
    return caller;
}

} // namespace

Response AuthApi::logout(const Request &req)
{
    std::string scope = req.queryValue("scope");
    if (scope.empty())
        scope = "global";
    if (scope != "global" && scope != "local" && scope != "others")
        throw AuthError{400, "validation_failed", "Unsupported logout scope \"" + scope + "\""};
    auto conn = m_pool.acquire();
    const Caller caller = requireUser(*conn, m_config, req);
    // Only session rows are deleted; refresh tokens then fail in refreshGrant() for lack of a
    // session. `others` compares ids as text, so a token without a session claim compares with an
    // empty text and matches every session of the user.
    db::inTransaction(*conn, "BEGIN", [&] {
        if (scope == "global")
            conn->exec("DELETE FROM auth.sessions WHERE user_id = $1::uuid", {caller.userId});
        else if (scope == "local" && !caller.sessionId.empty())
            conn->exec("DELETE FROM auth.sessions WHERE id = $1::uuid", {caller.sessionId});
        else if (scope == "others")
            conn->exec("DELETE FROM auth.sessions WHERE user_id = $1::uuid AND id::text <> $2",
                       {caller.userId, caller.sessionId});
        // The user is not loaded here, so the entry takes id and email from the token's claims.
        audit(*conn, req, "logout",
              json{{"id", caller.userId}, {"email", caller.claims.value("email", "")}});
    });
    return Response::empty(204);
}

// The user is read from the database, not from the claims, so changes show before the token is
// renewed.
Response AuthApi::getUser(const Request &req)
{
    auto conn = m_pool.acquire();
    const Caller caller = requireUser(*conn, m_config, req);
    return Response::json(200, loadUser(*conn, caller.userId).dump());
}

namespace {

// Length rule of the hosted policy; the message is the one clients match on.
void checkPassword(const Config &cfg, const std::string &password)
{
    // size() counts bytes, and bcrypt uses only the first 72 of them, so longer passwords would
    // match on their beginning alone. Forty letters `ñ` are 80 bytes in UTF-8 and are refused.
    if (password.size() > 72)
        throw AuthError{400, "validation_failed", "Password cannot be longer than 72 characters"};
    if (static_cast<int>(password.size()) < cfg.password_min_length) {
        const std::string msg = "Password should be at least " +
                                std::to_string(cfg.password_min_length) + " characters.";
        // The last part becomes a top-level `weak_password` member of the body, in addition to the
        // usual code and message.
        throw AuthError{422, "weak_password", msg, {{"weak_password", {{"reasons", {"length"}}}}}};
    }
}

// Shallow merge: keys with null values are removed.
void mergeMetadata(db::Connection &c, const std::string &userId, const char *column,
                   const json &data)
{
    // Merging {"a":1,"b":null} into {"b":2,"c":3} puts a into `set` and b into `removed` and ends
    // as {"a":1,"c":3}. Nested objects are replaced as a whole, not merged.
    if (!data.is_object())
        throw AuthError{400, "validation_failed", "Could not parse metadata"};
    json set = json::object();
    std::vector<std::string> removed;
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (it->is_null())
            removed.push_back(it.key());
        else
            set[it.key()] = *it;
    }
    // Builds a Postgres array literal by hand. Each key is quoted, so commas and braces in it are
    // plain text, and quotes and backslashes get a backslash: the key a"b becomes {"a\"b"}. With
    // nothing to remove the result is {} and deletes no key.
    std::string arr = "{";
    for (std::size_t i = 0; i < removed.size(); ++i) {
        arr += (i ? "," : "") + std::string("\"");
        for (char ch : removed[i]) {
            if (ch == '"' || ch == '\\')
                arr += '\\';
            arr += ch;
        }
        arr += '"';
    }
    arr += "}";
    // The column name is pasted into the SQL because a parameter cannot stand for a name. It must
    // come from a literal in this code. An empty column is merged as if it were an empty object.
    const std::string col(column);
    c.exec("UPDATE auth.users SET " + col + " = (coalesce(" + col +
               ", '{}'::jsonb) || $2::jsonb) - $3::text[], "
               "updated_at = now() WHERE id = $1::uuid",
           {userId, set.dump(), arr});
}

} // namespace

// Changes the password, metadata and address of the signed-in user in one transaction, so a
// refusal in a later part undoes the earlier ones. Password and metadata take effect at once,
// while a new address only becomes pending until verify() confirms it.
Response AuthApi::putUser(const Request &req)
{
    const json body = parseBody(req);
    auto conn = m_pool.acquire();
    const Caller caller = requireUser(*conn, m_config, req);
    struct Mail
    {
        std::string to, subject, text;
    };
    // Filled inside the transaction and written after it, so no message goes out for a change that
    // was rolled back.
    std::optional<Mail> mail;
    Response res = db::inTransaction(*conn, "BEGIN", [&] {
        // Users may edit their own metadata, but app_metadata is reserved for the admin route.
        if (body.contains("app_metadata") && !body["app_metadata"].is_null())
            throw AuthError{403, "not_admin", "User not allowed"};
        if (body.contains("password") && body["password"].is_string()) {
            const std::string password = body["password"].get<std::string>();
            checkPassword(m_config, password);
            // Hashing the new password with the stored hash as salt gives that hash again when
            // both passwords are equal. An account without a password yields false.
            const db::Result same =
                conn->exec("SELECT coalesce(encrypted_password <> '' AND encrypted_password = "
                           "crypt($2, encrypted_password), false) "
                           "FROM auth.users WHERE id = $1::uuid",
                           {caller.userId, password});
            if (same.rows() && same.boolean(0, 0))
                throw AuthError{422, "same_password",
                                "New password should be different from the old password."};
            conn->exec("UPDATE auth.users SET encrypted_password = crypt($2, gen_salt('bf', 10)), "
                       "updated_at = now() "
                       "WHERE id = $1::uuid",
                       {caller.userId, password});
            // A new password ends every other session of the user.
            conn->exec("DELETE FROM auth.sessions WHERE user_id = $1::uuid AND id::text <> $2",
                       {caller.userId, caller.sessionId});
            audit(*conn, req, "user_updated_password",
                  json{{"id", caller.userId}, {"email", caller.claims.value("email", "")}});
        }
        if (body.contains("data") && !body["data"].is_null())
            mergeMetadata(*conn, caller.userId, "raw_user_meta_data", body["data"]);
        if (body.contains("email") && body["email"].is_string()) {
            const std::string email = normalEmail(body["email"].get<std::string>());
            if (!validEmail(email))
                throw AuthError{400, "validation_failed",
                                "Unable to validate email address: invalid format"};
            // Column 1 is the number of seconds still to wait: with an interval of 60 and a
            // message sent 20 seconds ago it is 40. It is NULL when no change message was sent.
            // The lock keeps two simultaneous requests from both passing the test.
            const db::Result cur =
                conn->exec("SELECT coalesce(email, ''), extract(epoch FROM (email_change_sent_at + "
                           "make_interval(secs => $2::int) "
                           "- now()))::int, coalesce(email_change, '') FROM auth.users WHERE id = "
                           "$1::uuid FOR UPDATE",
                           {caller.userId, std::to_string(m_config.email_min_interval)});
            if (cur.get(0, 0) != email) {
                if (cur.get(0, 2) == email && !cur.isNull(0, 1) && cur.integer(0, 1) > 0)
                    throw AuthError{429, "over_email_send_rate_limit",
                                    "For security purposes, you can only request this after " +
                                        cur.get(0, 1) + " seconds."};
                // The change waits for the link sent to the new address; until then the current
                // address stays. A taken address answers the same, so accounts cannot be probed.
                const bool taken =
                    conn->exec("SELECT 1 FROM auth.users WHERE email = $1 AND id <> $2::uuid",
                               {email, caller.userId})
                        .rows() > 0;
                // Only the hash is stored; the plain token exists in the link alone. For a taken
                // address it is stored as well but sent to nobody, and the holder of that address
                // gets a notice instead.
                const std::string token = util::randomToken(32);
                conn->exec("UPDATE auth.users SET email_change = $2, email_change_token_new = $3, "
                           "email_change_sent_at = now(), email_change_confirm_status = 0, "
                           "updated_at = now() "
                           "WHERE id = $1::uuid",
                           {caller.userId, email, hashToken(token)});
                audit(*conn, req, "user_modified",
                      json{{"id", caller.userId}, {"email", cur.get(0, 0)}});
                if (taken) {
                    mail =
                        Mail{email, "Cambio de correo no realizado",
                             "Alguien pidió usar esta dirección en otra cuenta de KORVI Workspace. "
                             "Como ya tiene una cuenta, no se ha hecho ningún cambio.\r\n"};
                } else {
                    std::string redirect = req.queryValue("redirect_to");
                    if (!redirectAllowed(m_config, redirect))
                        redirect = m_config.site_url.empty() ? m_config.api_url : m_config.site_url;
                    // The redirect is encoded as one value, so its own `?` and `&` do not end up
                    // as parameters of the verify link.
                    const std::string link =
                        m_config.api_url + "/auth/v1/verify?token=" + util::urlEncode(token) +
                        "&type=email_change&redirect_to=" + util::urlEncode(redirect);
                    mail =
                        Mail{email, "Confirma tu nueva dirección de correo",
                             "Para usar esta dirección en KORVI Workspace, abre este enlace:\r\n" +
                                 link + "\r\n"};
                }
            } else if (!cur.get(0, 2).empty()) {
                // Asking for the current address again withdraws a pending change.
                conn->exec("UPDATE auth.users SET email_change = '', email_change_token_new = '', "
                           "email_change_sent_at = NULL, updated_at = now() WHERE id = $1::uuid",
                           {caller.userId});
            }
        }
        // Read inside the transaction, so the answer includes the changes just made, such as
        // `new_email` for a pending address.
        return Response::json(200, loadUser(*conn, caller.userId).dump());
    });
    if (mail) {
        writeOutbox(m_config, mail->to, mail->subject, mail->text);
        log::link("e-mail change message for " + mail->to + " written to the outbox");
    }
    return res;
}

// Starts a password recovery. An unknown address gets the same empty answer as a known one, and
// with a code challenge the later link leads to a code instead of tokens.
Response AuthApi::recover(const Request &req)
{
    const json body = parseBody(req);
    const std::string email = util::toLower(util::trim(str(body, "email")));
    const std::string challenge = str(body, "code_challenge");
    std::string method = util::toLower(str(body, "code_challenge_method"));
    if (email.empty())
        throw AuthError{400, "validation_failed", "Password recovery requires an email"};
    if (!validEmail(email))
        throw AuthError{400, "validation_failed",
                        "Unable to validate email address: invalid format"};
    // Both PKCE fields or neither: one without the other is refused rather than silently
    // continuing without PKCE.
    if (challenge.empty() != method.empty())
        throw AuthError{400, "validation_failed",
                        "PKCE flow requires code_challenge_method and code_challenge"};
    const bool pkce = !challenge.empty();
    if (pkce) {
        static const std::regex chars("^[A-Za-z0-9._~-]+$");
        // These are the length and the characters PKCE allows for a challenge. A wrong character
        // gets the message about the length too.
        if (challenge.size() < 43 || challenge.size() > 128 || !std::regex_match(challenge, chars))
            throw AuthError{400, "validation_failed",
                            "code challenge has to be between 43 and 128 characters"};
        if (method != "s256" && method != "plain")
            throw AuthError{400, "validation_failed", "code challenge method not supported"};
    }
    std::string redirect = req.queryValue("redirect_to");
    if (!redirectAllowed(m_config, redirect))
        redirect = m_config.site_url.empty() ? m_config.api_url : m_config.site_url;
    // Every address, with or without an account, waits the same interval between two
    // requests, so the answer does not tell which addresses exist.
    {
        const std::int64_t now = util::nowSeconds();
        std::lock_guard lock(m_rateMutex);
        auto &sent = m_recoverRequests[email];
        // With an interval of 60, a request at 1020 after one at 1000 is refused, since 1000 >
        // 960, and it is told to wait 1000 + 60 - 1020 = 40 seconds.
        if (!sent.empty() && sent.back() > now - m_config.email_min_interval)
            throw AuthError{429, "over_email_send_rate_limit",
                            "For security purposes, you can only request this after " +
                                std::to_string(sent.back() + m_config.email_min_interval - now) +
                                " seconds."};
        // Only the latest request matters, so each list holds exactly one time. The sweep below
        // relies on this when it calls back() without testing for an empty list.
        sent.assign(1, now);
        if (m_recoverRequests.size() > 100000)
            for (auto it = m_recoverRequests.begin(); it != m_recoverRequests.end();)
                it = it->second.back() <= now - m_config.email_min_interval
                         ? m_recoverRequests.erase(it)
                         : std::next(it);
    }

    auto conn = m_pool.acquire();
    std::string link;
    bool send = db::inTransaction(*conn, "BEGIN", [&] {
        // A second wait, read from the user's row. Unlike the table in memory, it still holds
        // after a restart.
        const db::Result r =
            conn->exec("SELECT id, extract(epoch FROM (recovery_sent_at + make_interval(secs => "
                       "$2::int) - now()))::int "
                       "FROM auth.users WHERE email = $1 AND deleted_at IS NULL FOR UPDATE",
                       {email, std::to_string(m_config.email_min_interval)});
        if (r.rows() == 0)
            return false; // unknown addresses answer the same, so accounts cannot be probed
        if (!r.isNull(0, 1) && r.integer(0, 1) > 0)
            throw AuthError{429, "over_email_send_rate_limit",
                            "For security purposes, you can only request this after " +
                                r.get(0, 1) + " seconds."};
        const std::string userId = r.get(0, 0);
        const std::string token = util::randomToken(32);
        // The prefix tells verify() later that this link belongs to a PKCE flow, since the link
        // itself does not say so. Storing the token overwrites the previous one, so only the
        // newest link works.
        const std::string stored = (pkce ? "pkce_" : "") + hashToken(token);
        conn->exec("UPDATE auth.users SET recovery_token = $2, recovery_sent_at = now(), "
                   "updated_at = now() WHERE id = $1::uuid",
                   {userId, stored});
        if (pkce) {
            // Drops earlier recovery flows of the user, so a code from an older request can no
            // longer be exchanged against the old challenge.
            conn->exec("DELETE FROM auth.flow_state WHERE user_id = $1::uuid AND "
                       "authentication_method = 'recovery'",
                       {userId});
            // The code is created now but handed out only by verify(), after the link has been
            // opened. The method is stored in lower case, as pkceGrant() compares it.
            conn->exec("INSERT INTO auth.flow_state (id, user_id, auth_code, "
                       "code_challenge_method, code_challenge, "
                       "provider_type, authentication_method, created_at, updated_at) "
                       "VALUES (gen_random_uuid(), $1::uuid, gen_random_uuid()::text, $2, $3, "
                       "'recovery', 'recovery', now(), now())",
                       {userId, method, challenge});
        }
        audit(*conn, req, "user_recovery_requested", json{{"id", userId}, {"email", email}});
        link = m_config.api_url + "/auth/v1/verify?token=" + util::urlEncode(token) +
               "&type=recovery&redirect_to=" + util::urlEncode(redirect);
        return true;
    });
    if (send) {
        writeOutbox(m_config, email, "Restablece tu contraseña",
                    "Para elegir una contraseña nueva, abre este enlace:\r\n" + link + "\r\n");
        log::link("recovery e-mail for " + email + ": " + link);
    }
    return Response::json(200, "{}");
}

// Opened from a mail by a browser, so the outcomes decided here are redirects, with the result in
// the address, not JSON errors. Because failures are returned and not thrown, database changes
// made before them are committed.
Response AuthApi::verify(const Request &req)
{
    const std::string token = req.queryValue("token");
    const std::string type = req.queryValue("type");
    std::string redirect = req.queryValue("redirect_to");
    if (!redirectAllowed(m_config, redirect))
        redirect = m_config.site_url.empty() ? m_config.api_url : m_config.site_url;
    auto redirectTo = [](const std::string &location) {
        Response r = Response::empty(303);
        r.set("Location", location);
        return r;
    };
    // The error is put into the fragment, and for PKCE also into the query, where a server-side
    // page can read it. An existing fragment of the redirect is replaced. `redirect` is captured
    // by reference, after it has been checked above.
    auto failure = [&](bool pkce) {
        const std::string params = "error=access_denied&error_code=otp_expired&error_description="
                                   "Email+link+is+invalid+or+has+expired";
        const std::string base = redirect.substr(0, redirect.find('#'));
        return redirectTo((pkce ? withQuery(base, params) : base) + "#" + params + "&sb=");
    };
    if (token.empty() || (type != "recovery" && type != "email_change"))
        return failure(true);

    auto conn = m_pool.acquire();
    const std::string hashed = hashToken(token);
    if (type == "email_change")
        return db::inTransaction(*conn, "BEGIN", [&]() -> Response {
            // Columns 2 and 3 say whether the link is still in time and whether another account
            // has taken the address since. The hash of a token is never empty, so rows whose token
            // column was cleared cannot match.
            const db::Result r = conn->exec("SELECT id, email_change, email_change_sent_at > now() "
                                            "- make_interval(secs => $2::int), "
                                            "EXISTS (SELECT 1 FROM auth.users o WHERE o.email = "
                                            "u.email_change AND o.id <> u.id) "
                                            "FROM auth.users u WHERE email_change_token_new = $1 "
                                            "AND coalesce(email_change, '') <> '' "
                                            "AND deleted_at IS NULL FOR UPDATE",
                                            {hashed, std::to_string(m_config.otp_lifetime)});
            if (r.rows() == 0)
                return failure(false);
            const std::string userId = r.get(0, 0);
            const std::string email = r.get(0, 1);
            // The pending change is withdrawn along with its token, and the returned failure lets
            // this commit. A new request is needed after that.
            if (!r.boolean(0, 2) || r.boolean(0, 3)) {
                conn->exec("UPDATE auth.users SET email_change = '', email_change_token_new = '', "
                           "updated_at = now() "
                           "WHERE id = $1::uuid",
                           {userId});
                return failure(false);
            }
            // The link reached the new address: it becomes the account's confirmed address.
            conn->exec(
                "UPDATE auth.users SET email = email_change, email_change = '', "
                "email_change_token_new = '', "
                "email_change_confirm_status = 0, email_confirmed_at = now(), updated_at = now() "
                "WHERE id = $1::uuid",
                {userId});
            // The identity row has its own copy of the address. The || replaces these two members
            // and leaves the others, such as `sub`, as they are.
            conn->exec("UPDATE auth.identities SET identity_data = identity_data || "
                       "jsonb_build_object('email', $2::text, "
                       "'email_verified', true), updated_at = now() WHERE user_id = $1::uuid AND "
                       "provider = 'email'",
                       {userId, email});
            const json user = loadUser(*conn, userId);
            audit(*conn, req, "user_modified", user);
            const std::string base = redirect.substr(0, redirect.find('#'));
            return redirectTo(base + "#message=" + util::urlEncode("Email change confirmed") +
                              "&sb=&type=email_change");
        });
    return db::inTransaction(*conn, "BEGIN", [&]() -> Response {
        // The link does not reveal its kind, so both stored forms, with and without `pkce_`, are
        // looked up. In LIKE a bare underscore matches any character, hence the backslash, doubled
        // for C++. The lock keeps the token from being used twice at the same time.
        const db::Result r = conn->exec(
            "SELECT id, recovery_token LIKE 'pkce\\_%', recovery_sent_at > now() - "
            "make_interval(secs => $3::int) "
            "FROM auth.users WHERE recovery_token IN ($1, $2) AND deleted_at IS NULL FOR UPDATE",
            {hashed, "pkce_" + hashed, std::to_string(m_config.otp_lifetime)});
        if (r.rows() == 0)
            return failure(true);
        const std::string userId = r.get(0, 0);
        const bool pkce = r.boolean(0, 1);
        // Used or expired, the token is gone either way.
        conn->exec("UPDATE auth.users SET recovery_token = '', updated_at = now(), "
                   "email_confirmed_at = coalesce(email_confirmed_at, now()) WHERE id = $1::uuid",
                   {userId});
        // A plain return commits the update above, so an expired link stays used up.
        if (!r.boolean(0, 2))
            return failure(pkce);
        if (pkce) {
            // Takes the newest recovery flow of the user and returns its code. No row means the
            // flow no longer exists, for instance because its code was already exchanged.
            const db::Result f = conn->exec(
                "UPDATE auth.flow_state SET auth_code_issued_at = now(), updated_at = now() "
                "WHERE id = (SELECT id FROM auth.flow_state WHERE user_id = $1::uuid AND "
                "authentication_method = 'recovery' "
                "ORDER BY created_at DESC LIMIT 1) RETURNING auth_code",
                {userId});
            if (f.rows() == 0)
                return failure(true);
            // Only a code appears in the address here; without the verifier pkceGrant() does not
            // accept it.
            return redirectTo(withQuery(redirect, "code=" + util::urlEncode(f.get(0, 0))));
        }
        // Without PKCE the session is issued right away and travels in the fragment, which
        // browsers do not send to the server of the page.
        const json user = loadUser(*conn, userId);
        const std::string sessionId = newSession(*conn, req, userId);
        const json s = issueSession(*conn, m_config, user, sessionId, "recovery",
                                    util::nowSeconds(), std::nullopt);
        const std::string fragment =
            "access_token=" + s["access_token"].get<std::string>() +
            "&expires_at=" + std::to_string(s["expires_at"].get<std::int64_t>()) +
            "&expires_in=" + std::to_string(m_config.jwt_expiry) +
            "&refresh_token=" + s["refresh_token"].get<std::string>() +
            "&sb=&token_type=bearer&type=recovery";
        return redirectTo(redirect.substr(0, redirect.find('#')) + "#" + fragment);
    });
}

// Looks at the role claim instead of using requireUser(), because a service token need not name a
// user or a session. `path` arrives without `/admin`.
Response AuthApi::admin(const Request &req, const std::string &path)
{
    const std::string &auth = req.header("authorization");
    if (auth.size() < 8 || util::toLower(auth.substr(0, 7)) != "bearer ")
        throw AuthError{401, "no_authorization", "This endpoint requires a valid Bearer token"};
    std::string error;
    const auto claims = jwt::verify(util::trim(auth.substr(7)), m_config.jwt_secret, &error);
    if (!claims)
        throw AuthError{403, "bad_jwt",
                        "invalid JWT: unable to parse or verify signature, " + error};
    const std::string role = claims->value("role", "");
    if (role != "service_role" && role != "supabase_admin")
        throw AuthError{403, "not_admin", "User not allowed"};

    auto conn = m_pool.acquire();
    if (path == "/users" && req.method == "GET") {
        // Pages start at 1, so page 3 with 50 per page gives an offset of 100. Values below 1 are
        // raised to 1 and pages are capped at 1000 entries. Text that is no number makes
        // std::stoll() throw, which becomes the error below.
        long long page = 1, perPage = 50;
        try {
            if (!req.queryValue("page").empty())
                page = std::max(1LL, std::stoll(req.queryValue("page")));
            if (!req.queryValue("per_page").empty())
                perPage = std::clamp(std::stoll(req.queryValue("per_page")), 1LL, 1000LL);
        } catch (const std::exception &) {
            throw AuthError{400, "validation_failed", "Bad Pagination Parameters"};
        }
        const db::Result total =
            conn->exec("SELECT count(*) FROM auth.users WHERE deleted_at IS NULL");
        // Sorting by id after the creation time gives users created at the same moment a fixed
        // order; without it they could repeat or go missing between pages.
        const db::Result ids =
            conn->exec("SELECT id FROM auth.users WHERE deleted_at IS NULL ORDER BY created_at, id "
                       "LIMIT $1::bigint OFFSET $2::bigint",
                       {std::to_string(perPage), std::to_string((page - 1) * perPage)});
        json users = json::array();
        for (int i = 0; i < ids.rows(); ++i)
            users.push_back(loadUser(*conn, ids.get(i, 0)));
        Response r = Response::json(200, json{{"users", users}, {"aud", "authenticated"}}.dump());
        r.set("x-total-count", total.get(0, 0));
        return r;
    }
    if (path == "/users" && req.method == "POST") {
        const json body = parseBody(req);
        const std::string email = util::toLower(util::trim(str(body, "email")));
        const std::string phone = str(body, "phone");
        if (email.empty() && phone.empty())
            throw AuthError{400, "validation_failed",
                            "Cannot create a user without either an email or phone"};
        if (!email.empty() && !validEmail(email))
            throw AuthError{400, "validation_failed",
                            "Unable to validate email address: invalid format"};
        std::string password = str(body, "password");
        // The random password is not returned, so such an account needs a recovery or an admin
        // change before a password sign-in.
        if (password.empty())
            password = util::randomToken(24);
        if (password.size() > 72)
            throw AuthError{400, "validation_failed",
                            "Password cannot be longer than 72 characters"};
        const std::string id = str(body, "id");
        if (!id.empty() && !std::regex_match(id, uuidRe()))
            throw AuthError{400, "validation_failed", "id must be a valid UUID"};
        // Anything that is not an object counts as empty metadata here, without an error.
        const json userMeta = body.contains("user_metadata") && body["user_metadata"].is_object()
                                  ? body["user_metadata"]
                                  : json::object();
        const json appMeta = body.contains("app_metadata") && body["app_metadata"].is_object()
                                 ? body["app_metadata"]
                                 : json::object();
        const bool confirm = body.value("email_confirm", false);
        const std::string hash = str(body, "password_hash");
        return db::inTransaction(*conn, "BEGIN", [&] {
            if (!email.empty() &&
                conn->exec("SELECT 1 FROM auth.users WHERE email = $1", {email}).rows())
                throw AuthError{422, "email_exists",
                                "A user with this email address has already been registered"};
            // Optional fields are passed as NULL so that the coalesce calls can supply the
            // defaults: a new id, the role `authenticated` and a hash of the password. A given
            // `password_hash` is stored as it is and wins over `password`. The caller's
            // app_metadata is merged over the provider defaults and may replace them.
            const db::Result r = conn->exec(
                "INSERT INTO auth.users (instance_id, id, aud, role, email, phone, "
                "encrypted_password, email_confirmed_at, "
                "raw_app_meta_data, raw_user_meta_data, created_at, updated_at, is_anonymous) "
                "VALUES "
                "('00000000-0000-0000-0000-000000000000', coalesce($1::uuid, gen_random_uuid()), "
                "'authenticated', "
                "coalesce($2, 'authenticated'), $3, $4, coalesce($5, crypt($6, gen_salt('bf', "
                "10))), "
                "CASE WHEN $7::boolean THEN now() END, "
                "'{\"provider\":\"email\",\"providers\":[\"email\"]}'::jsonb || $8::jsonb, "
                "$9::jsonb, now(), now(), false) RETURNING id",
                {id.empty() ? db::Param() : db::Param(id),
                 str(body, "role").empty() ? db::Param() : db::Param(str(body, "role")),
                 email.empty() ? db::Param() : db::Param(email),
                 phone.empty() ? db::Param() : db::Param(phone),
                 hash.empty() ? db::Param() : db::Param(hash), password, confirm ? "true" : "false",
                 appMeta.dump(), userMeta.dump()});
            const std::string userId = r.get(0, 0);
            // Without an address there is no email identity to record. $1 serves both as text and
            // as a uuid, and since a parameter has a single type, it is declared as text and cast
            // again.
            if (!email.empty())
                conn->exec("INSERT INTO auth.identities (id, provider_id, user_id, identity_data, "
                           "provider, created_at, updated_at) "
                           "VALUES (gen_random_uuid(), $1::text, $1::text::uuid, "
                           "jsonb_build_object('sub', $1::text, 'email', $2::text, "
                           "'email_verified', $3::boolean, 'phone_verified', false), 'email', "
                           "now(), now())",
                           {userId, email, confirm ? "true" : "false"});
            return Response::json(200, loadUser(*conn, userId).dump());
        });
    }
    if (path.rfind("/users/", 0) == 0) {
        // `/users/` has 7 characters; the rest is the id. Anything that is not a UUID is reported
        // as an unknown user.
        const std::string id = path.substr(7);
        if (!std::regex_match(id, uuidRe()))
            throw AuthError{404, "user_not_found", "User not found"};
        // Shared by the three methods below, so a missing user gives the same 404 for each.
        const json existing = loadUser(*conn, id);
        if (existing.is_null())
            throw AuthError{404, "user_not_found", "User not found"};
        if (req.method == "GET")
            return Response::json(200, existing.dump());
        if (req.method == "DELETE") {
            // Removes the row itself, unlike a mark in deleted_at.
            conn->exec("DELETE FROM auth.users WHERE id = $1::uuid", {id});
            return Response::json(200, "{}");
        }
        if (req.method == "PUT") {
            const json body = parseBody(req);
            // The parts are independent and may be combined freely, but share one transaction: a
            // bad ban duration also undoes a new password from the same request.
            return db::inTransaction(*conn, "BEGIN", [&] {
                if (body.contains("password") && body["password"].is_string()) {
                    const std::string pw = body["password"].get<std::string>();
                    if (pw.size() > 72)
                        throw AuthError{400, "validation_failed",
                                        "Password cannot be longer than 72 characters"};
                    conn->exec("UPDATE auth.users SET encrypted_password = crypt($2, "
                               "gen_salt('bf', 10)), updated_at = now() "
                               "WHERE id = $1::uuid",
                               {id, pw});
                }
                if (body.contains("email") && body["email"].is_string()) {
                    const std::string email =
                        util::toLower(util::trim(body["email"].get<std::string>()));
                    if (!validEmail(email))
                        throw AuthError{400, "validation_failed",
                                        "Unable to validate email address: invalid format"};
                    // The user's own id is left out, so sending the current address again is not a
                    // conflict.
                    if (conn->exec("SELECT 1 FROM auth.users WHERE email = $1 AND id <> $2::uuid",
                                   {email, id})
                            .rows())
                        throw AuthError{
                            422, "email_exists",
                            "A user with this email address has already been registered"};
                    // Takes effect at once, without the confirmation link that putUser() requires.
                    conn->exec(
                        "UPDATE auth.users SET email = $2, updated_at = now() WHERE id = $1::uuid",
                        {id, email});
                }
                // An earlier confirmation time is kept, and false does not take a confirmation
                // back.
                if (body.value("email_confirm", false))
                    conn->exec("UPDATE auth.users SET email_confirmed_at = "
                               "coalesce(email_confirmed_at, now()) WHERE id = $1::uuid",
                               {id});
                if (body.contains("user_metadata") && body["user_metadata"].is_object())
                    mergeMetadata(*conn, id, "raw_user_meta_data", body["user_metadata"]);
                if (body.contains("app_metadata") && body["app_metadata"].is_object())
                    mergeMetadata(*conn, id, "raw_app_meta_data", body["app_metadata"]);
                if (body.contains("ban_duration") && body["ban_duration"].is_string()) {
                    const std::string d = body["ban_duration"].get<std::string>();
                    // `none` lifts the ban. Otherwise only whole hours are accepted: `24h` passes
                    // 24 to make_interval(), while `30m` is refused. A number too large for the
                    // int cast fails in the database with a data exception, which handle() answers
                    // with 400.
                    if (d == "none")
                        conn->exec("UPDATE auth.users SET banned_until = NULL WHERE id = $1::uuid",
                                   {id});
                    else {
                        static const std::regex dur("^([0-9]+)h$");
                        std::smatch m;
                        if (!std::regex_match(d, m, dur))
                            throw AuthError{400, "validation_failed",
                                            "invalid format for ban duration"};
                        conn->exec("UPDATE auth.users SET banned_until = now() + "
                                   "make_interval(hours => $2::int) WHERE id = $1::uuid",
                                   {id, m[1].str()});
                    }
                }
                // Loaded again because `existing` was read before the changes.
                return Response::json(200, loadUser(*conn, id).dump());
            });
        }
    }
    // Also reached by a known user path with another method.
    throw AuthError{404, "not_found", "Not Found"};
}

} // namespace korvi::gw::auth
