/*
 * Checks token signing and verification, the removal of secrets from log lines, and query-string
 * decoding. The token tests sign with jwt::sign and pass the result, intact or altered, to
 * jwt::verify, comparing the exact error text as well as the refusal. The log test reuses
 * jwt::sign to get a realistic token to hide.
 */
#include "gateway/auth/jwt.h"
#include "gateway/common/log.h"
#include "gateway/common/util.h"

#include <gtest/gtest.h>

using namespace korvi::gw;

TEST(Jwt, SignedTokenVerifiesWithItsSecretOnly)
{
    const nlohmann::json claims = {
        {"sub", "u1"}, {"role", "authenticated"}, {"exp", util::nowSeconds() + 60}};
    const std::string token = jwt::sign(claims, "s3cret");
    auto ok = jwt::verify(token, "s3cret");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["sub"], "u1");
    std::string error;
    EXPECT_FALSE(jwt::verify(token, "other", &error));
    EXPECT_EQ(error, "JWT cryptographic operation failed");
}

TEST(Jwt, RejectsExpiredTamperedAndMalformedTokens)
{
    const std::string expired = jwt::sign({{"role", "anon"}, {"exp", util::nowSeconds() - 1}}, "k");
    const std::string good = jwt::sign({{"role", "anon"}, {"exp", util::nowSeconds() + 60}}, "k");
    // Swap the payload for one claiming service_role, keep the signature.
    const std::string forgedPayload = util::base64UrlEncode(R"({"role":"service_role"})");
    // Header and first dot from the good token, then the new payload, then everything from the
    // last dot on. The signature was computed over the old payload, so it no longer matches.
    const std::string forged =
        good.substr(0, good.find('.') + 1) + forgedPayload + good.substr(good.rfind('.'));
    // The trailing dot leaves an empty third part, so this token passes the count of three and
    // must fail on its algorithm or signature instead.
    const std::string noneAlg = util::base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                                util::base64UrlEncode(R"({"role":"service_role"})") + ".";
    struct Case
    {
        std::string token;
        std::string error;
    };
    for (const Case &c :
         {Case{expired, "JWT expired"}, Case{forged, "JWT cryptographic operation failed"},
          Case{noneAlg, "JWT cryptographic operation failed"},
          Case{"a.b", "Expected 3 parts in JWT; got 2"},
          Case{"", "Empty JWT is sent in Authorization header"}}) {
        // Declared inside the loop so that a message left by one case cannot satisfy the next.
        std::string error;
        EXPECT_FALSE(jwt::verify(c.token, "k", &error)) << c.token;
        EXPECT_EQ(error, c.error) << c.token;
    }
}

TEST(Log, RedactsTokensKeysAndPasswords)
{
    const std::string jwt = jwt::sign({{"role", "anon"}}, "k");
    // One line with four shapes of secret: a query parameter, a bearer header, a key=value pair
    // and a JSON field.
    const std::string line = "GET /x?apikey=" + jwt +
                             " Authorization: Bearer abc.def password=hunter2 "
                             R"({"refresh_token":"r3fr3sh"})";
    const std::string out = log::redact(line);
    for (const char *secret : {"hunter2", "r3fr3sh", "abc.def"})
        EXPECT_EQ(out.find(secret), std::string::npos) << out;
    EXPECT_EQ(out.find(jwt), std::string::npos);
}

TEST(Util, FormDecodingTurnsPlusIntoSpace)
{
    // Four pairs go in and three come out: "flag" has no equals sign and is dropped, while
    // "empty=" stays. Splitting comes before decoding, so %26 yields a literal & inside the first
    // value. A plus becomes a space, but %2B must stay a plus, so the order of those two steps
    // matters.
    const auto q =
        util::parseQuery("fts=wfts%28spanish%29.%27fat%27+%26+%27cat%27&flag&empty=&a=%2B1");
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].second, "wfts(spanish).'fat' & 'cat'");
    EXPECT_EQ(q[1].first, "empty");
    EXPECT_EQ(q[2].second, "+1");
}
