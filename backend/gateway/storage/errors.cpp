/*
 * Builds the storage errors and turns them into HTTP answers. Each factory fixes a logical status,
 * error text and code; fromDbError() picks one of them from the SQLSTATE of a failed statement,
 * and toResponse() writes the result as JSON. These functions return the error by value, so
 * throwing or sending it is up to the caller.
 */
#include "gateway/storage/errors.h"

#include "gateway/common/log.h"

#include <nlohmann/json.hpp>

namespace korvi::gw::storage {
namespace errors {

StorageError objectNotFound()
{
    return {404, "not_found", "Object not found", "NoSuchKey"};
}
StorageError bucketNotFound()
{
    return {404, "Bucket not found", "Bucket not found", "NoSuchBucket"};
}
StorageError duplicate()
{
    return {409, "Duplicate", "The resource already exists", "KeyAlreadyExists"};
}
StorageError rlsDenied()
{
    return {403, "Unauthorized", "new row violates row-level security policy", "AccessDenied"};
}
StorageError unauthorized(const std::string &message)
{
    return {403, "Unauthorized", message, "AccessDenied"};
}
StorageError tooLarge()
{
    return {413, "Payload too large", "The object exceeded the maximum allowed size",
            "EntityTooLarge"};
}
StorageError invalidMime(const std::string &mime)
{
    return {415, "invalid_mime_type", "mime type " + mime + " is not supported", "InvalidMimeType"};
}
StorageError invalidKey(const std::string &name)
{
    return {400, "InvalidKey", "Invalid key: " + name, "InvalidKey"};
}
StorageError invalidRequest(const std::string &message)
{
    return {400, "InvalidRequest", message, "InvalidRequest"};
}
StorageError noContent()
{
    return invalidRequest("No content provided");
}
StorageError invalidJwt(const std::string &message)
{
    return {400, "InvalidJWT", message, "InvalidJWT"};
}
StorageError invalidSignature(const std::string &message)
{
    return {400, "InvalidSignature", message, "InvalidSignature"};
}
StorageError expiredToken()
{
    return {400, "ExpiredToken", "The provided token has expired.", "ExpiredToken"};
}
StorageError tooManyConnections()
{
    return {429, "too_many_connections", "Too many connections issued to the database", "SlowDown"};
}
StorageError internal()
{
    return {500, "internal", "Internal Server Error", "InternalError"};
}

} // namespace errors

// The exact codes are tested first, then the whole class 22 by prefix; whatever is left becomes an
// internal error.
StorageError fromDbError(const db::DbError &e)
{
    // 42501 is insufficient_privilege, which Postgres raises for a missing table grant as well as
    // for a row-level security violation, so both get the same answer.
    if (e.sqlstate == "42501")
        return errors::rlsDenied();
    if (e.sqlstate == "23505")
        return errors::duplicate();
    // 23503 is a foreign-key violation, reported here as a missing bucket.
    if (e.sqlstate == "23503")
        return errors::bucketNotFound();
    if (e.sqlstate == "53300")
        return errors::tooManyConnections();
    // Data exceptions (bad text, out-of-range numbers) come from what the caller sent.
    if (e.sqlstate.rfind("22", 0) == 0)
        return errors::invalidRequest(e.what());
    // The database text goes to the log only; the client gets the generic 500 message.
    log::error(std::string("storage: database error ") + e.sqlstate + ": " + e.what());
    return errors::internal();
}

Response toResponse(const StorageError &e)
{
    const nlohmann::json body = {{"statusCode", std::to_string(e.logical)},
                                 {"error", e.error},
                                 {"message", e.what()},
                                 {"code", e.code}};
    // Logical 404 goes out as 400 with "404" in the body, while 429 and 500 keep their own status
    // on the wire.
    const int wire = e.logical >= 500 || e.logical == 429 ? e.logical : 400;
    // Messages can echo caller or database text, and dump() would by default throw on invalid
    // UTF-8; replace substitutes the bad bytes instead.
    return Response::json(wire,
                          body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace korvi::gw::storage
