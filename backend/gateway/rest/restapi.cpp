/*
 * Answers one REST request on a table or function by rendering a single SQL statement, running it
 * in a transaction under the caller's role, and turning the row it returns into an HTTP response.
 * The token is resolved to claims and a role first, then the headers, query and body become the
 * options that a render function needs. The request settings last only for the transaction, so
 * they must be sent after BEGIN and before the rendered statement. What the statement returned is
 * carried in an Outcome to the response code, which picks status and headers by request kind and
 * function shape. Failures travel as exceptions and become error responses at the end of the
 * request handler.
 */
#include "gateway/rest/restapi.h"

#include "gateway/auth/jwt.h"
#include "gateway/common/json.h"
#include "gateway/common/log.h"
#include "gateway/rest/errors.h"
#include "gateway/rest/parser.h"
#include "gateway/rest/render.h"

#include <algorithm>
#include <map>

namespace korvi::gw::rest {
namespace {

using nlohmann::json;

// Preferences accepted from the Prefer header. An empty string means the preference was absent or
// had a value not listed beside its field.
struct Prefer
{
    std::string returnPref; // minimal | representation | headers-only
    std::string count;      // exact | planned | estimated
    std::string resolution; // merge-duplicates | ignore-duplicates
    std::string missing;    // default | null
    // Accepted "key=value" pairs in header order, echoed to the client in Preference-Applied.
    std::vector<std::string> applied;
};

// Splits the header at commas and keeps the tokens whose key and value are both known. Unknown
// keys, unknown values and tokens without "=" are skipped without an error.
Prefer parsePrefer(const std::string &header)
{
    Prefer p;
    for (const auto &raw : util::split(header, ',')) {
        const std::string token = util::trim(raw);
        const auto eq = token.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = util::trim(token.substr(0, eq));
        const std::string value = util::trim(token.substr(eq + 1));
        // The first accepted value for a key wins. A rejected value leaves the slot empty, so
        // "return=foo, return=minimal" still yields "minimal", while "count=exact, count=planned"
        // stays "exact" and records only that pair in applied.
        auto take = [&](std::string &slot, std::initializer_list<const char *> allowed) {
            if (!slot.empty())
                return;
            for (const char *a : allowed)
                if (value == a) {
                    slot = value;
                    p.applied.push_back(key + "=" + value);
                }
        };
        if (key == "return")
            take(p.returnPref, {"minimal", "representation", "headers-only"});
        else if (key == "count")
            take(p.count, {"exact", "planned", "estimated"});
        else if (key == "resolution")
            take(p.resolution, {"merge-duplicates", "ignore-duplicates"});
        else if (key == "missing")
            take(p.missing, {"default", "null"});
    }
    return p;
}

// `Range: 0-24` → offset/limit.
void applyRangeHeader(const std::string &header, ReadOptions &opt)
{
    // The header can only narrow the window already set by the query's offset and limit, so those
    // must be in opt before this runs. With offset 0, limit 10 and "5-24", the first row is max(5,
    // 0) = 5, the last is min(24, 0 + 10 - 1) = 9, and the result is offset 5, limit 5.
    std::string h = util::trim(header);
    if (h.rfind("items=", 0) == 0)
        h = h.substr(6);
    const auto dash = h.find('-');
    if (h.empty() || dash == std::string::npos)
        return;
    try {
        const long long first = std::stoll(h.substr(0, dash));
        const std::string lastText = h.substr(dash + 1);
        const long long rangeFirst = std::max(first, opt.offset);
        if (!lastText.empty()) {
            const long long last = std::stoll(lastText);
            long long rangeLast = last;
            if (opt.limit)
                rangeLast = std::min(rangeLast, opt.offset + *opt.limit - 1);
            // Both numbers have been parsed by now, so a parse failure leaves opt untouched. A
            // reversed range such as "9-5" gives 5 - 9 + 1 = -3, which is clamped to a limit of 0.
            opt.limit = std::max(0LL, rangeLast - rangeFirst + 1);
        }
        opt.offset = rangeFirst;
    } catch (const std::exception &) {
        // A malformed Range header is ignored, as the hosted service does.
    }
}

// Serialises the request headers as one JSON object for the request.headers setting. A name that
// occurs twice keeps the value seen last, and a request without headers gives an empty object.
std::string jsonHeaders(const Request &req)
{
    json h = json::object();
    for (const auto &[k, v] : req.headers)
        h[k] = v;
    return h.dump();
}

// Values read from the statement's single answer row, kept so the response can be built after the
// connection has gone out of scope. The defaults stand when no row came back.
struct Outcome
{
    long long pageTotal = 0;
    // Unset when the statement returned NULL for the total; the response then shows "*" in its
    // place.
    std::optional<long long> total;
    std::string body;
    std::optional<std::string> single;
};

bool anonRole(const Identity &id)
{
    return id.role == "anon";
}

} // namespace

RestApi::RestApi(const Config &config, db::Pool &pool, SchemaCache &schema)
    : m_config(config), m_pool(pool), m_schema(schema)
{
}

// Returns the caller's claims and role, or nullopt with failure filled in as a ready 401 response.
// The caller must return failure in that case and not read it otherwise.
std::optional<Identity> RestApi::identify(const Request &req, Response &failure) const
{
    std::string token;
    const std::string &auth = req.header("authorization");
    if (!auth.empty()) {
        // An Authorization header takes precedence over apikey: if it is present but not a Bearer
        // token, the request fails even when an apikey was also sent. The scheme is compared
        // without regard to case.
        if (util::toLower(auth.substr(0, 7)) != "bearer ") {
            failure = toResponse(
                ApiError(401, "PGRST301", "Expected a Bearer token in the Authorization header"));
            return std::nullopt;
        }
        token = util::trim(auth.substr(7));
    } else {
        // The apikey header is tried before the query parameter of the same name. If both are
        // empty, the empty token still goes to verification.
        token = req.header("apikey");
        if (token.empty())
            token = req.queryValue("apikey");
    }
    std::string error;
    auto claims = jwt::verify(token, m_config.jwt_secret, &error);
    if (!claims) {
        // This matches the exact text reported by jwt::verify, so changing that wording would also
        // change the error code clients receive for expired tokens.
        const bool expired = error == "JWT expired";
        ApiError e(401, expired ? "PGRST303" : "PGRST301", error);
        failure = toResponse(e);
        failure.set("WWW-Authenticate",
                    "Bearer error=\"invalid_token\", error_description=\"" + error + "\"");
        return std::nullopt;
    }
    Identity id;
    id.claims = *claims;
    id.role = claims->contains("role") && (*claims)["role"].is_string()
                  ? (*claims)["role"].get<std::string>()
                  : "anon";
    // The claims are later handed to the database as request.jwt.claims, so a role that was
    // defaulted here is written into them to keep both views in step.
    if (!id.claims.contains("role"))
        id.claims["role"] = id.role;
    return id;
}

// Runs a request from authentication to response. Checks and rendering come before a connection is
// acquired, so a request rejected by them never occupies one.
Response RestApi::handle(const Request &req, const std::string &path)
{
    try {
        // One snapshot serves the role check, name lookup, rendering and role settings, so these
        // steps all work from the same view of the schema.
        auto snap = m_schema.get();
        if (!snap)
            throw ApiError(503, "PGRST002",
                           "Could not query the database for the schema cache. Retrying.");

        Response authFailure;
        auto identity = identify(req, authFailure);
        if (!identity)
            return authFailure;
        if (!snap->roles.count(identity->role))
            throw ApiError(401, "22023", "role \"" + identity->role + "\" does not exist");
        const bool anon = anonRole(*identity);

        const bool read = req.method == "GET" || req.method == "HEAD";
        // Reads choose their schema with Accept-Profile and other methods with Content-Profile.
        // Without the header the first configured schema is used, which makes the order of that
        // list significant.
        const std::string &profileHeader =
            read ? req.header("accept-profile") : req.header("content-profile");
        const std::string ns = profileHeader.empty() ? m_schema.schemas().front() : profileHeader;
        if (std::find(m_schema.schemas().begin(), m_schema.schemas().end(), ns) ==
            m_schema.schemas().end()) {
            std::string list;
            for (const auto &s : m_schema.schemas())
                list += (list.empty() ? "" : ", ") + s;
            throw ApiError(406, "PGRST106", "Invalid schema: " + ns, nullptr,
                           "Only the following schemas are exposed: " + list);
        }

        if (path.empty() || path == "/") {
            Response r =
                Response::json(200, R"({"swagger":"2.0","info":{"title":"standin"},"paths":{}})");
            return r;
        }

        // Accept: array (default) or a single object.
        const std::string accept = util::toLower(req.header("accept"));
        // An object media type anywhere in the list selects a singular answer, even after
        // "application/json", because the scan goes on until it meets one. Parameters after ";"
        // are dropped, so q weights have no effect, and a missing Accept header means an array.
        bool singular = false;
        if (!accept.empty()) {
            bool supported = false;
            for (const auto &raw : util::split(accept, ',')) {
                std::string media = util::trim(raw.substr(0, raw.find(';')));
                if (media == "application/vnd.pgrst.object+json" ||
                    media == "application/vnd.pgrst.object") {
                    singular = true;
                    supported = true;
                    break;
                }
                if (media == "application/json" || media == "*/*" || media == "application/*" ||
                    media == "application/vnd.pgrst.array+json")
                    supported = true;
            }
            if (!supported)
                throw ApiError(406, "PGRST107",
                               "None of these media types are available: " + accept);
        }

        const bool rpc = path.rfind("/rpc/", 0) == 0;
        const std::string name = rpc ? path.substr(5) : path.substr(1);
        if (name.empty() || name.find('/') != std::string::npos)
            throw ApiError(404, "PGRST125", "Invalid path specified in request URL");

        const Prefer prefer = parsePrefer(req.header("prefer"));
        ReadOptions ro;
        // The flag is set only for function calls made with GET or HEAD, whose arguments come from
        // the query string through q.rpcArgs. A POST call takes its arguments from the body
        // instead.
        const QueryTree q = parseQuery(req.query, rpc && read);
        // Only the limit and offset stored under the empty key feed the read options here. They
        // have to be in place before the Range header is applied, since it is intersected with
        // them.
        if (auto it = q.limits.find(""); it != q.limits.end())
            ro.limit = it->second;
        if (auto it = q.offsets.find(""); it != q.offsets.end())
            ro.offset = it->second;
        if (read && req.hasHeader("range"))
            applyRangeHeader(req.header("range"), ro);
        // Each accepted count preference, including "planned" and "estimated", requests an exact
        // count.
        ro.countExact = !prefer.count.empty();
        ro.singular = singular;

        Rendered rendered;
        // The ending of this text matters: the code that decides when to commit tests it for "READ
        // ONLY", so any new BEGIN variant must keep that suffix for read-only work.
        const char *begin = "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE";
        enum class Kind { Read, Insert, Update, Delete, Rpc } kind = Kind::Read;
        RpcShape shape = RpcShape::RowSet;
        WriteOptions wo;
        // "minimal", "headers-only" and an absent preference all leave this false, and the write
        // then answers without a body.
        wo.representation = prefer.returnPref == "representation";
        wo.singular = singular;
        wo.missingDefault = prefer.missing == "default";
        wo.resolution = prefer.resolution == "merge-duplicates" ? WriteOptions::Resolution::Merge
                        : prefer.resolution == "ignore-duplicates"
                            ? WriteOptions::Resolution::Ignore
                            : WriteOptions::Resolution::None;

        // Called only by the branches that need a body, so a DELETE or a read never fails on what
        // its body contains. A blank body counts as an empty object.
        auto parseBody = [&]() {
            if (util::trim(req.body).empty())
                return json::object();
            JsonError error = JsonError::None;
            auto body = parseJson(req.body, {}, &error);
            if (error == JsonError::TooDeep)
                throw ApiError(400, "PGRST102", "Empty or invalid json",
                               "The JSON body nests deeper than " +
                                   std::to_string(JsonLimits{}.maxDepth) + " levels");
            if (!body)
                throw ApiError(400, "PGRST102", "Empty or invalid json");
            // PostgreSQL text cannot hold a NUL character, so the body is refused here with the
            // matching SQLSTATE before any SQL is run.
            if (jsonHasNul(*body))
                throw ApiError(400, "22P05", "unsupported Unicode escape sequence",
                               "\\u0000 cannot be converted to text.");
            return std::move(*body);
        };

        if (rpc) {
            if (!read && req.method != "POST")
                throw ApiError(405, "PGRST101", "Cannot use the " + req.method + " method on RPC");
            kind = Kind::Rpc;
            json args = json::object();
            if (read) {
                for (const auto &[k, v] : q.rpcArgs)
                    args[k] = v;
            } else {
                args = parseBody();
            }
            // The argument names select the overload. A body that is not an object, such as an
            // array, contributes no names, and resolveFunction reports through wholeBody how
            // renderRpc should treat the arguments.
            std::vector<std::string> names;
            if (args.is_object())
                for (auto it = args.begin(); it != args.end(); ++it)
                    names.push_back(it.key());
            bool wholeBody = false;
            const Function &f = resolveFunction(*snap, ns, name, names, wholeBody);
            shape = rpcShape(f);
            // 'v' marks a volatile function. Only a POST to such a function gets a writable
            // transaction; a volatile function called with GET runs read-only, so PostgreSQL
            // rejects any table write it attempts.
            if (read || f.volatility != 'v')
                begin = "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY";
            rendered = renderRpc(*snap, f, args, wholeBody, q, ro);
        } else {
            const Table *table = snap->table(ns, name);
            if (!table)
                throw ApiError(404, "PGRST205",
                               "Could not find the table '" + ns + "." + name +
                                   "' in the schema cache");
            if (read) {
                begin = "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY";
                rendered = renderRead(*snap, ns, *table, q, ro);
            } else if (req.method == "POST") {
                kind = Kind::Insert;
                rendered = renderInsert(*snap, ns, *table, q, parseBody(), wo);
            } else if (req.method == "PATCH") {
                kind = Kind::Update;
                rendered = renderUpdate(*snap, ns, *table, q, parseBody(), wo);
            } else if (req.method == "DELETE") {
                kind = Kind::Delete;
                rendered = renderDelete(*snap, ns, *table, q, wo);
            } else if (req.method == "OPTIONS") {
                // Answered without touching the database, but only after the token, schema and
                // table checks, so OPTIONS on an unknown table is still a 404.
                Response r = Response::empty(200);
                r.set("Allow", "OPTIONS,GET,HEAD,POST,PATCH,DELETE");
                return r;
            } else {
                throw ApiError(405, "PGRST117", "Unsupported HTTP method: " + req.method);
            }
        }

        Outcome out;
        {
            auto conn = m_pool.acquire();
            // The true passed to each set_config makes the value local to the transaction. COMMIT
            // or ROLLBACK therefore restores the role, search path and claims, and the next user
            // of the pooled connection does not inherit them. Sent outside the transaction, the
            // settings would be gone before the statement ran.
            const json claims = identity->claims;
            // BEGIN, the request settings and the statement go out in one round trip.
            std::vector<std::pair<std::string, db::Params>> statements = {
                {begin, {}},
                {"SELECT set_config('search_path', $1, true), set_config('role', $2, true), "
                 "set_config('request.jwt.claims', $3, true), set_config('request.method', $4, "
                 "true), "
                 "set_config('request.path', $5, true), set_config('request.headers', $6, true), "
                 "set_config('request.cookies', '{}', true)",
                 {db::quoteIdent(ns) + ", \"extensions\"", identity->role, claims.dump(),
                  req.method, "/" + name, jsonHeaders(req)}},
                {rendered.sql, rendered.params}};
            // Settings configured for the role go in at index 2, after the role switch and before
            // the rendered statement. Being applied later, they override a setting of the same
            // name made by the request settings.
            if (auto it = snap->roleSettings.find(identity->role); it != snap->roleSettings.end()) {
                // unnest pairs the two arrays by position, so keys and values must be filled
                // together and stay the same length.
                std::vector<std::string> keys, values;
                for (const auto &[k, v] : it->second) {
                    keys.push_back(k);
                    values.push_back(v);
                }
                statements.insert(
                    statements.begin() + 2,
                    {"SELECT set_config(k, v, true) FROM unnest($1::text[], $2::text[]) AS s(k, v)",
                     {arrayLiteral(keys), arrayLiteral(values)}});
            }
            // Read-only work, or writes whose outcome needs no look first, commit in the same round
            // trip; a singular write waits for the row count to choose COMMIT or ROLLBACK.
            const bool readOnly = std::string_view(begin).ends_with("READ ONLY");
            // False only for singular requests in a writable transaction. The row count check
            // below may reject a request whose COMMIT has already been sent, but by this rule that
            // request was read-only and left nothing to undo.
            const bool commitInPipeline = readOnly || !singular;
            if (commitInPipeline)
                statements.push_back({"COMMIT", {}});
            // A failure of ROLLBACK itself is swallowed so that the error which led here is the
            // one reported.
            auto rollback = [&] {
                try {
                    conn->exec("ROLLBACK");
                } catch (...) {
                }
            };
            try {
                // The rendered statement's result is found from the end because the role settings
                // statement is optional. With those settings and a pipelined COMMIT there are five
                // results and the wanted one is index 3; without the settings there are four and
                // it is index 2.
                const auto results = conn->pipeline(statements);
                const db::Result &r =
                    results[commitInPipeline ? results.size() - 2 : results.size() - 1];
                if (r.rows() > 0) {
                    if (!r.isNull(0, 0))
                        out.total = r.integer(0, 0);
                    out.pageTotal = r.integer(0, 1);
                    out.body = r.get(0, 2);
                    if (r.cols() > 3 && !r.isNull(0, 3))
                        out.single = r.get(0, 3);
                }
                const bool writeKind =
                    kind == Kind::Insert || kind == Kind::Update || kind == Kind::Delete;
                // Demands exactly one row when an object was asked for. Scalar and void functions
                // are exempt because they have no rows to reduce, and so are writes without a
                // representation, which return no object.
                const bool wantsOne = singular && shape != RpcShape::Scalar &&
                                      shape != RpcShape::Void && (!writeKind || wo.representation);
                if (wantsOne && out.pageTotal != 1) {
                    if (!commitInPipeline)
                        rollback();
                    throw ApiError(
                        406, "PGRST116", "Cannot coerce the result to a single JSON object",
                        "The result contains " + std::to_string(out.pageTotal) + " rows");
                }
                // COMMIT runs inside the try block, so an error raised only at commit, such as a
                // deferred constraint violation, is translated like any other database error.
                if (!commitInPipeline)
                    conn->exec("COMMIT");
            } catch (const db::DbError &e) {
                rollback();
                throw fromDbError(e, anon);
            }
        }

        Response res;
        // Content-Type has to stay the first header: the branches that answer without a body
        // remove it by erasing the front element.
        res.headers.emplace_back("Content-Type",
                                 singular ? "application/vnd.pgrst.object+json; charset=utf-8"
                                          : "application/json; charset=utf-8");
        if (!prefer.applied.empty()) {
            std::string applied;
            for (const auto &a : prefer.applied)
                applied += (applied.empty() ? "" : ", ") + a;
            res.set("Preference-Applied", applied);
        }
        if (!profileHeader.empty())
            res.set("Content-Profile", ns);
        const std::string totalText = out.total ? std::to_string(*out.total) : "*";

        auto rangeHeader = [&](long long first, long long count) {
            return count > 0 ? std::to_string(first) + "-" + std::to_string(first + count - 1) +
                                   "/" + totalText
                             : "*/" + totalText;
        };

        if (kind == Kind::Read || kind == Kind::Rpc) {
            if (kind == Kind::Rpc && shape == RpcShape::Void) {
                res.status = 204;
                res.omitBody = true;
                res.headers.erase(res.headers.begin());
                return res;
            }
            if (kind == Kind::Rpc && (shape == RpcShape::Scalar)) {
                res.status = 200;
                // A scalar answer carries no Content-Range, and an empty result is sent as JSON
                // null so that the body still parses.
                res.body = out.body.empty() ? "null" : out.body;
                return res;
            }
            // Only an offset beyond a known total is an error. With 10 rows, offset 11 gives 416,
            // while offset 10 passes and yields an empty page. Without a count the total is
            // unknown and the check is skipped.
            if (out.total && ro.offset > *out.total && ro.offset > 0) {
                ApiError e(416, "PGRST103", "Requested range not satisfiable",
                           "An offset of " + std::to_string(ro.offset) +
                               " was requested, but there are only " + std::to_string(*out.total) +
                               " rows.");
                Response er = toResponse(e);
                er.set("Content-Range", "*/" + totalText);
                return er;
            }
            res.set("Content-Range", rangeHeader(ro.offset, out.pageTotal));
            // 206 means a known total exceeds the page: 25 of 100 rows gives 206, and 100 of 100
            // gives 200. An uncounted read is always 200.
            res.status = out.total && out.pageTotal < *out.total ? 206 : 200;
            // A function that returns one row answers with a bare object even if the client did
            // not ask for one, or with null when there is no such element.
            if (singular || (kind == Kind::Rpc && shape == RpcShape::Row))
                res.body = out.single ? *out.single : "null";
            else
                res.body = out.body;
            if (req.method == "HEAD")
                res.omitBody = true;
            return res;
        }

        // Writes: with a count preference the total is the number of rows written.
        const std::string writtenText = ro.countExact ? std::to_string(out.pageTotal) : "*";
        if (kind == Kind::Insert) {
            res.status = 201;
            res.set("Content-Range", "*/" + writtenText);
        } else if (kind == Kind::Update) {
            res.set("Content-Range",
                    out.pageTotal > 0 ? "0-" + std::to_string(out.pageTotal - 1) + "/" + writtenText
                                      : "*/" + writtenText);
        } else {
            res.set("Content-Range", "*/" + writtenText);
        }
        if (wo.representation) {
            // Inserts keep the 201 set above whether or not rows are returned. Updates and deletes
            // answer 200 with a representation and 204 without.
            if (kind != Kind::Insert)
                res.status = 200;
            res.body = singular ? (out.single ? *out.single : "null") : out.body;
        } else {
            if (kind != Kind::Insert)
                res.status = 204;
            res.omitBody = true;
            res.headers.erase(res.headers.begin());
        }
        return res;
    } catch (const ApiError &e) {
        return toResponse(e);
    } catch (const db::PoolTimeout &e) {
        return toResponse(ApiError(504, "PGRST003", e.what()));
    } catch (const db::DbError &e) {
        // Errors from the statements have already been through fromDbError, so what arrives here
        // was raised outside that block, for instance while acquiring a connection. It is logged
        // and reported as a 503.
        log::warn(std::string("rest: ") + e.what());
        return toResponse(
            ApiError(503, "PGRST000", "Database client error. Retrying the connection.", e.what()));
    }
}

} // namespace korvi::gw::rest
