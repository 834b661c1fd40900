#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvi::gw::realtime {

// One `column=op.value` condition of a postgres_changes binding.
struct Filter
{
    enum class Op { Eq, Neq, Lt, Lte, Gt, Gte, In };
    std::string column;
    Op op = Op::Eq;
    std::vector<std::string> values; // one, or the members of `in.(a,b)`
};

struct FilterParse
{
    std::optional<Filter> filter; // empty when the text was blank (no filter)
    std::string error;            // non-empty when the text is malformed
};

FilterParse parseFilter(std::string_view text);

// Whether a row (column name -> value as delivered) passes the filter. `typeOf` gives the
// Postgres type name of a column so the value is compared as the column's type.
// A missing column or a null value never matches, as in SQL.
bool filterMatches(const Filter &f, const nlohmann::json &record,
                   const std::function<std::string(const std::string &)> &typeOf);

} // namespace korvi::gw::realtime
