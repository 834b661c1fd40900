// The service's pure parts: frame codecs, binding filters, WAL values, token checks.
#include "gateway/realtime/filter.h"
#include "gateway/realtime/frame.h"
#include "gateway/realtime/token.h"
#include "gateway/realtime/wal.h"
#include "harness.h"

#include <gtest/gtest.h>

using namespace korvi::gw::realtime;
using nlohmann::json;

// Exercises the realtime service's pure functions without sockets or a database. Text and binary
// frames are decoded and encoded again, filter strings are parsed and then matched against a JSON
// row, WAL column text is turned into JSON, and tokens are judged against a given time. The tests
// share no state and can run in any order. Where a table of cases is used, rejected input sits
// beside accepted input, so loosening a parser shows up as quickly as breaking it.
TEST(Frame, TextFramesOfBothSerializers)
{
    // 1.0.0 clients send objects with join_ref; the server never echoes join_ref.
    auto v1 = decodeText(
        Vsn::V1,
        R"({"topic":"realtime:conv:1","event":"phx_join","payload":{"a":1},"ref":"6","join_ref":"6"})");
    // Fatal on purpose: the lines below dereference the optional.
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->topic, "realtime:conv:1");
    EXPECT_EQ(v1->joinRef, "6");
    EXPECT_EQ(v1->payload["a"], 1);
    // Both sides are compared as parsed JSON, so key order and spacing in the encoder's output do
    // not matter.
    json out = json::parse(encodeText(Vsn::V1, *v1));
    EXPECT_EQ(out,
              json::parse(
                  R"({"topic":"realtime:conv:1","event":"phx_join","payload":{"a":1},"ref":"6"})"));

    // The array order is join ref, ref, topic, event, payload. A null in first place leaves
    // joinRef unset, while "12" in second place becomes ref.
    auto v2 = decodeText(Vsn::V2, R"([null,"12","phoenix","heartbeat",{}])");
    ASSERT_TRUE(v2);
    EXPECT_FALSE(v2->joinRef);
    EXPECT_EQ(v2->ref, "12");
    // The unset join ref has to come back as an explicit null; leaving it out would shift the
    // other four positions.
    EXPECT_EQ(json::parse(encodeText(Vsn::V2, *v2)),
              json::parse(R"([null,"12","phoenix","heartbeat",{}])"));

    // Malformed input of either kind is refused, not half-read.
    for (auto [vsn, text] :
         std::vector<std::pair<Vsn, std::string>>{{Vsn::V1, "not json"},
                                                  {Vsn::V1, R"(["6","6","t","e",{}])"},
                                                  {Vsn::V1, R"({"topic":1,"event":"x"})"},
                                                  {Vsn::V2, R"({"topic":"t","event":"e"})"},
                                                  {Vsn::V2, R"(["6","6","t","e"])"},
                                                  {Vsn::V2, R"(["6",{},"t","e",{}])"}})
        EXPECT_FALSE(decodeText(vsn, text)) << text;
}

// The header is built with an explicit length of 7 because it contains a zero byte, at which a
// plain C string would end. In it 0x0f is 15, the length of "realtime:conv:1", and 0x06 the length
// of "typing". The two one-character refs follow the header as "68", ahead of topic, event and
// payload.
TEST(Frame, BinaryUserBroadcast)
{
    // What supabase-js 2.x sends for send({type:'broadcast', event:'typing', payload:{user:'u1'}}).
    std::string push = std::string("\x03\x01\x01\x0f\x06\x00\x01", 7) + "68" + "realtime:conv:1" +
                       "typing" + R"({"user":"u1"})";
    auto b = decodeBinary(push);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->joinRef, "6");
    EXPECT_EQ(b->ref, "8");
    EXPECT_EQ(b->topic, "realtime:conv:1");
    EXPECT_EQ(b->event, "typing");
    EXPECT_TRUE(b->json);
    EXPECT_EQ(b->payload, R"({"user":"u1"})");

    // The forwarded frame starts with 4 instead of 3 and loses both refs along with their length
    // bytes; topic, event and payload bytes stay as they were.
    auto out = encodeUserBroadcast(*b);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, std::string("\x04\x0f\x06\x00\x01", 5) + "realtime:conv:1" + "typing" +
                        R"({"user":"u1"})");
    EXPECT_EQ(*userBroadcastAsJson(*b),
              json::parse(R"({"type":"broadcast","event":"typing","payload":{"user":"u1"}})"));

    // Truncated frames, other kinds and unknown encodings are dropped.
    EXPECT_FALSE(decodeBinary(push.substr(0, 12)));
    // The first byte is 0 here, not 3, so the kind alone is enough for a refusal.
    EXPECT_FALSE(decodeBinary(std::string("\x00\x01\x01\x0f\x06", 5) + "68realtime:conv:1typing"));
    // A copy of a frame that decodes, with one byte altered, so the refusal can come only from
    // that byte.
    std::string badEncoding = push;
    badEncoding[6] = 7;
    EXPECT_FALSE(decodeBinary(badEncoding));
    // A raw-bytes payload has no JSON form for text subscribers.
    b->json = false;
    EXPECT_FALSE(userBroadcastAsJson(*b));
}

TEST(Filter, ParsesTheHostedForms)
{
    // For rows with ok set to false the last three members are fillers and are not compared.
    struct Case
    {
        std::string text;
        bool ok;
        std::string column;
        Filter::Op op;
        std::vector<std::string> values;
    };
    // The operator ends at the first dot after it, so "neq.a.b" keeps "a.b" as its value. An in
    // list needs parentheses and at least one entry, and the blank in "(1, 2,3)" is trimmed.
    const std::vector<Case> cases = {
        {"org_id=eq.42", true, "org_id", Filter::Op::Eq, {"42"}},
        {"body=neq.a.b", true, "body", Filter::Op::Neq, {"a.b"}},
        {"n=lte.5", true, "n", Filter::Op::Lte, {"5"}},
        {"id=in.(1, 2,3)", true, "id", Filter::Op::In, {"1", "2", "3"}},
        {"x=like.a%", false, "", Filter::Op::Eq, {}},
        {"noequals", false, "", Filter::Op::Eq, {}},
        {"=eq.1", false, "", Filter::Op::Eq, {}},
        {"id=in.1,2", false, "", Filter::Op::Eq, {}},
        {"id=in.()", false, "", Filter::Op::Eq, {}},
    };
    for (const auto &c : cases) {
        auto p = parseFilter(c.text);
        // Refusal is read from the error text and not from a missing filter, because blank input
        // gives neither.
        EXPECT_EQ(p.error.empty(), c.ok) << c.text;
        if (!c.ok)
            continue;
        ASSERT_TRUE(p.filter) << c.text;
        EXPECT_EQ(p.filter->column, c.column);
        EXPECT_EQ(p.filter->op, c.op);
        EXPECT_EQ(p.filter->values, c.values);
    }
    // The third outcome: spaces alone mean no filter was asked for, which is not an error.
    auto blank = parseFilter("   ");
    EXPECT_TRUE(blank.error.empty());
    EXPECT_FALSE(blank.filter);
}

TEST(Filter, ComparesAsTheColumnType)
{
    // The value of big is 2^53 + 1, which a double would round to 9007199254740992. The case
    // expecting no match on that neighbour fails if integers pass through floating point.
    const json row = json::parse(R"({"n": 10, "big": 9007199254740993, "name": "beta",
        "id": "8F2C0000-0000-4000-8000-000000000001", "ok": true, "gone": null, "price": "2.50"})");
    const std::map<std::string, std::string> types = {
        {"n", "int4"},  {"big", "int8"},  {"name", "text"},    {"id", "uuid"},
        {"ok", "bool"}, {"gone", "text"}, {"price", "numeric"}};
    // Columns outside the map count as text.
    auto typeOf = [&](const std::string &c) { return types.count(c) ? types.at(c) : "text"; };
    // The type decides the result: 10 is greater than 9 as int4 but sorts before it as text, and
    // numeric 2.50 equals 2.5. A null matches neither eq nor neq, as in SQL, and "abc" against an
    // int4 is no match.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"n=eq.10", true},
        {"n=eq.010", true},
        {"n=gt.9", true},
        {"n=lt.9", false},
        {"n=gte.10", true},
        {"n=lte.9", false},
        {"n=neq.10", false},
        {"n=in.(1,10)", true},
        {"n=in.(1,2)", false},
        {"n=eq.abc", false},
        {"big=eq.9007199254740993", true},
        {"big=eq.9007199254740992", false},
        {"name=eq.beta", true},
        {"name=gt.alpha", true},
        {"name=eq.Beta", false},
        {"id=eq.8f2c0000-0000-4000-8000-000000000001", true},
        {"ok=eq.true", true},
        {"ok=eq.f", false},
        {"gone=eq.x", false},
        {"gone=neq.x", false},
        {"missing=eq.1", false},
        {"price=eq.2.5", true},
        {"price=gt.10", false},
    };
    for (const auto &[text, expected] : cases) {
        auto p = parseFilter(text);
        // An expected false must come from the comparison, not from a filter that failed to parse.
        ASSERT_TRUE(p.filter) << text;
        EXPECT_EQ(filterMatches(*p.filter, row, typeOf), expected) << text;
    }
}

TEST(Wal, ValuesInTheirJsonbShape)
{
    // Each row holds the raw value, the type name and the expected JSON. A leading underscore
    // marks an array type: unquoted NULL becomes null and quoted items are unescaped. Text that is
    // no valid array literal, such as "{broken", comes back unchanged as a string. For
    // timestamptz, "+00" is widened to "+00:00".
    const std::vector<std::tuple<json, std::string, json>> cases = {
        {1, "int4", 1},
        {1.5, "numeric", 1.5},
        {true, "bool", true},
        {nullptr, "text", nullptr},
        {"hola", "text", "hola"},
        {R"({"x": [1, 2]})", "jsonb", json::parse(R"({"x":[1,2]})")},
        {"2024-05-02 08:15:30.12+00", "timestamptz", "2024-05-02T08:15:30.12+00:00"},
        {"2024-05-02 08:15:30-05:30", "timestamptz", "2024-05-02T08:15:30-05:30"},
        {"2024-05-02 08:15:30", "timestamp", "2024-05-02T08:15:30"},
        {"2024-05-02", "date", "2024-05-02"},
        {R"({a,"b c",NULL,"q\"x"})", "_text", json::parse(R"(["a","b c",null,"q\"x"])")},
        {"{{1,2},{3,4}}", "_int4", json::parse("[[1,2],[3,4]]")},
        {"{}", "_uuid", json::array()},
        {"{t,f}", "_bool", json::parse("[true,false]")},
        {"{broken", "_text", "{broken"},
    };
    for (const auto &[raw, type, expected] : cases)
        EXPECT_EQ(toJsonbValue(raw, type), expected) << raw.dump() << " as " << type;
}

TEST(Wal, CommitTimestampInUtcMilliseconds)
{
    // Six fractional digits come down to three, and a missing fraction is written as .000.
    EXPECT_EQ(commitTimestamp("2026-12-20 02:06:49.253175+00"), "2026-12-20T02:06:49.253Z");
    EXPECT_EQ(commitTimestamp("2026-12-20 02:06:49+00"), "2026-12-20T02:06:49.000Z");
    // 23:30 at offset -01 is 00:30 UTC on the next day, which after 29 February is 1 March.
    EXPECT_EQ(commitTimestamp("2024-02-29 23:30:00.5-01"), "2024-03-01T00:30:00.500Z");
    // 00:10 minus two and a half hours falls at 21:40 on the last day of the previous year.
    EXPECT_EQ(commitTimestamp("2024-01-01 00:10:00.1+02:30"), "2023-12-31T21:40:00.100Z");
}

TEST(Wal, ParsesChangeRecords)
{
    auto c = parseWal2json(
        R"({"action":"U","timestamp":"2026-12-20 02:06:49.254753+00","schema":"public","table":"t1",
            "columns":[{"name":"id","type":"integer","typeoid":23,"value":1},{"name":"body","type":"text","typeoid":25,"value":"x"}],
            "identity":[{"name":"id","type":"integer","typeoid":23,"value":1}],
            "pk":[{"name":"id","type":"integer","typeoid":23}]})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->action, 'U');
    EXPECT_EQ(c->table, "t1");
    ASSERT_EQ(c->columns.size(), 2u);
    EXPECT_EQ(c->columns[1].typeoid, 25u);
    EXPECT_EQ(c->columns[1].value, "x");
    ASSERT_EQ(c->identity.size(), 1u);
    // The primary key is kept as bare column names, without their types.
    EXPECT_EQ(c->pk, std::vector<std::string>{"id"});
    // An empty action and a top-level array are both refused outright.
    EXPECT_FALSE(parseWal2json("{\"action\":\"\"}"));
    EXPECT_FALSE(parseWal2json("[]"));
}

TEST(Token, RefusalsInTheHostedWording)
{
    const std::string secret = "unit-secret-unit-secret-unit-secret";
    auto verify = korvi::gw::realtime::test::makeVerifier(secret);
    // Read once and used for the claims and for the check alike, so "12 seconds ago" stays exact
    // if the clock ticks during the test.
    const int64_t now = unixNow();
    using korvi::gw::realtime::test::signHs256;
    struct Case
    {
        std::string token;
        std::string reason; // empty: accepted
    };
    const std::vector<Case> cases = {
        {signHs256({{"role", "authenticated"}, {"exp", now + 60}, {"sub", "u"}}, secret), ""},
        {signHs256({{"role", "authenticated"}, {"exp", now - 12}}, secret),
         "InvalidJWTToken: Token has expired 12 seconds ago"},
        {signHs256({{"exp", now + 60}}, secret),
         "InvalidJWTToken: Fields `role` and `exp` are required in JWT"},
        {signHs256({{"role", "anon"}}, secret),
         "InvalidJWTToken: Fields `role` and `exp` are required in JWT"},
        {signHs256({{"role", "anon"}, {"exp", now + 60}}, "another-secret-another-secret-xx"),
         "JwtSignatureError: Failed to validate JWT signature"},
        {"not-a-jwt", "MalformedJWT: The token provided is not a valid JWT"},
        {"a.b.c.d", "MalformedJWT: The token provided is not a valid JWT"},
    };
    for (const auto &c : cases) {
        auto r = checkToken(verify, c.token, now);
        if (c.reason.empty()) {
            EXPECT_TRUE(r) << r.reason();
            // An accepted token hands its expiry back to the caller.
            EXPECT_EQ(r.exp, now + 60);
        } else {
            EXPECT_FALSE(r);
            EXPECT_EQ(r.reason(), c.reason);
        }
    }
}
