// Object routes of /storage/v1: upload, download, signed URLs, removal, listing and info.
#include "gateway/auth/jwt.h"
#include "gateway/common/util.h"
#include "gateway/storage/errors.h"
#include "gateway/storage/keys.h"
#include "gateway/storage/storageapi.h"
#include "gateway/storage/support.h"
#include "gateway/storage/wire.h"

#include <set>

namespace korvi::gw::storage {
using nlohmann::json;
using namespace detail;

namespace {

// SQL expression that turns one storage.objects row into JSON text. The column names are
// unqualified, so it only works where that table's columns are in scope; removeMany appends it to
// a RETURNING list.
const char *kObjectJson =
    "jsonb_build_object('name', name, 'bucket_id', bucket_id, 'owner', owner, 'owner_id', "
    "owner_id, 'id', id, "
    "'created_at', created_at, 'updated_at', updated_at, 'last_accessed_at', last_accessed_at, "
    "'metadata', metadata, 'user_metadata', user_metadata, 'version', version)::text";

// Signing many paths answers with this text for a missing object and for a hidden one alike, so
// the reply does not reveal which of the two it was.
const char *kNoAccess = "Either the object does not exist or you do not have access to it";

// Callers must go on with the returned name, not the raw one, since the SQL lookup and the file
// path have to agree on one spelling. signMany and removeMany call normaliseObjectName themselves,
// because one bad name there must not fail the whole request.
std::string requireName(const std::string &raw)
{
    auto name = normaliseObjectName(raw);
    if (!name)
        throw errors::invalidKey(raw);
    return *name;
}

// expiresIn: a whole number of seconds, at least 1.
std::int64_t expiresIn(const json &body)
{
    const json v = body.value("expiresIn", json());
    // A string is accepted only if it is all digits and at most 11 characters long, which keeps
    // stoll from overflowing: "3600" gives 3600, while "-5" is refused. A missing property reads
    // as JSON null and ends in the same error.
    std::int64_t n = 0;
    if (v.is_number_integer())
        n = v.get<std::int64_t>();
    else if (v.is_number_float())
        n = static_cast<std::int64_t>(v.get<double>());
    else if (v.is_string() && !v.get<std::string>().empty() &&
             v.get<std::string>().find_first_not_of("0123456789") == std::string::npos &&
             v.get<std::string>().size() < 12)
        n = std::stoll(v.get<std::string>());
    else
        throw errors::invalidRequest("body must have required property 'expiresIn'");
    if (n < 1)
        throw errors::invalidRequest("body/expiresIn must be >= 1");
    return n;
}

// x-metadata carries standard base64 of a JSON object.
json headerMetadata(const std::string &value)
{
    // The decoder takes the URL alphabet, so '+' and '/' are mapped to '-' and '_' and the padding
    // is dropped: "eyJhIjoxfQ==" becomes "eyJhIjoxfQ", which decodes to {"a":1}.
    std::string b = value;
    for (auto &c : b) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    while (!b.empty() && b.back() == '=')
        b.pop_back();
    std::string decoded;
    if (!util::base64UrlDecode(b, decoded))
        throw errors::invalidRequest("Invalid x-metadata header");
    auto j = parseJson(decoded);
    // The value ends up in a jsonb column, and jsonb cannot hold a NUL character, so such input is
    // refused here as a bad request instead of failing later in the INSERT.
    if (!j || !j->is_object() || jsonHasNul(*j))
        throw errors::invalidRequest("Invalid x-metadata header");
    return std::move(*j);
}

// Packs the names into one JSON array, such as ["a.txt","b.txt"], so that a list of any length
// travels as a single query parameter and jsonb_array_elements_text unpacks it in SQL.
std::string jsonNames(const std::vector<std::string> &names)
{
    return json(names).dump();
}

} // namespace

// With a caller, the SELECT runs in a transaction after applyCaller, so the row is looked up as
// that caller. A null caller skips this step and reads on the plain connection; pass null only
// where access was settled another way, as for a public bucket or a verified signed URL.
std::optional<StorageApi::ObjectRow> StorageApi::findObject(const Request &req,
                                                            const Caller *caller,
                                                            const std::string &bucket,
                                                            const std::string &name)
{
    // The coalesce calls keep NULL columns readable as text: a missing version becomes an empty
    // string and missing user metadata becomes JSON null. The #>>'{}' operator takes the timestamp
    // out of its JSON quotes.
    const char *sql = "SELECT id::text, coalesce(version, ''), coalesce(metadata, '{}')::text, "
                      "coalesce(user_metadata, 'null')::text, name, to_json(created_at)#>>'{}', "
                      "to_json(updated_at)#>>'{}', extract(epoch FROM updated_at)::bigint "
                      "FROM storage.objects WHERE bucket_id = $1 AND name = $2";
    auto conn = m_pool.acquire();
    auto run = [&]() -> std::optional<ObjectRow> {
        const auto r = conn->exec(sql, {bucket, name});
        if (r.rows() == 0)
            return std::nullopt;
        ObjectRow row;
        row.id = r.get(0, 0);
        row.version = r.get(0, 1);
        // Parsing with exceptions off yields a discarded value on bad input. The check below then
        // puts in an empty object, and info relies on that, because json::value throws on anything
        // but an object.
        row.metadata = json::parse(r.get(0, 2), nullptr, false);
        if (!row.metadata.is_object())
            row.metadata = json::object();
        row.userMetadata = json::parse(r.get(0, 3), nullptr, false);
        row.name = r.get(0, 4);
        row.createdAt = r.opt(0, 5).value_or("");
        row.updatedAt = r.opt(0, 6).value_or("");
        row.updatedEpoch = r.integer(0, 7);
        return row;
    };
    if (!caller)
        return run();
    return db::inTransaction(*conn, "BEGIN", [&] {
        applyCaller(*conn, *caller, req, "storage.object.get");
        return run();
    });
}

// Works in a fixed order: read the body and its settings, check the bucket's limits, lock the
// name, write the row as the caller, and only then write the file. A row the database refuses
// therefore costs no disk write. The file of a replaced version goes last, after COMMIT.
Response StorageApi::upload(const Request &req, const std::string &bucket,
                            const std::string &rawName, bool put)
{
    const Caller caller = identify(req, true);
    const std::string name = requireName(rawName);
    if (!validBucketId(bucket))
        throw errors::bucketNotFound();

    std::string_view bytes;
    std::string mime;
    std::string cacheControl = "no-cache";
    json userMeta = nullptr;
    const std::string &contentType = req.header("content-type");
    if (mimeEssence(contentType) == "multipart/form-data") {
        const auto parts = parseMultipart(req.body, contentType);
        if (!parts)
            throw errors::invalidRequest("Malformed multipart body");
        const FormPart *file = nullptr;
        std::string typeField;
        for (const auto &p : *parts) {
            // The first part with a filename, or with no field name, is the file. Later parts of
            // that kind are matched by field name only, so a second file is ignored.
            if (!file && (p.filename || p.name.empty())) {
                file = &p;
            } else if (p.name == "cacheControl" && !p.data.empty()) {
                // A bare number is taken as seconds, so "3600" is stored as "max-age=3600"; text
                // such as "no-store" is kept as it stands.
                const std::string v = util::trim(p.data);
                cacheControl =
                    v.find_first_not_of("0123456789") == std::string::npos ? "max-age=" + v : v;
            } else if (p.name == "contentType") {
                // Held back until the loop ends, because the field may come before or after the
                // file part.
                typeField = util::trim(p.data);
            } else if (p.name == "metadata") {
                auto parsed = parseJson(p.data);
                if (!parsed || !parsed->is_object() || jsonHasNul(*parsed))
                    throw errors::invalidRequest("Invalid metadata field");
                userMeta = std::move(*parsed);
            }
        }
        if (!file)
            throw errors::noContent();
        bytes = file->data;
        // The form's contentType field wins over the type given on the file part; the generic
        // binary type is used when both are empty.
        mime = !typeField.empty()           ? typeField
               : !file->contentType.empty() ? file->contentType
                                            : "application/octet-stream";
    } else {
        bytes = req.body;
        mime = contentType.empty() ? "application/octet-stream" : contentType;
        if (const std::string &cc = req.header("cache-control"); !cc.empty())
            cacheControl = cc;
        if (const std::string &xm = req.header("x-metadata"); !xm.empty())
            userMeta = headerMetadata(xm);
    }
    // A PUT overwrites whatever the header says; other uploads do so only when x-upsert is "true",
    // in upper or lower case.
    const bool upsert = put || util::toLower(req.header("x-upsert")) == "true";
    const auto size = static_cast<std::int64_t>(bytes.size());

    // Each upload gets a version of its own, so the new bytes are written beside the old file and
    // the old one stays readable until the row has changed.
    const std::string version = newUuid();
    std::string id = newUuid();
    std::string oldVersion;
    // Declared outside the transaction's lambda so that its destructor runs after the transaction
    // has ended. If an exception leaves this function before keep(), the destructor deletes the
    // staged or placed file.
    std::optional<ObjectStore::Pending> pending;
    auto conn = m_pool.acquire();
    db::inTransaction(*conn, "BEGIN", [&] {
        // The per-name lock below waits at most this long for another upload of the same name.
        conn->exec("SELECT set_config('statement_timeout', '30s', true)");
        // Limits come from the bucket as the service sees it, before switching to the caller.
        const auto b = conn->exec("SELECT file_size_limit, coalesce(allowed_mime_types::text, '') "
                                  "FROM storage.buckets WHERE id = $1",
                                  {bucket});
        // A missing bucket is reported ahead of an empty body, and an empty body ahead of the size
        // and type checks.
        if (b.rows() == 0)
            throw errors::bucketNotFound();
        if (size == 0)
            throw errors::noContent();
        // A bucket can lower the gateway's limit but not raise it: with a gateway limit of 50 MB,
        // a bucket set to 100 MB still stops at 50 MB and one set to 10 MB stops at 10 MB. NULL or
        // 0 leaves the gateway's limit in force.
        std::int64_t limit = m_options.fileSizeLimit;
        if (!b.isNull(0, 0) && b.integer(0, 0) > 0)
            limit = std::min<std::int64_t>(limit, b.integer(0, 0));
        if (size > limit)
            throw errors::tooLarge();
        // An empty list puts no restriction on the type.
        const auto allowed = parseTextArray(b.get(0, 1));
        if (!allowed.empty() && !mimeAllowed(mime, allowed))
            throw errors::invalidMime(mime);

        // Uploads of one name queue here, so the version replaced below is the one on disk.
        conn->exec("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {bucket + "/" + name});
        // This must come after the lock, or another upload could replace the row between this read
        // and the INSERT. It also comes before applyCaller, so the row is found even if the caller
        // could not see it.
        const auto old = conn->exec("SELECT id::text, coalesce(version, '') FROM storage.objects "
                                    "WHERE bucket_id = $1 AND name = $2",
                                    {bucket, name});
        // Without upsert the existing row is left alone here, and the plain INSERT below fails on
        // the duplicate name before anything is staged.
        if (old.rows() > 0 && upsert) {
            id = old.get(0, 0);
            oldVersion = old.get(0, 1);
        }

        // From here on the connection acts for the caller, so the INSERT is judged by the caller's
        // rights, under an operation name that tells an overwrite from a plain upload.
        applyCaller(*conn, caller, req,
                    upsert ? "storage.object.upload_update" : "storage.object.upload");
        // serve and info read these keys back by name, so a renamed key must change there too. The
        // quotes around the MD5 are part of the stored value, because serve sends it unchanged as
        // the ETag header, whose syntax requires them.
        const json metadata = {{"eTag", "\"" + md5Hex(bytes) + "\""},
                               {"size", size},
                               {"mimetype", mime},
                               {"cacheControl", cacheControl},
                               {"lastModified", isoNow()},
                               {"contentLength", size},
                               {"httpStatusCode", 200}};
        // owner is a uuid column, so it gets the caller's sub only when that looks like a UUID and
        // NULL otherwise. owner_id keeps the sub as text, with an empty one turned into NULL.
        std::string sql = "INSERT INTO storage.objects (id, bucket_id, name, owner, owner_id, "
                          "metadata, user_metadata, "
                          "version) VALUES ($1::uuid, $2, $3, $4::uuid, nullif($5, ''), $6::jsonb, "
                          "$7::jsonb, $8)";
        // ON CONFLICT needs a unique index on (bucket_id, name). The columns id and created_at are
        // left out of the SET list, so an overwrite does not touch them.
        if (upsert)
            sql += " ON CONFLICT (bucket_id, name) DO UPDATE SET owner = excluded.owner, owner_id "
                   "= excluded.owner_id, "
                   "metadata = excluded.metadata, user_metadata = excluded.user_metadata, version "
                   "= excluded.version, "
                   "last_accessed_at = now()";
        // On an overwrite the row keeps its id; the one offered here is then unused.
        const std::string insertId = old.rows() > 0 && upsert ? newUuid() : id;
        // Absent user metadata is sent as SQL NULL, not as JSON null. On an overwrite this clears
        // the metadata of the previous version.
        conn->exec(sql, {insertId, bucket, name,
                         looksLikeUuid(caller.sub) ? db::Param(caller.sub) : std::nullopt,
                         caller.sub, metadata.dump(),
                         userMeta.is_null() ? std::nullopt : db::Param(userMeta.dump()), version});
        // The bytes are in place before COMMIT; if COMMIT fails, `pending` takes them away again.
        pending.emplace(m_store.stage(bucket, name, version, bytes));
        pending->place();
    });
    // Reached only when the transaction has returned without throwing, so the row now points at
    // the new file and it must stay.
    pending->keep();
    // Deleting the old file any earlier would leave the row without its bytes if the transaction
    // rolled back. oldVersion is empty when no row was replaced or the old row had no version.
    if (!oldVersion.empty() && oldVersion != version)
        m_store.remove(bucket, name, oldVersion);
    // On an overwrite this is the existing row's id read above, not the unused insertId.
    return jsonResponse({{"Id", id}, {"Key", bucket + "/" + name}});
}

// Builds the reply for a row that has already passed the access checks; it makes none itself.
// Throws objectNotFound when the row's file is gone, which download uses as its signal to look
// again.
Response StorageApi::serve(const Request &req, const std::string &bucket, const ObjectRow &row,
                           std::optional<std::int64_t> expires)
{
    auto slice = m_store.read(bucket, row.name, row.version);
    if (!slice)
        throw errors::objectNotFound();
    const json &md = row.metadata;
    Response r;
    r.status = 200;
    // Metadata is free-form JSON, so each value is checked for presence and type, and a default or
    // no header takes its place when it does not fit.
    r.set("Content-Type", md.contains("mimetype") && md["mimetype"].is_string()
                              ? md["mimetype"].get<std::string>()
                              : "application/octet-stream");
    if (md.contains("eTag") && md["eTag"].is_string())
        r.set("ETag", md["eTag"].get<std::string>());
    r.set("Last-Modified", httpDate(row.updatedEpoch));
    // A signed URL passes its expiry time, which replaces the stored Cache-Control, so that a
    // cache is not told to keep the reply beyond the life of the link.
    if (expires)
        r.set("Expires", httpDate(*expires));
    else
        r.set("Cache-Control", md.contains("cacheControl") && md["cacheControl"].is_string()
                                   ? md["cacheControl"].get<std::string>()
                                   : "no-cache");
    r.set("Accept-Ranges", "bytes");
    r.set("X-Robots-Tag", "none");
    if (auto name = downloadParam(req.rawQuery))
        r.set("Content-Disposition", contentDisposition(*name));
    const std::string &rangeHeader = req.header("range");
    // With no Range header, or one for which parseRange returns nothing, the whole object goes out
    // with status 200.
    if (auto range = rangeHeader.empty() ? std::nullopt : parseRange(rangeHeader, slice->total)) {
        // A negative start marks a range that cannot be met. The 416 reply has no body and names
        // the real size, so the client can ask again.
        if (range->first < 0) {
            r.status = 416;
            r.set("Content-Range", "bytes */" + std::to_string(slice->total));
            return r;
        }
        r.status = 206;
        // Both ends are inclusive, hence the + 1 in the length below: first 0 and last 99 of a
        // 1000-byte object give "bytes 0-99/1000" and 100 bytes.
        r.set("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                   std::to_string(range->last) + "/" +
                                   std::to_string(slice->total));
        r.body = slice->bytes.substr(static_cast<std::size_t>(range->first),
                                     static_cast<std::size_t>(range->last - range->first + 1));
        return r;
    }
    r.body = std::move(slice->bytes);
    return r;
}

// The mode decides whose eyes the row is read with. Authenticated demands a caller; Public serves
// public buckets only; Default serves a public bucket without a caller and otherwise falls back to
// the caller's own rights.
Response StorageApi::download(const Request &req, const std::string &bucket,
                              const std::string &rawName, Read mode)
{
    const std::string name = requireName(rawName);
    std::optional<Caller> caller;
    if (mode == Read::Authenticated) {
        caller = identify(req, true);
    } else {
        // Stays empty when the bucket does not exist, and value_or(false) then treats it like a
        // private one. The inner block hands the connection back before findObject acquires its
        // own, so one request does not hold two.
        std::optional<bool> isPublic;
        {
            auto conn = m_pool.acquire();
            const auto b = conn->exec("SELECT public FROM storage.buckets WHERE id = $1", {bucket});
            if (b.rows() > 0)
                isPublic = b.boolean(0, 0);
        }
        // A private bucket gets the same answer as a missing one, so this route does not reveal
        // that it exists.
        if (mode == Read::Public && !isPublic.value_or(false))
            throw errors::bucketNotFound();
        if (mode == Read::Default && !isPublic.value_or(false))
            caller = identify(req, false); // an unusable token reads as anon here
    }
    // A concurrent overwrite may remove the version just found: look once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto row = findObject(req, caller ? &*caller : nullptr, bucket, name);
        if (!row)
            break;
        try {
            // If the file vanished between the lookup and the read, the first failure is swallowed
            // and the second pass fetches the row with its new version. A second failure goes to
            // the client; a missing row ends the loop at once.
            return serve(req, bucket, *row, std::nullopt);
        } catch (const StorageError &) {
            if (attempt == 1)
                throw;
        }
    }
    throw errors::objectNotFound();
}

// The token takes the place of a caller. sign and signMany checked access when they issued it, so
// the lookup here runs with a null caller.
Response StorageApi::downloadSigned(const Request &req, const std::string &bucket,
                                    const std::string &rawName)
{
    const std::string name = requireName(rawName);
    const std::string token = req.queryValue("token");
    if (token.empty())
        throw errors::invalidRequest("querystring must have required property 'token'");
    std::string error;
    const auto claims = jwt::verify(token, m_options.jwtSecret, &error);
    if (!claims) {
        // These comparisons depend on the exact texts jwt::verify puts in error; if the wording
        // there changes, this mapping must follow.
        if (error == "JWT expired")
            throw errors::expiredToken();
        throw errors::invalidJwt(error == "JWT cryptographic operation failed"
                                     ? "signature verification failed"
                                     : "Invalid Compact JWS");
    }
    // The claim must equal the bucket and the normalised name, in the form signedPath wrote it. A
    // token for "photos/a.jpg" thus does not open "photos/b.jpg".
    if (!claims->contains("url") || !(*claims)["url"].is_string() ||
        (*claims)["url"].get<std::string>() != bucket + "/" + name)
        throw errors::invalidSignature("Invalid signature");
    // A token without a scope is accepted, and it has to be, since signedPath writes none. A scope
    // that is present must be "download".
    if (claims->contains("scope") && claims->value("scope", json()) != "download")
        throw errors::invalidSignature("Token is not scoped for download");
    // Zero stands for a token without a numeric expiry; serve is then given no expiry and sends
    // Cache-Control instead of Expires.
    const std::int64_t exp = claims->contains("exp") && (*claims)["exp"].is_number()
                                 ? (*claims)["exp"].get<std::int64_t>()
                                 : 0;
    auto row = findObject(req, nullptr, bucket, name);
    if (!row)
        throw errors::objectNotFound();
    return serve(req, bucket, *row, exp ? std::optional<std::int64_t>(exp) : std::nullopt);
}

namespace {

// Makes no access check, so callers must have looked the object up as the caller first. The name
// must be normalised, because downloadSigned compares the claim with a normalised one. Signing at
// 1700000000 for 3600 seconds gives an exp of 1700003600.
std::string signedPath(const std::string &bucket, const std::string &name, std::int64_t seconds,
                       const std::string &secret)
{
    const std::int64_t now = util::nowSeconds();
    const std::string token =
        jwt::sign({{"url", bucket + "/" + name}, {"iat", now}, {"exp", now + seconds}}, secret);
    return "/object/sign/" + bucket + "/" + name + "?token=" + token;
}

} // namespace

Response StorageApi::sign(const Request &req, const std::string &bucket, const std::string &rawName)
{
    const Caller caller = identify(req, true);
    const std::string name = requireName(rawName);
    const std::int64_t seconds = expiresIn(jsonBody(req));
    // Only the row's presence matters here: an object the caller cannot see must not get a link.
    if (!findObject(req, &caller, bucket, name))
        throw errors::objectNotFound();
    return jsonResponse({{"signedURL", signedPath(bucket, name, seconds, m_options.jwtSecret)}});
}

// Checks all paths with one query, then walks the request's list again so that the reply has one
// entry per path in the same order, repeats included. A path that fails gets its own error entry
// and does not stop the others.
Response StorageApi::signMany(const Request &req, const std::string &bucket)
{
    const Caller caller = identify(req, true);
    const json body = jsonBody(req);
    const std::int64_t seconds = expiresIn(body);
    if (!body.contains("paths") || !body["paths"].is_array())
        throw errors::invalidRequest("body must have required property 'paths'");
    std::vector<std::string> wanted;
    for (const auto &p : body["paths"]) {
        if (!p.is_string())
            throw errors::invalidRequest("body/paths must be array of strings");
        // An invalid name is left out of the query only; the second loop still reports it with
        // kNoAccess.
        if (auto n = normaliseObjectName(p.get<std::string>()))
            wanted.push_back(*n);
    }
    // Holds the names the query returned for this caller. The block around the query returns the
    // connection before the tokens are signed.
    std::set<std::string> visible;
    {
        auto conn = m_pool.acquire();
        db::inTransaction(*conn, "BEGIN", [&] {
            applyCaller(*conn, caller, req, "storage.object.sign");
            const auto r = conn->exec("SELECT name FROM storage.objects WHERE bucket_id = $1 "
                                      "AND name IN (SELECT jsonb_array_elements_text($2::jsonb))",
                                      {bucket, jsonNames(wanted)});
            for (int i = 0; i < r.rows(); ++i)
                visible.insert(r.get(i, 0));
        });
    }
    json out = json::array();
    for (const auto &p : body["paths"]) {
        const std::string path = p.get<std::string>();
        const auto n = normaliseObjectName(path);
        // The lookup uses the normalised name while "path" echoes the client's own spelling, so
        // the client can match replies to what it sent.
        if (n && visible.count(*n))
            out.push_back({{"path", path},
                           {"signedURL", signedPath(bucket, *n, seconds, m_options.jwtSecret)},
                           {"error", nullptr}});
        else
            out.push_back({{"path", path}, {"signedURL", nullptr}, {"error", kNoAccess}});
    }
    return jsonResponse(out);
}

// Deletes the rows in one statement as the caller, and answers with the rows that really went.
// Names that are missing or that the caller may not delete are absent from the reply and raise no
// error.
Response StorageApi::removeMany(const Request &req, const std::string &bucket)
{
    const Caller caller = identify(req, true);
    const json body = jsonBody(req);
    if (!body.contains("prefixes") || !body["prefixes"].is_array())
        throw errors::invalidRequest("body must have required property 'prefixes'");
    // The count is taken on the raw list, before invalid names are dropped, so the names array
    // below may still end up empty; the DELETE then matches nothing and the reply is [].
    if (body["prefixes"].empty() || body["prefixes"].size() > 1000)
        throw errors::invalidRequest("body/prefixes must have between 1 and 1000 items");
    std::vector<std::string> names;
    for (const auto &p : body["prefixes"]) {
        if (!p.is_string())
            throw errors::invalidRequest("body/prefixes must be array of strings");
        if (auto n = normaliseObjectName(p.get<std::string>()))
            names.push_back(*n); // a name that cannot exist is simply not deleted
    }
    std::vector<std::pair<std::string, std::string>> removed; // name, version
    std::string out = "[";
    auto conn = m_pool.acquire();
    db::inTransaction(*conn, "BEGIN", [&] {
        applyCaller(*conn, caller, req, "storage.object.delete_many");
        const auto r =
            conn->exec(std::string("DELETE FROM storage.objects WHERE bucket_id = $1 "
                                   "AND name IN (SELECT jsonb_array_elements_text($2::jsonb)) "
                                   "RETURNING name, coalesce(version, ''), ") +
                           kObjectJson,
                       {bucket, jsonNames(names)});
        for (int i = 0; i < r.rows(); ++i) {
            removed.emplace_back(r.get(i, 0), r.get(i, 1));
            // Each row is JSON text already, so the array is joined by hand: no comma before the
            // first row, one before each later row.
            out += (i ? "," : "") + r.get(i, 2);
        }
    });
    // Files go only after COMMIT. A rollback thus leaves rows and files both in place, and a
    // failed file removal leaves a stray file, not a row without bytes.
    for (const auto &[name, version] : removed)
        m_store.remove(bucket, name, version);
    return Response::json(200, out + "]");
}

Response StorageApi::removeOne(const Request &req, const std::string &bucket,
                               const std::string &rawName)
{
    const Caller caller = identify(req, true);
    const std::string name = requireName(rawName);
    // Optional so that "no row deleted" stays distinct from a deleted row whose version is empty.
    std::optional<std::string> version;
    auto conn = m_pool.acquire();
    db::inTransaction(*conn, "BEGIN", [&] {
        applyCaller(*conn, caller, req, "storage.object.delete");
        const auto r = conn->exec("DELETE FROM storage.objects WHERE bucket_id = $1 AND name = $2 "
                                  "RETURNING coalesce(version, '')",
                                  {bucket, name});
        if (r.rows() > 0)
            version = r.get(0, 0);
    });
    // A row the caller may not delete and a row that does not exist both end here with the same
    // error.
    if (!version)
        throw errors::objectNotFound();
    m_store.remove(bucket, name, *version);
    return jsonResponse({{"message", "Successfully deleted"}});
}

Response StorageApi::list(const Request &req, const std::string &bucket)
{
    const Caller caller = identify(req, true);
    const json body = jsonBody(req);
    // The type is tested first because value() with a string default throws when the key holds
    // another type; a non-string prefix counts as empty.
    std::string prefix = body.value("prefix", json("")).is_string()
                             ? body.value("prefix", std::string())
                             : std::string();
    while (!prefix.empty() && prefix.front() == '/')
        prefix.erase(0, 1);
    // The closing slash keeps "photos" from also matching "photos-old/a.jpg". An empty prefix
    // stays empty and lists the top of the bucket.
    if (!prefix.empty() && prefix.back() != '/')
        prefix += '/';
    const std::string search = body.value("search", json("")).is_string()
                                   ? body.value("search", std::string())
                                   : std::string();
    // Negative or non-integer values fall back to the default, so LIMIT and OFFSET get valid
    // numbers. A limit of 50000 is cut to 10000.
    const auto number = [&](const char *key, std::int64_t fallback) {
        const json v = body.value(key, json());
        return v.is_number_integer() && v.get<std::int64_t>() >= 0 ? v.get<std::int64_t>()
                                                                   : fallback;
    };
    const std::int64_t limit = std::min<std::int64_t>(number("limit", 100), 10000);
    const std::int64_t offset = number("offset", 0);
    std::string column = "name";
    std::string order = "ASC";
    if (body.contains("sortBy") && body["sortBy"].is_object()) {
        const std::string c = body["sortBy"].value("column", std::string("name"));
        // A column name cannot be a bound parameter and is spliced into the SQL text, so only
        // these four fixed names may pass; anything else sorts by name. The order is likewise one
        // of two fixed words.
        if (c == "name" || c == "created_at" || c == "updated_at" || c == "last_accessed_at")
            column = c;
        if (util::toLower(body["sortBy"].value("order", std::string("asc"))) == "desc")
            order = "DESC";
    }
    // Prefix and search are compared with left(), not LIKE, so '%' and '_' in them are plain
    // characters. Folders are made distinct and carry NULL in the other columns, which Postgres
    // sorts last for ASC and first for DESC. The second sort key, name, keeps pages steady when
    // the first one ties.
    const std::string sql = "WITH o AS (SELECT name AS full_name, id, updated_at, created_at, "
                            "last_accessed_at, metadata, "
                            "substr(name, length($2) + 1) AS rest FROM storage.objects "
                            "WHERE bucket_id = $1 AND left(name, length($2)) = $2), "
                            "e AS (SELECT split_part(rest, '/', 1) AS entry, strpos(rest, '/') > 0 "
                            "AS folder, * FROM o), "
                            "items AS (SELECT DISTINCT entry AS name, NULL::uuid AS id, "
                            "NULL::timestamptz AS updated_at, "
                            "NULL::timestamptz AS created_at, NULL::timestamptz AS "
                            "last_accessed_at, NULL::jsonb AS metadata "
                            "FROM e WHERE folder UNION ALL SELECT entry, id, updated_at, "
                            "created_at, last_accessed_at, metadata "
                            "FROM e WHERE NOT folder) "
                            "SELECT to_jsonb(i)::text FROM items i WHERE left(lower(name), "
                            "length($3)) = lower($3) ORDER BY " +
                            column + " " + order + ", name " + order + " LIMIT $4 OFFSET $5";
    auto conn = m_pool.acquire();
    std::string out = "[";
    db::inTransaction(*conn, "BEGIN", [&] {
        applyCaller(*conn, caller, req, "storage.object.list");
        const auto r = conn->exec(
            sql, {bucket, prefix, search, std::to_string(limit), std::to_string(offset)});
        for (int i = 0; i < r.rows(); ++i)
            out += (i ? "," : "") + r.get(i, 0);
    });
    return Response::json(200, out + "]");
}

Response StorageApi::info(const Request &req, const std::string &bucket, const std::string &rawName,
                          Read mode)
{
    const std::string name = requireName(rawName);
    std::optional<ObjectRow> row;
    // A public read checks the bucket's flag and then looks the row up without a caller; any other
    // mode requires one. The inner block frees its connection before findObject acquires another.
    if (mode == Read::Public) {
        {
            auto conn = m_pool.acquire();
            const auto b = conn->exec("SELECT public FROM storage.buckets WHERE id = $1", {bucket});
            if (b.rows() == 0 || !b.boolean(0, 0))
                throw errors::bucketNotFound();
        }
        row = findObject(req, nullptr, bucket, name);
    } else {
        const Caller caller = identify(req, true);
        row = findObject(req, &caller, bucket, name);
    }
    if (!row)
        throw errors::objectNotFound();
    // Size, type, cache control and eTag come from the metadata upload wrote, with null for a
    // missing key. The "metadata" field of the reply is the user's own metadata instead.
    const json &md = row->metadata;
    return jsonResponse({{"id", row->id},
                         {"name", row->name},
                         {"version", row->version},
                         {"bucket_id", bucket},
                         {"size", md.value("size", json())},
                         {"content_type", md.value("mimetype", json())},
                         {"cache_control", md.value("cacheControl", json())},
                         {"etag", md.value("eTag", json())},
                         {"metadata", row->userMetadata},
                         {"last_modified", row->updatedAt},
                         {"created_at", row->createdAt}});
}

} // namespace korvi::gw::storage
