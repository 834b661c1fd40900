/*
 * Signs and checks HS256 JSON Web Tokens against API keys that each have their own secret. Signing
 * stores the key's name in the claims, joins the encoded header and payload with a dot, and
 * appends an HMAC of that text. Verification goes the other way: it splits and decodes, uses the
 * name to find the secret, recomputes the HMAC, and only then checks times and copies the grants
 * out. The functions share no mutable state.
 */
#include "token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace korvi::meet {

namespace {

// A character's position is its 6-bit value, so the order must agree with the ranges in
// base64UrlDecode.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string hmacSha256(const std::string &key, const std::string &data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char *>(data.data()), data.size(), out, &len);
    return std::string(reinterpret_cast<char *>(out), len);
}

// Returns a value only so that callers can write "return fail(...), std::nullopt": the comma runs
// this first, then yields the empty optional.
bool fail(std::string *error, const char *why)
{
    if (error)
        *error = why;
    return false;
}

bool boolOr(const nlohmann::json &o, const char *key, bool fallback)
{
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string stringOr(const nlohmann::json &o, const char *key)
{
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// Writes no '=' padding. The single byte 0x4D gives 010011 (19, 'T'), then the leftover 01 is
// padded with zeros to 010000 (16, 'Q'), so the result is "TQ".
std::string base64UrlEncode(const std::string &bytes)
{
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        // Old bits shifted off the top have already been written out; fewer than 6 are pending
        // here.
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(acc >> bits) & 0x3f]);
        }
    }
    if (bits > 0)
        out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3f]);
    return out;
}

// Accepts the standard '+' and '/' as well as the URL-safe pair, and stops at the first '='. Any
// other character gives nullopt, while empty text gives an empty string.
std::optional<std::string> base64UrlDecode(const std::string &text)
{
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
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
            return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    return out;
}

std::string signToken(const nlohmann::json &claims, const std::string &apiKey,
                      const std::string &secret)
{
    nlohmann::json body = claims;
    // Replaces any issuer the caller supplied, since verifyToken picks the secret by this claim.
    body["iss"] = apiKey;
    const std::string head = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
    const std::string payload = base64UrlEncode(body.dump());
    const std::string signingInput = head + "." + payload;
    return signingInput + "." + base64UrlEncode(hmacSha256(secret, signingInput));
}

std::optional<AccessToken> verifyToken(const std::string &jwt, const KeyRing &keys,
                                       std::chrono::system_clock::time_point now,
                                       std::string *error)
{
    const auto dot1 = jwt.find('.');
    const auto dot2 = dot1 == std::string::npos ? dot1 : jwt.find('.', dot1 + 1);
    // Exactly two dots are required; when the first is missing, dot2 is npos too.
    if (dot2 == std::string::npos || jwt.find('.', dot2 + 1) != std::string::npos)
        return fail(error, "malformed token"), std::nullopt;
    const auto head = base64UrlDecode(jwt.substr(0, dot1));
    const auto body = base64UrlDecode(jwt.substr(dot1 + 1, dot2 - dot1 - 1));
    const auto sig = base64UrlDecode(jwt.substr(dot2 + 1));
    if (!head || !body || !sig)
        return fail(error, "malformed token"), std::nullopt;
    // With exceptions turned off, bad JSON yields a discarded value, which fails the is_object
    // test below.
    const auto header = nlohmann::json::parse(*head, nullptr, false);
    const auto claims = nlohmann::json::parse(*body, nullptr, false);
    if (!header.is_object() || !claims.is_object())
        return fail(error, "malformed token"), std::nullopt;
    // Only HS256: a token must never choose a weaker check (alg "none") for itself.
    if (stringOr(header, "alg") != "HS256")
        return fail(error, "unsupported algorithm"), std::nullopt;
    // Still unverified at this point, so it serves only to choose which secret to check against.
    const std::string apiKey = stringOr(claims, "iss");
    const auto key = keys.find(apiKey);
    if (apiKey.empty() || key == keys.end())
        return fail(error, "unknown API key"), std::nullopt;
    // Covers the encoded text as received, so JSON key order and spacing cannot affect the result.
    const std::string expected = hmacSha256(key->second, jwt.substr(0, dot2));
    // The sizes must match first because CRYPTO_memcmp reads the same length from both; its
    // running time does not reveal where they differ.
    if (sig->size() != expected.size() ||
        CRYPTO_memcmp(sig->data(), expected.data(), expected.size()) != 0)
        return fail(error, "invalid signature"), std::nullopt;

    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // An expiry is mandatory, and the token is already expired in the second it names: exp 1000
    // fails once secs is 1000.
    if (auto exp = claims.find("exp");
        exp == claims.end() || !exp->is_number() || exp->get<double>() <= double(secs))
        return fail(error, "token expired"), std::nullopt;
    // Optional, with 5 seconds of tolerance for clock differences: at secs 1000, nbf 1005 passes
    // and 1006 is refused.
    if (auto nbf = claims.find("nbf");
        nbf != claims.end() && nbf->is_number() && nbf->get<double>() > double(secs + 5))
        return fail(error, "token not valid yet"), std::nullopt;

    AccessToken t;
    t.apiKey = apiKey;
    t.identity = stringOr(claims, "sub");
    t.name = stringOr(claims, "name");
    t.metadata = stringOr(claims, "metadata");
    if (auto a = claims.find("attributes"); a != claims.end() && a->is_object()) {
        for (const auto &[k, v] : a->items()) {
            if (v.is_string())
                t.attributes[k] = v.get<std::string>();
        }
    }
    if (auto v = claims.find("video"); v != claims.end() && v->is_object()) {
        t.video.room = stringOr(*v, "room");
        t.video.roomJoin = boolOr(*v, "roomJoin", false);
        t.video.roomAdmin = boolOr(*v, "roomAdmin", false);
        t.video.roomCreate = boolOr(*v, "roomCreate", false);
        t.video.roomList = boolOr(*v, "roomList", false);
        // Inside a video grant, publishing and subscribing are allowed unless switched off,
        // whereas joining and the admin rights must be granted explicitly.
        t.video.canPublish = boolOr(*v, "canPublish", true);
        t.video.canSubscribe = boolOr(*v, "canSubscribe", true);
        t.video.canPublishData = boolOr(*v, "canPublishData", true);
        t.video.hidden = boolOr(*v, "hidden", false);
    }
    return t;
}

} // namespace korvi::meet
