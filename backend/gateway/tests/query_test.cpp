// Query string → SQL shape, and everything outside the grammar → a 400 in the hosted shape.
#include "gateway/rest/fuzzquery.h"
#include "gateway/rest/parser.h"
#include "gateway/rest/render.h"

#include <gtest/gtest.h>

using namespace korvi::gw;
using namespace korvi::gw::rest;

namespace {

// Builds the catalog in memory, so these tests need no database. Both members and items point at
// orgs through one foreign key each, which is what gives embeds such as orgs(name) a single
// relationship to follow.
SchemaSnapshot fixtureSchema()
{
    SchemaSnapshot s;
    // Stores each table under "public." plus its name, the same key form used for the function
    // below. A column called doc becomes a tsvector and any other column is text, even data and
    // tags; that is enough here because only the SQL text is checked and nothing is executed.
    auto table = [&](const std::string &name, std::vector<std::string> cols,
                     std::vector<std::string> pk) {
        Table t;
        t.schema = "public";
        t.name = name;
        for (const auto &c : cols)
            t.columns.push_back({c, c == "doc" ? "tsvector" : "text",
                                 c == "doc" ? "tsvector" : "text", false, std::nullopt});
        t.primaryKey = pk;
        t.uniqueKeys.push_back(pk);
        s.tables["public." + name] = t;
    };
    table("orgs", {"id", "name"}, {"id"});
    table("members", {"org_id", "user_id", "role"}, {"org_id", "user_id"});
    table("items", {"id", "org_id", "title", "doc", "data", "tags"}, {"id"});
    s.foreignKeys.push_back(
        {"members_org_id_fkey", "public", "members", {"org_id"}, "public", "orgs", {"id"}});
    // The constraint name matters as well as the columns: one read case picks this relationship by
    // name with orgs!items_org_id_fkey(name).
    s.foreignKeys.push_back(
        {"items_org_id_fkey", "public", "items", {"org_id"}, "public", "orgs", {"id"}});
    Function add;
    add.schema = "public";
    add.name = "add";
    // The last flag marks an argument that a call may leave out. Naming only a therefore resolves,
    // while naming only b does not, and the RPC test relies on both.
    add.args = {{"a", "integer", false}, {"b", "integer", true}};
    add.returnType = "integer";
    s.functions.emplace("public.add", add);
    // Casts are looked up in this set. id::text renders as "pg_catalog"."text", while
    // id::nosuchtype ends in 42704. int4 is listed so that "id::int4;drop" fails on the text after
    // the type and not on the type itself.
    for (const char *t : {"int4", "text", "uuid", "jsonb"})
        s.types.insert(std::string("pg_catalog.") + t);
    return s;
}

// Takes a raw query string through both parsing stages and the renderer. The table must be one
// that fixtureSchema defines, because the lookup result is dereferenced directly.
Rendered read(const std::string &query, const std::string &table = "items")
{
    // Built on the first call and shared by later ones, which works because reads only take it as
    // const.
    static const SchemaSnapshot schema = fixtureSchema();
    const QueryTree q = parseQuery(util::parseQuery(query));
    return renderRead(schema, "public", *schema.table("public", table), q, {});
}

struct ReadCase
{
    std::string query;
    std::vector<std::string> sqlHas; // fragments the SQL must contain
    std::vector<std::string> params; // bound values, in order (subset check from the start)
};

// A query that read() must refuse with an ApiError carrying exactly this code and status.
struct ErrorCase
{
    std::string query;
    std::string code;
    int status;
};

} // namespace

TEST(RestRender, ReadsRenderQuotedIdentifiersAndBoundValues)
{
    // Placeholders are numbered in the order values appear: or=(title.eq.a,and(id.gt.1,id.lt.9))
    // binds a, 1 and 9 as $1, $2 and $3. Even the JSON key in data->>kind is bound and not written
    // into the SQL. In like patterns * becomes %, so *an* is bound as %an%. An in list travels as
    // one array literal, with "a,b" quoted so that its comma does not split it.
    const std::vector<ReadCase> cases = {
        {"select=id,title",
         {R"("public"."items"."id" AS "id")", R"("public"."items"."title" AS "title")"},
         {}},
        {"select=label:title,id::text", {R"(AS "label")", R"(::"pg_catalog"."text" AS "id")"}, {}},
        {"select=k:data->>kind", {R"("public"."items"."data"->>$1::text AS "k")"}, {"kind"}},
        {"title=eq.a b", {R"("public"."items"."title" = $1)"}, {"a b"}},
        {"title=not.eq.x", {R"(NOT ("public"."items"."title" = $1))"}, {"x"}},
        {"title=ilike.*an*", {"ILIKE $1"}, {"%an%"}},
        {"title=like(any).{a*,b*}", {"LIKE ANY($1)"}, {"{a%,b%}"}},
        {"title=is.null", {R"("public"."items"."title" IS NULL)"}, {}},
        {"id=in.(1,\"a,b\",c)", {"= ANY($1)"}, {R"({"1","a,b","c"})"}},
        {"tags=cs.{x,y}", {"@> $1"}, {"{x,y}"}},
        {"doc=wfts(spanish).gato negro",
         {"@@ websearch_to_tsquery($1::regconfig, $2)"},
         {"spanish", "gato negro"}},
        {"title=fts.gato",
         {"to_tsvector(\"public\".\"items\".\"title\") @@ to_tsquery($1)"},
         {"gato"}},
        {"or=(title.eq.a,and(id.gt.1,id.lt.9))",
         {R"(WHERE ("public"."items"."title" = $1 OR ("public"."items"."id" > $2 AND "public"."items"."id" < $3)))"},
         {"a", "1", "9"}},
        {"not.or=(id.eq.1,id.eq.2)", {"NOT (", " OR "}, {"1", "2"}},
        {"or=(title.eq.\"Smith, John\",title.eq.Doe)", {" OR "}, {"Smith, John", "Doe"}},
        {"order=title.desc.nullslast,id",
         {R"(ORDER BY "public"."items"."title" DESC NULLS LAST, "public"."items"."id" ASC)"},
         {}},
        {"limit=5&offset=10", {"LIMIT 5", "OFFSET 10"}, {}},
        {"select=title,org:orgs(name)",
         {"row_to_json", R"("orgs_1"."id" = "public"."items"."org_id")", R"(AS "org")"},
         {}},
        {"select=name,items(title)&items.title=eq.x&items.order=id.desc&items.limit=1",
         {"json_agg", R"("items_1"."title" = $1)", "ORDER BY \"items_1\".\"id\" DESC LIMIT 1"},
         {"x"}},
        {"select=title,orgs!inner(name)&orgs.name=eq.Acme",
         {R"("pgrst_lat_1"."pgrst_body" IS NOT NULL)"},
         {"Acme"}},
        {"select=title,org:orgs!items_org_id_fkey(name)", {R"(AS "org")"}, {}},
        {"select=name,members(role),items()&items=not.is.null",
         {R"("pgrst_lat_2"."pgrst_body" IS NOT NULL)"},
         {}},
    };
    for (const auto &c : cases) {
        // Searching backwards from position 0 makes this a prefix test. Queries that start with
        // select=name run against orgs, since items has no name column; a new case that starts
        // that way will also run against orgs.
        const std::string table = c.query.rfind("select=name", 0) == 0 ? "orgs" : "items";
        Rendered r;
        // The assertion ends the whole test on an exception, because without a result the checks
        // below would only compare an empty Rendered.
        ASSERT_NO_THROW(r = read(c.query, table)) << c.query;
        // Fragments may appear anywhere and in any order, so a case pins down just the parts it
        // lists.
        for (const auto &fragment : c.sqlHas)
            EXPECT_NE(r.sql.find(fragment), std::string::npos)
                << c.query << "\n  missing: " << fragment << "\n  in: " << r.sql;
        // This has to stop the test and not just record a failure, as the loop below indexes
        // r.params up to the expected count. Extra parameters are allowed, so an empty list makes
        // no claim about what was bound.
        ASSERT_GE(r.params.size(), c.params.size()) << c.query;
        for (std::size_t i = 0; i < c.params.size(); ++i)
            EXPECT_EQ(r.params[i].value_or("<null>"), c.params[i]) << c.query;
    }
}

TEST(RestRender, RequestTextNeverReachesTheSqlOutsideQuotedIdentifiers)
{
    // Values travel as parameters; names are quoted with embedded quotes doubled.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"title=eq.x'; drop table items; --", "drop table"},
        {"or=(title.eq.\"x');drop table items;--\",id.eq.1)", "drop table"},
        {"id=in.(\"1);drop table items\")", "drop table"},
        {"select=\"ti\\\"tle; drop table items\"", "ti\"\"tle; drop table items"},
        {"title=wfts(english).a' || pg_sleep(10) --", "pg_sleep"},
    };
    for (const auto &[query, needle] : cases) {
        Rendered r;
        ASSERT_NO_THROW(r = read(query)) << query;
        const auto at = r.sql.find(needle);
        // A needle with a doubled quote marks the case where the text is a legal quoted
        // identifier. There it must appear in the SQL, enclosed in its own quotes: the name
        // ti"tle; drop table items becomes "ti""tle; drop table items". The other needles are
        // value text and must not appear in the SQL at all.
        if (needle.find("\"\"") != std::string::npos) {
            EXPECT_NE(r.sql.find("\"" + needle + "\""), std::string::npos) << r.sql;
        } else {
            EXPECT_EQ(at, std::string::npos) << query << "\n" << r.sql;
        }
    }
}

TEST(RestRender, OutsideTheGrammarIsA400)
{
    // The code tells at which stage a query is refused. Syntax errors give PGRST100, but an
    // unknown cast type, an embed without a relationship and a filter on an embed that was not
    // selected each have their own code. orgs=eq.1 is refused while items=not.is.null is accepted
    // in the read cases, because an embed can only be tested for null.
    const std::vector<ErrorCase> cases = {
        {"select=id;drop table items", "PGRST100", 400},
        {"select=id,(title)", "PGRST100", 400},
        {"select=orgs;drop(*)", "PGRST100", 400},
        {"select=id::int4;drop", "PGRST100", 400},
        {"select=id::nosuchtype", "42704", 400},
        {"select=data->>'x'", "PGRST100", 400},
        {"order=id;drop table items", "PGRST100", 400},
        {"order=id.sideways", "PGRST100", 400},
        {"or=(id.eq.1));drop table items", "PGRST100", 400},
        {"or=(id.eq.1", "PGRST100", 400},
        {"id=in.(1);drop table items", "PGRST100", 400},
        {"or=(title.eq.x');drop table items;--,id.eq.1)", "PGRST100", 400},
        {"or=(id.xx.1)", "PGRST100", 400},
        {"title=zz.1", "PGRST100", 400},
        {"title=", "PGRST100", 400},
        {"title=is.maybe", "PGRST100", 400},
        {"title=eq(some).1", "PGRST100", 400},
        {"doc=fts(en;drop).x", "PGRST100", 400},
        {"limit=-1", "PGRST100", 400},
        {"limit=1;drop", "PGRST100", 400},
        {"select=title,nope(*)", "PGRST200", 400},
        {"orgs.name=eq.x", "PGRST108", 400},
        {"select=title,orgs(name)&orgs=eq.1", "PGRST120", 400},
        {"select=count()", "PGRST123", 400},
    };
    for (const auto &c : cases) {
        // Only ApiError is caught, so any other exception leaves the loop and fails the test. A
        // query that is accepted is recorded as a failure and the remaining cases still run.
        try {
            read(c.query);
            ADD_FAILURE() << "accepted: " << c.query;
        } catch (const ApiError &e) {
            EXPECT_EQ(e.code, c.code) << c.query << ": " << e.what();
            EXPECT_EQ(e.status, c.status) << c.query;
        }
    }
}

TEST(RestRender, RpcArgumentsAreMatchedAgainstTheCatalogNotRendered)
{
    const SchemaSnapshot schema = fixtureSchema();
    bool whole = false;
    // Resolution comes first because rendering needs both the function found here and the same
    // whole flag.
    const Function &f = resolveFunction(schema, "public", "add", {"a"}, whole);
    const nlohmann::json args = {{"a", 1}};
    const Rendered r = renderRpc(schema, f, args, whole, {}, {});
    // The closing parenthesis right after a shows that the omitted b is not passed, which leaves
    // its default to the database.
    EXPECT_NE(r.sql.find(R"("public"."add"("a" := pgrst_args."a"))"), std::string::npos) << r.sql;
    EXPECT_NE(r.sql.find(R"(AS pgrst_args("a" integer))"), std::string::npos) << r.sql;
    // The whole argument object is bound as one JSON parameter, {"a":1}, and the SQL reads typed
    // columns out of it. The value 1 therefore has no place in the statement text.
    EXPECT_EQ(r.params.at(0), args.dump());

    // Three ways to miss the signature: a name that does not exist, a known name together with an
    // unknown one, and b without the mandatory a. They all end in the same 404.
    for (const std::vector<std::string> &names :
         {std::vector<std::string>{"a); drop table items; --"}, {"a", "c"}, {"b"}}) {
        try {
            resolveFunction(schema, "public", "add", names, whole);
            ADD_FAILURE() << "resolved with " << names.front();
        } catch (const ApiError &e) {
            EXPECT_EQ(e.code, "PGRST202");
            EXPECT_EQ(e.status, 404);
        }
    }
}

TEST(RestRender, WritesTakeColumnsFromTheBodyAndCheckThemAgainstTheTable)
{
    const SchemaSnapshot schema = fixtureSchema();
    // A reference into schema, which must stay alive for as long as items is used.
    const Table &items = *schema.table("public", "items");
    WriteOptions merge;
    merge.resolution = WriteOptions::Resolution::Merge;
    QueryTree q = parseQuery(util::parseQuery("on_conflict=id"));
    // The column list comes from the keys of the rows, so only id and title are named although
    // items has more columns. on_conflict supplies the conflict target and the merge option turns
    // the conflict into an update, which also sets id itself.
    const Rendered up = renderInsert(
        schema, "public", items, q,
        nlohmann::json::parse(R"([{"id":1,"title":"a"},{"id":2,"title":"b"}])"), merge);
    EXPECT_NE(up.sql.find(R"(INSERT INTO "public"."items" ("id", "title"))"), std::string::npos)
        << up.sql;
    EXPECT_NE(
        up.sql.find(
            R"(ON CONFLICT ("id") DO UPDATE SET "id" = EXCLUDED."id", "title" = EXCLUDED."title")"),
        std::string::npos)
        << up.sql;

    struct Bad
    {
        std::string body;
        std::string code;
    };
    // The first two bodies use keys that are not columns of items. The one with an embedded quote
    // is refused like any unknown column and is not quoted and passed on, unlike names in a read.
    // The other two break the shape of the batch: rows with different keys, and elements that are
    // not objects.
    for (const Bad &b :
         {Bad{R"({"nope":1})", "PGRST204"}, Bad{R"({"title\"; drop":1})", "PGRST204"},
          Bad{R"([{"id":1},{"title":"x"}])", "PGRST102"}, Bad{R"([1,2])", "PGRST102"}}) {
        try {
            renderInsert(schema, "public", items, {}, nlohmann::json::parse(b.body), {});
            ADD_FAILURE() << b.body;
        } catch (const ApiError &e) {
            EXPECT_EQ(e.code, b.code) << b.body;
        }
    }
}

TEST(RestRender, MangledQueriesEndInA400NeverInACrash)
{
    // Seeds from the grammar, mutated deterministically: every outcome must be a rendered
    // statement or an ApiError (fuzzOneQuery lets anything else escape).
    const std::vector<std::string> seeds = {
        "select=id,x,b(y)&x=eq.1&or=(x.eq.a,and(id.gt.1,x.in.(a,\"b,c\")))&order=x.desc.nullslast&"
        "limit=3",
        "select=k:x->>a->0,b!inner(*)&b.y=ilike.*z*&b.order=y&b.limit=1&x=not.cs.{a,b}",
        "select=id::text&x=wfts(spanish).gato&not.and=(x.is.null,id.eq.1)&offset=2",
    };
    // Mostly the punctuation of the grammar, so that edits tend to damage structure and not just
    // names.
    const std::string alphabet = "(),.:!*\"\\{}=&-><%+ abxyid01";
    std::uint32_t state = 12345;
    // A linear congruential generator whose unsigned arithmetic wraps at 32 bits. The fixed start
    // value gives the same queries on every run, so a failure can be repeated. The low 8 bits are
    // dropped because they repeat with short periods. The first call returns 342300, which gives
    // the first query 1 + 342300 % 4 = 1 edit.
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    int rendered = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string q = seeds[i % seeds.size()];
        const int edits = 1 + static_cast<int>(next() % 4);
        // An erase can empty the string, and the position below is taken modulo its size, so the
        // loop must stop at that point.
        for (int e = 0; e < edits && !q.empty(); ++e) {
            const std::size_t at = next() % q.size();
            switch (next() % 3) {
            case 0:
                // Removes one to three characters; std::string cuts the count off at the end of
                // the text, so a position near the end is fine.
                q.erase(at, 1 + next() % 3);
                break;
            case 1:
                q.insert(at, 1, alphabet[next() % alphabet.size()]);
                break;
            default:
                q[at] = alphabet[next() % alphabet.size()];
            }
        }
        bool ok = false;
        ASSERT_NO_THROW(ok = fuzzOneQuery(q)) << q;
        // Adds one for each query that came out as a statement; one refused with an ApiError adds
        // nothing.
        rendered += ok;
    }
    EXPECT_GT(rendered, 0); // the mutations still reach the renderer, not only the parser
}
