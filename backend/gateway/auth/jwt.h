#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace korvi::gw::jwt {

// HS256 compact JWT over the given claims.
std::string sign(const nlohmann::json &claims, std::string_view secret);

// Checks shape, algorithm (HS256 only), signature and `exp`/`nbf`. On failure returns nullopt and,
// when asked, a message in the hosted wording ("JWT expired", "JWT cryptographic operation
// failed"...).
std::optional<nlohmann::json> verify(std::string_view token, std::string_view secret,
                                     std::string *error = nullptr);

} // namespace korvi::gw::jwt
