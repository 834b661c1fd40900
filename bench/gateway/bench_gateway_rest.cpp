// bench_gateway_rest [env file] [concurrency] [seconds]
//
// The env file (default: $KORVI_TEST_ENV) is what scripts/testenv.sh writes (KORVI_API_URL,
// KORVI_DB_URL, KORVI_JWT_SECRET, KORVI_ANON_KEY). Both sides run the same statement, rendered by
// the gateway's own renderer, in the same transaction shape (read-only, role and claims set), at
// the same concurrency.
#include "bench.h"
#include "gatewaytx.h"
#include "http.h"

#include "gateway/auth/jwt.h"
#include "gateway/common/util.h"
#include "gateway/db/pool.h"
#include "gateway/rest/parser.h"
#include "gateway/rest/render.h"
#include "gateway/rest/schema.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace korvi::gw;
using korvi::bench::readEnv;

namespace {

// Each run rebuilds its data: ten organisations with 1000 items each, and one user who belongs to
// the first alone. The old tables are dropped before the function, because the row policy on
// bgw_items depends on it. The function is SECURITY DEFINER, so the membership lookup runs with
// its owner's rights.
const char *kSetup = R"SQL(
SET client_min_messages = warning;
DROP TABLE IF EXISTS bgw_items, bgw_members, bgw_orgs CASCADE;
DROP FUNCTION IF EXISTS bgw_is_member(uuid);
CREATE TABLE bgw_orgs (id uuid PRIMARY KEY DEFAULT gen_random_uuid(), name text NOT NULL);
CREATE TABLE bgw_members (org_id uuid REFERENCES bgw_orgs(id), user_id uuid NOT NULL, PRIMARY KEY (org_id, user_id));
CREATE TABLE bgw_items (id bigserial PRIMARY KEY, org_id uuid NOT NULL REFERENCES bgw_orgs(id), title text NOT NULL,
                        created_at timestamptz NOT NULL DEFAULT now());
CREATE INDEX ON bgw_items (org_id, id);
CREATE FUNCTION bgw_is_member(o uuid) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public AS
  $$ SELECT EXISTS (SELECT 1 FROM bgw_members WHERE org_id = o AND user_id = auth.uid()) $$;
ALTER TABLE bgw_items ENABLE ROW LEVEL SECURITY;
CREATE POLICY sel ON bgw_items FOR SELECT USING (bgw_is_member(org_id));
GRANT SELECT ON bgw_orgs, bgw_members, bgw_items TO anon, authenticated, service_role;
INSERT INTO bgw_orgs (id, name) SELECT ('00000000-0000-0000-0000-' || lpad(g::text, 12, '0'))::uuid, 'org ' || g
  FROM generate_series(1, 10) g;
INSERT INTO bgw_members VALUES ('00000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-0000000000aa');
INSERT INTO bgw_items (org_id, title) SELECT o.id, 'item ' || g FROM bgw_orgs o, generate_series(1, 1000) g;
ANALYZE bgw_orgs, bgw_members, bgw_items;
NOTIFY pgrst, 'reload schema';
)SQL";

// Both sides take their request from this string: it is parsed into the direct side's statement
// and appended to the gateway's URL. The organisation is the one the benchmark user belongs to,
// and the index on (org_id, id) suits its filter and order.
const std::string kQuery = "select=id,title,created_at&org_id=eq.00000000-0000-0000-0000-"
                           "000000000001&order=id.desc&limit=20";

// Returns successful requests per second. Each thread calls work(i) once to open its own session,
// then calls the returned function until told to stop; a false result counts as failed and stays
// out of the rate.
template <typename Work> double run(int concurrency, double seconds, Work work)
{
    std::atomic<bool> stop{false};
    std::atomic<long long> done{0}, failed{0};
    std::vector<std::thread> threads;
    // The clock starts before the threads do, so opening the sessions is part of the measured
    // time.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < concurrency; ++i)
        threads.emplace_back([&, i] {
            auto session = work(i);
            while (!stop) {
                if (session())
                    ++done;
                else
                    ++failed;
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto &t : threads)
        t.join();
    // Read after the joins, since requests under way at the stop still count: if the last one ends
    // at 2.1 s of a 2 s run, the total is divided by 2.1.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed)
        std::fprintf(stderr, "  %lld failed requests\n", failed.load());
    return static_cast<double>(done) / elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string envFile = korvi::bench::envFileArg(argc, argv);
    if (envFile.empty()) {
        std::fprintf(stderr,
                     "usage: %s <env file> [concurrency] [seconds] (or set KORVI_TEST_ENV)\n",
                     argv[0]);
        return 2;
    }
    auto env = readEnv(envFile);
    const int concurrency = argc > 2 ? std::atoi(argv[2]) : 8;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 6.0;
    // Looking up a missing key in the map yields an empty string, so absent and blank settings are
    // refused alike.
    if (env["KORVI_API_URL"].empty() || env["KORVI_DB_URL"].empty()) {
        std::fprintf(stderr, "env file lacks KORVI_API_URL / KORVI_DB_URL\n");
        return 2;
    }
    {
        db::Connection c(env["KORVI_DB_URL"]);
        c.exec(kSetup);
    }
    // Let the gateway reload its schema and digest the setup's write burst before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    // The subject is the member inserted by kSetup; with another id the row policy would hide
    // every item. The same claims go into the gateway's token and the direct side's transaction.
    const nlohmann::json claims = {{"sub", "00000000-0000-0000-0000-0000000000aa"},
                                   {"role", "authenticated"},
                                   {"aud", "authenticated"},
                                   {"exp", util::nowSeconds() + 3600}};
    const std::string token = jwt::sign(claims, env["KORVI_JWT_SECRET"]);

    // The exact statement the gateway runs for this request.
    db::Pool pool(env["KORVI_DB_URL"], 1);
    rest::SchemaCache cache(pool, {"public"});
    // Has to follow kSetup: the table lookup below is dereferenced and needs bgw_items to exist in
    // this snapshot.
    cache.reload();
    auto snap = cache.get();
    const auto tree = rest::parseQuery(util::parseQuery(kQuery));
    rest::ReadOptions ro;
    // Equal to the limit in kQuery and to the row count the direct side checks, so the three
    // change together.
    ro.limit = 20;
    const rest::Rendered rendered =
        rest::renderRead(*snap, "public", *snap->table("public", "bgw_items"), tree, ro);

    // Built once, then shared read-only by the direct threads, so rendering the SQL is not part of
    // their measured time.
    const korvi::bench::Transaction transaction =
        korvi::bench::gatewayTransaction(*snap, claims, "GET", "/bgw_items", rendered);

    // One database connection per thread, kept alive by the returned function that holds it.
    auto direct = [&](int) {
        auto conn = std::make_shared<db::Connection>(env["KORVI_DB_URL"]);
        return [conn, &transaction]() {
            try {
                // The gateway's own transaction shape for a read: one pipelined round trip.
                const auto results = conn->pipeline(transaction);
                // The read's result is next to last, as one more step of the transaction follows
                // it. It is a single row whose column 1 holds the number of items: 20 here, so a
                // read that found nothing counts as failed.
                const auto &r = results[results.size() - 2];
                return r.rows() == 1 && r.integer(0, 1) == 20;
            } catch (const std::exception &) {
                // An exception leaving a thread would end the program, so it becomes a failed
                // request and the loop goes on.
                return false;
            }
        };
    };

    const korvi::bench::HostPort api = korvi::bench::hostPort(env["KORVI_API_URL"]);
    const std::string target = "/rest/v1/bgw_items?" + kQuery;
    const korvi::bench::Headers auth = korvi::bench::apiHeaders(env["KORVI_ANON_KEY"], token);
    auto gateway = [&](int) {
        auto c = std::make_shared<korvi::bench::HttpConnection>(api.host, api.port);
        return [c, &target, &auth]() {
            const auto res = c->get(target, auth);
            // An empty JSON array is only two bytes long, so the size check catches a successful
            // answer without items, while twenty items are well over 100 bytes.
            return res.ok() && res.body.size() > 100;
        };
    };

    // The throwaway cluster takes 200 connections: beyond 128 clients the direct side stays at
    // 128, which is already past the point where more connections add throughput.
    const int directConcurrency = std::min(concurrency, 128);
    run(directConcurrency, 0.5, direct); // warm caches on both paths
    run(concurrency, 0.5, gateway);
    // Alternating rounds, so a change in the machine's load touches both sides alike.
    const int rounds = 3;
    double directRps = 0, gatewayRps = 0;
    for (int i = 0; i < rounds; ++i) {
        // Each round gets a third of the time and adds a third of its rate, which gives the mean:
        // with 6 s, three rounds of 2 s at 900, 1000 and 1100 req/s come to 1000.
        directRps += run(directConcurrency, seconds / rounds, direct) / rounds;
        gatewayRps += run(concurrency, seconds / rounds, gateway) / rounds;
    }
    std::printf("rls select, concurrency %d, %.1f s per side in 3 alternating rounds\n",
                concurrency, seconds);
    std::printf("  direct libpq : %10.0f req/s (%d connections)\n", directRps, directConcurrency);
    std::printf("  gateway HTTP : %10.0f req/s\n", gatewayRps);
    std::printf("  ratio gateway/direct: %.2f (target >= 0.60)\n",
                directRps > 0 ? gatewayRps / directRps : 0.0);
    return 0;
}
