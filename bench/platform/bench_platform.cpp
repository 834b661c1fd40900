// bench_platform [env file]
//
// The platform console's two heaviest reads on a platform of 2,000 companies, 100,000
// accounts and 1,000,000 files: `platform_overview` and `platform_orgs` (all companies, and a
// search), as a platform administrator. Medians through the gateway beside the same call over
// libpq in the gateway's own transaction shape, ratio printed.
//
// The env file (default: $KORVI_TEST_ENV) is what scripts/testenv.sh writes; without one the
// benchmark starts and removes its own throwaway backend.
#include "bench.h"
#include "http.h"

#include "gateway/auth/jwt.h"
#include "gateway/common/util.h"
#include "gateway/db/pool.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace korvi::gw;
using nlohmann::json;
using namespace korvi::bench;

namespace {

// Fills a database with a large platform, then times each read over HTTP through the gateway and
// straight over libpq. run finds or starts a backend, seeds it, creates an administrator and signs
// a token for that account, then goes through the table of cases, alternating the two paths round
// by round. Both paths use the same claims, so the database sees the same user either way. Seeding
// and the vacuum have to finish before the first timed call, and main turns an exception into exit
// code 1.
constexpr int kRounds = 15;

// Companies of 50 people each (an owner and workers), 500 files per company, a channel with a
// few messages, meeting sessions and downloads this month. Triggers are off while seeding
// (session_replication_role) except for the files, whose usage counters are what the console
// reads; every other derived row (the active-member counts among them) is written here directly.
const char *kSeed = R"SQL(
set client_min_messages = warning;
set session_replication_role = replica;
create temp table bo as select g as n, gen_random_uuid() as id, gen_random_uuid() as owner_role,
                               gen_random_uuid() as worker_role, gen_random_uuid() as conv
                        from generate_series(1, 2000) g;
create temp table bu as select g as n, gen_random_uuid() as id from generate_series(1, 100000) g;
insert into public.organizations (id, slug, trade_name, legal_name, status, suspended_reason, created_at)
  select id, 'empresa-' || n || '-$TAG', 'Empresa ' || n, 'Empresa ' || n || ' SpA',
         case when n % 100 = 0 then 'suspended' else 'active' end,
         case when n % 100 = 0 then 'Impago' end, now() - n * interval '1 hour'
  from bo;
insert into public.roles (id, org_id, key, name, rank, is_system)
  select owner_role, id, 'owner', 'Propietario', 1000, true from bo
  union all select worker_role, id, 'worker', 'Colaborador', 100, true from bo;
insert into auth.users (id, instance_id, aud, role, email, email_confirmed_at, created_at)
  select id, '00000000-0000-0000-0000-000000000000', 'authenticated', 'authenticated',
         'persona' || n || '-$TAG@example.test', now(), now() - (n % 90) * interval '1 day'
  from bu;
insert into public.profiles (id, full_name, email, created_at)
  select id, 'Persona ' || n, 'persona' || n || '-$TAG@example.test', now() - (n % 90) * interval '1 day'
  from bu;
insert into public.memberships (org_id, user_id, role_id, joined_at, status)
  select o.id, u.id, case when (u.n - 1) % 50 = 0 then o.owner_role else o.worker_role end,
         now() - u.n * interval '1 minute', case when u.n % 40 = 0 then 'suspended' else 'active' end
  from bu u join bo o on o.n = 1 + (u.n - 1) / 50;
insert into public.conversations (id, org_id, kind, name, created_at)
  select conv, id, 'public', 'general', now() - interval '30 days' from bo;
insert into public.messages (org_id, conversation_id, sender_id, body, created_at)
  select o.id, o.conv, null, 'Mensaje ' || k, now() - (o.n % 500) * interval '1 hour' - k * interval '1 minute'
  from bo o cross join generate_series(1, 5) k;
insert into public.org_usage (org_id, active_members)
  select org_id, count(*) filter (where status = 'active') from public.memberships
  where org_id in (select id from bo) group by org_id;
reset session_replication_role;
insert into public.files (org_id, name, size_bytes, storage_path, visibility, status, created_at)
  select o.id, 'archivo-' || k || '.pdf', 1000 + (k * 37) % 5000, o.id || '/' || gen_random_uuid(),
         'org', 'ready', now() - k * interval '1 minute'
  from bo o cross join generate_series(1, 500) k;
set session_replication_role = replica;
insert into public.meetings (id, org_id, title, host_id, status)
  select gen_random_uuid(), id, 'Semanal', null, 'ended' from bo where n % 4 = 0;
insert into public.meeting_sessions (meeting_id, sid, org_id, user_id, started_at, last_seen_at, ended_at)
  select m.id, 's' || k, m.org_id, u.id, now() - interval '2 hours', now() - interval '1 hour',
         now() - interval '1 hour'
  from public.meetings m cross join generate_series(1, 4) k join bu u on u.n = k
  where m.title = 'Semanal';
insert into public.file_downloads (org_id, size_bytes, created_at)
  select o.id, 2000, now() - k * interval '1 minute' from bo o cross join generate_series(1, 25) k;
reset session_replication_role;
select count(*) from public.files;
)SQL";

// One read in its two forms. The arguments in body and those written into sql have to agree, or
// the two times belong to different queries.
struct Case
{
    std::string label;
    std::string name;
    std::string body; // JSON arguments
    std::string sql;  // the same call over libpq, answering one JSON value
    // Text the HTTP body must contain. It catches a reply that succeeds with an empty list, which
    // would otherwise be timed as a very fast call.
    std::string check;
};

} // namespace

// Returns 0 when the calls worked, 1 when the backend or a call failed, and 2 when the env file is
// incomplete. The backend object lives in this function, so leaving by any return also ends its
// lifetime.
int run(int argc, char **argv)
{
    std::string envFile = envFileArg(argc, argv);
    ThrowawayBackend backend(KORVI_TESTENV_SCRIPT, KORVI_BENCH_ENV_DIR, KORVI_GATEWAY_BIN_PATH);
    if (envFile.empty()) {
        if (!backend.up()) {
            std::fprintf(stderr, "bench_platform: could not start a throwaway backend\n");
            return 1;
        }
        envFile = backend.envFile();
    }
    auto env = readEnv(envFile);
    if (env["KORVI_API_URL"].empty() || env["KORVI_DB_URL"].empty()) {
        std::fprintf(stderr, "bench_platform: env file lacks KORVI_API_URL / KORVI_DB_URL\n");
        return 2;
    }

    std::mt19937_64 rng{std::random_device{}()};
    char tag[16];
    // Keeps 32 random bits as eight hex digits, so 255 becomes 000000ff. The tag goes into slugs
    // and addresses, which keeps them from colliding with those of an earlier run on the same
    // database.
    std::snprintf(tag, sizeof tag, "%08llx", static_cast<unsigned long long>(rng() & 0xffffffff));
    std::string staff;
    {
        // Seeding has its own connection and block, so its temporary tables and session settings
        // do not carry over to the connection that is timed later.
        db::Connection c(env["KORVI_DB_URL"]);
        const auto t0 = Clock::now();
        // The tag is put into the text because a script of many statements cannot take bound
        // parameters. Accounts are dealt out 50 to a company: account 51 gives 1 + 50 / 50 = 2 and
        // 50 % 50 = 0, so it is the owner of company 2. The million files are 2,000 companies
        // times 500.
        c.exec(replaceAll(kSeed, "$TAG", tag));
        staff = c.exec("insert into auth.users (instance_id, aud, role, email, email_confirmed_at) "
                       "values ('00000000-0000-0000-0000-000000000000', 'authenticated', "
                       "'authenticated', 'staff-' || $1 || '@korvi.test', now()) returning id",
                       {std::string(tag)})
                    .get(0, 0);
        // The token below carries just the ordinary authenticated role, so it is this row that
        // marks the account as a platform administrator.
        c.exec("insert into public.platform_admins (user_id) values ($1::uuid)", {staff});
        // Sent on its own because PostgreSQL refuses VACUUM inside a transaction block, and
        // several statements in one string would form one. It gives the planner statistics for the
        // rows just loaded.
        c.exec("vacuum analyze");
        std::printf("platform: 2,000 companies, 100,000 accounts, 1,000,000 files "
                    "(seeded and analysed in %.1f s)\n",
                    msSince(t0) / 1000.0);
    }

    // Signed for the gateway and also passed as plain JSON to the libpq transaction. The token
    // expires after an hour, which is the limit for all timed calls together.
    const json claims = {{"sub", staff},
                         {"role", "authenticated"},
                         {"aud", "authenticated"},
                         {"exp", util::nowSeconds() + 3600}};
    const std::string token = jwt::sign(claims, env["KORVI_JWT_SECRET"]);
    const std::string anon = env["KORVI_ANON_KEY"];

    // The list queries gather their rows into one JSON array, and coalesce turns the null that
    // jsonb_agg gives for no rows into an empty array, so each statement answers with exactly one
    // row.
    const std::vector<Case> cases = {
        {"platform_overview", "platform_overview", "{}",
         "select to_jsonb(public.platform_overview())::text", "orgs_active"},
        {"platform_orgs, all companies", "platform_orgs", R"({"p_search":""})",
         "select coalesce(jsonb_agg(t), '[]')::text from public.platform_orgs('') t", "trade_name"},
        {"platform_orgs, a search", "platform_orgs", R"({"p_search":"empresa 12"})",
         "select coalesce(jsonb_agg(t), '[]')::text from public.platform_orgs('empresa 12') t",
         "trade_name"},
        {"platform_users, a search", "platform_users", R"({"p_search":"persona 4242"})",
         "select coalesce(jsonb_agg(t), '[]')::text from public.platform_users('persona 4242') t",
         "email"},
    };

    const HostPort api = hostPort(env["KORVI_API_URL"]);
    HttpConnection http(api.host, api.port);
    const Headers auth = apiHeaders(anon, token);
    // Opened before the loop, so connecting is not part of any libpq time.
    db::Connection direct(env["KORVI_DB_URL"]);

    bool ok = true;
    for (const auto &c : cases) {
        std::vector<double> viaGateway, viaLibpq;
        size_t rows = 0;
        // Leaves 14 samples for each path out of 15 rounds. Taking both in the same round exposes
        // them to the same load on the machine.
        for (int round = 0; round < kRounds; ++round) {
            auto t0 = Clock::now();
            const HttpResponse res = http.post("/rest/v1/rpc/" + c.name, c.body, auth);
            const double g = msSince(t0);
            if (!res.ok() || res.body.find(c.check) == std::string::npos) {
                std::fprintf(stderr, "  %s: HTTP %d %s\n", c.name.c_str(), res.status,
                             res.status ? res.body.substr(0, 200).c_str() : res.error.c_str());
                // Leaves this case but not the outer loop: the remaining cases still run, and the
                // exit code reports the failure at the end.
                ok = false;
                break;
            }
            // Parsing comes after the gateway time is taken. With exceptions turned off, text that
            // is not JSON gives a value that is no array, so it counts as one row, as the
            // overview's single object does.
            const json parsed = json::parse(res.body, nullptr, false);
            rows = parsed.is_array() ? parsed.size() : 1;

            t0 = Clock::now();
            // The settings are local to the transaction, so the role and claims are gone after
            // COMMIT and the next round starts from the login role again. The claims travel as a
            // parameter because their JSON is full of quotes.
            const auto results = direct.pipeline(
                {{"BEGIN ISOLATION LEVEL READ COMMITTED", {}},
                 {"SELECT set_config('search_path', '\"public\", \"extensions\"', true), "
                  "set_config('role', 'authenticated', true), "
                  "set_config('request.jwt.claims', $1, true)",
                  {claims.dump()}},
                 {c.sql, {}},
                 {"COMMIT", {}}});
            const double d = msSince(t0);
            // Index 2 is the measured query, after BEGIN and the settings, so adding a statement
            // before it means changing this index.
            if (results[2].rows() != 1) {
                ok = false;
                break;
            }
            if (round > 0) { // the first round warms plans and caches on both paths
                viaGateway.push_back(g);
                viaLibpq.push_back(d);
            }
        }
        const double g = median(viaGateway), d = median(viaLibpq);
        // The 200 ms target is only printed; a slower median does not change the exit code.
        std::printf("  %-30s gateway median %7.1f ms, libpq %7.1f ms, ratio %.2fx "
                    "(%zu row(s); target < 200 ms)\n",
                    c.label.c_str(), g, d, ratio(g, d), rows);
    }
    if (!ok) {
        std::fprintf(stderr, "bench_platform: a call failed\n");
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    // Output sent to a pipe or file would otherwise be held back in blocks, hiding progress during
    // the long seeding. The mode has to be set before anything is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Caught here so that a throwaway backend is always taken down again.
    try {
        // With no handler the program may end without unwinding the stack, and then the destructor
        // of the backend in run would not be called.
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_platform: %s\n", e.what());
        return 1;
    }
}
