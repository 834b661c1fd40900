#pragma once

#include "gateway/db/pool.h"
#include "gateway/http/message.h"

#include <stdexcept>
#include <string>

namespace korvi::gw::storage {

// A refusal in the hosted storage shape: {"statusCode":"404","error":...,"message":...,"code":...}.
// The wire status is 400 for every logical status below 500 (clients read statusCode from the
// body).
struct StorageError : std::runtime_error
{
    StorageError(int logical_, std::string error_, std::string message, std::string code_)
        : std::runtime_error(message), logical(logical_), error(std::move(error_)),
          code(std::move(code_))
    {
    }
    int logical;
    std::string error;
    std::string code;
};

namespace errors {
StorageError objectNotFound();
StorageError bucketNotFound();
StorageError duplicate();
StorageError rlsDenied();
StorageError unauthorized(const std::string &message);
StorageError tooLarge();
StorageError invalidMime(const std::string &mime);
StorageError invalidKey(const std::string &name);
StorageError invalidRequest(const std::string &message);
StorageError noContent();
StorageError invalidJwt(const std::string &message);
StorageError invalidSignature(const std::string &message);
StorageError expiredToken();
StorageError tooManyConnections();
StorageError internal();
} // namespace errors

// Maps a database failure of a metadata statement (RLS, unique key, pool) to its storage error.
StorageError fromDbError(const db::DbError &e);

Response toResponse(const StorageError &e);

} // namespace korvi::gw::storage
