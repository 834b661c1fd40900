/*
 * Checks signing and verification of JWT access tokens, plus the base64url helpers under them. The
 * token tests start from one valid claim set, patch it per case, sign it and verify it against a
 * fixed key ring and a fixed clock, so results don't depend on when they run. The rejection cases
 * also splice pieces of a correctly signed token together by hand.
 */
#include <gtest/gtest.h>

#include "token.h"

using namespace korvi::meet;
using nlohmann::json;

namespace {

const KeyRing kKeys{{"devkey", "s3cr3t-s3cr3t-s3cr3t-s3cr3t-s3cr3t!"}};
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

// The defaults are valid at kNow: exp lies 600 seconds after it and nbf 1000 seconds before.
json claims(json extra = json::object())
{
    json c{{"sub", "ana"},
           {"exp", 1'700'000'600},
           {"nbf", 1'699'999'000},
           {"name", "Ana"},
           {"metadata", R"({"host":true,"guest":false})"},
           {"video", {{"room", "m-1"}, {"roomJoin", true}}}};
    // A merge patch merges nested objects and deletes keys set to null, so {"exp": null} removes
    // the expiry, while a partial "video" keeps room and roomJoin.
    c.merge_patch(extra);
    return c;
}

std::string b64(const std::string &s)
{
    return base64UrlEncode(s);
}

} // namespace

TEST(Token, ValidTokenCarriesIdentityAndGrant)
{
    const auto t = verifyToken(signToken(claims(), "devkey", kKeys.at("devkey")), kKeys, kNow);
    // Stops the test here on failure, since the lines below dereference t.
    ASSERT_TRUE(t);
    EXPECT_EQ(t->apiKey, "devkey");
    EXPECT_EQ(t->identity, "ana");
    EXPECT_EQ(t->name, "Ana");
    EXPECT_EQ(t->metadata, R"({"host":true,"guest":false})");
    EXPECT_EQ(t->video.room, "m-1");
    EXPECT_TRUE(t->video.roomJoin);
    // Publishing rights are granted unless the token takes them away.
    EXPECT_TRUE(t->video.canPublish && t->video.canSubscribe && t->video.canPublishData);
    EXPECT_FALSE(t->video.roomAdmin);

    const auto limited = verifyToken(
        signToken(
            claims({{"video",
                     {{"canPublish", false}, {"canPublishData", false}, {"roomAdmin", true}}}}),
            "devkey", kKeys.at("devkey")),
        kKeys, kNow);
    ASSERT_TRUE(limited);
    EXPECT_FALSE(limited->video.canPublish);
    EXPECT_FALSE(limited->video.canPublishData);
    EXPECT_TRUE(limited->video.canSubscribe);
    EXPECT_TRUE(limited->video.roomAdmin);
}

TEST(Token, RejectsWhatItMust)
{
    const std::string good = signToken(claims(), "devkey", kKeys.at("devkey"));
    // The payload sits between the first and last dots, without either.
    const std::string body = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
    // Forged entries reuse the good payload or signature, so each differs from a valid token in a
    // chosen part. The expired case ends one second before kNow; the not yet valid one starts 100
    // seconds after it.
    struct Case
    {
        const char *name;
        std::string jwt;
    } cases[] = {
        {"other secret", signToken(claims(), "devkey", "another-secret-another-secret-xx")},
        {"unknown key", signToken(claims(), "otherkey", kKeys.at("devkey"))},
        {"alg none", b64(R"({"alg":"none","typ":"JWT"})") + "." + body + "."},
        {"alg HS512 header",
         b64(R"({"alg":"HS512","typ":"JWT"})") + "." + body + good.substr(good.rfind('.'))},
        {"tampered body", good.substr(0, good.find('.') + 1) +
                              b64(claims({{"sub", "eve"}}).dump()) + good.substr(good.rfind('.'))},
        {"expired", signToken(claims({{"exp", 1'699'999'999}}), "devkey", kKeys.at("devkey"))},
        {"no expiry", signToken(claims({{"exp", nullptr}}), "devkey", kKeys.at("devkey"))},
        {"not yet valid",
         signToken(claims({{"nbf", 1'700'000'100}}), "devkey", kKeys.at("devkey"))},
        {"two parts", good.substr(0, good.rfind('.'))},
        {"garbage", "not.a.token"},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(verifyToken(c.jwt, kKeys, kNow, &error)) << c.name;
        // A rejection must also give a reason.
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(Token, Base64UrlRoundTrip)
{
    // Lengths 0 to 4 cover every remainder modulo 3. The last string needs its explicit length
    // because of the embedded zero byte, and its leading 0xff yields sextet 63, which base64url
    // writes as '_' instead of '/'. The "?" fallback matches no input, so a failed decode can't
    // pass as the empty string.
    for (const std::string &s :
         {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
          std::string("foob"), std::string("\xff\xfe\x00\x01", 4)})
        EXPECT_EQ(base64UrlDecode(base64UrlEncode(s)).value_or("?"), s);
    EXPECT_FALSE(base64UrlDecode("ab$c"));
}
