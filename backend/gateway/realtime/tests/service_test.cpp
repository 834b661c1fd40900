// The realtime service end to end: real sockets, a real cluster, the change feed from its WAL.
#include "harness.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <set>

using namespace korvi::gw::realtime;
using namespace korvi::gw::realtime::test;
using nlohmann::json;

namespace {

// Runs the realtime service against a live database and checks which frames each websocket client
// receives. Suite setup reads the environment file, creates tables and policies, and then starts
// one shared server; tests that need other limits, timeouts or slots start their own from a
// changed base configuration. A typical test adds users to companies, joins channels with signed
// tokens, changes rows through SQL and waits for the resulting events. Random ids in companies and
// topics keep tests apart on the shared database. Silence is shown by short waits, or more firmly
// by a later row, since changes arrive in commit order.
std::string uuid()
{
    // Seeded once per process and then advanced, so successive calls give different ids.
    static std::mt19937_64 rng{std::random_device{}()};
    // The text takes 36 characters plus the terminator, which fits in 40.
    char buf[40];
    // The masks keep every number within its field width. The fixed digits 4 and 8 mark a version
    // 4 UUID and its variant, leaving three random hex digits in those two groups.
    std::snprintf(buf, sizeof buf, "%08llx-%04llx-4%03llx-8%03llx-%012llx",
                  static_cast<unsigned long long>(rng() & 0xffffffff),
                  static_cast<unsigned long long>(rng() & 0xffff),
                  static_cast<unsigned long long>(rng() & 0xfff),
                  static_cast<unsigned long long>(rng() & 0xfff),
                  static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
    return buf;
}

// Safe to run again on a used database: tables are created if absent, functions replaced, policies
// dropped first, and publication membership is looked up before it is added. The tables differ on
// purpose: rt_full logs whole old rows, rt_open has no row security, and rt_unpublished stays out
// of the publication. rt_members has row security but gets no policy here, so the other policies
// consult it through security definer functions.
const char *kSchema = R"SQL(
create table if not exists public.rt_members (
  company_id uuid not null, user_id uuid not null, primary key (company_id, user_id));
create table if not exists public.rt_notes (
  id bigserial primary key, company_id uuid not null, n int, body text, tags text[], meta jsonb,
  at timestamptz default now(), secret text);
create table if not exists public.rt_full (id bigserial primary key, company_id uuid not null, body text);
alter table public.rt_full replica identity full;
create table if not exists public.rt_open (id bigserial primary key, body text);
create table if not exists public.rt_unpublished (id bigserial primary key, body text);
alter table public.rt_members enable row level security;
alter table public.rt_notes enable row level security;
alter table public.rt_full enable row level security;
create or replace function public.rt_is_member(c uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (select 1 from public.rt_members m where m.company_id = c and m.user_id = auth.uid())
$$;
drop policy if exists rt_notes_read on public.rt_notes;
create policy rt_notes_read on public.rt_notes for select to authenticated using (public.rt_is_member(company_id));
drop policy if exists rt_full_read on public.rt_full;
create policy rt_full_read on public.rt_full for select to authenticated using (public.rt_is_member(company_id));
-- A policy with an uncorrelated subquery (evaluated once per statement) and one for anon.
create table if not exists public.rt_scoped (id bigserial primary key, company_id uuid not null, body text);
alter table public.rt_scoped enable row level security;
create or replace function public.rt_member_check(c uuid, u uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (select 1 from public.rt_members m where m.company_id = c and m.user_id = u)
$$;
drop policy if exists rt_scoped_read on public.rt_scoped;
create policy rt_scoped_read on public.rt_scoped for select to authenticated
  using (public.rt_member_check(company_id, (select auth.uid())));
drop policy if exists rt_scoped_anon on public.rt_scoped;
create policy rt_scoped_anon on public.rt_scoped for select to anon using (body = 'abierto');
grant select on public.rt_scoped to authenticated, anon;
-- `secret` is not granted: it must never appear in a payload.
revoke select on public.rt_notes from authenticated, anon;
grant select (id, company_id, n, body, tags, meta, at) on public.rt_notes to authenticated;
grant select on public.rt_full, public.rt_open to authenticated, anon;
do $$
declare t text;
begin
  foreach t in array array['rt_notes', 'rt_full', 'rt_open', 'rt_scoped'] loop
    if not exists (select 1 from pg_publication_tables
                   where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = t) then
      execute format('alter publication supabase_realtime add table public.%I', t);
    end if;
  end loop;
end $$;
-- Private channels `rtco:<company>`: members read and write; `rtro:<company>`: members only read.
drop policy if exists rt_channel_read on realtime.messages;
create policy rt_channel_read on realtime.messages for select to authenticated using (
  split_part(realtime.topic(), ':', 1) in ('rtco', 'rtro')
  and public.rt_is_member(split_part(realtime.topic(), ':', 2)::uuid));
drop policy if exists rt_channel_write on realtime.messages;
create policy rt_channel_write on realtime.messages for insert to authenticated with check (
  split_part(realtime.topic(), ':', 1) = 'rtco'
  and public.rt_is_member(split_part(realtime.topic(), ':', 2)::uuid)
  and extension in ('broadcast', 'presence'));
)SQL";

// Filled once by SetUpTestSuite and only read afterwards.
struct Env
{
    std::string db_url, secret, anon, service;
};

// Hands out a reference to one object, empty until suite setup assigns it. Code that runs earlier,
// such as static initialisers, would see empty strings.
Env &env()
{
    static Env e;
    return e;
}

// The variable holds the path of the environment file. Without it, suite setup does nothing and
// SetUp skips every test.
bool haveEnv()
{
    return std::getenv("KORVI_RT_TEST_ENV") != nullptr;
}

// Returns a new Config on each call, so a test may change limits without touching the shared
// server. The membership table, the delete scope column and the check function must match the
// names in kSchema; the tests on removed members and scoped deletes depend on them.
Config baseConfig()
{
    Config c;
    c.db_url = env().db_url;
    c.jwt_secret = env().secret;
    c.anon_key = env().anon;
    c.service_key = env().service;
    c.membership_tables = {"public.rt_members"};
    c.delete_scope_column = "company_id";
    c.delete_scope_check = "public.rt_is_member";
    return c;
}

// The key is inserted without escaping, which suits JWTs because their alphabet is URL-safe.
std::string query(const std::string &key, Vsn vsn = Vsn::V1)
{
    return "apikey=" + key + "&eventsPerSecond=20&vsn=" + (vsn == Vsn::V1 ? "1.0.0" : "2.0.0");
}

// Collects binding ids in reply order, in the same array form as the "ids" of a change event, so
// the two can be compared directly. The reply must contain the list, because operator[] on a const
// json needs an existing key; check the status first.
json idsOf(const json &joinReply)
{
    json ids = json::array();
    for (const auto &b : joinReply["response"]["postgres_changes"])
        ids.push_back(b["id"]);
    return ids;
}

// Holds one SQL connection and one server for the whole suite. Tests therefore share the
// replication stream and the tables, and must use their own companies and topics.
class Realtime : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Leaves both pointers null, which is harmless because SetUp then skips each test before
        // its body runs.
        if (!haveEnv())
            return;
        auto vars = readEnvFile(std::getenv("KORVI_RT_TEST_ENV"));
        // The values must follow the member order of Env. All four are strings, so a swap would
        // compile and surface later as puzzling login or token failures.
        env() = Env{vars["KORVI_DB_URL"], vars["KORVI_JWT_SECRET"], vars["KORVI_ANON_KEY"],
                    vars["KORVI_SERVICE_ROLE_KEY"]};
        ASSERT_FALSE(env().db_url.empty()) << "no database in the test environment file";
        s_sql = new Sql(env().db_url);
        // Runs before the server is created, so the tables, policies and publication entries exist
        // when it starts.
        s_sql->run(kSchema);
        Config c = baseConfig();
        // A slot name of its own; tests whose servers stream alongside this one set a different
        // name.
        c.slot_name = "korvi_rt_tests";
        s_server = new Server(c);
    }
    static void TearDownTestSuite()
    {
        // The server goes first, while the SQL connection is still open. Deleting null pointers
        // after a skipped setup does nothing.
        delete s_server;
        delete s_sql;
        s_server = nullptr;
        s_sql = nullptr;
    }
    void SetUp() override
    {
        // Skipping here, before each body, keeps the tests away from the null server.
        if (!haveEnv())
            GTEST_SKIP() << "KORVI_RT_TEST_ENV is not set (run through ctest)";
    }

    // Opens a socket with the anon key; a user's identity comes later, with the token given to
    // join. Without a server argument the shared one is used.
    std::unique_ptr<Client> connect(Vsn vsn = Vsn::V1, Server *server = nullptr)
    {
        auto c = std::make_unique<Client>(vsn);
        // 101 is the HTTP status for a completed websocket upgrade. The check is not fatal because
        // ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(c->open((server ? server : s_server)->port(), query(env().anon, vsn)), 101);
        return c;
    }
    // Creates a new user on every call, so two calls for one company give two separate members.
    // The membership row goes in before the id is returned, and therefore before the user can join
    // anything.
    std::string memberOf(const std::string &company)
    {
        const std::string user = uuid();
        s_sql->run("insert into public.rt_members values ('" + company + "', '" + user + "')");
        return user;
    }
    // The lifetime is in seconds. The default hour outlasts any wait in these tests; the expiry
    // test passes 2.
    std::string token(const std::string &user, int64_t ttl = 3600)
    {
        return userToken(env().secret, user, ttl);
    }
    static Sql &sql() { return *s_sql; }

    // Raw pointers owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite and
    // not reassigned by tests.
    static inline Sql *s_sql = nullptr;
    static inline Server *s_server = nullptr;
};

json changesBinding(const std::string &table, const std::string &event = "*",
                    const std::string &filter = "")
{
    json b = {{"event", event}, {"schema", "public"}, {"table", table}};
    // Without a filter the key is left out entirely, which lets a test check that the reply does
    // not invent one.
    if (!filter.empty())
        b["filter"] = filter;
    return b;
}

// Expects a JSON array of bindings. Braces around binding objects build such an array, even around
// a single one, because nlohmann makes an object only from key and value pairs.
json configWith(json bindings, bool isPrivate = false)
{
    return {{"broadcast", {{"self", false}}},
            {"presence", {{"key", ""}}},
            {"postgres_changes", std::move(bindings)},
            {"private", isPrivate}};
}

} // namespace

// Both users join the same topic with the same binding, so the row policy is the one thing that
// can separate what they receive.
TEST_F(Realtime, ChangeReachesOnlySubscribersWhoMayReadTheRow)
{
    const std::string companyA = uuid(), companyB = uuid();
    const std::string alice = memberOf(companyA), bob = memberOf(companyB);
    auto a = connect(), b = connect();
    const std::string topic = "realtime:notes:" + uuid();
    json ra = a->join(topic, configWith({changesBinding("rt_notes")}), token(alice));
    json rb = b->join(topic, configWith({changesBinding("rt_notes")}), token(bob));
    ASSERT_EQ(ra["status"], "ok") << ra.dump();
    ASSERT_EQ(rb["status"], "ok") << rb.dump();
    // The reply echoes the binding as sent, plus its id.
    EXPECT_EQ(ra["response"]["postgres_changes"][0]["table"], "rt_notes");
    EXPECT_FALSE(ra["response"]["postgres_changes"][0].contains("filter"));
    // The join reply does not settle whether the database subscription worked; this separate event
    // does. A bad binding also gets an ok reply and then an error here.
    auto sys = a->waitEvent(topic, "system");
    ASSERT_TRUE(sys);
    EXPECT_EQ(sys->payload["status"], "ok");
    EXPECT_EQ(sys->payload["message"], "Subscribed to PostgreSQL");

    // The secret column is written on purpose: its value is part of the change but is not granted
    // to the role, so it must be gone from the payload.
    sql().run("insert into public.rt_notes (company_id, n, body, tags, meta, secret) values ('" +
              companyA + "', 7, 'hola', '{x,\"y z\"}', '{\"k\": [1, 2]}', 'do not leak')");
    auto got = a->waitEvent(topic, "postgres_changes", 5000ms);
    ASSERT_TRUE(got);
    // The ids name the bindings that matched, here the single one from Alice's join.
    EXPECT_EQ(got->payload["ids"], idsOf(ra));
    const json &data = got->payload["data"];
    EXPECT_EQ(data["schema"], "public");
    EXPECT_EQ(data["table"], "rt_notes");
    EXPECT_EQ(data["type"], "INSERT");
    EXPECT_EQ(data["eventType"], "INSERT");
    EXPECT_TRUE(data["errors"].is_null());
    // Requires exactly three fractional digits and a Z, whatever precision the database reported.
    EXPECT_TRUE(std::regex_match(data["commit_timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_EQ(data["record"]["company_id"], companyA);
    EXPECT_EQ(data["record"]["n"], 7);
    EXPECT_EQ(data["record"]["tags"], json::parse(R"(["x","y z"])"));
    EXPECT_EQ(data["record"]["meta"], json::parse(R"({"k":[1,2]})"));
    // The row is present under two names, new and record.
    EXPECT_EQ(data["new"], data["record"]);
    // An insert has an empty old but no old_record at all.
    EXPECT_EQ(data["old"], json::object());
    EXPECT_FALSE(data.contains("old_record"));
    EXPECT_FALSE(data["record"].contains("secret"));
    // Collected into a set so that this check covers which columns are described, not their order.
    std::set<std::string> names;
    for (const auto &c : data["columns"])
        names.insert(c["name"].get<std::string>());
    EXPECT_EQ(names,
              (std::set<std::string>{"id", "company_id", "n", "body", "tags", "meta", "at"}));
    // Index 4 counts from zero in table order: id, company_id, n, body, tags. The type is the
    // internal array name, _text.
    EXPECT_EQ(data["columns"][4], json::parse(R"({"name":"tags","type":"_text"})"));

    // Changes arrive in commit order: Bob's first change is his company's row, so Alice's never
    // came.
    sql().run("insert into public.rt_notes (company_id, n) values ('" + companyB + "', 8)");
    auto gotB = b->waitEvent(topic, "postgres_changes", 5000ms);
    ASSERT_TRUE(gotB);
    EXPECT_EQ(gotB->payload["data"]["record"]["company_id"], companyB);
    // Bob already has this row, so a wrong delivery to Alice would be due by now and a short wait
    // is enough.
    EXPECT_FALSE(a->waitEvent(topic, "postgres_changes", 300ms)) << "Alice must not see company B";
}

// Many identities of two roles on one change: each is judged with its own claims even when the
// checks are spread over several connections, and one identity whose check fails costs no one else.
TEST_F(Realtime, ReadChecksStayPerIdentityAcrossRolesAndFailures)
{
    const std::string company = uuid();
    const std::string topic = "realtime:scoped:" + uuid();
    // With both flags false the subscriber is an outsider who must receive nothing.
    struct Sub
    {
        std::unique_ptr<Client> client;
        bool member = false, anon = false;
    };
    std::vector<Sub> subs;
    // Takes the Sub by value, fills in its client and moves it into subs only after the
    // subscription is confirmed. A failed ASSERT in here leaves the lambda, not the test.
    auto join = [&](Sub s, const std::optional<std::string> &tok) {
        s.client = connect();
        ASSERT_EQ(s.client->join(topic, configWith({changesBinding("rt_scoped", "INSERT")}),
                                 tok)["status"],
                  "ok");
        ASSERT_TRUE(s.client->waitEvent(topic, "system"));
        subs.push_back(std::move(s));
    };
    // Gives 12 members and 12 outsiders, each a different user. Outsiders do belong to a company,
    // just not this one, so their refusal comes from comparing companies.
    for (int i = 0; i < 24; ++i) { // members and outsiders interleaved
        const bool member = i % 2 == 0;
        join(Sub{nullptr, member, false}, token(member ? memberOf(company) : memberOf(uuid())));
    }
    join(Sub{nullptr, false, true}, std::nullopt);                           // the anon key's role
    join(Sub{nullptr, false, false}, userToken(env().secret, "no-es-uuid")); // auth.uid() fails

    // The anon policy admits a row by its body alone, so the first row is visible to the anon
    // subscriber and the second is not.
    const struct
    {
        std::string body;
        bool anonSees;
    } rows[] = {{"abierto", true}, {"cerrado", false}};
    for (const auto &row : rows) {
        sql().run("insert into public.rt_scoped (company_id, body) values ('" + company + "', '" +
                  row.body + "')");
        // Matches on the body as well as the event, so a frame for the other row cannot stand in
        // for this one.
        auto isRow = [&](const Frame &f) {
            return f.msg && f.msg->event == "postgres_changes" &&
                   f.msg->payload["data"]["record"]["body"] == row.body;
        };
        // Everyone entitled to the row is waited for first. Once they have it, the change has been
        // handled, and the second loop needs only 50 ms of silence from each of the others.
        for (auto &s : subs) {
            const bool sees = s.member || (s.anon && row.anonSees);
            if (sees) {
                EXPECT_TRUE(s.client->wait(isRow, 5000ms)) << row.body;
            }
        }
        for (auto &s : subs) {
            const bool sees = s.member || (s.anon && row.anonSees);
            if (!sees) {
                EXPECT_FALSE(s.client->wait(isRow, 50ms)) << row.body << (s.anon ? " (anon)" : "");
            }
        }
    }

    // Rows that arrive together are judged together: still each identity on its own.
    const std::string elsewhere = uuid();
    // One statement, hence one transaction with four rows. Members should get the two of their
    // company, the anon subscriber the "abierto" row of the other company, and outsiders nothing;
    // "lote-otro" is for nobody here.
    sql().run("insert into public.rt_scoped (company_id, body) values ('" + company +
              "', 'lote-abierto'), ('" + company + "', 'lote-cerrado'), ('" + elsewhere +
              "', 'abierto'), ('" + elsewhere + "', 'lote-otro')");
    for (auto &s : subs) {
        // Stays empty for outsiders, so the read loop is skipped and just the silence check below
        // applies.
        std::set<std::string> expected;
        if (s.member)
            expected = {"lote-abierto", "lote-cerrado"};
        if (s.anon)
            expected = {"abierto"};
        std::set<std::string> got;
        while (got.size() < expected.size()) {
            auto f = s.client->waitEvent(topic, "postgres_changes", 5000ms);
            // Stops at the first timeout; the comparison below then shows which bodies are
            // missing.
            if (!f)
                break;
            got.insert(f->payload["data"]["record"]["body"].get<std::string>());
        }
        EXPECT_EQ(got, expected);
        EXPECT_FALSE(s.client->waitEvent(topic, "postgres_changes", 50ms));
    }
}

TEST_F(Realtime, BindingFiltersSelectTheRows)
{
    const std::string company = uuid();
    const std::string user = memberOf(company);
    // One socket carries all nine channels, so the filters must be kept apart per channel and not
    // just per connection.
    auto c = connect();
    // The expected set lists the n values from 1 to 4 that the filter should let through.
    struct Case
    {
        std::string filter;
        std::set<int> expected;
    };
    const std::vector<Case> cases = {
        {"n=eq.2", {2}},
        {"n=neq.2", {1, 3, 4}},
        {"n=lt.3", {1, 2}},
        {"n=lte.3", {1, 2, 3}},
        {"n=gt.3", {4}},
        {"n=gte.3", {3, 4}},
        {"n=in.(1,4,9)", {1, 4}},
        {"body=eq.b", {2}},
        {"company_id=eq." + company, {1, 2, 3, 4}},
    };
    std::vector<std::string> topics;
    // Parallel to cases and topics: entry i is the id the server gave to the filter under test on
    // channel i.
    std::vector<int64_t> filterIds;
    for (size_t i = 0; i < cases.size(); ++i) {
        topics.push_back("realtime:filters:" + std::to_string(i) + ":" + uuid());
        // A second binding catches the closing row, so each channel knows when it has all.
        json r =
            c->join(topics.back(),
                    configWith({changesBinding("rt_notes", "INSERT", cases[i].filter),
                                changesBinding("rt_notes", "INSERT", "body=eq.end-" + company)}),
                    token(user));
        ASSERT_EQ(r["status"], "ok") << cases[i].filter << r.dump();
        // Bindings come back in the order they were sent, so index 0 is the filter under test and
        // index 1 the closing one.
        EXPECT_EQ(r["response"]["postgres_changes"][0]["filter"], cases[i].filter);
        filterIds.push_back(r["response"]["postgres_changes"][0]["id"].get<int64_t>());
    }
    // Pairs n 1 to 4 with bodies a to d, which is why body=eq.b expects n 2.
    const char *bodies[] = {"a", "b", "c", "d"};
    for (int n = 1; n <= 4; ++n)
        sql().run("insert into public.rt_notes (company_id, n, body) values ('" + company + "', " +
                  std::to_string(n) + ", '" + bodies[n - 1] + "')");
    // Committed last, so once it arrives on a channel no earlier row can still be on its way
    // there.
    sql().run("insert into public.rt_notes (company_id, n, body) values ('" + company +
              "', 100, 'end-" + company + "')");
    for (size_t i = 0; i < cases.size(); ++i) {
        std::set<int> seen;
        for (;;) {
            auto m = c->waitEvent(topics[i], "postgres_changes", 5000ms);
            ASSERT_TRUE(m) << "no closing row for " << cases[i].filter;
            const json &ids = m->payload["ids"];
            // A change counts only when the filter's own id is listed. Without this, the closing
            // row, which the second binding delivers everywhere, would look like a match for every
            // filter.
            if (std::find(ids.begin(), ids.end(), json(filterIds[i])) != ids.end())
                seen.insert(m->payload["data"]["record"]["n"].get<int>());
            if (m->payload["data"]["record"]["n"] == 100)
                break;
        }
        // The closing row also satisfies neq.2, gt.3, gte.3 and the company filter, since its n is
        // 100. Erasing a value that is absent has no effect.
        seen.erase(100);
        EXPECT_EQ(seen, cases[i].expected) << cases[i].filter;
    }
}

// A burst goes to each socket in commit order and intact, however its frames were gathered
// into writes; who receives it follows channels that join, leave or filter after the first rows.
TEST_F(Realtime, BurstsArriveInOrderAndFollowJoinsAndLeaves)
{
    const std::string company = uuid();
    const std::string user = memberOf(company);
    const std::string topic = "realtime:burst:" + uuid();
    // All three sockets open now, but late joins its channel only after the first burst.
    auto all = connect(), filtered = connect(), late = connect();
    ASSERT_EQ(
        all->join(topic, configWith({changesBinding("rt_notes", "INSERT")}), token(user))["status"],
        "ok");
    ASSERT_EQ(filtered->join(topic, configWith({changesBinding("rt_notes", "*", "n=eq.7")}),
                             token(user))["status"],
              "ok");
    ASSERT_TRUE(all->waitEvent(topic, "system"));
    ASSERT_TRUE(filtered->waitEvent(topic, "system"));
    // Inserts both ends of the range in one statement, with n rising. A body of 2000 characters
    // makes 300 rows carry 600,000 characters, far more than one small write.
    auto insert = [&](int from, int to) {
        sql().run("insert into public.rt_notes (company_id, n, body) select '" + company +
                  "', g, repeat('x', 2000) from generate_series(" + std::to_string(from) + ", " +
                  std::to_string(to) + ") g");
    };
    // Reads up to count changes and then demands 100 ms of silence, so extra rows fail as well as
    // missing ones. A count of 0 checks the silence alone.
    auto received = [&](Client &c, size_t count) {
        std::vector<int> ns;
        while (ns.size() < count) {
            auto f = c.waitEvent(topic, "postgres_changes", 10000ms);
            if (!f)
                break;
            // The body length shows that a frame arrived whole.
            EXPECT_EQ(f->payload["data"]["record"]["body"].get<std::string>().size(), 2000u);
            ns.push_back(f->payload["data"]["record"]["n"].get<int>());
        }
        EXPECT_FALSE(c.waitEvent(topic, "postgres_changes", 100ms)) << "more than expected";
        return ns;
    };
    // Both ends are included: range(301, 340) has 40 values.
    auto range = [](int from, int to) {
        std::vector<int> v;
        for (int i = from; i <= to; ++i)
            v.push_back(i);
        return v;
    };

    insert(1, 300);
    // Comparing vectors, not sets, makes order and repeats part of the check.
    EXPECT_EQ(received(*all, 300), range(1, 300));
    // One row in 300 passes n=eq.7, so this socket gets a single frame from the whole burst.
    EXPECT_EQ(received(*filtered, 1), std::vector<int>{7});

    // A channel that joins later gets what comes after its join.
    ASSERT_EQ(late->join(topic, configWith({changesBinding("rt_notes", "INSERT")}),
                         token(user))["status"],
              "ok");
    ASSERT_TRUE(late->waitEvent(topic, "system"));
    insert(301, 340);
    EXPECT_EQ(received(*all, 40), range(301, 340));
    EXPECT_EQ(received(*late, 40), range(301, 340));

    // One that leaves gets nothing more; the others go on.
    all->push(topic, "phx_leave", json::object(), all->nextRef());
    // The insert waits for the close, otherwise the new rows would race with the leave.
    ASSERT_TRUE(all->waitEvent(topic, "phx_close"));
    insert(341, 350);
    EXPECT_EQ(received(*late, 10), range(341, 350));
    EXPECT_TRUE(received(*all, 0).empty());
    // This channel is still joined, but no n from 301 to 350 equals 7.
    EXPECT_TRUE(received(*filtered, 0).empty());
}

// Identities are handed their frames as soon as their read checks are back, yet each socket
// still gets one transaction's rows in commit order: rows of a table nobody needs to check
// between checked ones, and a socket whose channels belong to two users.
TEST_F(Realtime, EarlyVerdictsKeepEachSocketsCommitOrder)
{
    // Alice and Bob can each read a different part of the same transaction, so the shared socket
    // has to merge two sets of verdicts.
    const std::string companyA = uuid(), companyB = uuid();
    const std::string alice = memberOf(companyA), bob = memberOf(companyB);
    const std::string notesA = "realtime:orderA:" + uuid(), notesB = "realtime:orderB:" + uuid(),
                      open = "realtime:orderO:" + uuid();
    // One socket, channels of two users and of the unchecked table.
    auto mixed = connect();
    ASSERT_EQ(mixed->join(notesA, configWith({changesBinding("rt_notes", "INSERT")}),
                          token(alice))["status"],
              "ok");
    ASSERT_EQ(mixed->join(notesB, configWith({changesBinding("rt_notes", "INSERT")}),
                          token(bob))["status"],
              "ok");
    ASSERT_EQ(mixed->join(open, configWith({changesBinding("rt_open", "INSERT")}),
                          token(alice))["status"],
              "ok");
    // One user, both tables on one channel.
    auto single = connect();
    ASSERT_EQ(single->join(notesA,
                           configWith({changesBinding("rt_notes", "INSERT"),
                                       changesBinding("rt_open", "INSERT")}),
                           token(alice))["status"],
              "ok");
    // Enough other identities that the checks go out in several batches over several
    // connections and come back at different times.
    std::vector<std::unique_ptr<Client>> others;
    // Odd positions join as members of company A and even ones as members of unrelated companies,
    // 20 of each, so the checks return a mix of yes and no.
    for (int i = 0; i < 40; ++i) {
        others.push_back(connect());
        ASSERT_EQ(others.back()->join(notesA, configWith({changesBinding("rt_notes", "INSERT")}),
                                      token(memberOf(i % 2 ? companyA : uuid())))["status"],
                  "ok");
    }
    for (auto *c : {mixed.get(), single.get()})
        c->drain();

    // (table, company or body) in commit order, all in one transaction.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"notes", companyA}, {"open", "o2"},      {"notes", companyB}, {"notes", companyA},
        {"open", "o5"},      {"notes", companyB}, {"notes", uuid()},   {"notes", companyA}};
    // An explicit begin and commit make all eight inserts one transaction with a fixed order.
    std::string tx = "begin;";
    // Notes rows get their position as n, counted from 1. The open rows sit at positions 2 and 5
    // and carry those digits in their bodies, so every label below shows where its row stood.
    for (size_t i = 0; i < rows.size(); ++i)
        tx += rows[i].first == "open"
                  ? "insert into public.rt_open (body) values ('" + rows[i].second + "');"
                  : "insert into public.rt_notes (company_id, n) values ('" + rows[i].second +
                        "', " + std::to_string(i + 1) + ");";
    sql().run(tx + "commit;");

    // What a socket got, as "topic n" or "topic body", in the order it arrived.
    auto received = [&](Client &c, size_t count) {
        std::vector<std::string> got;
        while (got.size() < count) {
            // Waits for a change on any topic. Waiting topic by topic would hide the order between
            // channels of one socket.
            auto f = c.wait(
                [](const Frame &fr) { return fr.msg && fr.msg->event == "postgres_changes"; },
                10000ms);
            if (!f)
                break;
            const json &record = f->msg->payload["data"]["record"];
            // rt_open has no n column, so its rows are labelled by their body.
            got.push_back(f->msg->topic + " " +
                          (record.contains("n") ? std::to_string(record["n"].get<int>())
                                                : record["body"].get<std::string>()));
        }
        return got;
    };
    // Row 7 belongs to a company nobody here is in, so it is absent. Rows 3 and 6 arrive through
    // Bob's channel between rows from Alice's channels.
    const std::vector<std::string> mixedWants = {notesA + " 1", open + " o2", notesB + " 3",
                                                 notesA + " 4", open + " o5", notesB + " 6",
                                                 notesA + " 8"};
    EXPECT_EQ(received(*mixed, mixedWants.size()), mixedWants);
    // Both tables feed one channel, so all labels start with the same topic; Bob's rows 3 and 6
    // are missing because this socket has no channel of his.
    const std::vector<std::string> singleWants = {notesA + " 1", notesA + " o2", notesA + " 4",
                                                  notesA + " o5", notesA + " 8"};
    EXPECT_EQ(received(*single, singleWants.size()), singleWants);
    for (auto *c : {mixed.get(), single.get()})
        EXPECT_FALSE(c->waitEvent(notesA, "postgres_changes", 100ms)) << "more than expected";
}

TEST_F(Realtime, BindingProblemsAreReportedAsSystemErrors)
{
    const std::string user = memberOf(uuid());
    auto c = connect();
    struct Case
    {
        json binding;
        std::string messageStart;
    };
    // The first binding uses an operator the filter parser refuses. The second names a table that
    // exists but is not in the publication.
    const std::vector<Case> cases = {
        {changesBinding("rt_notes", "*", "n=like.1"), "Error parsing `filter` params"},
        {changesBinding("rt_unpublished"), "Unable to subscribe to changes with given parameters"},
    };
    for (const auto &tc : cases) {
        // Every case gets its own topic, so the system event read below belongs to that case.
        const std::string topic = "realtime:bad:" + uuid();
        json r = c->join(topic, configWith({tc.binding}), token(user));
        EXPECT_EQ(r["status"], "ok") << r.dump(); // the join itself succeeds
        auto sys = c->waitEvent(topic, "system");
        ASSERT_TRUE(sys);
        EXPECT_EQ(sys->payload["status"], "error");
        EXPECT_EQ(sys->payload["extension"], "postgres_changes");
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. The rest of the message is left open.
        EXPECT_EQ(sys->payload["message"].get<std::string>().rfind(tc.messageStart, 0), 0u)
            << sys->payload.dump();
    }
}

// Follows one row through update and delete, and a second through delete on a table that logs
// whole old rows.
TEST_F(Realtime, UpdateAndDeletePayloads)
{
    const std::string company = uuid();
    const std::string user = memberOf(company);
    auto c = connect();
    const std::string topic = "realtime:ud:" + uuid();
    // The order of the three bindings fixes their ids in the reply: 0 is the update, 1 the delete
    // on rt_notes and 2 the delete on rt_full.
    json r = c->join(
        topic,
        configWith({changesBinding("rt_notes", "UPDATE"), changesBinding("rt_notes", "DELETE"),
                    changesBinding("rt_full", "DELETE")}),
        token(user));
    ASSERT_EQ(r["status"], "ok");
    // The inserts come after the join but match none of the bindings, so the first event to arrive
    // is the update.
    const std::string id =
        sql().scalar("insert into public.rt_notes (company_id, n, body) values ('" + company +
                     "', 1, 'x') returning id");
    const std::string fullId =
        sql().scalar("insert into public.rt_full (company_id, body) values ('" + company +
                     "', 'visible body') returning id");
    // The read check runs against the table when the change is handled (as hosted does), so the
    // row must still exist then: the delete waits for the update to arrive.
    sql().run("update public.rt_notes set body = 'y' where id = " + id);
    auto upd = c->waitEvent(topic, "postgres_changes", 5000ms);
    ASSERT_TRUE(upd);
    EXPECT_EQ(upd->payload["ids"], json::array({r["response"]["postgres_changes"][0]["id"]}));
    EXPECT_EQ(upd->payload["data"]["type"], "UPDATE");
    EXPECT_EQ(upd->payload["data"]["record"]["body"], "y");
    // rt_notes has the default replica identity, so the old row is known by its primary key alone.
    // The id was read back as text and is turned into a number to match the payload.
    EXPECT_EQ(upd->payload["data"]["old_record"], json({{"id", std::stoll(id)}}));

    sql().run("delete from public.rt_notes where id = " + id);
    sql().run("delete from public.rt_full where id = " + fullId);

    auto del = c->waitEvent(topic, "postgres_changes", 5000ms);
    ASSERT_TRUE(del);
    EXPECT_EQ(del->payload["ids"], json::array({r["response"]["postgres_changes"][1]["id"]}));
    EXPECT_EQ(del->payload["data"]["type"], "DELETE");
    // A delete leaves record out, while new is present as an empty object; an insert has the same
    // pattern with the old fields.
    EXPECT_FALSE(del->payload["data"].contains("record"));
    EXPECT_EQ(del->payload["data"]["old_record"], json({{"id", std::stoll(id)}}));
    EXPECT_EQ(del->payload["data"]["new"], json::object());

    // Even with the whole old row in the WAL, a row-secured table's delete carries only its key.
    auto delFull = c->waitEvent(topic, "postgres_changes", 5000ms);
    ASSERT_TRUE(delFull);
    EXPECT_EQ(delFull->payload["data"]["table"], "rt_full");
    // The body and company_id were in the logged old row, but neither is sent.
    EXPECT_EQ(delFull->payload["data"]["old_record"], json({{"id", std::stoll(fullId)}}));
}

// The three clients join one topic with different broadcast options: a refuses its own messages, b
// wants acknowledgements, and s asks for its own messages with the string "true" in place of a
// boolean, which must also work.
TEST_F(Realtime, BroadcastSkipsTheSenderUnlessAskedAndAcksWhenAsked)
{
    auto a = connect(), b = connect(), s = connect();
    const std::string topic = "realtime:room:" + uuid();
    ASSERT_EQ(a->join(topic, {{"broadcast", {{"self", false}}}})["status"], "ok");
    ASSERT_EQ(b->join(topic, {{"broadcast", {{"ack", true}}}})["status"], "ok");
    ASSERT_EQ(s->join(topic, {{"broadcast", {{"self", "true"}}}})["status"], "ok");

    // The ref "50" is given so that the absence of a reply to it can be checked further down.
    a->push(topic, "broadcast",
            {{"type", "broadcast"}, {"event", "typing"}, {"payload", {{"who", "a"}}}}, "50");
    for (auto *c : {b.get(), s.get()}) {
        auto m = c->waitEvent(topic, "broadcast");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->payload,
                  json::parse(R"({"type":"broadcast","event":"typing","payload":{"who":"a"}})"));
        // The sender's ref belongs to the sender's own replies and must not travel with the
        // relayed message.
        EXPECT_FALSE(m->ref);
    }
    // Without ack, no reply; with ack, an ok reply for that ref.
    b->push(topic, "broadcast",
            {{"type", "broadcast"}, {"event", "typing"}, {"payload", {{"who", "b"}}}}, "60");
    auto ack = b->wait(
        [](const Frame &f) { return f.msg && f.msg->event == "phx_reply" && f.msg->ref == "60"; });
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->msg->payload["status"], "ok");
    // a gets b's message and never its own (which would have come first).
    auto first = a->waitEvent(topic, "broadcast");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload["payload"]["who"], "b");
    EXPECT_FALSE(a->wait(
        [](const Frame &f) { return f.msg && f.msg->event == "phx_reply" && f.msg->ref == "50"; },
        100ms));
    // self: true echoes the sender's own message.
    s->push(topic, "broadcast",
            {{"type", "broadcast"}, {"event", "ping"}, {"payload", json::object()}});
    // s has already been sent the two typing messages, so the wait looks for ping by name.
    EXPECT_TRUE(s->wait([](const Frame &f) {
        return f.msg && f.msg->event == "broadcast" && f.msg->payload["event"] == "ping";
    }));
}

TEST_F(Realtime, PresenceJoinUpdateAndLeave)
{
    auto a = connect(), b = connect();
    const std::string topic = "realtime:presence:" + uuid();
    json presenceCfg = {{"presence", {{"key", "user-a"}, {"enabled", true}}}};
    ASSERT_EQ(a->join(topic, presenceCfg)["status"], "ok");
    // On joining, a subscriber gets a snapshot of who is present; with nobody tracked it is an
    // empty object.
    auto empty = a->waitEvent(topic, "presence_state");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->payload, json::object());
    a->push(topic, "presence",
            {{"type", "presence"}, {"event", "track"}, {"payload", {{"status", "online"}}}}, "t1");
    auto ok = a->wait([](const Frame &f) { return f.msg && f.msg->ref == "t1"; });
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->msg->payload["status"], "ok");
    auto ownDiff = a->waitEvent(topic, "presence_diff");
    ASSERT_TRUE(ownDiff);
    // This ref identifies one act of tracking, and the rest of the test follows it. Converting a
    // JSON value of another type to a string throws, so a missing ref also fails here.
    const std::string refA = ownDiff->payload["joins"]["user-a"]["metas"][0]["phx_ref"];
    EXPECT_FALSE(refA.empty());

    // b joins after a has tracked, so it must learn of a from the snapshot and not from a diff.
    ASSERT_EQ(b->join(topic, {{"presence", {{"key", "user-b"}, {"enabled", true}}}})["status"],
              "ok");
    auto state = b->waitEvent(topic, "presence_state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->payload["user-a"]["metas"][0]["status"], "online");
    EXPECT_EQ(state->payload["user-a"]["metas"][0]["phx_ref"], refA);

    // A re-track is a join with a new ref (and the previous one) plus a leave of the old ref.
    a->push(topic, "presence",
            {{"type", "presence"}, {"event", "track"}, {"payload", {{"status", "away"}}}});
    auto update = b->waitEvent(topic, "presence_diff");
    ASSERT_TRUE(update);
    const json &joined = update->payload["joins"]["user-a"]["metas"][0];
    EXPECT_EQ(joined["status"], "away");
    EXPECT_EQ(joined["phx_ref_prev"], refA);
    EXPECT_NE(joined["phx_ref"], refA);
    // The leave names the old ref, which lets a client drop exactly that entry and keep the new
    // one.
    EXPECT_EQ(update->payload["leaves"]["user-a"]["metas"][0]["phx_ref"], refA);

    // Leaving the channel untracks.
    b->drain();
    a->push(topic, "phx_leave", json::object(), "bye");
    auto left = b->waitEvent(topic, "presence_diff");
    ASSERT_TRUE(left);
    EXPECT_EQ(left->payload["joins"], json::object());
    EXPECT_EQ(left->payload["leaves"]["user-a"]["metas"][0]["status"], "away");
    EXPECT_TRUE(a->wait([](const Frame &f) { return f.msg && f.msg->event == "phx_close"; }));
}

// Covers two ways to vanish without leaving: one socket is cut off, the other stays open but goes
// quiet.
TEST_F(Realtime, PresenceGoesWhenTheSocketDropsOrTimesOut)
{
    Config c = baseConfig();
    // Short enough for the silent client to time out well within the four-second limit of the loop
    // below.
    c.heartbeat_timeout = 600ms;
    // Declared before its clients, so it is destroyed after them.
    Server quick(c, false);
    auto watcher = connect(Vsn::V1, &quick), dropped = connect(Vsn::V1, &quick),
         silent = connect(Vsn::V1, &quick);
    const std::string topic = "realtime:presence:" + uuid();
    ASSERT_EQ(watcher->join(topic, {{"presence", {{"key", "w"}, {"enabled", true}}}})["status"],
              "ok");
    for (auto [client, key] :
         {std::pair{dropped.get(), "dropped"}, std::pair{silent.get(), "silent"}}) {
        ASSERT_EQ(client->join(topic, {{"presence", {{"key", key}}}})["status"], "ok");
        client->push(topic, "presence",
                     {{"type", "presence"}, {"event", "track"}, {"payload", {{"k", key}}}});
    }
    std::set<std::string> left;
    dropped->abort();
    // Bounds the loop, so a leave that does not come fails the comparison below and does not hang
    // the test.
    const auto deadline = std::chrono::steady_clock::now() + 4s;
    // The two leaves may come in either order or in one diff, so keys are gathered until both are
    // there. Each wait lasts at most 150 ms, a quarter of the heartbeat timeout, which keeps the
    // watcher's heartbeats frequent enough.
    while (left.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        watcher->push("phoenix", "heartbeat", json::object()); // the watcher itself stays alive
        if (auto d = watcher->waitEvent(topic, "presence_diff", 150ms))
            for (auto it = d->payload["leaves"].begin(); it != d->payload["leaves"].end(); ++it)
                left.insert(it.key());
    }
    EXPECT_EQ(left, (std::set<std::string>{"dropped", "silent"}));
    EXPECT_TRUE(silent->waitClosed(1000ms)) << "a socket without heartbeats is closed";
}

TEST_F(Realtime, PrivateChannelsFollowTheMessagesPolicies)
{
    const std::string company = uuid();
    // Mallory belongs to a company too, just not to this one, so the refusal must come from the
    // topic's company id.
    const std::string alice = memberOf(company), carol = memberOf(company),
                      mallory = memberOf(uuid());
    auto a = connect(), c = connect(), m = connect(), pub = connect();
    // The policies split the topic at its colons: "rtco" selects read and write rights, and the
    // second part is cast to a uuid and checked for membership.
    const std::string topic = "realtime:rtco:" + company;
    json priv = {{"private", true}, {"broadcast", {{"self", false}}}};
    ASSERT_EQ(a->join(topic, priv, token(alice))["status"], "ok");
    ASSERT_EQ(c->join(topic, priv, token(carol))["status"], "ok");
    json refused = m->join(topic, priv, token(mallory));
    EXPECT_EQ(refused["status"], "error");
    // The reason shows the topic as the policies see it, without the "realtime:" prefix.
    EXPECT_EQ(refused["response"]["reason"],
              "Unauthorized: You do not have permissions to read from this Channel topic: rtco:" +
                  company);
    // The anon key alone is no member either.
    EXPECT_EQ(m->join("realtime:rtco:" + uuid(), priv)["status"], "error");
    // The public channel of the same name is another topic.
    ASSERT_EQ(pub->join(topic, json::object())["status"], "ok");

    a->push(topic, "broadcast",
            {{"type", "broadcast"}, {"event", "secret"}, {"payload", {{"x", 1}}}});
    auto got = c->waitEvent(topic, "broadcast");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload["event"], "secret");
    // Checked after Carol has the message, when a leak to the public channel would already be
    // under way.
    EXPECT_FALSE(pub->waitEvent(topic, "broadcast", 200ms));
    EXPECT_FALSE(m->waitEvent(topic, "broadcast", 10ms));

    // realtime.send() from SQL reaches the private topic's readers, with the row id as meta.
    sql().run("select realtime.send('{\"k\": 1}', 'from_db', 'rtco:" + company + "', true)");
    auto db = c->waitEvent(topic, "broadcast", 5000ms);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->payload["event"], "from_db");
    EXPECT_EQ(db->payload["payload"]["k"], 1);
    EXPECT_TRUE(db->payload["meta"]["id"].is_string());
    // The same id is also placed inside the payload itself.
    EXPECT_EQ(db->payload["payload"]["id"], db->payload["meta"]["id"]);
    EXPECT_FALSE(pub->waitEvent(topic, "broadcast", 200ms));

    // A read-only topic admits members but drops what they send.
    const std::string ro = "realtime:rtro:" + company;
    // Both joins succeed because the read policy admits rtro topics as well as rtco ones; the
    // write policy names rtco alone.
    ASSERT_EQ(a->join(ro, priv, token(alice))["status"], "ok");
    ASSERT_EQ(c->join(ro, priv, token(carol))["status"], "ok");
    // Sent without a ref and so dropped without a reply. The presence attempt below has a ref and
    // is answered with an error.
    a->push(ro, "broadcast",
            {{"type", "broadcast"}, {"event", "nope"}, {"payload", json::object()}});
    c->push(ro, "presence", {{"type", "presence"}, {"event", "track"}, {"payload", json::object()}},
            "ro-track");
    auto track = c->wait([](const Frame &f) { return f.msg && f.msg->ref == "ro-track"; });
    ASSERT_TRUE(track);
    EXPECT_EQ(track->msg->payload["status"], "error");
    EXPECT_FALSE(c->waitEvent(ro, "broadcast", 200ms));
}

// Each socket is opened with the valid anon key, so the join's own token is what gets refused, as
// an error reply on a connection that stays usable for the next case.
TEST_F(Realtime, JoinTokensAreCheckedLikeTheHostedService)
{
    auto c = connect();
    const int64_t now = unixNow();
    struct Case
    {
        std::string token;
        std::string reasonStart;
    };
    // A negative lifetime gives a token that expired 30 seconds ago. Its message goes on with a
    // count of seconds that depends on timing, which is why just the beginning is compared.
    const std::vector<Case> cases = {
        {userToken(env().secret, uuid(), -30), "InvalidJWTToken: Token has expired"},
        {signHs256({{"sub", uuid()}, {"exp", now + 60}}, env().secret),
         "InvalidJWTToken: Fields `role` and `exp` are required in JWT"},
        {userToken("not-the-project-secret-not-the-project", uuid()),
         "JwtSignatureError: Failed to validate JWT signature"},
        {"garbage", "MalformedJWT: The token provided is not a valid JWT"},
    };
    for (const auto &tc : cases) {
        json r = c->join("realtime:tok:" + uuid(), json::object(), tc.token);
        EXPECT_EQ(r["status"], "error");
        EXPECT_EQ(r["response"]["reason"].get<std::string>().rfind(tc.reasonStart, 0), 0u)
            << r.dump();
    }
    // Nothing follows the prefix, and that has an error of its own.
    json empty = c->join("realtime:", json::object());
    EXPECT_EQ(empty["response"]["reason"], "TopicNameRequired: You must provide a topic name");
}

TEST_F(Realtime, AccessTokenUpdateKeepsTheChannelAndExpiryClosesIt)
{
    const std::string company = uuid();
    const std::string alice = memberOf(company), mallory = memberOf(uuid());
    auto c = connect();
    // Both channels start with tokens that last two seconds. One is given a new token and the
    // other is left to expire, so they serve as a control for each other.
    const std::string refreshed = "realtime:tok:" + uuid(), stale = "realtime:tok:" + uuid();
    const std::string priv = "realtime:rtco:" + company;
    ASSERT_EQ(c->join(refreshed, json::object(), token(alice, 2))["status"], "ok");
    ASSERT_EQ(c->join(stale, json::object(), token(alice, 2))["status"], "ok");
    ASSERT_EQ(c->join(priv, {{"private", true}}, token(alice))["status"], "ok");
    // The new token lasts the default hour and has to reach the server before the first one runs
    // out.
    c->push(refreshed, "access_token", {{"access_token", token(alice)}});
    // Another user's token on the private channel loses the right to read it.
    c->push(priv, "access_token", {{"access_token", token(mallory)}});
    auto lost = c->waitEvent(priv, "system");
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->payload["message"],
              "You no longer have permission to read from this Channel topic: rtco:" + company);
    // The message explains the loss and the close ends the channel, while the socket goes on
    // serving the other two.
    EXPECT_TRUE(c->waitEvent(priv, "phx_close"));

    // The wait is twice the token's lifetime, which leaves room for the server to notice the
    // expiry.
    auto expired = c->waitEvent(stale, "system", 4000ms);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->payload["status"], "error");
    EXPECT_EQ(expired->payload["message"].get<std::string>().rfind("Token has expired", 0), 0u);
    EXPECT_TRUE(c->waitEvent(stale, "phx_close"));
    // The refreshed channel outlived its first token and still works.
    EXPECT_FALSE(c->waitEvent(refreshed, "system", 300ms));
    c->push(refreshed, "broadcast",
            {{"type", "broadcast"}, {"event", "x"}, {"payload", json::object()}}, "after");
    c->push(refreshed, "phx_leave", json::object(), "leave");
    // An ok reply to the leave shows that the channel was still there to be left.
    auto reply = c->wait([](const Frame &f) { return f.msg && f.msg->ref == "leave"; });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->msg->payload["status"], "ok");
}

// A client's close is answered with a close frame before the socket goes, as the protocol
// asks: what the server writes is gathered before it reaches the socket, and must not be
// left behind when the socket is torn down.
TEST_F(Realtime, ClientCloseIsAnsweredWithACloseFrame)
{
    namespace net = boost::asio;
    namespace beast = boost::beast;
    // Uses Beast directly, because the outcome of the closing handshake is what matters here.
    net::io_context ioc;
    beast::websocket::stream<beast::tcp_stream> ws(ioc);
    beast::get_lowest_layer(ws).connect({net::ip::make_address("127.0.0.1"), s_server->port()});
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
    ws.handshake("127.0.0.1", "/realtime/v1/websocket?" + query(env().anon));
    beast::error_code ec;
    // This call sends a close frame and then reads until the peer's close frame arrives. If the
    // connection ends without one, the error code is set.
    ws.close(beast::websocket::close_code::normal, ec);
    EXPECT_FALSE(ec) << ec.message();
}

// The key is checked during the HTTP upgrade, so a bad one gets a plain 401 with a JSON body and
// no websocket is opened.
TEST_F(Realtime, UpgradeNeedsAValidApiKey)
{
    struct Case
    {
        std::string query;
        int status;
        std::string error;
    };
    // The three refusals are told apart: no key, a key that is no JWT, and a JWT signed with
    // another secret. The last case shows that vsn may be left out.
    const std::vector<Case> cases = {
        {"vsn=1.0.0", 401, "API key is missing"},
        {"apikey=garbage&vsn=1.0.0", 401, "The token provided is not a valid JWT"},
        {"apikey=" + userToken("not-the-project-secret-not-the-project", "x") + "&vsn=1.0.0", 401,
         "Failed to validate JWT signature"},
        {"apikey=" + env().anon + "&vsn=1.0.0", 101, ""},
        {"apikey=" + env().service + "&vsn=2.0.0", 101, ""},
        {"apikey=" + env().anon, 101, ""},
    };
    for (const auto &tc : cases) {
        std::string body;
        EXPECT_EQ(upgradeStatus(s_server->port(), tc.query, &body), tc.status) << tc.query;
        // Accepted upgrades have an empty expected error, and their body is not examined.
        if (!tc.error.empty()) {
            EXPECT_EQ(json::parse(body, nullptr, false)["error"], tc.error) << body;
        }
    }
}

TEST_F(Realtime, ProtocolBasics)
{
    auto c = connect();
    c->push("phoenix", "heartbeat", json::object(), "hb");
    auto hb = c->wait([](const Frame &f) { return f.msg && f.msg->ref == "hb"; });
    ASSERT_TRUE(hb);
    EXPECT_EQ(hb->msg->topic, "phoenix");
    // The whole payload is compared, including the empty response object.
    EXPECT_EQ(hb->msg->payload, json::parse(R"({"status":"ok","response":{}})"));
    // Looks at the raw text of the frame, so that a decoded message cannot hide an extra key.
    EXPECT_EQ(json::parse(hb->data).count("join_ref"), 0u); // 1.0.0 never sends join_ref

    // Nobody joined this topic, and the push still gets a reply because it carries a ref.
    c->push("realtime:nowhere", "broadcast", json::object(), "u1");
    auto unmatched = c->wait([](const Frame &f) { return f.msg && f.msg->ref == "u1"; });
    ASSERT_TRUE(unmatched);
    EXPECT_EQ(unmatched->msg->payload["response"]["reason"], "unmatched topic");

    // A second join of the same topic closes the first one with its join ref.
    const std::string topic = "realtime:twice:" + uuid();
    ASSERT_EQ(c->join(topic, json::object())["status"], "ok");
    // nextRef uses up a number, so the join just made had the one before it: if this call returns
    // 6, the join was 5. Calling it before the first join would break the arithmetic.
    const std::string firstRef = std::to_string(std::stoi(c->nextRef()) - 1);
    ASSERT_EQ(c->join(topic, json::object())["status"], "ok");
    auto closed = c->waitEvent(topic, "phx_close");
    ASSERT_TRUE(closed);
    // The close must carry the first join's ref. With the second one, a client would take its new
    // channel for closed.
    EXPECT_EQ(closed->ref, firstRef);
}

TEST_F(Realtime, Serializer2ArraysAndBinaryBroadcasts)
{
    // Two sockets speak 2.0.0 and one speaks 1.0.0 on the same topic, so every broadcast has to be
    // written in the form its receiver understands.
    auto v2 = connect(Vsn::V2), v2b = connect(Vsn::V2), v1 = connect(Vsn::V1);
    const std::string topic = "realtime:v2:" + uuid();
    json r = v2->join(topic, {{"presence", {{"key", "k2"}, {"enabled", true}}}});
    ASSERT_EQ(r["status"], "ok");
    // Waits for the frame and not just the message, because the array positions are checked on the
    // raw text.
    auto state =
        v2->wait([&](const Frame &f) { return f.msg && f.msg->event == "presence_state"; });
    ASSERT_TRUE(state);
    const json arr = json::parse(state->data);
    ASSERT_TRUE(arr.is_array());
    EXPECT_EQ(arr[0], "1"); // pushes from the channel carry the join ref
    EXPECT_TRUE(arr[1].is_null());
    ASSERT_EQ(v2b->join(topic, json::object())["status"], "ok");
    ASSERT_EQ(v1->join(topic, json::object())["status"], "ok");

    // Kind 3 from supabase-js: kind 4 to 2.0.0 subscribers, JSON text to 1.0.0 ones.
    const std::string payload = R"({"user":"u1"})";
    // The lengths are single bytes: the topic has 12 + 36 = 48 characters and "typing" has 6. The
    // zero byte is added as its own string because inside a literal it would end the text. The
    // refs "1" and "9" come right before the topic.
    std::string push = std::string("\x03\x01\x01", 3) + static_cast<char>(topic.size()) + "\x06" +
                       std::string(1, '\0') + "\x01" + "1" + "9" + topic + "typing" + payload;
    v2->sendRaw(push, true);
    auto bin = v2b->wait([](const Frame &f) { return f.binary; });
    ASSERT_TRUE(bin);
    // The expected bytes have no ref lengths and no refs; the payload is passed on unchanged.
    EXPECT_EQ(bin->data, std::string("\x04", 1) + static_cast<char>(topic.size()) + "\x06" +
                             std::string(1, '\0') + "\x01" + topic + "typing" + payload);
    // For the 1.0.0 socket the payload bytes have been parsed, so it sees a nested object and not
    // a string.
    auto text = v1->waitEvent(topic, "broadcast");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->payload,
              json::parse(R"({"type":"broadcast","event":"typing","payload":{"user":"u1"}})"));

    // JSON broadcasts reach 2.0.0 sockets as arrays without refs.
    v1->push(topic, "broadcast", {{"type", "broadcast"}, {"event", "hi"}, {"payload", {{"n", 1}}}});
    auto asArray = v2b->wait([](const Frame &f) { return f.msg && f.msg->event == "broadcast"; });
    ASSERT_TRUE(asArray);
    // In the array, 0 and 1 are the join ref and the ref, and 4 is the payload.
    const json a = json::parse(asArray->data);
    EXPECT_TRUE(a[0].is_null());
    EXPECT_TRUE(a[1].is_null());
    EXPECT_EQ(a[4]["payload"]["n"], 1);

    v2->push("phoenix", "heartbeat", json::object(), "77");
    auto hb = v2->wait([](const Frame &f) { return f.msg && f.msg->ref == "77"; });
    ASSERT_TRUE(hb);
    EXPECT_EQ(json::parse(hb->data),
              json::parse(R"([null,"77","phoenix","phx_reply",{"status":"ok","response":{}}])"));
}

// Going over the limit costs the sender its channel: an explanatory system event first, then the
// close.
TEST_F(Realtime, TooManyEventsClosesTheChannel)
{
    Config c = baseConfig();
    // The ten pushes below are twice this limit. The separate server keeps the low value away from
    // other tests.
    c.max_events_per_second = 5;
    Server limited(c, false);
    auto client = connect(Vsn::V1, &limited);
    const std::string topic = "realtime:flood:" + uuid();
    ASSERT_EQ(client->join(topic, json::object())["status"], "ok");
    for (int i = 0; i < 10; ++i)
        client->push(topic, "broadcast",
                     {{"type", "broadcast"}, {"event", "x"}, {"payload", json::object()}});
    auto sys = client->waitEvent(topic, "system");
    ASSERT_TRUE(sys);
    EXPECT_EQ(sys->payload["message"], "Too many messages per second");
    EXPECT_TRUE(client->waitEvent(topic, "phx_close"));
}

TEST_F(Realtime, SlowReaderIsDisconnected)
{
    namespace beast = boost::beast;
    namespace net = boost::asio;
    Config c = baseConfig();
    // Four waiting messages are few enough for a reader that has stopped reading to exceed
    // quickly.
    c.max_queue = 4;
    Server small(c, false);
    auto sender = connect(Vsn::V1, &small);
    const std::string topic = "realtime:slow:" + uuid();
    ASSERT_EQ(sender->join(topic, json::object())["status"], "ok");

    // A reader that joins and then never reads: its socket buffers fill, then the server's queue.
    net::io_context ioc;
    // A bare stream in place of the test client, so nothing is read from this socket until the
    // test does so itself.
    beast::websocket::stream<net::ip::tcp::socket> reader(ioc);
    reader.next_layer().connect({net::ip::make_address("127.0.0.1"), small.port()});
    timeval tv{10, 0};
    ::setsockopt(reader.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    reader.handshake("127.0.0.1", "/realtime/v1/websocket?" + query(env().anon));
    // The join is written out as a 1.0.0 object. Its reply is left unread on purpose, like
    // everything that follows.
    reader.write(net::buffer(json{
        {"topic", topic},
        {"event", "phx_join"},
        {"payload", json::object()},
        {"ref", "1"},
        {"join_ref", "1"}}.dump()));
    std::this_thread::sleep_for(200ms); // let the join land before the flood

    // One mebibyte per message and 40 messages make 40 MiB, the figure the final checks compare
    // against.
    const std::string big(1024 * 1024, 'x');
    for (int i = 0; i < 40; ++i)
        sender->push(topic, "broadcast",
                     {{"type", "broadcast"}, {"event", "x"}, {"payload", {{"b", big}}}});
    // The heartbeat is queued behind the whole flood, so its reply shows that the server got
    // through it and still serves the sender while the reader is stalled.
    sender->push("phoenix", "heartbeat", json::object(), "alive");
    EXPECT_TRUE(
        sender->wait([](const Frame &f) { return f.msg && f.msg->ref == "alive"; }, 10000ms));

    // Whatever was buffered can still be read; then the connection ends well before 40 MB.
    size_t received = 0;
    beast::error_code ec;
    beast::flat_buffer buf;
    // Ends in one of two ways: a read error, which is the expected disconnection, or the full 40
    // MiB, which would mean the reader was allowed to keep everything.
    while (!ec && received < 40u * 1024 * 1024) {
        received += reader.read(buf, ec);
        // Each message is discarded once counted; otherwise the buffer would grow with all that is
        // read.
        buf.consume(buf.size());
    }
    EXPECT_TRUE(ec) << "the slow reader was never disconnected";
    EXPECT_LT(received, 40u * 1024 * 1024);
}

TEST_F(Realtime, SlotResumesAfterARestartWithoutRepeats)
{
    Config cfg = baseConfig();
    // The same name appears as a literal in the SQL and in the replication command below, so a
    // change has to be made in all of those places.
    cfg.slot_name = "korvi_rt_restart";
    const std::string marker = uuid();
    const std::string topic = "realtime:restart:" + marker;
    // One binding catches both rows of this run, while the marker shuts out rows that other tests
    // put into rt_open. A uuid contains no comma or parenthesis that could upset the in list.
    const json bindings = {
        changesBinding("rt_open", "INSERT", "body=in.(one-" + marker + ",two-" + marker + ")")};
    // Reads how far the consumer has confirmed the stream. A null position becomes empty text, so
    // the values below can be compared as strings.
    auto flushed = [&] {
        return sql().scalar(
            "select coalesce(confirmed_flush_lsn::text, '') from pg_replication_slots "
            "where slot_name = 'korvi_rt_restart'");
    };
    // A run that stopped half-way leaves its slot behind; this one starts from a fresh slot.
    sql().run("select pg_drop_replication_slot(slot_name) from pg_replication_slots "
              "where slot_name = 'korvi_rt_restart' and not active");
    {
        // The block ends this server's life before the second row is inserted.
        Server first(cfg);
        auto c = connect(Vsn::V1, &first);
        ASSERT_EQ(c->join(topic, configWith(bindings))["status"], "ok");
        // Taken before the insert, so a later difference means the position has moved since then.
        const std::string before = flushed();
        sql().run("insert into public.rt_open (body) values ('one-" + marker + "')");
        auto one = c->waitEvent(topic, "postgres_changes", 5000ms);
        ASSERT_TRUE(one);
        EXPECT_EQ(one->payload["data"]["record"]["body"], "one-" + marker);
        // Delivered changes are confirmed to the server shortly after.
        const auto deadline = std::chrono::steady_clock::now() + 8s;
        // A slot replays from its confirmed position. Stopping the server before the confirmation
        // would let "one" be sent again, and the check for repeats would fail for the wrong
        // reason.
        while (flushed() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        ASSERT_NE(flushed(), before);
    }
    sql().run("insert into public.rt_open (body) values ('two-" + marker + "')"); // while down

    // Hold the slot so that the next service cannot stream before its subscriber is in.
    std::string err;
    pg::Conn hold = pg::connect(env().db_url, {{"replication", "database"}}, &err);
    ASSERT_TRUE(hold) << err;
    // A logical slot serves one consumer at a time, so this connection keeps the next server out.
    // Position 0/0 means starting from the confirmed point, and since no feedback is sent from
    // here, that point does not move.
    pg::Result streaming(PQexec(hold.get(), "START_REPLICATION SLOT korvi_rt_restart LOGICAL 0/0"));
    // This status shows that streaming has begun and the slot is really taken.
    ASSERT_EQ(PQresultStatus(streaming.get()), PGRES_COPY_BOTH) << PQerrorMessage(hold.get());
    {
        Server second(cfg);
        auto c = connect(Vsn::V1, &second);
        // The join succeeds even though the server cannot stream yet.
        ASSERT_EQ(c->join(topic, configWith(bindings))["status"], "ok");
        // Closes the holding connection and frees the slot, now that the subscriber is in place to
        // receive the waiting row.
        hold.reset();
        // Commit order: a repeat of "one" would arrive before "two".
        auto next = c->waitEvent(topic, "postgres_changes", 10000ms);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->payload["data"]["record"]["body"], "two-" + marker);
    }
    // The server's walsender ends a moment after the service closed its connection.
    const auto until = std::chrono::steady_clock::now() + 10s;
    // A slot in use cannot be dropped, so this polls until it is inactive or ten seconds have
    // passed.
    while (
        sql().scalar(
            "select active::text from pg_replication_slots where slot_name = 'korvi_rt_restart'") ==
            "true" &&
        std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    // A slot left behind would make the database keep WAL for a consumer that does not return.
    sql().run("select pg_drop_replication_slot('korvi_rt_restart')");
}

TEST_F(Realtime, DeeplyNestedJsonIsIgnoredAndTheSocketLives)
{
    // 65,000 levels: parsing or copying this without a bound exhausts the stack.
    const std::string deep = std::string(65000, '[') + std::string(65000, ']');
    auto a = connect(), b = connect(), v2 = connect(Vsn::V2);
    const std::string topic = "realtime:deep:" + uuid();
    ASSERT_EQ(a->join(topic, {{"presence", {{"key", "a"}}}})["status"], "ok");
    ASSERT_EQ(b->join(topic, json::object())["status"], "ok");
    ASSERT_EQ(v2->join(topic, json::object())["status"], "ok");
    // Quoted as JSON text, ready to be spliced into the frames below.
    const std::string t = json(topic).dump();
    struct Case
    {
        const char *what;
        std::string frame;
    };
    // The deep value sits in each of the places where a client can hand in its own JSON: a
    // broadcast, a presence entry, the join config and the access token. The frames are joined as
    // text so that the test does not have to build or serialise such a value itself.
    const Case cases[] = {
        {"broadcast payload", "{\"topic\":" + t +
                                  ",\"event\":\"broadcast\",\"ref\":\"2\",\"payload\":{\"type\":"
                                  "\"broadcast\",\"event\":\"x\",\"payload\":" +
                                  deep + "}}"},
        {"presence track", "{\"topic\":" + t +
                               ",\"event\":\"presence\",\"ref\":\"3\",\"payload\":{\"type\":"
                               "\"presence\",\"event\":\"track\",\"payload\":{\"m\":" +
                               deep + "}}}"},
        {"join config", "{\"topic\":\"realtime:deep2\",\"event\":\"phx_join\",\"ref\":\"4\","
                        "\"payload\":{\"config\":" +
                            deep + "}}"},
        {"access token", "{\"topic\":" + t +
                             ",\"event\":\"access_token\",\"ref\":\"5\",\"payload\":{"
                             "\"access_token\":" +
                             deep + "}}"},
    };
    for (const Case &c : cases) {
        a->sendRaw(c.frame, false);
        // Ignored as any malformed frame is; the socket still answers and relays.
        a->push("phoenix", "heartbeat", json::object(), "hb");
        EXPECT_TRUE(a->wait([](const Frame &f) { return f.msg && f.msg->ref == "hb"; })) << c.what;
        // The next case uses the ref "hb" again, so leftovers of this one are cleared.
        a->drain();
    }
    // The join was dropped as a whole: not even an error reply comes back.
    EXPECT_FALSE(a->waitEvent("realtime:deep2", "phx_reply", 200ms));
    // A 2.0.0 user broadcast whose JSON is too deep goes on as bytes, never parsed for 1.0.0.
    std::string push = std::string("\x03\x01\x01", 3) + static_cast<char>(topic.size()) + "\x01" +
                       std::string(1, '\0') + "\x01" + "1" + "9" + topic + "x" + deep;
    // b speaks 1.0.0 and could get this broadcast only as parsed JSON, so for b it must be left
    // out.
    v2->sendRaw(push, true);
    a->push(topic, "broadcast",
            {{"type", "broadcast"}, {"event", "after"}, {"payload", json::object()}});
    auto next = b->waitEvent(topic, "broadcast", 5000ms);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->payload["event"], "after"); // nothing deep came before it
    // A lower bound, because the shared server may still count sockets of other tests.
    EXPECT_GE(s_server->service().connections(), 3u);
}

TEST_F(Realtime, RemovedMemberLosesPrivateChannelsAtOnce)
{
    const std::string company = uuid(), other = uuid();
    const std::string alice = memberOf(company), carol = memberOf(company);
    // Carol also belongs to a second company, which shows that removal touches only the channels
    // of the company she left.
    sql().run("insert into public.rt_members values ('" + other + "', '" + carol + "')");
    auto a = connect(), c = connect();
    const std::string topic = "realtime:rtco:" + company, kept = "realtime:rtco:" + other;
    json priv = {{"private", true},
                 {"presence", {{"key", "k"}, {"enabled", true}}},
                 {"broadcast", {{"self", false}}}};
    ASSERT_EQ(a->join(topic, priv, token(alice))["status"], "ok");
    ASSERT_EQ(c->join(topic, priv, token(carol))["status"], "ok");
    ASSERT_EQ(c->join(kept, priv, token(carol))["status"], "ok");
    c->push(topic, "presence",
            {{"type", "presence"}, {"event", "track"}, {"payload", {{"who", "carol"}}}}, "tr");
    ASSERT_TRUE(c->wait([](const Frame &f) { return f.msg && f.msg->ref == "tr"; }));
    // Alice has to see Carol arrive first; otherwise the leave awaited later might have no
    // matching join.
    ASSERT_TRUE(a->wait([](const Frame &f) {
        return f.msg && f.msg->event == "presence_diff" && !f.msg->payload["joins"].empty();
    }));
    a->drain();

    // Carol leaves the company: her channel of it ends, her presence leaves, and what Alice
    // sends no longer reaches her. Her other company's channel stays.
    sql().run("delete from public.rt_members where company_id = '" + company + "' and user_id = '" +
              carol + "'");
    // No client sends anything here: the deleted membership row alone must cause the notice.
    auto notice = c->waitEvent(topic, "system", 10000ms);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->payload["status"], "error");
    EXPECT_EQ(notice->payload["message"],
              "You no longer have permission to read from this Channel topic: rtco:" + company);
    EXPECT_TRUE(c->waitEvent(topic, "phx_close", 5000ms));
    // Looks for a diff with something in leaves, so a diff that only reports joins does not count.
    auto leave = a->wait([](const Frame &f) {
        return f.msg && f.msg->event == "presence_diff" && !f.msg->payload["leaves"].empty();
    });
    EXPECT_TRUE(leave);
    a->push(topic, "broadcast",
            {{"type", "broadcast"}, {"event", "after"}, {"payload", json::object()}});
    c->push(kept, "broadcast",
            {{"type", "broadcast"}, {"event", "still"}, {"payload", json::object()}}, "k1");
    // Carol's socket is still open, so silence here means the channel is gone and not the
    // connection.
    EXPECT_FALSE(c->waitEvent(topic, "broadcast", 300ms));
    EXPECT_FALSE(c->waitEvent(kept, "system", 300ms));
}

// Three limits are set close together, and the counts of joins are chosen so that each limit is
// reached on its own.
TEST_F(Realtime, JoinsAreBoundedPerSocketAndUser)
{
    Config cfg = baseConfig();
    cfg.max_channels = 3;
    cfg.max_joins_per_second = 5;
    cfg.max_joins_per_second_per_user = 7;
    cfg.join_window = std::chrono::minutes(5); // one window for the whole test
    // This server gets its own slot name, apart from the shared server's.
    cfg.slot_name = "korvi_rt_bounds";
    Server server(cfg, false);
    const std::string user = uuid();
    const std::string tooManyJoins = "ClientJoinRateLimitReached: Too many joins per second";
    // Reduces a reply to "ok" or its reason, so a whole run of joins can be compared as one list.
    auto outcome = [](const json &r) {
        return r["status"] == "ok" ? std::string("ok") : r["response"]["reason"].get<std::string>();
    };
    auto c = connect(Vsn::V1, &server);
    std::vector<std::string> got;
    // The first three joins fill the channel limit, and the fourth and fifth are refused for it.
    // Refused joins still count against the socket's five, so the sixth meets the rate limit.
    for (int i = 0; i < 5; ++i)
        got.push_back(
            outcome(c->join("realtime:bound:" + std::to_string(i), json::object(), token(user))));
    // Rejoining a topic it holds would replace the channel; over the socket's joins it is refused.
    got.push_back(outcome(c->join("realtime:bound:0", json::object(), token(user))));
    const std::string tooManyChannels = "ChannelRateLimitReached: Too many channels";
    EXPECT_EQ(got, (std::vector<std::string>{"ok", "ok", "ok", tooManyChannels, tooManyChannels,
                                             tooManyJoins}));

    // The user's other sockets share one budget: 3 joins spent, 4 left.
    auto d = connect(Vsn::V1, &server), e = connect(Vsn::V1, &server);
    got.clear();
    // The joins alternate between the two sockets. Each makes three, below its own limits, so the
    // refusal of the fifth and sixth comes from the user's budget: 3 + 4 = 7. The two refused for
    // too many channels did not use it up.
    for (int i = 0; i < 3; ++i)
        for (auto *s : {d.get(), e.get()})
            got.push_back(outcome(
                s->join("realtime:other:" + std::to_string(i), json::object(), token(user))));
    EXPECT_EQ(got, (std::vector<std::string>{"ok", "ok", "ok", "ok", tooManyJoins, tooManyJoins}));
    // Another user is not held back by this one, and the first channels still work.
    auto f = connect(Vsn::V1, &server);
    EXPECT_EQ(f->join("realtime:bound:1", json::object(), token(uuid()))["status"], "ok");
    // Sent to a topic the very first socket still holds, to show that its accepted channels
    // survived the refusals.
    f->push("realtime:bound:1", "broadcast",
            {{"type", "broadcast"}, {"event", "hi"}, {"payload", json::object()}});
    EXPECT_TRUE(c->waitEvent("realtime:bound:1", "broadcast", 5000ms));
}

// Both users listen for deletes on the same table without a filter. A deleted row can no longer be
// read under its policy, so the decision rests on the company_id logged with the old row, which
// rt_full provides through its full replica identity.
TEST_F(Realtime, DeleteGoesOnlyToTheOldRowsCompany)
{
    const std::string companyA = uuid(), companyB = uuid();
    const std::string alice = memberOf(companyA), bob = memberOf(companyB);
    auto a = connect(), b = connect();
    const std::string topic = "realtime:del:" + uuid();
    ASSERT_EQ(
        a->join(topic, configWith({changesBinding("rt_full", "DELETE")}), token(alice))["status"],
        "ok");
    ASSERT_EQ(
        b->join(topic, configWith({changesBinding("rt_full", "DELETE")}), token(bob))["status"],
        "ok");
    // The ids are kept because a delete payload carries nothing else to tell the rows apart.
    const std::string idA = sql().scalar("insert into public.rt_full (company_id, body) values ('" +
                                         companyA + "', 'a') returning id");
    const std::string idB = sql().scalar("insert into public.rt_full (company_id, body) values ('" +
                                         companyB + "', 'b') returning id");
    sql().run("delete from public.rt_full where id = " + idA);
    sql().run("delete from public.rt_full where id = " + idB);
    // In commit order: each one's first delete is their own company's row, key only.
    for (auto [client, id] : {std::pair{a.get(), idA}, std::pair{b.get(), idB}}) {
        auto del = client->waitEvent(topic, "postgres_changes", 5000ms);
        ASSERT_TRUE(del);
        EXPECT_EQ(del->payload["data"]["type"], "DELETE");
        EXPECT_EQ(del->payload["data"]["old_record"], json({{"id", std::stoll(id)}}));
    }
    // Alice's row came first, so a leak of Bob's would arrive second and needs this extra wait.
    EXPECT_FALSE(a->waitEvent(topic, "postgres_changes", 300ms));
}
