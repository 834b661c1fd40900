#pragma once

#include <string>
#include <string_view>

namespace korvi::gw::log {

// Lines go to stderr. Anything that looks like a token, key or password is masked first.
void info(std::string_view line);
void warn(std::string_view line);
void error(std::string_view line);
// Unmasked: only for lines that are meant to carry a link for the developer (e-mail links).
void link(std::string_view line);

// Masks JWTs, bearer tokens, apikey/token/password/refresh_token values in free text.
std::string redact(std::string_view text);

} // namespace korvi::gw::log
