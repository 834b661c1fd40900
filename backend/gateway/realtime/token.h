#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvi::gw::realtime {

using VerifyJwt = std::function<std::optional<nlohmann::json>(std::string_view token)>;

struct TokenCheck
{
    std::optional<nlohmann::json> claims;
    std::string code;    // e.g. "InvalidJWTToken" when refused
    std::string message; // e.g. "Token has expired 12 seconds ago"
    int64_t exp = 0;
    explicit operator bool() const { return claims.has_value(); }
    std::string reason() const { return code + ": " + message; }
};

// Verifies a token the hosted way: signature through `verify`, then `role` and `exp` present and
// `exp` in the future. When refused, the code/message say why in the hosted wording.
TokenCheck checkToken(const VerifyJwt &verify, std::string_view token, int64_t nowSeconds);

// Roles a channel may act as in the database (those the API may switch to).
bool allowedRole(std::string_view role);

int64_t unixNow();

} // namespace korvi::gw::realtime
