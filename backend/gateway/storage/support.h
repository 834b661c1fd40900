#pragma once
// Small helpers shared by the storage routes.

#include "gateway/common/json.h"
#include "gateway/http/message.h"
#include "gateway/storage/errors.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace korvi::gw::storage::detail {

inline Response jsonResponse(const nlohmann::json &body, int status = 200)
{
    return Response::json(status, body.dump());
}

// The request body as a JSON object; an empty body reads as {}.
inline nlohmann::json jsonBody(const Request &req)
{
    if (util::trim(req.body).empty())
        return nlohmann::json::object();
    auto j = parseJson(req.body);
    if (!j || !j->is_object() || jsonHasNul(*j))
        throw errors::invalidRequest("Body is not valid JSON");
    return std::move(*j);
}

std::string newUuid();
bool looksLikeUuid(std::string_view s);
std::string md5Hex(std::string_view bytes);
std::string isoNow(); // 2026-01-02T03:04:05.678Z

} // namespace korvi::gw::storage::detail
