#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace korvi::gw {

// Bounds for JSON that comes from outside. Copying, dumping and comparing a document recurse per
// level, so an unbounded depth lets one request exhaust the stack.
struct JsonLimits
{
    std::size_t maxDepth = 256;
    std::size_t maxBytes = 64u << 20;
};

enum class JsonError { None, Syntax, TooDeep, TooLarge };

// Parses outside JSON within the limits. On failure returns nullopt and, when given, sets *error.
// Invalid UTF-8 in strings is a syntax error.
std::optional<nlohmann::json> parseJson(std::string_view text, const JsonLimits &limits = {},
                                        JsonError *error = nullptr);

// True when a string or key holds NUL, which the database cannot store (iterative).
bool jsonHasNul(const nlohmann::json &value);

// True when no value nests deeper than maxDepth (for documents built from several parsed parts).
bool jsonDepthWithin(const nlohmann::json &value, std::size_t maxDepth);

} // namespace korvi::gw
