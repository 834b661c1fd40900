// bench_admin_audit [env file] [requests per page and side]
//
// One company's audit log at 1,000,000 entries, read the way the administration screen pages
// it (`order=id.desc&limit=50`, the next page by `id=lt.{last id}`): the first page and a page
// 900,000 entries deep, through the gateway (HTTP, JWT, row security) beside the same rendered
// statement in the gateway's own transaction shape over libpq. Prints median and p95 latency per
// page and side, the gateway/direct ratio, and the deep/first ratio that shows whether the time
// grows with depth. The entries are written once and kept: the log refuses deletion by design.
#include "bench.h"
#include "gatewaytx.h"
#include "http.h"

#include "gateway/auth/jwt.h"
#include "gateway/common/util.h"
#include "gateway/db/pool.h"
#include "gateway/rest/parser.h"
#include "gateway/rest/render.h"
#include "gateway/rest/schema.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

using namespace korvi::gw;
namespace bench = korvi::bench;

namespace {

const char *kOrg = "0b000000-0000-4000-8000-00000000a0d1";
const char *kOwner = "0b000000-0000-4000-8000-00000000a0d2";
const long long kEntries = 1000000;
const long long kDepth = 900000;

const char *kSetup = R"SQL(
SET client_min_messages = warning;
INSERT INTO auth.users (id, email, raw_user_meta_data, email_confirmed_at)
  VALUES ('0b000000-0000-4000-8000-00000000a0d2', 'audit-bench@bench.korvi',
          '{"full_name": "Banco Auditoría"}', now())
  ON CONFLICT (id) DO NOTHING;
INSERT INTO public.organizations (id, slug, trade_name, legal_name, created_by)
  VALUES ('0b000000-0000-4000-8000-00000000a0d1', 'audit-bench', 'Banco Auditoría',
          'Banco Auditoría SpA', '0b000000-0000-4000-8000-00000000a0d2')
  ON CONFLICT (id) DO NOTHING;
INSERT INTO public.roles (org_id, key, name, rank, is_system)
  VALUES ('0b000000-0000-4000-8000-00000000a0d1', 'owner', 'Propietario', 100, true)
  ON CONFLICT (org_id, key) DO NOTHING;
INSERT INTO public.memberships (org_id, user_id, role_id)
  SELECT '0b000000-0000-4000-8000-00000000a0d1', '0b000000-0000-4000-8000-00000000a0d2', id
  FROM public.roles WHERE org_id = '0b000000-0000-4000-8000-00000000a0d1' AND key = 'owner'
  ON CONFLICT (org_id, user_id) DO NOTHING;
)SQL";

// Spread over a year, with the actions and details of a busy company.
const char *kFill = R"SQL(
INSERT INTO public.audit_logs (org_id, scope, actor_id, action, target_type, target_id, metadata,
                               created_at)
SELECT '0b000000-0000-4000-8000-00000000a0d1', 'org', '0b000000-0000-4000-8000-00000000a0d2',
       (array['member.updated', 'invitation.created', 'file.uploaded', 'role.saved',
              'session.revoked', 'meeting.created'])[1 + g % 6],
       'membership', g::text,
       jsonb_build_object('email', 'persona' || (g % 5000) || '@bench.korvi', 'fields',
                          jsonb_build_array('rol', 'cargo')),
       now() - interval '365 days' + g * interval '31 seconds'
FROM generate_series(1, $1::bigint) g
)SQL";

struct Stats
{
    double median = 0, p95 = 0;
    int failed = 0;
};

Stats measure(int n, const std::function<bool()> &once)
{
    std::vector<double> ms;
    Stats s;
    for (int i = 0; i < n; ++i) {
        const auto t0 = bench::Clock::now();
        const bool ok = once();
        const double elapsed = bench::msSince(t0);
        if (!ok) {
            ++s.failed;
            continue;
        }
        ms.push_back(elapsed);
    }
    s.median = bench::median(ms);
    s.p95 = bench::percentile(ms, 0.95);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string envFile = bench::envFileArg(argc, argv);
    if (envFile.empty()) {
        std::fprintf(stderr, "usage: %s <env file> [requests] (or set KORVI_TEST_ENV)\n", argv[0]);
        return 2;
    }
    auto env = bench::readEnv(envFile);
    const int requests = argc > 2 ? std::atoi(argv[2]) : 600;
    if (env["KORVI_API_URL"].empty() || env["KORVI_DB_URL"].empty()) {
        std::fprintf(stderr, "env file lacks KORVI_API_URL / KORVI_DB_URL\n");
        return 2;
    }

    std::string cursor, cursorAt, dayFrom, dayTo;
    {
        db::Connection c(env["KORVI_DB_URL"]);
        c.exec(kSetup);
        const long long have = std::stoll(
            c.exec("SELECT count(*) FROM public.audit_logs WHERE org_id = $1", {std::string(kOrg)})
                .get(0, 0));
        if (have < kEntries) {
            std::printf("writing %lld audit entries…\n", kEntries - have);
            std::fflush(stdout);
            c.exec(kFill, {std::to_string(kEntries - have)});
            c.exec("ANALYZE public.audit_logs");
        }
        // The id after which the deep page starts, as the client would hold it after paging.
        // The entry where the deep page starts, as the client would hold it after paging, and
        // the day it was written, for the date-filtered pages.
        const db::Result at =
            c.exec("SELECT id, to_char(created_at AT TIME ZONE 'UTC', "
                   "'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'), "
                   "to_char(date_trunc('day', created_at AT TIME ZONE 'UTC'), "
                   "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), "
                   "to_char(date_trunc('day', created_at AT TIME ZONE 'UTC') + interval '1 day', "
                   "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
                   "FROM public.audit_logs WHERE org_id = $1 ORDER BY id DESC OFFSET $2 LIMIT 1",
                   {std::string(kOrg), std::to_string(kDepth)});
        cursor = at.get(0, 0);
        cursorAt = at.get(0, 1);
        dayFrom = at.get(0, 2);
        dayTo = at.get(0, 3);
    }

    const nlohmann::json claims = {{"sub", kOwner},
                                   {"role", "authenticated"},
                                   {"aud", "authenticated"},
                                   {"exp", util::nowSeconds() + 3600}};
    const std::string token = jwt::sign(claims, env["KORVI_JWT_SECRET"]);

    db::Pool pool(env["KORVI_DB_URL"], 1);
    rest::SchemaCache cache(pool, {"public"});
    cache.reload();
    auto snap = cache.get();

    const std::string first = std::string("select=*&org_id=eq.") + kOrg + "&order=id.desc&limit=50";
    const std::string deep = first + "&id=lt." + cursor;
    // "Desde"/"Hasta" on one day a year back, paged by id as above and by time; then the deep
    // page by time with its (created_at, id) cursor.
    const std::string base = std::string("select=*&org_id=eq.") + kOrg + "&limit=50";
    const std::string day = "&created_at=gte." + dayFrom + "&created_at=lt." + dayTo;
    const std::string dayById = base + day + "&order=id.desc";
    const std::string dayByTime = base + day + "&order=created_at.desc,id.desc";
    const std::string deepByTime = base + "&created_at=lte." + cursorAt + "&or=(created_at.lt." +
                                   cursorAt + ",and(created_at.eq." + cursorAt + ",id.lt." +
                                   cursor + "))&order=created_at.desc,id.desc";

    // The exact transaction the gateway runs for a query string.
    auto transactionFor = [&](const std::string &query) {
        const auto tree = rest::parseQuery(util::parseQuery(query));
        rest::ReadOptions ro;
        ro.limit = 50;
        const rest::Rendered rendered =
            rest::renderRead(*snap, "public", *snap->table("public", "audit_logs"), tree, ro);
        return bench::gatewayTransaction(*snap, claims, "GET", "/audit_logs", rendered);
    };

    db::Connection direct(env["KORVI_DB_URL"]);
    auto directPage = [&](const std::string &query) {
        auto tx = transactionFor(query);
        return [&direct, tx]() {
            try {
                const auto results = direct.pipeline(tx);
                const auto &r = results[results.size() - 2];
                return r.rows() == 1 && r.integer(0, 1) == 50;
            } catch (const std::exception &) {
                return false;
            }
        };
    };

    const bench::HostPort api = bench::hostPort(env["KORVI_API_URL"]);
    const bench::Headers auth = bench::apiHeaders(env["KORVI_ANON_KEY"], token);
    bench::HttpConnection http(api.host, api.port);
    auto gatewayPage = [&](const std::string &query) {
        const std::string target = "/rest/v1/audit_logs?" + query;
        return [&, target]() {
            const bench::HttpResponse res = http.get(target, auth);
            // The page's extent from its header: parsing the body here would bill the
            // client's JSON work to the gateway.
            return res.ok() && res.header("content-range") == "0-49/*" &&
                   res.body.starts_with("[{");
        };
    };

    // Let the gateway pick up the schema, then warm both paths.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const auto *q : {&first, &deep}) {
        measure(20, directPage(*q));
        measure(20, gatewayPage(*q));
    }

    struct Row
    {
        const char *name;
        const std::string *query;
        int requests;
        Stats direct, gateway;
    } rows[] = {
        {"first page", &first, requests, {}, {}},
        {"deep page (900,000 in)", &deep, requests, {}, {}},
        // Scans every newer entry: a handful of requests is enough to show it.
        {"one day back, id order", &dayById, 6, {}, {}},
        {"one day back, time order", &dayByTime, requests, {}, {}},
        {"deep page, time order", &deepByTime, requests, {}, {}},
    };
    // Alternating rounds, so a change in the machine's load touches both sides alike.
    const int rounds = 3;
    for (auto &row : rows) {
        std::vector<double> dm, dp, gm, gp;
        for (int i = 0; i < rounds; ++i) {
            const Stats d = measure(row.requests / rounds, directPage(*row.query));
            const Stats g = measure(row.requests / rounds, gatewayPage(*row.query));
            dm.push_back(d.median), dp.push_back(d.p95), gm.push_back(g.median),
                gp.push_back(g.p95);
            row.direct.failed += d.failed;
            row.gateway.failed += g.failed;
        }
        row.direct.median = bench::median(dm), row.direct.p95 = bench::median(dp);
        row.gateway.median = bench::median(gm), row.gateway.p95 = bench::median(gp);
    }

    std::printf("audit log of %lld entries, 50 per page, %d sequential requests per page and side "
                "(6 for the id-ordered day filter)\n",
                kEntries, requests);
    for (const auto &row : rows) {
        std::printf("  %-26s direct libpq %7.2f ms (p95 %7.2f)   gateway %7.2f ms (p95 %7.2f)   "
                    "ratio gateway/direct %.2f (target <= 1.30, each page < 50 ms)\n",
                    row.name, row.direct.median, row.direct.p95, row.gateway.median,
                    row.gateway.p95, bench::ratio(row.gateway.median, row.direct.median));
        if (row.direct.failed || row.gateway.failed)
            std::printf("    failed requests: direct %d, gateway %d\n", row.direct.failed,
                        row.gateway.failed);
    }
    std::printf("  depth: deep/first direct %.2f, gateway %.2f (flat with depth: close to 1)\n",
                bench::ratio(rows[1].direct.median, rows[0].direct.median),
                bench::ratio(rows[1].gateway.median, rows[0].gateway.median));
    return 0;
}
