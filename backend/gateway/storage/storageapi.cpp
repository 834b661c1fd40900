/*
 * Serves the bucket and object routes below /storage/v1 and runs the periodic removal of abandoned
 * uploads. handle() picks a route from path and method and turns the exceptions a route throws
 * into error responses. The bucket routes identify the caller, open a transaction on a pooled
 * connection and apply the caller's role and claims before they read or change storage.buckets, so
 * the database's policies judge the statement. The sweeper is a separate thread that takes its own
 * connection for each pass and shares a mutex, a stop flag and a condition variable with the
 * destructor. startMaintenance() has to run before uploads begin, since it deletes temporary
 * files.
 */
#include "gateway/storage/storageapi.h"

#include "gateway/auth/jwt.h"
#include "gateway/common/log.h"
#include "gateway/common/util.h"
#include "gateway/gateway.h"
#include "gateway/storage/errors.h"
#include "gateway/storage/keys.h"
#include "gateway/storage/support.h"
#include "gateway/storage/wire.h"

#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace korvi::gw::storage {
using nlohmann::json;
using namespace detail;

namespace detail {

std::string newUuid()
{
    std::string b = util::randomBytes(16);
    // Sets the version and variant bits of a random (version 4) UUID while leaving the other bits
    // random. A byte 6 of 0xa7 becomes 0x47, and a byte 8 of 0xff becomes 0xbf.
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    // The 32 hex digits are cut at 8, 12, 16 and 20, giving the 8-4-4-4-12 form of 36 characters
    // that looksLikeUuid() accepts.
    const std::string h = util::hex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
}

// Checks the shape only: hyphens at 8, 13, 18 and 23 and hex digits of either case elsewhere.
// Version and variant bits are not examined. createBucket() uses it to decide whether the caller's
// sub can be cast to uuid in SQL.
bool looksLikeUuid(std::string_view s)
{
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// EVP_Digest reports the digest's length in len, 16 bytes for MD5, and only that part of the
// larger buffer is turned into hex.
std::string md5Hex(std::string_view bytes)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr);
    return util::hex(std::string_view(reinterpret_cast<const char *>(md), len));
}

std::string isoNow()
{
    const auto now = std::chrono::system_clock::now();
    // strftime has no field for fractions, so the milliseconds are worked out apart: 1767323045678
    // ms since the epoch leaves 678.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    // Uses the same clock reading as the milliseconds; a second call to now() could fall into the
    // next second and pair the wrong parts.
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    // The padding to three digits matters: 5 ms must read .005, not .5.
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
    return out;
}

} // namespace detail

namespace {

// PostgreSQL builds each bucket as one JSON text column, so the routes can pass it on without
// parsing or escaping it. The owner falls back from owner_id to the uuid column and then to an
// empty string.
const char *kBucketColumns =
    "jsonb_build_object('id', id, 'name', name, 'owner', coalesce(owner_id, owner::text, ''), "
    "'public', public, "
    "'type', type, 'file_size_limit', file_size_limit, 'allowed_mime_types', allowed_mime_types, "
    "'created_at', created_at, 'updated_at', updated_at)::text";

// Request headers as SQL code can read them from the request.headers setting. The three that carry
// credentials are left out, so policies and triggers don't get to see them there.
std::string headersJson(const Request &req)
{
    json h = json::object();
    for (const auto &[k, v] : req.headers)
        if (k != "authorization" && k != "apikey" && k != "cookie")
            h[k] = v;
    return h.dump();
}

// Messages of the JOSE library the hosted service uses, for the same failures.
std::string joseMessage(const std::string &error)
{
    if (error == "JWT expired")
        return "\"exp\" claim timestamp check failed";
    if (error == "JWT cryptographic operation failed")
        return "signature verification failed";
    // rfind with position 0 can match only at the very start, so these are prefix tests and the
    // rest of the message may vary.
    if (error.rfind("Expected 3 parts", 0) == 0 || error.rfind("Empty JWT", 0) == 0)
        return "Invalid Compact JWS";
    // Failures without a counterpart above keep the verifier's own wording.
    return error;
}

// Answers with a real HTTP 404, and is also what a known path gets for a method it doesn't
// support.
Response routeNotFound(const Request &req)
{
    const json body = {{"statusCode", "404"},
                       {"error", "Not Found"},
                       {"message", "Route " + req.method + ":" + req.path + " not found"}};
    return Response::json(404, body.dump());
}

} // namespace

StorageOptions optionsFrom(const Config &config)
{
    StorageOptions o;
    std::filesystem::path data = config.data_dir;
    if (data.empty()) {
        // A relative path, so the objects land below whatever directory the process was started
        // in.
        data = std::filesystem::path(".local") / "data";
        log::warn("storage: KORVI_DATA_DIR is not set; objects go to .local/data/storage");
    }
    o.root = data / "storage";
    // An unset, empty, unreadable, zero or negative limit leaves the default of 52428800 bytes in
    // place.
    if (const char *limit = std::getenv("KORVI_STORAGE_FILE_LIMIT"); limit && *limit) {
        if (auto n = parseSize(limit); n && *n > 0)
            o.fileSizeLimit = *n;
    }
    o.jwtSecret = config.jwt_secret;
    return o;
}

std::size_t requestBodyLimit(const StorageOptions &options)
{
    // Leaves 1 MiB for multipart boundaries and form fields around the largest object: 52428800 +
    // 1048576 = 53477376 bytes by default.
    return static_cast<std::size_t>(options.fileSizeLimit) + 1024 * 1024;
}

// m_store reads the root from m_options because the parameter has already been moved from; this
// depends on m_options being declared before m_store. The pool is held by reference and must
// outlive this object.
StorageApi::StorageApi(StorageOptions options, db::Pool &pool)
    : m_options(std::move(options)), m_pool(pool), m_store(m_options.root)
{
}

StorageApi::~StorageApi()
{
    {
        // The flag changes under the mutex so that the sweeper cannot test it, find it false and
        // then miss the notification before it starts to wait.
        std::lock_guard lock(m_sweepMutex);
        m_stopping = true;
    }
    m_sweepWake.notify_all();
    // There is no thread to join when startMaintenance() was never called. Otherwise the join
    // waits for a running pass to end, since the thread uses this object's members.
    if (m_sweeper.joinable())
        m_sweeper.join();
}

// Call it once per object: assigning a new thread over one that is still joinable would terminate
// the process.
void StorageApi::startMaintenance(std::chrono::seconds period)
{
    if (const std::size_t n = m_store.removeTemporaries())
        log::info("storage: removed " + std::to_string(n) + " unfinished upload file(s)");
    m_sweeper = std::thread([this, period] {
        std::unique_lock lock(m_sweepMutex);
        // wait_for returns the predicate's value: false after a full period, which starts a pass,
        // and true once stopping, which ends the loop. The first pass therefore comes one period
        // after start-up.
        while (!m_sweepWake.wait_for(lock, period, [this] { return m_stopping; })) {
            // A pass runs without the lock, so the destructor can set the stop flag meanwhile.
            lock.unlock();
            // An exception that left the thread function would terminate the process, so a failed
            // pass is logged and the next period tries again.
            try {
                sweepAbandoned();
            } catch (const std::exception &e) {
                log::warn(std::string("storage: sweeping abandoned uploads failed: ") + e.what());
            }
            lock.lock();
        }
    });
}

std::size_t StorageApi::sweepAbandoned()
{
    // Declared outside the block so that the rows outlive the connection, which goes out of scope
    // before the slower file removals begin.
    db::Result gone;
    {
        auto conn = m_pool.acquire();
        try {
            gone =
                conn->exec("SELECT bucket_id, name, version FROM public.sweep_abandoned_uploads()");
        } catch (const db::DbError &e) {
            // 42883 is PostgreSQL's code for an undefined function and 3F000 for an invalid schema
            // name. Other database errors go on to the caller.
            if (e.sqlstate == "42883" || e.sqlstate == "3F000")
                return 0; // a database without the files feature
            throw;
        }
    }
    // The rows are gone first: a crash here leaves only unreferenced bytes, never a row
    // pointing at nothing.
    for (int i = 0; i < gone.rows(); ++i)
        if (!gone.get(i, 2).empty())
            m_store.remove(gone.get(i, 0), gone.get(i, 1), gone.get(i, 2));
    if (gone.rows() > 0)
        log::info("storage: removed " + std::to_string(gone.rows()) + " abandoned upload(s)");
    // Counts rows, including those with an empty version, for which no file was removed.
    return static_cast<std::size_t>(gone.rows());
}

// Works out the role and claims a request acts with. With `required` false, a missing or
// unverifiable token means the anon role; with it true, the same cases throw.
Caller StorageApi::identify(const Request &req, bool required) const
{
    std::string token;
    const std::string &auth = req.header("authorization");
    // The "Bearer " prefix is matched in any letter case, and a header without it is taken as the
    // token itself. The apikey is read only when there is no authorization header, not as a second
    // try after a bad one.
    if (!auth.empty())
        token = util::trim(util::toLower(auth.substr(0, 7)) == "bearer " ? auth.substr(7) : auth);
    else
        token = req.header("apikey");
    if (token.empty()) {
        if (required)
            throw errors::invalidRequest("headers must have required property 'authorization'");
        return Caller{"anon", json{{"role", "anon"}}, {}};
    }
    std::string error;
    auto claims = jwt::verify(token, m_options.jwtSecret, &error);
    if (!claims) {
        if (required)
            throw errors::unauthorized(joseMessage(error));
        return Caller{"anon", json{{"role", "anon"}}, {}};
    }
    Caller c;
    c.claims = *claims;
    // A verified token whose role is absent or not a string acts as anon.
    c.role = claims->contains("role") && (*claims)["role"].is_string()
                 ? (*claims)["role"].get<std::string>()
                 : "anon";
    // The role goes to set_config('role') in applyCaller(), so just these three names may pass.
    // This applies even when `required` is false.
    if (c.role != "anon" && c.role != "authenticated" && c.role != "service_role")
        throw errors::unauthorized("role \"" + c.role + "\" is not allowed");
    // Written back so that the claims the policies read agree with the role in use, also when it
    // was defaulted.
    c.claims["role"] = c.role;
    if (claims->contains("sub") && (*claims)["sub"].is_string())
        c.sub = (*claims)["sub"].get<std::string>();
    return c;
}

void StorageApi::applyCaller(db::Connection &c, const Caller &caller, const Request &req,
                             const char *operation) const
{
    // The last argument, true, makes each setting local to the transaction. This must therefore
    // run inside one, and the role and claims are gone when the connection serves the next
    // request.
    c.exec("SELECT set_config('role', $1, true), set_config('request.jwt.claim.role', $1, true), "
           "set_config('request.jwt.claims', $2, true), set_config('request.jwt.claim.sub', $3, "
           "true), "
           "set_config('request.method', $4, true), set_config('request.path', $5, true), "
           "set_config('request.headers', $6, true), set_config('storage.operation', $7, true), "
           "set_config('statement_timeout', '30s', true)",
           {caller.role, caller.claims.dump(), caller.sub, req.method, req.path, headersJson(req),
            std::string(operation)});
}

// `rest` is the path after the mount point, such as "/object/photos/a/x.txt". Unknown combinations
// of path and method end in routeNotFound().
Response StorageApi::handle(const Request &req, const std::string &rest)
{
    try {
        auto segs = util::split(
            rest.size() > 1 ? std::string_view(rest).substr(1) : std::string_view(), '/');
        // rest is "/<area>/..." ; splitting keeps the object name's own slashes recoverable below.
        const std::string area = segs.empty() ? std::string() : segs[0];
        const bool read = req.method == "GET" || req.method == "HEAD";

        if (area == "bucket") {
            const std::string id = segs.size() > 1 ? segs[1] : std::string();
            // Both "/bucket" and "/bucket/" mean the whole collection.
            if (segs.size() <= 1 || (segs.size() == 2 && id.empty())) {
                if (req.method == "GET")
                    return listBuckets(req);
                if (req.method == "POST")
                    return createBucket(req);
            } else if (segs.size() == 2) {
                if (req.method == "GET")
                    return getBucket(req, id);
                if (req.method == "PUT")
                    return updateBucket(req, id);
                if (req.method == "DELETE")
                    return deleteBucket(req, id);
            }
            return routeNotFound(req);
        }
        if (area != "object" || segs.size() < 2)
            return routeNotFound(req);

        // "<bucket>/<name>" after the given number of leading segments.
        auto tail = [&](std::size_t skip, std::string &bucket, std::string &name) {
            std::size_t pos = 1; // past the leading '/'
            // Callers check the segment count first: a slash that isn't found would give npos + 1,
            // which is 0, and start again at the beginning. For "/object/sign/b/a/x.txt" with skip
            // 2, pos goes 1, 8, 13 and leaves "b/a/x.txt".
            for (std::size_t i = 0; i < skip; ++i)
                pos = rest.find('/', pos) + 1;
            const std::string t = rest.substr(pos);
            const auto slash = t.find('/');
            // Splits at the first slash only, so "b/a/x.txt" gives bucket "b" and name "a/x.txt".
            // Without a slash it is all bucket and the name is empty.
            bucket = t.substr(0, slash);
            name = slash == std::string::npos ? std::string() : t.substr(slash + 1);
        };
        std::string bucket, name;
        const std::string &kind = segs[1];
        if (kind == "sign" && segs.size() >= 3) {
            tail(2, bucket, name);
            if (req.method == "POST")
                return name.empty() ? signMany(req, bucket) : sign(req, bucket, name);
            if (read && !name.empty())
                return downloadSigned(req, bucket, name);
            return routeNotFound(req);
        }
        // When a condition here fails, control falls through to the plain form below, where the
        // word is a bucket id: POST /object/public/a.txt uploads a.txt to a bucket called
        // "public".
        if ((kind == "public" || kind == "authenticated") && segs.size() >= 4 && read) {
            tail(2, bucket, name);
            return download(req, bucket, name,
                            kind == "public" ? Read::Public : Read::Authenticated);
        }
        if (kind == "info" && segs.size() >= 4 && req.method == "GET") {
            // The scope word is optional and shifts the bucket by one segment, hence the minimum
            // of five segments with it and four without.
            const bool scoped = segs[2] == "public" || segs[2] == "authenticated";
            if (scoped && segs.size() < 5)
                return routeNotFound(req);
            tail(scoped ? 3 : 2, bucket, name);
            const Read mode = !scoped               ? Read::Authenticated
                              : segs[2] == "public" ? Read::Public
                                                    : Read::Authenticated;
            return info(req, bucket, name, mode);
        }
        if (kind == "list" && segs.size() == 3 && req.method == "POST")
            return list(req, segs[2]);

        // Plain form: the segment after "object" is the bucket. DELETE without a name takes its
        // list of objects from the body.
        tail(1, bucket, name);
        if (name.empty()) {
            if (req.method == "DELETE")
                return removeMany(req, bucket);
            return routeNotFound(req);
        }
        if (req.method == "POST" || req.method == "PUT")
            return upload(req, bucket, name, req.method == "PUT");
        if (read)
            return download(req, bucket, name, Read::Default);
        if (req.method == "DELETE")
            return removeOne(req, bucket, name);
        return routeNotFound(req);
    } catch (const StorageError &e) {
        return toResponse(e);
    } catch (const db::DbError &e) {
        return toResponse(fromDbError(e));
    } catch (const db::PoolTimeout &) {
        return toResponse(errors::tooManyConnections());
    } catch (const std::exception &e) {
        // The detail goes to the log only; the client gets a general internal error. Handlers are
        // tried in order, so this broad one has to stay last.
        log::error(std::string("storage: ") + e.what());
        return toResponse(errors::internal());
    }
}

Response StorageApi::listBuckets(const Request &req)
{
    const Caller caller = identify(req, true);
    auto conn = m_pool.acquire();
    return db::inTransaction(*conn, "BEGIN", [&] {
        applyCaller(*conn, caller, req, "storage.bucket.list");
        const auto r = conn->exec(std::string("SELECT ") + kBucketColumns +
                                  " FROM storage.buckets ORDER BY name");
        // Each row is already JSON text, so joining with commas is enough; no visible buckets
        // gives "[]".
        std::string out = "[";
        for (int i = 0; i < r.rows(); ++i)
            out += (i ? "," : "") + r.get(i, 0);
        return Response::json(200, out + "]");
    });
}

Response StorageApi::getBucket(const Request &req, const std::string &id)
{
    const Caller caller = identify(req, true);
    auto conn = m_pool.acquire();
    return db::inTransaction(*conn, "BEGIN", [&] {
        applyCaller(*conn, caller, req, "storage.bucket.get");
        const auto r = conn->exec(
            std::string("SELECT ") + kBucketColumns + " FROM storage.buckets WHERE id = $1", {id});
        // A bucket the caller's policies hide yields no row either, so it is answered like a
        // missing one.
        if (r.rows() == 0)
            throw errors::bucketNotFound();
        return Response::json(200, r.get(0, 0));
    });
}

namespace {

// The has* flags tell a field that was left out from one sent to clear the setting; updateBucket()
// keeps the old value in the first case and writes NULL in the second.
struct BucketFields
{
    std::optional<bool> isPublic;
    bool hasLimit = false;
    std::optional<std::int64_t> limit;
    bool hasTypes = false;
    std::optional<std::string> types; // JSON array text
};

BucketFields bucketFields(const json &body)
{
    BucketFields f;
    if (body.contains("public")) {
        if (!body["public"].is_boolean())
            throw errors::invalidRequest("body/public must be boolean");
        f.isPublic = body["public"].get<bool>();
    }
    if (body.contains("file_size_limit")) {
        f.hasLimit = true;
        const json &v = body["file_size_limit"];
        // The number 0 and null both set hasLimit without a limit, which clears the bucket's own
        // limit. Negative and fractional numbers reach the error at the end of the chain.
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
            if (v.get<std::int64_t>() > 0)
                f.limit = v.get<std::int64_t>();
        } else if (v.is_string()) {
            f.limit = parseSize(v.get<std::string>());
            if (!f.limit)
                throw errors::invalidRequest("Invalid file size limit");
        } else if (!v.is_null()) {
            throw errors::invalidRequest("Invalid file size limit");
        }
    }
    if (body.contains("allowed_mime_types")) {
        f.hasTypes = true;
        const json &v = body["allowed_mime_types"];
        // An empty array, like null, leaves types unset and so lifts the restriction.
        if (v.is_array() && !v.empty()) {
            for (const auto &t : v)
                if (!t.is_string())
                    throw errors::invalidRequest(
                        "body/allowed_mime_types must be array of strings");
            f.types = v.dump();
        } else if (!v.is_null() && !v.is_array()) {
            throw errors::invalidRequest("body/allowed_mime_types must be array");
        }
    }
    return f;
}

} // namespace

Response StorageApi::createBucket(const Request &req)
{
    const Caller caller = identify(req, true);
    const json body = jsonBody(req);
    const std::string name = body.value("name", std::string());
    const std::string id =
        body.contains("id") && body["id"].is_string() ? body["id"].get<std::string>() : name;
    // The id also names the bucket's folder on disk, so it is checked before anything is stored.
    if (!validBucketId(id) || !validBucketId(name))
        throw errors::invalidRequest("Bucket name invalid");
    const BucketFields f = bucketFields(body);
    auto conn = m_pool.acquire();
    db::inTransaction(*conn, "BEGIN", [&] {
        applyCaller(*conn, caller, req, "storage.bucket.create");
        // A sub that isn't a UUID is kept in owner_id only, and an empty one becomes NULL there.
        // Without types, array_agg sees no rows and yields NULL.
        conn->exec("INSERT INTO storage.buckets (id, name, owner, owner_id, public, "
                   "file_size_limit, allowed_mime_types) "
                   "VALUES ($1, $2, $3::uuid, nullif($4, ''), $5::boolean, $6::bigint, "
                   "(SELECT array_agg(t) FROM jsonb_array_elements_text($7::jsonb) t))",
                   {id, name, looksLikeUuid(caller.sub) ? db::Param(caller.sub) : std::nullopt,
                    caller.sub, std::string(f.isPublic.value_or(false) ? "true" : "false"),
                    f.limit ? db::Param(std::to_string(*f.limit)) : std::nullopt, f.types});
    });
    return jsonResponse({{"name", id}});
}

Response StorageApi::updateBucket(const Request &req, const std::string &id)
{
    const Caller caller = identify(req, true);
    const BucketFields f = bucketFields(jsonBody(req));
    auto conn = m_pool.acquire();
    db::inTransaction(*conn, "BEGIN", [&] {
        applyCaller(*conn, caller, req, "storage.bucket.update");
        // {"file_size_limit": null} sends $3 true and $4 NULL, which clears the limit; a body
        // without the field sends $3 false and keeps it.
        const auto r = conn->exec(
            "UPDATE storage.buckets SET public = coalesce($2::boolean, public), "
            "file_size_limit = CASE WHEN $3::boolean THEN $4::bigint ELSE file_size_limit END, "
            "allowed_mime_types = CASE WHEN $5::boolean THEN (SELECT array_agg(t) FROM "
            "jsonb_array_elements_text($6::jsonb) t) "
            "ELSE allowed_mime_types END, updated_at = now() WHERE id = $1",
            {id, f.isPublic ? db::Param(*f.isPublic ? "true" : "false") : std::nullopt,
             std::string(f.hasLimit ? "true" : "false"),
             f.limit ? db::Param(std::to_string(*f.limit)) : std::nullopt,
             std::string(f.hasTypes ? "true" : "false"), f.types});
        if (r.affected() == "0")
            throw errors::bucketNotFound();
    });
    return jsonResponse({{"message", "Successfully updated"}});
}

Response StorageApi::deleteBucket(const Request &req, const std::string &id)
{
    const Caller caller = identify(req, true);
    auto conn = m_pool.acquire();
    db::inTransaction(*conn, "BEGIN", [&] {
        // Runs before applyCaller() so that objects hidden from the caller by policy still count;
        // afterwards a full bucket could look empty.
        if (conn->exec("SELECT 1 FROM storage.objects WHERE bucket_id = $1 LIMIT 1", {id}).rows() >
            0)
            throw StorageError(409, "InvalidRequest", "The bucket you tried to delete is not empty",
                               "InvalidRequest");
        applyCaller(*conn, caller, req, "storage.bucket.delete");
        if (conn->exec("DELETE FROM storage.buckets WHERE id = $1", {id}).affected() == "0")
            throw errors::bucketNotFound();
    });
    // The id comes from the URL and is about to become a path, so it is checked again here. The
    // error code overload keeps a folder that can't be removed from failing a deletion already
    // committed.
    if (validBucketId(id)) {
        std::error_code ec;
        std::filesystem::remove(m_options.root / id, ec); // only when empty
    }
    return jsonResponse({{"message", "Successfully deleted"}});
}

void mount(Gateway &gateway)
{
    // The route's lambda shares ownership, so the object and its sweeper thread live as long as
    // the mounted route does.
    auto api = std::make_shared<StorageApi>(optionsFrom(gateway.config()), gateway.pool());
    std::chrono::seconds period{60};
    if (const char *v = std::getenv("KORVI_STORAGE_SWEEP_SECONDS"); v && *v) {
        // Text that doesn't start with a number gives 0 and keeps the 60 seconds; "90s" counts as
        // 90.
        const long n = std::strtol(v, nullptr, 10);
        if (n > 0)
            period = std::chrono::seconds(n);
    }
    // Comes before the route is mounted, so leftover temporary files are gone before an upload can
    // create new ones.
    api->startMaintenance(period);
    gateway.mount("/storage/v1", [api](const Request &req, const std::string &rest) {
        return api->handle(req, rest);
    });
}

} // namespace korvi::gw::storage
