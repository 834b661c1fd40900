/*
 * Converts bytes and text between the forms HTTP and tokens need: URL and base64url coding,
 * hashing, hex, UTF-8 checking and small string helpers. The functions share no mutable state and
 * can be called in any order. parseQuery() cuts the query apart first and hands the pieces to
 * urlDecode(), while randomToken() feeds randomBytes() into base64UrlEncode(). Letters and digits
 * are matched by ASCII range rather than through <cctype>, so results do not depend on the locale.
 */
#include "gateway/common/util.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <stdexcept>

namespace korvi::gw::util {
namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit, so callers can tell a bad digit from
// a zero.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string urlDecode(std::string_view s, bool plusAsSpace)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+' && plusAsSpace) {
            out += ' ';
        } else if (c == '%' && i + 2 < s.size()) {
            // Both digits lie within the input here; a '%' too near the end is copied as it is.
            // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
            const int hi = hexValue(s[i + 1]);
            const int lo = hexValue(s[i + 2]);
            // Only the '%' is consumed on a bad escape, so what follows is examined afresh: "%%41"
            // becomes "%A".
            if (hi < 0 || lo < 0) {
                out += c;
                continue;
            }
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string urlEncode(std::string_view s)
{
    static const char *digits = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: with a signed char, 0xE9 would be negative and c >> 4 would
    // index before the digit table. As written it becomes "%E9".
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

QueryParams parseQuery(std::string_view query)
{
    QueryParams out;
    std::size_t pos = 0;
    // The last part ends at size(), which sets pos to size() + 1 and ends the loop. Empty parts,
    // as in "a=1&&b=2" or an empty query, add nothing.
    while (pos <= query.size()) {
        std::size_t amp = query.find('&', pos);
        if (amp == std::string_view::npos)
            amp = query.size();
        const std::string_view part = query.substr(pos, amp - pos);
        if (!part.empty()) {
            // Splitting comes before decoding so that escaped separators stay data: "a=b%26c"
            // yields the value "b&c". Only the first '=' divides, so "a=b=c" has the value "b=c".
            // Repeated keys are kept in order.
            const std::size_t eq = part.find('=');
            if (eq != std::string_view::npos) // a key without '=' is ignored
                out.emplace_back(urlDecode(part.substr(0, eq)), urlDecode(part.substr(eq + 1)));
        }
        pos = amp + 1;
    }
    return out;
}

std::string base64UrlEncode(std::string_view bytes)
{
    static const char *alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // Without padding, one leftover byte gives two characters and two give three. "f" is 0x66,
    // whose bits split into 25 and 32, hence "Zg".
    if (i + 1 == bytes.size()) {
        const unsigned v = b[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (b[i] << 16) | (b[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

// Takes both the URL-safe and the standard alphabet and stops at the first '='. When it returns
// false, out may already hold the bytes decoded before the bad character.
bool base64UrlDecode(std::string_view in, std::string &out)
{
    out.clear();
    unsigned buffer = 0;
    int bits = 0;
    for (char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-' || c == '+')
            v = 62;
        else if (c == '_' || c == '/')
            v = 63;
        else if (c == '=')
            break;
        else
            return false;
        // bits counts the bits not yet written. For "Zg" the buffer reaches 12 bits, the top 8
        // come out as 0x66, and the 4 left over are dropped.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return true;
}

std::string randomBytes(std::size_t n)
{
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

std::string randomToken(std::size_t bytes)
{
    // The argument counts random bytes, not characters: 32 bytes give 43 characters.
    return base64UrlEncode(randomBytes(bytes));
}

std::string sha256(std::string_view data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest);
    // The length is passed because the raw digest may contain zero bytes, which would cut a C
    // string short.
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

std::string hex(std::string_view bytes)
{
    static const char *digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool cleanText(std::string_view s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c == 0)
            return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned cp;
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2
        // and need no range check later.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, an overlong form, and ED
        // A0 80 to 0xD800, a surrogate.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

std::string toLower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trim(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return std::string(s.substr(b, e - b));
}

std::vector<std::string> split(std::string_view s, char sep)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    // Empty fields are kept, so n separators give n + 1 entries: "a,,b" gives "a", "" and "b", and
    // empty input gives one empty string.
    while (true) {
        const std::size_t next = s.find(sep, pos);
        out.emplace_back(
            s.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
        if (next == std::string_view::npos)
            break;
        pos = next + 1;
    }
    return out;
}

std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace korvi::gw::util
