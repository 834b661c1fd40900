#pragma once

#include "gateway/db/pool.h"
#include "gateway/http/message.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace korvi::gw::rest {

// An error answered in the REST shape {code, message, details, hint}.
struct ApiError : std::runtime_error
{
    ApiError(int status_, std::string code_, std::string message, nlohmann::json details_ = nullptr,
             nlohmann::json hint_ = nullptr)
        : std::runtime_error(message), status(status_), code(std::move(code_)),
          details(std::move(details_)), hint(std::move(hint_))
    {
    }
    int status;
    std::string code;
    nlohmann::json details;
    nlohmann::json hint;
};

// Query-string grammar error (PGRST100).
ApiError parseError(const std::string &what, const std::string &input, std::size_t column,
                    const std::string &details);

// SQLSTATE → HTTP status, as the hosted REST service maps them. `anon` selects 401 over 403 for
// 42501.
int statusForSqlState(const std::string &sqlstate, bool anon);
ApiError fromDbError(const db::DbError &e, bool anon);

Response toResponse(const ApiError &e);

} // namespace korvi::gw::rest
