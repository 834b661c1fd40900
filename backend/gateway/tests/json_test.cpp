/*
 * Checks that parseJson turns down input that is too deep, too large, malformed or not UTF-8 and
 * reports which through its error argument, and that jsonDepthWithin applies the same kind of
 * bound to documents already built in memory.
 */
#include "gateway/common/json.h"

#include <gtest/gtest.h>

#include <string>

using korvi::gw::JsonError;
using korvi::gw::JsonLimits;
using korvi::gw::parseJson;

namespace {
// Arrays inside arrays: nested(3) is "[[[]]]", three levels in six bytes.
std::string nested(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}
} // namespace

TEST(Json, DepthBoundHoldsAtTheLimitAndRefusesBeyond)
{
    const JsonLimits limits{.maxDepth = 8, .maxBytes = 1024};
    JsonError err{};
    EXPECT_TRUE(parseJson(nested(8), limits, &err).has_value());
    EXPECT_EQ(err, JsonError::None);
    EXPECT_FALSE(parseJson(nested(9), limits, &err).has_value());
    EXPECT_EQ(err, JsonError::TooDeep);
    // Nine objects, one inside the other, against a limit of 8: objects count towards depth just
    // as arrays do.
    EXPECT_FALSE(
        parseJson(R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":{"h":{"i":1}}}}}}}}})", limits, &err));
    EXPECT_EQ(err, JsonError::TooDeep);
}

TEST(Json, HugeNestingIsRefusedWithoutCrashing)
{
    JsonError err{};
    // 70000 levels make 140000 bytes, yet under the default limits the reported reason must be
    // depth, not size.
    EXPECT_FALSE(parseJson(nested(70000), {}, &err).has_value());
    EXPECT_EQ(err, JsonError::TooDeep);
}

TEST(Json, SizeSyntaxAndUtf8)
{
    JsonError err{};
    // Valid JSON apart from its 2049 bytes, so only the size limit can refuse it.
    EXPECT_FALSE(parseJson(std::string(2048, ' ') + "1", {.maxDepth = 8, .maxBytes = 1024}, &err));
    EXPECT_EQ(err, JsonError::TooLarge);
    EXPECT_FALSE(parseJson("{\"a\":", {}, &err));
    EXPECT_EQ(err, JsonError::Syntax);
    // The bytes 0xff and 0xfe never occur in UTF-8; bad encoding is reported as Syntax.
    EXPECT_FALSE(parseJson("\"\xff\xfe\"", {}, &err));
    EXPECT_EQ(err, JsonError::Syntax);
    auto ok = parseJson(R"({"nombre":"Añadir ✓","n":[1,2,{"x":null}]})");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["nombre"], "Añadir ✓");
}

TEST(Json, DepthCheckOfBuiltDocuments)
{
    nlohmann::json doc = 1;
    for (int i = 0; i < 10; ++i)
        doc = nlohmann::json::array({doc});
    // The number 1 inside ten arrays has depth 10: the scalar adds no level, and the bound is
    // inclusive.
    EXPECT_TRUE(korvi::gw::jsonDepthWithin(doc, 10));
    EXPECT_FALSE(korvi::gw::jsonDepthWithin(doc, 9));
}
