/*
 * Decides whether a JWT is accepted and, if not, which code and message explain the refusal. The
 * claims are first decoded without trusting them, so that a malformed, incomplete or expired token
 * can be named as such, and the token then goes to the caller's verifier. On success the result
 * carries the verifier's claims, not those of the first decoding.
 */
#include "gateway/realtime/token.h"

#include "gateway/common/json.h"

#include "gateway/common/json.h"

#include <chrono>

namespace korvi::gw::realtime {

using nlohmann::json;

namespace {

// Each character adds 6 bits to buf, and a byte leaves once 8 are held: "TWE" (19, 22, 4) gives 77
// and 97, so "Ma", and the last 2 bits are dropped. Bits shifted out of the top of buf don't
// matter, since fewer than 8 are pending between characters. Both base64 alphabets are accepted.
std::optional<std::string> b64urlDecode(std::string_view in)
{
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '-' || c == '+')
            return 62;
        if (c == '_' || c == '/')
            return 63;
        return -1;
    };
    std::string out;
    unsigned buf = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=')
            break;
        int v = val(c);
        if (v < 0)
            return std::nullopt;
        buf = (buf << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buf >> bits) & 0xff);
        }
    }
    return out;
}

// Claims read without checking the signature: only to word a refusal.
std::optional<json> unverifiedClaims(std::string_view token)
{
    auto a = token.find('.');
    if (a == std::string_view::npos)
        return std::nullopt;
    auto b = token.find('.', a + 1);
    if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos)
        return std::nullopt;
    auto body = b64urlDecode(token.substr(a + 1, b - a - 1));
    if (!body)
        return std::nullopt;
    auto j = gw::parseJson(*body);
    if (!j || !j->is_object())
        return std::nullopt;
    return j;
}

// A missing or non-numeric exp counts as 0, which checkToken then reports as expired.
int64_t expOf(const json &claims)
{
    auto it = claims.find("exp");
    if (it == claims.end() || !it->is_number())
        return 0;
    return it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
}

} // namespace

int64_t unixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool allowedRole(std::string_view role)
{
    return role == "anon" || role == "authenticated" || role == "service_role";
}

TokenCheck checkToken(const VerifyJwt &verify, std::string_view token, int64_t now)
{
    TokenCheck out;
    auto raw = unverifiedClaims(token);
    if (!raw) {
        out.code = "MalformedJWT";
        out.message = "The token provided is not a valid JWT";
        return out;
    }
    const int64_t exp = expOf(*raw);
    if (!raw->contains("role") || !(*raw)["role"].is_string() || !raw->contains("exp")) {
        out.code = "InvalidJWTToken";
        out.message = "Fields `role` and `exp` are required in JWT";
        return out;
    }
    // A token whose exp equals now is already expired, "0 seconds ago".
    if (exp <= now) {
        out.code = "InvalidJWTToken";
        out.message = "Token has expired " + std::to_string(now - exp) + " seconds ago";
        return out;
    }
    // An empty verifier counts as a failed signature, so a setup without one refuses the token.
    auto claims = verify ? verify(token) : std::nullopt;
    if (!claims || !claims->is_object()) {
        out.code = "JwtSignatureError";
        out.message = "Failed to validate JWT signature";
        return out;
    }
    out.exp = expOf(*claims);
    out.claims = std::move(claims);
    return out;
}

} // namespace korvi::gw::realtime
