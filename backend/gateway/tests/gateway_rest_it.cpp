// REST through the running gateway: RLS decides, hosted status codes and headers.
#include "testenv.h"

#include "gateway/auth/jwt.h"

#include <thread>

using namespace korvi::gw;
using namespace korvi::gw::test;
using nlohmann::json;

namespace {

// Drops and recreates the test tables, so a run does not depend on what an earlier one left
// behind. The roles receive full table grants, which leaves the decisions to the row policies.
// gwt_is_member is SECURITY DEFINER so that it can look up memberships regardless of the caller's
// own policies. The other functions run with the caller's rights, so the policies still apply to
// the rows they read or change.
const char *kSchema = R"SQL(
DROP TABLE IF EXISTS gwt_items, gwt_members, gwt_orgs CASCADE;
DROP FUNCTION IF EXISTS gwt_is_member(uuid), gwt_add(int, int), gwt_fail(text), gwt_items_of(uuid), gwt_touch(uuid), gwt_summary(uuid), gwt_timeout();
CREATE TABLE gwt_orgs (id uuid PRIMARY KEY, name text NOT NULL UNIQUE);
CREATE TABLE gwt_members (org_id uuid REFERENCES gwt_orgs(id) ON DELETE CASCADE, user_id uuid NOT NULL,
                          PRIMARY KEY (org_id, user_id));
CREATE TABLE gwt_items (id bigint PRIMARY KEY, org_id uuid NOT NULL REFERENCES gwt_orgs(id), title text NOT NULL,
                        note text, tags text[] NOT NULL DEFAULT '{}', created_at timestamptz NOT NULL DEFAULT now());
CREATE FUNCTION gwt_is_member(o uuid) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public AS
  $$ SELECT EXISTS (SELECT 1 FROM gwt_members WHERE org_id = o AND user_id = auth.uid()) $$;
ALTER TABLE gwt_orgs ENABLE ROW LEVEL SECURITY;
ALTER TABLE gwt_members ENABLE ROW LEVEL SECURITY;
ALTER TABLE gwt_items ENABLE ROW LEVEL SECURITY;
CREATE POLICY sel ON gwt_orgs FOR SELECT USING (gwt_is_member(id));
CREATE POLICY sel ON gwt_members FOR SELECT USING (user_id = auth.uid());
CREATE POLICY sel ON gwt_items FOR SELECT USING (gwt_is_member(org_id));
CREATE POLICY ins ON gwt_items FOR INSERT WITH CHECK (gwt_is_member(org_id));
CREATE POLICY upd ON gwt_items FOR UPDATE USING (gwt_is_member(org_id));
CREATE POLICY del ON gwt_items FOR DELETE USING (gwt_is_member(org_id));
GRANT ALL ON gwt_orgs, gwt_members, gwt_items TO anon, authenticated, service_role;
CREATE FUNCTION gwt_add(a int, b int DEFAULT 1) RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT a + b $$;
CREATE FUNCTION gwt_fail(p_msg text) RETURNS void LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION '%', p_msg; END $$;
CREATE FUNCTION gwt_touch(p_org uuid) RETURNS void LANGUAGE sql AS $$ UPDATE gwt_items SET note = 'touched' WHERE org_id = p_org $$;
CREATE FUNCTION gwt_items_of(p_org uuid) RETURNS SETOF gwt_items LANGUAGE sql STABLE AS
  $$ SELECT * FROM gwt_items WHERE org_id = p_org $$;
CREATE FUNCTION gwt_summary(p_org uuid) RETURNS json LANGUAGE sql STABLE AS
  $$ SELECT json_build_object('count', count(*), 'me', auth.uid()) FROM gwt_items WHERE org_id = p_org $$;
CREATE FUNCTION gwt_timeout() RETURNS text LANGUAGE sql STABLE AS $$ SELECT current_setting('statement_timeout') $$;
GRANT EXECUTE ON FUNCTION gwt_timeout() TO anon, authenticated, service_role;
GRANT EXECUTE ON FUNCTION gwt_add(int, int), gwt_fail(text), gwt_touch(uuid), gwt_items_of(uuid), gwt_summary(uuid)
  TO anon, authenticated, service_role;
)SQL";

// Fixed ids let the tests name both organisations directly. User A belongs to the first and user B
// to the second.
const std::string kOrgA = "0a000000-0000-0000-0000-00000000000a";
const std::string kOrgB = "0b000000-0000-0000-0000-00000000000b";

} // namespace

class RestIt : public BackendTest
{
protected:
    // Runs before each test, but builds the schema, users and rows once per process. The header
    // sets `a` and `b` are rebuilt each time because googletest creates a new fixture object per
    // test.
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped())
            return;
        static bool schemaReady = false;
        static std::string tokenA, tokenB, userA, userB;
        // The flag is set at the very end of the block. If a step throws, the next test starts
        // again from the DROP statements and not from a half-built schema.
        if (!schemaReady) {
            db::Connection c(env["KORVI_DB_URL"]);
            c.exec(kSchema);
            userA = createUser(uniqueEmail("rest-a"), "clave-segura-1");
            userB = createUser(uniqueEmail("rest-b"), "clave-segura-1");
            // These inserts go straight to the database. This connection created the tables and so
            // owns them, and PostgreSQL does not apply row policies to an owner unless they are
            // forced.
            c.exec("INSERT INTO gwt_orgs VALUES ($1, 'Acme'), ($2, 'Beta')", {kOrgA, kOrgB});
            c.exec("INSERT INTO gwt_members VALUES ($1, $2), ($3, $4)",
                   {kOrgA, userA, kOrgB, userB});
            // Items 1 to 3 belong to organisation A and item 10 to B. The expected lists in the
            // tests below are derived from these four rows, so a change here affects them.
            c.exec("INSERT INTO gwt_items (id, org_id, title, tags) VALUES (1, $1, 'gato negro', "
                   "'{a,b}'), "
                   "(2, $1, 'perro', '{b}'), (3, $1, 'pez', '{}'), (10, $2, 'secreto', '{x}')",
                   {kOrgA, kOrgB});
            c.exec("NOTIFY pgrst, 'reload schema'");
            // The reload is asynchronous: wait until the new table answers.
            for (int i = 0; i < 100; ++i) {
                // The anon key is enough for the probe: policies hide the rows, yet a known table
                // still answers 200 with an empty array. 100 rounds of 50 ms wait about five
                // seconds, after which the tests go ahead anyway.
                if (client->request("GET", "/rest/v1/gwt_items?select=id", {{"apikey", anon}})
                        .status == 200)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            schemaReady = true;
        }
        // Signing anew for each test keeps the 600 second lifetime from running out during a long
        // suite.
        a = asUser(claimsToken(userA));
        b = asUser(claimsToken(userB));
        ASSERT_FALSE(userA.empty());
    }

    // A user token signed like the auth service does (no session needed for REST).
    std::string claimsToken(const std::string &sub, long long ttl = 600)
    {
        // A negative ttl puts exp in the past, so -10 yields a token that expired ten seconds ago.
        return jwt::sign({{"sub", sub},
                          {"role", "authenticated"},
                          {"aud", "authenticated"},
                          {"exp", util::nowSeconds() + ttl}},
                         env["KORVI_JWT_SECRET"]);
    }
    // The target is appended as it stands, so callers have to percent-encode special characters
    // themselves. `h` decides who is asking.
    HttpResult get(const std::string &target, std::map<std::string, std::string> h)
    {
        return client->request("GET", "/rest/v1/" + target, h);
    }

    std::map<std::string, std::string> a, b;
};

// Sends the same query as four different callers, so the differences in the result come from the
// policies and not from the request.
TEST_F(RestIt, RowLevelSecurityDecidesWhatEachCallerSees)
{
    struct Case
    {
        std::string who;
        std::map<std::string, std::string> headers;
        std::string expected;
    };
    // For anon there is no user id, so the membership test finds nothing and the answer is an
    // empty list rather than an error. The service role sees the rows of both organisations.
    const std::vector<Case> cases = {
        {"member of A", a, "[1,2,3]"},
        {"member of B", b, "[10]"},
        {"anon", {{"apikey", anon}}, "[]"},
        {"service role",
         {{"apikey", service}, {"Authorization", "Bearer " + service}},
         "[1,2,3,10]"},
    };
    for (const auto &c : cases) {
        // The explicit order matters because the ids are compared as one string, and SQL promises
        // no order without it.
        const auto r = get("gwt_items?select=id&order=id", c.headers);
        ASSERT_EQ(r.status, 200) << c.who << r.body;
        json ids = json::array();
        for (const auto &row : r.json())
            ids.push_back(row["id"]);
        EXPECT_EQ(ids.dump(), c.expected) << c.who;
    }
    // A filter cannot widen what the policy allows.
    EXPECT_EQ(get("gwt_items?select=id&id=eq.10", a).body, "[]");
}

TEST_F(RestIt, SingleAndMaybeSingle)
{
    // Builds the header set from a copy, so `a` keeps its normal Accept header for the last
    // request of the test.
    const std::map<std::string, std::string> single = [&] {
        auto h = a;
        h["Accept"] = "application/vnd.pgrst.object+json";
        return h;
    }();
    auto one = get("gwt_items?select=id,title&id=eq.1", single);
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.json(), json::parse(R"({"id":1,"title":"gato negro"})"));
    EXPECT_NE(one.header("content-type").find("application/vnd.pgrst.object+json"),
              std::string::npos);

    // A single-object request fails for too few rows as well as for too many. Item 10 exists but
    // belongs to B, so it counts as 0 rows for this caller, while id=lt.3 matches items 1 and 2.
    for (const auto &[query, rows] :
         std::vector<std::pair<std::string, int>>{{"id=eq.10", 0}, {"id=lt.3", 2}}) {
        auto r = get("gwt_items?select=id&" + query, single);
        EXPECT_EQ(r.status, 406) << query;
        EXPECT_EQ(r.json()["code"], "PGRST116");
        EXPECT_EQ(r.json()["details"], "The result contains " + std::to_string(rows) + " rows");
    }
    // maybe-single sends no Accept header: an empty array is a success.
    auto none = get("gwt_items?select=id&id=eq.99", a);
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "[]");
}

TEST_F(RestIt, CountsRangesAndHead)
{
    // count=exact asks for the total, which appears after the slash in Content-Range. Positions
    // before the slash start at 0 and include both ends.
    auto h = a;
    h["Prefer"] = "count=exact";
    auto head = client->request("HEAD", "/rest/v1/gwt_items?select=*", h);
    EXPECT_EQ(head.status, 200);
    // Three visible items give positions 0 to 2 of 3. HEAD reports this without sending a body.
    EXPECT_EQ(head.header("content-range"), "0-2/3");
    EXPECT_TRUE(head.body.empty());

    auto page = get("gwt_items?select=id&order=id&limit=2&offset=1", h);
    // Offset 1 and limit 2 return items 2 and 3, which are positions 1 and 2. This is less than
    // the total of 3, so the status is 206 and not 200.
    EXPECT_EQ(page.status, 206);
    EXPECT_EQ(page.header("content-range"), "1-2/3");
    EXPECT_EQ(page.body.find("\"id\":1"), std::string::npos);

    auto empty = get("gwt_items?select=id&title=eq.nada", h);
    // An empty result has no first or last position, so a star takes their place.
    EXPECT_EQ(empty.header("content-range"), "*/0");

    auto ranged = h;
    // The Range header is the other way to page. Since both ends are included, 0-0 asks for one
    // row.
    ranged["Range"] = "0-0";
    EXPECT_EQ(get("gwt_items?select=id&order=id", ranged).header("content-range"), "0-0/3");

    // An offset of 10 lies beyond the three rows that exist, which is an error and not an empty
    // page.
    auto past = get("gwt_items?select=id&offset=10", h);
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.json()["code"], "PGRST103");
}

TEST_F(RestIt, EmbedsFollowForeignKeysBothWays)
{
    // The items.order and items.limit parameters act on the embedded list and not on the
    // organisations. Items 1, 2 and 3 in descending order, cut to two, leave 3 and 2. Beta does
    // not appear because its policy hides it from this user.
    auto r =
        get("gwt_orgs?select=name,items:gwt_items(id,title)&items.order=id.desc&items.limit=2", a);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(
        r.json(),
        json::parse(
            R"([{"name":"Acme","items":[{"id":3,"title":"pez"},{"id":2,"title":"perro"}]}])"));

    // Seen from the item, the relation leads to one organisation, so the embed is an object and
    // not an array. The name after '!' selects the foreign key. It is the name PostgreSQL
    // generates, as the schema above does not set one.
    auto toOne = get("gwt_items?select=id,org:gwt_orgs!gwt_items_org_id_fkey(name)&id=eq.1", a);
    EXPECT_EQ(toOne.json(), json::parse(R"([{"id":1,"org":{"name":"Acme"}}])")) << toOne.body;

    // Filter on an embedded column: the parent stays (left) or goes (!inner).
    auto left = get("gwt_orgs?select=name,gwt_items(id)&gwt_items.title=eq.perro", a);
    EXPECT_EQ(left.json(), json::parse(R"([{"name":"Acme","gwt_items":[{"id":2}]}])")) << left.body;
    // No item has the title "nadie", so the inner join leaves Acme without a partner and removes
    // it.
    auto inner = get("gwt_orgs?select=name,gwt_items!inner(id)&gwt_items.title=eq.nadie", a);
    EXPECT_EQ(inner.body, "[]");
}

TEST_F(RestIt, FiltersOfTheClientGrammar)
{
    struct Case
    {
        std::string query;
        std::string ids;
    };
    // '*' stands for '%' in ilike, so *ER* finds "perro" regardless of case. %7Bb%7D is the array
    // literal {b}, contained in the tags of items 1 and 2. The or case combines "pez" (3) with ids
    // from 1 up to but not including 2 (1). The is.null case needs untouched notes, so in a shared
    // process it has to run before the RPC test, where gwt_touch fills them in.
    const std::vector<Case> cases = {
        {"id=in.(1,3)", "[1,3]"},
        {"title=ilike.*ER*", "[2]"},
        {"tags=cs.%7Bb%7D", "[1,2]"},
        {"or=(title.eq.pez,and(id.gte.1,id.lt.2))", "[1,3]"},
        {"note=is.null&id=not.eq.2", "[1,3]"},
        {"title=fts(simple).gato", "[1]"},
        {"title=wfts(spanish).perro", "[2]"},
    };
    for (const auto &c : cases) {
        auto r = get("gwt_items?select=id&order=id&" + c.query, a);
        ASSERT_EQ(r.status, 200) << c.query << " " << r.body;
        json ids = json::array();
        for (const auto &row : r.json())
            ids.push_back(row["id"]);
        EXPECT_EQ(ids.dump(), c.ids) << c.query;
    }
}

// Works on rows 20 and 21 and deletes them at the end, because other tests expect user A to see
// exactly items 1 to 3.
TEST_F(RestIt, WritesUpsertsAndTheirErrors)
{
    auto rep = a;
    rep["Prefer"] = "return=representation";
    // With return=representation the answer contains the written row, and select narrows it to the
    // two named columns.
    auto ins = client->request("POST", "/rest/v1/gwt_items?select=id,title", rep,
                               json{{"id", 20}, {"org_id", kOrgA}, {"title", "nuevo"}}.dump());
    EXPECT_EQ(ins.status, 201) << ins.body;
    EXPECT_EQ(ins.json(), json::parse(R"([{"id":20,"title":"nuevo"}])"));

    auto dup = client->request("POST", "/rest/v1/gwt_items", a,
                               json{{"id", 20}, {"org_id", kOrgA}, {"title", "otra"}}.dump());
    // PostgreSQL reports a duplicate key as SQLSTATE 23505. The gateway turns it into 409 and
    // passes the code and message on.
    EXPECT_EQ(dup.status, 409);
    EXPECT_EQ(dup.json()["code"], "23505");
    EXPECT_NE(dup.json()["message"].get<std::string>().find("duplicate key value"),
              std::string::npos);

    auto ignore = rep;
    ignore["Prefer"] = "resolution=ignore-duplicates, return=representation";
    // Row 20 already exists, so nothing is inserted and the returned representation is empty. The
    // status is 201 all the same.
    auto ig = client->request(
        "POST", "/rest/v1/gwt_items?on_conflict=id&select=id,title", ignore,
        json::array({{{"id", 20}, {"org_id", kOrgA}, {"title", "ignorado"}}}).dump());
    EXPECT_EQ(ig.status, 201);
    EXPECT_EQ(ig.body, "[]");
    auto merge = rep;
    merge["Prefer"] = "resolution=merge-duplicates, return=representation";
    // The same request takes both paths: row 20 exists and gets the new title, row 21 is inserted.
    // %22 encodes the double quotes around the column names.
    auto mg = client->request(
        "POST",
        "/rest/v1/gwt_items?on_conflict=id&columns=%22id%22,%22org_id%22,%22title%22&select=title",
        merge,
        json::array({{{"id", 20}, {"org_id", kOrgA}, {"title", "fusionado"}},
                     {{"id", 21}, {"org_id", kOrgA}, {"title", "otro"}}})
            .dump());
    EXPECT_EQ(mg.json(), json::parse(R"([{"title":"fusionado"},{"title":"otro"}])")) << mg.body;

    // WITH CHECK failures: 403 for a signed-in user, 401 for anon.
    auto foreign = client->request("POST", "/rest/v1/gwt_items", a,
                                   json{{"id", 30}, {"org_id", kOrgB}, {"title", "x"}}.dump());
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.json()["code"], "42501");
    auto asAnon = client->request("POST", "/rest/v1/gwt_items", {{"apikey", anon}},
                                  json{{"id", 31}, {"org_id", kOrgA}, {"title", "x"}}.dump());
    EXPECT_EQ(asAnon.status, 401);

    auto patch =
        client->request("PATCH", "/rest/v1/gwt_items?id=eq.21", rep, R"({"note":"editado"})");
    EXPECT_EQ(patch.status, 200);
    EXPECT_EQ(patch.json()[0]["note"], "editado");
    // Rows the policy hides are simply not touched.
    EXPECT_EQ(client->request("PATCH", "/rest/v1/gwt_items?id=eq.10", rep, R"({"note":"x"})").body,
              "[]");
    // Without a Prefer header for the representation, a successful delete has no body and answers
    // 204. The read after it confirms the cleanup.
    EXPECT_EQ(client->request("DELETE", "/rest/v1/gwt_items?id=in.(20,21)", a).status, 204);
    EXPECT_EQ(get("gwt_items?select=id&id=gte.20", a).body, "[]");
}

TEST_F(RestIt, RpcShapesAndRaisedMessages)
{
    // `b` is left out and takes its SQL default of 1, so 2 + 1 gives 3. A scalar result is sent as
    // a bare JSON value without an array or object around it.
    auto scalar = client->request("POST", "/rest/v1/rpc/gwt_add", a, R"({"a":2})");
    EXPECT_EQ(scalar.status, 200);
    EXPECT_EQ(scalar.body, "3");
    EXPECT_EQ(client->request("GET", "/rest/v1/rpc/gwt_add?a=5&b=5", a).body, "10");

    // A function that returns a set accepts select, order and limit as a table does. Of A's three
    // items the two with the highest ids remain.
    auto set = client->request("POST", "/rest/v1/rpc/gwt_items_of?select=id&order=id.desc&limit=2",
                               a, json{{"p_org", kOrgA}}.dump());
    EXPECT_EQ(set.json(), json::parse(R"([{"id":3},{"id":2}])")) << set.body;
    // gwt_items_of runs with the caller's rights, so asking for B's items as a member of A finds
    // none instead of failing.
    auto other =
        client->request("POST", "/rest/v1/rpc/gwt_items_of", a, json{{"p_org", kOrgB}}.dump());
    EXPECT_EQ(other.body, "[]");

    auto js = client->request("POST", "/rest/v1/rpc/gwt_summary", a, json{{"p_org", kOrgA}}.dump());
    EXPECT_EQ(js.json()["count"], 3);

    // A function returning void has nothing to send, hence 204.
    EXPECT_EQ(
        client->request("POST", "/rest/v1/rpc/gwt_touch", a, json{{"p_org", kOrgA}}.dump()).status,
        204);

    // RAISE EXCEPTION without an explicit code uses P0001. It answers 400 and keeps the message
    // word for word, so the text can be shown to users.
    auto raised = client->request("POST", "/rest/v1/rpc/gwt_fail", a,
                                  R"({"p_msg":"No tienes permiso para esto."})");
    EXPECT_EQ(raised.status, 400);
    EXPECT_EQ(raised.json()["code"], "P0001");
    EXPECT_EQ(raised.json()["message"], "No tienes permiso para esto.");

    // The role's own settings (ALTER ROLE ... SET statement_timeout) hold inside the request.
    db::Connection c(env["KORVI_DB_URL"]);
    // Reads the expected value from the role's stored settings, so the test does not fix a number
    // of its own. An entry such as statement_timeout=3s yields "3s", and '0' is used when the role
    // has no entry.
    const std::string anonTimeout =
        c.exec("SELECT coalesce((SELECT split_part(cfg, '=', 2) FROM pg_db_role_setting s "
               "JOIN pg_roles r ON r.oid = s.setrole, unnest(s.setconfig) cfg "
               "WHERE r.rolname = 'anon' AND cfg LIKE 'statement_timeout=%'), '0')")
            .get(0, 0);
    EXPECT_EQ(client->request("POST", "/rest/v1/rpc/gwt_timeout", {{"apikey", anon}}, "{}").body,
              "\"" + anonTimeout + "\"");

    // Functions are looked up by the names of their arguments. None called gwt_add takes `zzz`, so
    // the call is reported as an unknown function with 404.
    auto missing = client->request("POST", "/rest/v1/rpc/gwt_add", a, R"({"zzz":1})");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["code"], "PGRST202");
}

TEST_F(RestIt, KeysTokensAndSchemasAreChecked)
{
    struct Case
    {
        std::string what;
        std::map<std::string, std::string> headers;
        int status;
        std::string text;
    };
    // REST needs no session, so a made-up user id will do. The token is correctly signed and the
    // expiry is its sole defect.
    const std::string expired = claimsToken("00000000-0000-0000-0000-000000000001", -10);
    // Each row breaks one thing. The forged token claims a powerful role but is signed with the
    // wrong secret. The superuser token has the right signature, so it must be refused for its
    // role. The schema case has a valid key and fails with 406 because `auth` is not served here.
    const std::vector<Case> cases = {
        {"no key", {}, 401, "No API key found in request"},
        {"bad key", {{"apikey", "nope"}}, 401, "Invalid API key"},
        {"expired token",
         {{"apikey", anon}, {"Authorization", "Bearer " + expired}},
         401,
         "JWT expired"},
        {"forged token",
         {{"apikey", anon},
          {"Authorization", "Bearer " + jwt::sign({{"role", "service_role"}}, "guess")}},
         401,
         "JWT"},
        {"superuser role",
         {{"apikey", anon},
          {"Authorization",
           "Bearer " + jwt::sign({{"role", "postgres"}}, env["KORVI_JWT_SECRET"])}},
         401,
         "role"},
        {"other schema",
         {{"apikey", anon}, {"Accept-Profile", "auth"}},
         406,
         "Invalid schema: auth"},
    };
    for (const auto &c : cases) {
        auto r = get("gwt_items?select=id", c.headers);
        EXPECT_EQ(r.status, c.status) << c.what << r.body;
        // `text` need only occur somewhere in the body, which lets short entries such as "JWT" and
        // "role" leave the exact wording open.
        EXPECT_NE(r.body.find(c.text), std::string::npos) << c.what << r.body;
    }
    // The key is also accepted as a query parameter, without any header.
    auto byParam = client->request("GET", "/rest/v1/gwt_items?select=id&apikey=" + anon);
    EXPECT_EQ(byParam.status, 200);
}
