// bench_gateway_rest [env file] [concurrency] [seconds]
//
// The env file (default: $KORVI_TEST_ENV) is what scripts/testenv.sh writes (KORVI_API_URL,
// KORVI_DB_URL, KORVI_JWT_SECRET, KORVI_ANON_KEY). Both sides run the same statement, rendered by
// the gateway's own renderer, in the same transaction shape (read-only, role and claims set), at
// the same concurrency.
#include "gateway/auth/jwt.h"
#include "gateway/common/util.h"
#include "gateway/db/pool.h"
#include "gateway/rest/parser.h"
#include "gateway/rest/render.h"
#include "gateway/rest/schema.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

using namespace korvi::gw;
namespace net = boost::asio;
namespace http = boost::beast::http;

namespace {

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

const std::string kQuery = "select=id,title,created_at&org_id=eq.00000000-0000-0000-0000-"
                           "000000000001&order=id.desc&limit=20";

std::map<std::string, std::string> readEnv(const char *path)
{
    std::map<std::string, std::string> env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (auto eq = line.find('='); eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    return env;
}

template <typename Work> double run(int concurrency, double seconds, Work work)
{
    std::atomic<bool> stop{false};
    std::atomic<long long> done{0}, failed{0};
    std::vector<std::thread> threads;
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
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed)
        std::fprintf(stderr, "  %lld failed requests\n", failed.load());
    return static_cast<double>(done) / elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    const char *envFile = argc > 1 ? argv[1] : std::getenv("KORVI_TEST_ENV");
    if (!envFile) {
        std::fprintf(stderr,
                     "usage: %s <env file> [concurrency] [seconds] (or set KORVI_TEST_ENV)\n",
                     argv[0]);
        return 2;
    }
    auto env = readEnv(envFile);
    const int concurrency = argc > 2 ? std::atoi(argv[2]) : 8;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 6.0;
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

    const nlohmann::json claims = {{"sub", "00000000-0000-0000-0000-0000000000aa"},
                                   {"role", "authenticated"},
                                   {"aud", "authenticated"},
                                   {"exp", util::nowSeconds() + 3600}};
    const std::string token = jwt::sign(claims, env["KORVI_JWT_SECRET"]);

    // The exact statement the gateway runs for this request.
    db::Pool pool(env["KORVI_DB_URL"], 1);
    rest::SchemaCache cache(pool, {"public"});
    cache.reload();
    auto snap = cache.get();
    const auto tree = rest::parseQuery(util::parseQuery(kQuery));
    rest::ReadOptions ro;
    ro.limit = 20;
    const rest::Rendered rendered =
        rest::renderRead(*snap, "public", *snap->table("public", "bgw_items"), tree, ro);

    std::vector<std::string> settingKeys, settingValues;
    if (auto it = snap->roleSettings.find("authenticated"); it != snap->roleSettings.end())
        for (const auto &[k, v] : it->second) {
            settingKeys.push_back(k);
            settingValues.push_back(v);
        }
    std::vector<std::pair<std::string, db::Params>> transaction = {
        {"BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY", {}},
        {"SELECT set_config('search_path', $1, true), set_config('role', $2, true), "
         "set_config('request.jwt.claims', $3, true), set_config('request.method', $4, true), "
         "set_config('request.path', $5, true), set_config('request.headers', $6, true), "
         "set_config('request.cookies', '{}', true)",
         {"\"public\", \"extensions\"", "authenticated", claims.dump(), "GET", "/bgw_items", "{}"}},
        {"SELECT set_config(k, v, true) FROM unnest($1::text[], $2::text[]) AS s(k, v)",
         {rest::arrayLiteral(settingKeys), rest::arrayLiteral(settingValues)}},
        {rendered.sql, rendered.params},
        {"COMMIT", {}}};

    auto direct = [&](int) {
        auto conn = std::make_shared<db::Connection>(env["KORVI_DB_URL"]);
        return [conn, &transaction]() {
            try {
                // The gateway's own transaction shape for a read: one pipelined round trip.
                const auto results = conn->pipeline(transaction);
                const auto &r = results[results.size() - 2];
                return r.rows() == 1 && r.integer(0, 1) == 20;
            } catch (const std::exception &) {
                return false;
            }
        };
    };

    const std::string url = env["KORVI_API_URL"];
    const std::string host = url.substr(url.find("://") + 3, url.rfind(':') - url.find("://") - 3);
    const std::string port = url.substr(url.rfind(':') + 1);
    const std::string target = "/rest/v1/bgw_items?" + kQuery;
    const std::string anon = env["KORVI_ANON_KEY"];
    auto gateway = [&](int) {
        struct Conn
        {
            net::io_context ioc;
            boost::beast::tcp_stream stream{ioc};
            boost::beast::flat_buffer buffer;
            bool connected = false;
        };
        auto c = std::make_shared<Conn>();
        return [c, &host, &port, &target, &anon, &token]() {
            try {
                if (!c->connected) {
                    net::ip::tcp::resolver resolver(c->ioc);
                    c->stream.connect(resolver.resolve(host, port));
                    c->connected = true;
                }
                http::request<http::empty_body> req(http::verb::get, target, 11);
                req.set(http::field::host, host);
                req.set("apikey", anon);
                req.set(http::field::authorization, "Bearer " + token);
                req.keep_alive(true);
                http::write(c->stream, req);
                http::response<http::string_body> res;
                http::read(c->stream, c->buffer, res);
                if (!res.keep_alive()) {
                    c->stream.close();
                    c->connected = false;
                }
                return res.result_int() == 200 && res.body().size() > 100;
            } catch (const std::exception &) {
                c->stream.close();
                c->connected = false;
                c->buffer.clear();
                return false;
            }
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
