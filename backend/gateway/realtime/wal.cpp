/*
 * Turns wal2json output into typed row changes and its text values into the JSON that to_jsonb()
 * would give. parseWal2json splits one record into action, table, columns and identity but leaves
 * values as printed. toJsonbValue later converts a value once its type name is known, going
 * through scalar directly or through ArrayParser, which calls scalar per element. commitTimestamp
 * works apart from these and normalises a server time to UTC by way of day counts.
 */
#include "gateway/realtime/wal.h"

#include "gateway/common/json.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace korvi::gw::realtime {

using nlohmann::json;

namespace {

// Database values: any size the row had, nesting bounded as for everything from outside.
const gw::JsonLimits kRowLimits{256, std::size_t(-1)};

// Entries that are not objects or have no name are skipped, so the result can be shorter than the
// input. A column without a "value" key keeps a JSON null.
std::vector<WalColumn> columnsOf(const json &arr)
{
    std::vector<WalColumn> out;
    if (!arr.is_array())
        return out;
    out.reserve(arr.size());
    for (const auto &c : arr) {
        if (!c.is_object() || !c.contains("name"))
            continue;
        WalColumn col;
        col.name = c.value("name", "");
        col.typeoid = c.value("typeoid", 0u);
        if (auto v = c.find("value"); v != c.end())
            col.value = *v;
        out.push_back(std::move(col));
    }
    return out;
}

// These types have a text form that is normally also a JSON number.
bool isNumeric(std::string_view t)
{
    return t == "int2" || t == "int4" || t == "int8" || t == "float4" || t == "float8" ||
           t == "numeric" || t == "oid";
}

// Postgres' text form of a timestamp ("2024-05-02 08:15:30.12+00") in to_jsonb()'s form
// ("2024-05-02T08:15:30.12+00:00").
std::string isoTimestamp(std::string s, bool withZone)
{
    // Index 10 is where the date ends in YYYY-MM-DD, so text of another shape keeps its separator.
    if (s.size() > 10 && s[10] == ' ')
        s[10] = 'T';
    if (withZone) {
        // The zone is the last +HH, -HH or +HH:MM after the time part.
        auto pos = s.find_last_of("+-");
        // A distance of 3 from the end means a bare "+HH"; "+05:30" is 6 long and stays as it is.
        // The test pos > 10 keeps the dashes of the date from being taken for a zone.
        if (pos != std::string::npos && pos > 10 && s.size() - pos == 3)
            s += ":00";
    }
    return s;
}

// Converts one text value by its type name; types without a rule here stay strings. ArrayParser
// uses it too, so array elements and plain columns come out alike.
json scalar(const std::string &text, std::string_view type)
{
    if (isNumeric(type)) {
        // The false argument makes a parse failure return a discarded value instead of throwing.
        json n = json::parse(text, nullptr, false);
        if (!n.is_discarded() && n.is_number())
            return n;
        return text; // NaN, Infinity
    }
    if (type == "bool")
        return text == "t" || text == "true";
    if (type == "json" || type == "jsonb") {
        // Rows hold what clients wrote: a value nested deeper than the bound goes as its text.
        auto j = gw::parseJson(text, kRowLimits);
        return j ? std::move(*j) : json(text);
    }
    if (type == "timestamptz")
        return isoTimestamp(text, true);
    if (type == "timestamp")
        return isoTimestamp(text, false);
    return text;
}

// Parses Postgres' array literal ({a,"b c",NULL,{1,2}}) into nested JSON arrays.
class ArrayParser
{
public:
    ArrayParser(std::string_view s, std::string_view elem) : m_s(s), m_elem(elem) {}

    // Succeeds if one array literal covers the text to its end; trailing characters give nullopt,
    // and toJsonbValue then falls back to the raw text.
    std::optional<json> parse()
    {
        // Arrays with explicit bounds ("[0:1]={...}") start with the bounds.
        if (!m_s.empty() && m_s.front() == '[') {
            auto eq = m_s.find('=');
            if (eq == std::string_view::npos)
                return std::nullopt;
            // The bounds are skipped and lost: "[0:1]={5,6}" gives [5,6].
            m_i = eq + 1;
        }
        auto v = level();
        if (!v || m_i != m_s.size())
            return std::nullopt;
        return v;
    }

private:
    // Expects m_i on '{' and leaves it just past the matching '}', so the outer level can go on
    // with ',' or '}'. For "{1,{2,3}}" the inner call returns [2,3] with m_i on the last brace,
    // and the outer call closes with [1,[2,3]].
    std::optional<json> level()
    {
        if (m_i >= m_s.size() || m_s[m_i] != '{')
            return std::nullopt;
        ++m_i;
        json out = json::array();
        // The empty array needs its own case, as the loop below would read an empty element before
        // the brace.
        if (m_i < m_s.size() && m_s[m_i] == '}') {
            ++m_i;
            return out;
        }
        while (m_i < m_s.size()) {
            if (m_s[m_i] == '{') {
                auto inner = level();
                if (!inner)
                    return std::nullopt;
                out.push_back(std::move(*inner));
            } else {
                auto item = element();
                if (!item)
                    return std::nullopt;
                out.push_back(std::move(*item));
            }
            if (m_i >= m_s.size())
                return std::nullopt;
            if (m_s[m_i] == ',') {
                ++m_i;
                continue;
            }
            if (m_s[m_i] == '}') {
                ++m_i;
                return out;
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    // The caller guarantees m_i is inside the text. It stops on the delimiter without consuming
    // it, which level() then checks.
    std::optional<json> element()
    {
        std::string text;
        if (m_s[m_i] == '"') {
            ++m_i;
            while (m_i < m_s.size() && m_s[m_i] != '"') {
                // The backslash is dropped and the next character taken as it is, so an escaped
                // quote does not end the element.
                if (m_s[m_i] == '\\' && m_i + 1 < m_s.size())
                    ++m_i;
                text += m_s[m_i++];
            }
            if (m_i >= m_s.size())
                return std::nullopt;
            ++m_i;
            return scalar(text, m_elem);
        }
        while (m_i < m_s.size() && m_s[m_i] != ',' && m_s[m_i] != '}')
            text += m_s[m_i++];
        // Just the unquoted word is SQL null; a quoted "NULL" returned above as a string.
        if (text == "NULL")
            return json(nullptr);
        return scalar(text, m_elem);
    }

    // Both members are views, so the text and the type name must outlive the parser.
    std::string_view m_s;
    std::string_view m_elem;
    size_t m_i = 0;
};

// Days from 1970-01-01 in the proleptic Gregorian calendar, counted in eras of 400 years (146097
// days). 1970-01-01 becomes year 1969 of a March-based calendar: era 4, yoe 369, doy 306, doe
// 135080, and 584388 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February go to the previous year, which puts the leap day last and keeps the
    // month formula regular.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil, with the same March-based years. Day 0 gives doe 135080, yoe 369, doy
// 306 and mp 10, which is January 1; the final step moves 1969 on to 1970.
void civilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    // Division truncates toward zero, so negative days are shifted first to round the era down.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

} // namespace

// Returns nullopt for text that is not a JSON object or whose action is not one character; which
// letter it is stays unchecked. Absent members keep their defaults.
std::optional<WalChange> parseWal2json(std::string_view text)
{
    auto parsed = gw::parseJson(text, kRowLimits);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    json j = std::move(*parsed);
    const std::string action = j.value("action", "");
    if (action.size() != 1)
        return std::nullopt;
    WalChange c;
    c.action = action[0];
    c.schema = j.value("schema", "");
    c.table = j.value("table", "");
    c.timestamp = j.value("timestamp", "");
    if (auto x = j.find("xid"); x != j.end() && x->is_number_unsigned())
        c.xid = x->get<uint64_t>();
    if (auto it = j.find("columns"); it != j.end())
        c.columns = columnsOf(*it);
    if (auto it = j.find("identity"); it != j.end())
        c.identity = columnsOf(*it);
    if (auto it = j.find("pk"); it != j.end() && it->is_array()) {
        for (const auto &p : *it)
            if (p.is_object())
                c.pk.push_back(p.value("name", ""));
    }
    return c;
}

// typname is the Postgres type name. A leading underscore marks an array type, so "_int4" parses
// as an array of int4.
json toJsonbValue(const json &raw, std::string_view typname)
{
    if (!raw.is_string())
        return raw; // numbers, booleans and null are already typed
    const std::string text = raw.get<std::string>();
    if (typname.size() > 1 && typname.front() == '_') {
        if (auto arr = ArrayParser(text, typname.substr(1)).parse())
            return *arr;
        return text;
    }
    return scalar(text, typname);
}

// Text that does not start with a full date and time is returned unchanged. Otherwise the local
// time minus its zone offset gives UTC: "2024-05-02 01:30:00.12+02" becomes
// "2024-05-01T23:30:00.120Z".
std::string commitTimestamp(std::string_view s)
{
    // YYYY-MM-DD HH:MM:SS[.ffffff](+|-)HH[:MM[:SS]]
    int Y = 0, M = 0, D = 0, h = 0, mi = 0, se = 0;
    if (s.size() < 19 || std::sscanf(std::string(s.substr(0, 19)).c_str(),
                                     "%4d-%2d-%2d%*c%2d:%2d:%2d", &Y, &M, &D, &h, &mi, &se) != 6)
        return std::string(s);
    size_t i = 19;
    int ms = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        int digits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            // Digits past the third are read over but not used, so .253999 gives 253 without
            // rounding.
            if (digits < 3)
                ms = ms * 10 + (s[i] - '0');
            ++digits;
            ++i;
        }
        // Pads short fractions: ".12" is 12 after two digits and becomes 120.
        for (; digits < 3; ++digits)
            ms *= 10;
    }
    int64_t offset = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        const int sign = s[i] == '+' ? 1 : -1;
        int oh = 0, om = 0, os = 0;
        std::sscanf(std::string(s.substr(i + 1)).c_str(), "%2d:%2d:%2d", &oh, &om, &os);
        // The sign covers hours, minutes and seconds together: "-03:30" is -12600.
        offset = sign * (oh * 3600 + om * 60 + os);
    }
    int64_t secs = daysFromCivil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D)) * 86400 +
                   h * 3600 + mi * 60 + se - offset;
    // Rounds down for times before 1970, so that rem stays within 0 to 86399: -1 gives day -1 and
    // rem 86399, which is 23:59:59.
    int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    int64_t rem = secs - days * 86400;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03dZ",
                  static_cast<long long>(y), m, d, static_cast<long long>(rem / 3600),
                  static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60), ms);
    return buf;
}

} // namespace korvi::gw::realtime
