/*
 * Builds and checks compact HS256 tokens, three base64url parts joined by dots. Both directions
 * compute the HMAC over the first two parts as encoded text, so verify never has to serialise the
 * JSON again to compare. It works in a fixed order: shape, decoding, signature, JSON and
 * algorithm, then times, and the first failed step ends the call with an empty optional.
 */
#include "gateway/auth/jwt.h"

#include "gateway/common/json.h"

#include "gateway/common/util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace korvi::gw::jwt {
namespace {

std::string hmacSha256(std::string_view key, std::string_view data)
{
    // EVP_MAX_MD_SIZE has room for any digest; len receives the real length, 32 for SHA-256. The
    // result is raw bytes that may include zeros, hence the string built with an explicit length.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char *>(data.data()), data.size(), out, &len);
    return std::string(reinterpret_cast<const char *>(out), len);
}

std::optional<nlohmann::json> fail(std::string *error, const char *message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

} // namespace

std::string sign(const nlohmann::json &claims, std::string_view secret)
{
    const std::string header = util::base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
    const std::string payload = util::base64UrlEncode(claims.dump());
    const std::string signingInput = header + "." + payload;
    return signingInput + "." + util::base64UrlEncode(hmacSha256(secret, signingInput));
}

std::optional<nlohmann::json> verify(std::string_view token, std::string_view secret,
                                     std::string *error)
{
    if (token.empty())
        return fail(error, "Empty JWT is sent in Authorization header");
    const std::size_t d1 = token.find('.');
    // Without a first dot the second search is skipped, because npos + 1 wraps to 0 and would
    // search from the start again.
    const std::size_t d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
    if (d1 == std::string_view::npos || d2 == std::string_view::npos ||
        token.find('.', d2 + 1) != std::string_view::npos) {
        // Parts are dots plus one: "a.b" reports 2 and "a.b.c.d" reports 4.
        int parts = 1;
        for (char c : token)
            parts += c == '.';
        if (error)
            *error = "Expected 3 parts in JWT; got " + std::to_string(parts);
        return std::nullopt;
    }
    std::string headerJson, payloadJson, signature;
    if (!util::base64UrlDecode(token.substr(0, d1), headerJson) ||
        !util::base64UrlDecode(token.substr(d1 + 1, d2 - d1 - 1), payloadJson) ||
        !util::base64UrlDecode(token.substr(d2 + 1), signature))
        return fail(error, "JWT cryptographic operation failed");

    // The signature is checked before any JSON is read, so unsigned input is never parsed.
    const std::string expected = hmacSha256(secret, token.substr(0, d2));
    // CRYPTO_memcmp takes the same time wherever the bytes differ, but reads one length from both
    // buffers, so sizes must be compared first.
    if (expected.size() != signature.size() ||
        CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) != 0)
        return fail(error, "JWT cryptographic operation failed");

    // Claims carry the user's metadata, which may nest as deep as any accepted body.
    auto header = parseJson(headerJson);
    auto parsed = parseJson(payloadJson);
    // value() throws on anything but an object, so the is_object tests have to come before it.
    if (!header || !parsed || !header->is_object() || !parsed->is_object() ||
        header->value("alg", "") != "HS256")
        return fail(error, "JWT cryptographic operation failed");
    nlohmann::json claims = std::move(*parsed);

    const std::int64_t now = util::nowSeconds();
    if (claims.contains("exp")) {
        if (!claims["exp"].is_number())
            return fail(error, "JWT expired");
        // The expiry second itself is already too late: exp 1000 fails when now is 1000.
        if (claims["exp"].get<double>() <= static_cast<double>(now))
            return fail(error, "JWT expired");
    }
    // Allows 30 seconds of clock difference: at now 1000, nbf 1030 passes and 1031 is refused.
    if (claims.contains("nbf") && claims["nbf"].is_number() &&
        claims["nbf"].get<double>() > static_cast<double>(now + 30))
        return fail(error, "JWT not yet valid");
    return claims;
}

} // namespace korvi::gw::jwt
