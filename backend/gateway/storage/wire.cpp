/*
 * Parses multipart bodies, download parameters, byte ranges, MIME types, array literals and sizes,
 * and builds Content-Disposition and date header values. The functions keep no state between calls
 * and can be used in any order. Malformed input is mostly reported as nullopt, but parseTextArray
 * gives an empty vector and mimeAllowed gives false. The name found by downloadParam is meant for
 * contentDisposition, where an empty name still means an attachment. parseMultipart reads both the
 * boundary and the part headers through headerParam.
 */
#include "gateway/storage/wire.h"

#include "gateway/common/util.h"

#include <cmath>
#include <ctime>

namespace korvi::gw::storage {
namespace {

// Value of `key=` among the parameters of a header such as `form-data; name="x"; filename="y"`.
std::optional<std::string> headerParam(std::string_view h, std::string_view key)
{
    // Starting at the first ';' skips the leading value, such as "form-data". Parameter names are
    // lowercased before the comparison, so key must be passed in lower case.
    std::size_t i = h.find(';');
    while (i != std::string_view::npos && i < h.size()) {
        ++i;
        while (i < h.size() && h[i] == ' ')
            ++i;
        const std::size_t nameStart = i;
        while (i < h.size() && h[i] != '=' && h[i] != ';')
            ++i;
        const std::string name = util::toLower(util::trim(h.substr(nameStart, i - nameStart)));
        std::string value;
        if (i < h.size() && h[i] == '=') {
            ++i;
            if (i < h.size() && h[i] == '"') {
                // Inside quotes a ';' is ordinary text, and a backslash makes the next character
                // literal, so \" does not end the value.
                for (++i; i < h.size() && h[i] != '"'; ++i) {
                    if (h[i] == '\\' && i + 1 < h.size())
                        ++i;
                    value += h[i];
                }
                // If the closing quote is missing, i ends up one past the end. The find below then
                // returns npos and the loop stops.
                ++i; // closing quote
            } else {
                const std::size_t valueStart = i;
                while (i < h.size() && h[i] != ';')
                    ++i;
                value = util::trim(h.substr(valueStart, i - valueStart));
            }
        }
        // The first match wins, and a parameter without '=' yields an empty string rather than
        // nullopt.
        if (name == key)
            return value;
        i = h.find(';', i);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<FormPart>> parseMultipart(std::string_view body,
                                                    std::string_view contentType)
{
    const auto boundary = headerParam(contentType, "boundary");
    if (!boundary || boundary->empty())
        return std::nullopt;
    const std::string delim = "--" + *boundary;
    std::vector<FormPart> parts;
    // Anything before the first delimiter is ignored.
    std::size_t pos = body.find(delim);
    if (pos == std::string_view::npos)
        return std::nullopt;
    while (true) {
        // On each pass pos stands at the start of a delimiter. One was found there, so pos stays
        // within the body after this step and the substr calls below cannot throw, even at its
        // very end.
        pos += delim.size();
        if (body.substr(pos, 2) == "--")
            return parts; // closing delimiter
        if (body.substr(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        const std::size_t headersEnd = body.find("\r\n\r\n", pos);
        if (headersEnd == std::string_view::npos)
            return std::nullopt;
        FormPart part;
        for (const auto &line : util::split(body.substr(pos, headersEnd - pos), '\n')) {
            const std::string l = util::trim(line);
            const auto colon = l.find(':');
            // A header line without a colon is skipped and does not make the body invalid.
            if (colon == std::string::npos)
                continue;
            const std::string name =
                util::toLower(util::trim(std::string_view(l).substr(0, colon)));
            const std::string value = util::trim(std::string_view(l).substr(colon + 1));
            if (name == "content-disposition") {
                // A missing name and an empty one both become "", but filename keeps the two
                // apart.
                part.name = headerParam(value, "name").value_or("");
                part.filename = headerParam(value, "filename");
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        const std::size_t dataStart = headersEnd + 4;
        // The CRLF before a delimiter belongs to the framing, not to the data, so it is part of
        // the search. Binary data may hold line breaks and dashes, as long as no line in it begins
        // with the delimiter.
        const std::size_t next = body.find("\r\n" + delim, dataStart);
        if (next == std::string_view::npos)
            return std::nullopt;
        part.data = body.substr(dataStart, next - dataStart);
        parts.push_back(std::move(part));
        // Skips only the CRLF, leaving pos on the delimiter as the top of the loop expects.
        pos = next + 2;
    }
}

std::optional<std::string> downloadParam(std::string_view rawQuery)
{
    // The query must arrive undecoded. Splitting before decoding keeps an encoded "%26" inside a
    // file name from ending the value.
    for (const auto &pair : util::split(rawQuery, '&')) {
        const auto eq = pair.find('=');
        const std::string key = util::urlDecode(std::string_view(pair).substr(0, eq));
        if (key != "download")
            continue;
        if (eq == std::string::npos)
            return std::string();
        return util::urlDecode(std::string_view(pair).substr(eq + 1), true);
    }
    return std::nullopt;
}

std::string contentDisposition(const std::string &name)
{
    if (name.empty())
        return "attachment;";
    static const char *digits = "0123456789ABCDEF";
    std::string enc;
    // The byte must be unsigned: 0xC3 then gives digits[12] and digits[3], "%C3". A negative char
    // would index outside the table.
    for (unsigned char c : name) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '!' ||
                          c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
        if (keep) {
            enc += static_cast<char>(c);
        } else {
            enc += '%';
            enc += digits[c >> 4];
            enc += digits[c & 15];
        }
    }
    // Both parameters carry the encoded name, so quotes, semicolons, line breaks and non-ASCII
    // bytes never reach the header raw.
    return "attachment; filename=" + enc + "; filename*=UTF-8''" + enc;
}

// Both ends of the result are inclusive. nullopt means the header is malformed or of an
// unsupported form, while {-1, -1} means it is valid but selects no bytes, so callers must check
// for both.
std::optional<ByteRange> parseRange(std::string_view header, std::int64_t size)
{
    const std::string h = util::trim(header);
    if (h.rfind("bytes=", 0) != 0 || h.find(',') != std::string::npos)
        return std::nullopt;
    const std::string rangeSpec = h.substr(6);
    const auto dash = rangeSpec.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    auto number = [](const std::string &s) -> std::optional<std::int64_t> {
        // Eighteen digits always fit in 64 bits, so stoll cannot overflow. The digit check also
        // refuses signs and spaces.
        if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoll(s);
    };
    const std::string a = rangeSpec.substr(0, dash);
    const std::string b = rangeSpec.substr(dash + 1);
    const ByteRange none{-1, -1};
    // With no first number the range counts from the end: "-3" of 10 bytes is 7 to 9, and "-20" is
    // clamped to 0 to 9.
    if (a.empty()) {
        const auto n = number(b);
        if (!n)
            return std::nullopt;
        if (*n == 0 || size == 0)
            return none;
        return ByteRange{std::max<std::int64_t>(0, size - *n), size - 1};
    }
    const auto first = number(a);
    if (!first)
        return std::nullopt;
    std::int64_t last = size - 1;
    if (!b.empty()) {
        const auto l = number(b);
        // A reversed range is malformed whatever the size, so this is checked before the start is
        // compared with the size.
        if (!l || *l < *first)
            return std::nullopt;
        last = std::min(*l, size - 1);
    }
    // This also covers a size of 0, where last would be -1.
    if (*first >= size)
        return none;
    return ByteRange{*first, last};
}

std::string httpDate(std::int64_t unixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Fixed English names keep the result independent of the process locale.
    static const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

std::string mimeEssence(std::string_view mime)
{
    return util::toLower(util::trim(mime.substr(0, mime.find(';'))));
}

// Both sides are reduced to lower case without parameters. An empty allowed list matches nothing,
// so a caller that wants no restriction must not call this with one.
bool mimeAllowed(std::string_view mime, const std::vector<std::string> &allowed)
{
    const std::string m = mimeEssence(mime);
    const auto slash = m.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == m.size())
        return false;
    for (const auto &entry : allowed) {
        const std::string a = mimeEssence(entry);
        if (a == m)
            return true;
        if (a.size() > 2 && a.compare(a.size() - 2, 2, "/*") == 0 &&
            m.compare(0, a.size() - 1, a, 0, a.size() - 1) == 0)
            return true;
    }
    return false;
}

std::vector<std::string> parseTextArray(std::string_view literal)
{
    std::vector<std::string> out;
    // Text without braces gives the same empty result as "{}", so callers cannot tell them apart.
    if (literal.size() < 2 || literal.front() != '{' || literal.back() != '}')
        return out;
    std::string_view s = literal.substr(1, literal.size() - 2);
    std::size_t i = 0;
    while (i < s.size()) {
        std::string item;
        // Quoted items may hold commas and escaped characters: "c\"d" becomes c"d. An unquoted
        // item runs to the next comma and is taken as it stands.
        if (s[i] == '"') {
            ++i;
            while (i < s.size() && s[i] != '"') {
                if (s[i] == '\\' && i + 1 < s.size())
                    ++i;
                item += s[i++];
            }
            ++i; // closing quote
        } else {
            while (i < s.size() && s[i] != ',')
                item += s[i++];
        }
        out.push_back(std::move(item));
        if (i < s.size() && s[i] == ',')
            ++i;
    }
    return out;
}

std::optional<std::int64_t> parseSize(std::string_view text)
{
    const std::string t = util::toLower(util::trim(text));
    std::size_t end = 0;
    while (end < t.size() && ((t[end] >= '0' && t[end] <= '9') || t[end] == '.'))
        ++end;
    // A leading sign is not a digit, so negative sizes end here with end at 0.
    if (end == 0 || end > 18)
        return std::nullopt;
    double value = 0;
    // A lone "." passes the scan above but makes stod throw.
    try {
        value = std::stod(t.substr(0, end));
    } catch (...) {
        return std::nullopt;
    }
    const std::string unit = util::trim(std::string_view(t).substr(end));
    double factor = 1;
    if (unit.empty() || unit == "b")
        factor = 1;
    else if (unit == "kb")
        factor = 1024;
    else if (unit == "mb")
        factor = 1024.0 * 1024;
    else if (unit == "gb")
        factor = 1024.0 * 1024 * 1024;
    else
        return std::nullopt;
    // Fractions are rounded to whole bytes: "1.1kb" is 1126.4, which gives 1126.
    return static_cast<std::int64_t>(std::llround(value * factor));
}

} // namespace korvi::gw::storage
