#pragma once

#include <string_view>

namespace korvi::gw::rest {

// Parses and renders one query string against a small built-in schema. Returns true when it was
// rendered, false for a grammar/schema error; anything else escaping is a defect.
bool fuzzOneQuery(std::string_view query);

} // namespace korvi::gw::rest
