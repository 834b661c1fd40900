#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvi::gw::util {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Form decoding: %XX and '+' as space. Invalid escapes are kept literally.
std::string urlDecode(std::string_view s, bool plusAsSpace = true);
std::string urlEncode(std::string_view s);
QueryParams parseQuery(std::string_view query);

std::string base64UrlEncode(std::string_view bytes);
// Returns false on characters outside the alphabet.
bool base64UrlDecode(std::string_view in, std::string &out);

std::string randomBytes(std::size_t n);
std::string randomToken(std::size_t bytes); // base64url, no padding
std::string sha256(std::string_view data);  // raw digest
std::string hex(std::string_view bytes);

std::string toLower(std::string_view s);
std::string trim(std::string_view s);
std::vector<std::string> split(std::string_view s, char sep);

std::int64_t nowSeconds();

// Well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF) without NUL.
bool cleanText(std::string_view s);

} // namespace korvi::gw::util
