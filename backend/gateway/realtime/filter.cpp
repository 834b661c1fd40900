/*
 * Parses a `column=op.value` condition from text and later tests JSON rows against it. parseFilter
 * keeps the operands as text, because the column's type is not known yet; filterMatches asks
 * typeOf for that type and hands each operand to compare. There the type, or the JSON kind of the
 * value, selects a numeric, boolean or text ordering, reduced to -1, 0 or 1. A pair that cannot be
 * compared yields nullopt and counts as no match, even for `neq`.
 */
#include "gateway/realtime/filter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace korvi::gw::realtime {

using nlohmann::json;

namespace {

// Returns a view into the caller's buffer, so the result lives no longer than that buffer. The
// casts are needed because std::isspace is undefined for negative char values, which UTF-8 bytes
// can be.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool isNumericType(const std::string &t)
{
    static const char *const names[] = {"int2",   "int4",    "int8", "float4",
                                        "float8", "numeric", "oid",  "money"};
    return std::find(std::begin(names), std::end(names), t) != std::end(names);
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::optional<bool> asBool(std::string_view v)
{
    std::string s = lower(std::string(trim(v)));
    if (s == "t" || s == "true" || s == "yes" || s == "on" || s == "1")
        return true;
    if (s == "f" || s == "false" || s == "no" || s == "off" || s == "0")
        return false;
    return std::nullopt;
}

std::optional<long double> asNumber(std::string_view v)
{
    std::string s(trim(v));
    if (s.empty())
        return std::nullopt;
    char *end = nullptr;
    long double d = std::strtold(s.c_str(), &end);
    // The number must fill the whole text: for `12abc` the end pointer stops at `a`, so the result
    // is nullopt rather than 12.
    if (end == s.c_str() || *end != '\0')
        return std::nullopt;
    return d;
}

// -1, 0, 1, or nullopt when the two cannot be compared as the column's type.
std::optional<int> compare(const json &value, const std::string &filterValue,
                           const std::string &type)
{
    if (value.is_null())
        return std::nullopt;
    // A JSON number is compared numerically even when the type name is not in the list, and a
    // numeric column delivered as a string is parsed first. So 10 against 9 gives 1 here, where
    // the text ordering below would give -1.
    if (isNumericType(type) || value.is_number()) {
        std::optional<long double> a;
        if (value.is_number_integer())
            a = static_cast<long double>(value.get<long long>());
        else if (value.is_number_unsigned())
            a = static_cast<long double>(value.get<unsigned long long>());
        else if (value.is_number())
            a = static_cast<long double>(value.get<double>());
        else if (value.is_string())
            a = asNumber(value.get<std::string>());
        auto b = asNumber(filterValue);
        if (!a || !b)
            return std::nullopt;
        // Integers up to 2^63 compare exactly through long double's 64-bit mantissa.
        return *a < *b ? -1 : (*a > *b ? 1 : 0);
    }
    if (type == "bool" || value.is_boolean()) {
        std::optional<bool> a = value.is_boolean() ? std::optional<bool>(value.get<bool>())
                                                   : asBool(value.get<std::string>());
        auto b = asBool(filterValue);
        if (!a || !b)
            return std::nullopt;
        return *a == *b ? 0 : (*a ? 1 : -1);
    }
    // Everything else is ordered byte by byte, without a collation; arrays and objects take part
    // as their dumped JSON text.
    std::string a = value.is_string() ? value.get<std::string>() : value.dump();
    std::string b = filterValue;
    if (type == "uuid") {
        a = lower(a);
        b = lower(b);
    }
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

FilterParse parseFilter(std::string_view text)
{
    FilterParse out;
    std::string_view s = trim(text);
    if (s.empty())
        return out;
    // Only the first `=` and the first `.` after it split the text, so an operand may contain
    // either: `price=gt.1.5` gives column `price`, operator `gt` and operand `1.5`.
    const auto eq = s.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        out.error = "Error parsing `filter` params: " + std::string(s);
        return out;
    }
    Filter f;
    f.column = std::string(trim(s.substr(0, eq)));
    std::string_view rest = s.substr(eq + 1);
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos || f.column.empty()) {
        out.error = "Error parsing `filter` params: " + std::string(s);
        return out;
    }
    const std::string op(rest.substr(0, dot));
    std::string_view value = rest.substr(dot + 1);
    static const std::pair<const char *, Filter::Op> ops[] = {
        {"eq", Filter::Op::Eq},   {"neq", Filter::Op::Neq}, {"lt", Filter::Op::Lt},
        {"lte", Filter::Op::Lte}, {"gt", Filter::Op::Gt},   {"gte", Filter::Op::Gte},
        {"in", Filter::Op::In}};
    auto it =
        std::find_if(std::begin(ops), std::end(ops), [&](const auto &p) { return op == p.first; });
    if (it == std::end(ops)) {
        out.error = "Error parsing `filter` params: unsupported operator " + op;
        return out;
    }
    f.op = it->second;
    if (f.op == Filter::Op::In) {
        // The length test comes first: it keeps front() and back() off an empty view and size() -
        // 2 from wrapping.
        if (value.size() < 2 || value.front() != '(' || value.back() != ')') {
            out.error = "Error parsing `filter` params: " + std::string(s);
            return out;
        }
        value = value.substr(1, value.size() - 2);
        size_t start = 0;
        // For `(1, 2,)` the stripped text `1, 2,` has length 5, and items start at 0, 2 and 5. The
        // last one is empty and dropped, which leaves `1` and `2`.
        while (start <= value.size()) {
            size_t comma = value.find(',', start);
            if (comma == std::string_view::npos)
                comma = value.size();
            auto item = trim(value.substr(start, comma - start));
            if (!item.empty())
                f.values.emplace_back(item);
            start = comma + 1;
        }
        // `()` and `(,)` end up without members and are refused, so a filter that parses has at
        // least one value.
        if (f.values.empty() || f.values.size() > 100) {
            out.error = "Error parsing `filter` params: " + std::string(s);
            return out;
        }
    } else {
        // Not trimmed again: a space after the dot counts in a text comparison, while asNumber and
        // asBool trim for themselves.
        f.values.emplace_back(value);
    }
    out.filter = std::move(f);
    return out;
}

bool filterMatches(const Filter &f, const json &record,
                   const std::function<std::string(const std::string &)> &typeOf)
{
    if (!record.is_object())
        return false;
    auto it = record.find(f.column);
    if (it == record.end() || it->is_null())
        return false;
    const std::string type = typeOf(f.column);
    if (f.op == Filter::Op::In) {
        return std::any_of(f.values.begin(), f.values.end(), [&](const std::string &v) {
            auto c = compare(*it, v, type);
            return c && *c == 0;
        });
    }
    // front() relies on values not being empty, which parseFilter ensures.
    auto c = compare(*it, f.values.front(), type);
    if (!c)
        return false;
    switch (f.op) {
    case Filter::Op::Eq:
        return *c == 0;
    case Filter::Op::Neq:
        return *c != 0;
    case Filter::Op::Lt:
        return *c < 0;
    case Filter::Op::Lte:
        return *c <= 0;
    case Filter::Op::Gt:
        return *c > 0;
    case Filter::Op::Gte:
        return *c >= 0;
    case Filter::Op::In:
        break;
    }
    return false;
}

} // namespace korvi::gw::realtime
