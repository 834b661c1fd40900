// bench_signin_timing [env file]
//
// Wrong-password sign-ins for an account that exists and for addresses that do not, taken in
// turns. The unknown side is the baseline: an answer that is much faster for unknown
// addresses tells an attacker which ones have accounts. Target: ratio unknown/known >= 0.8.
#include "bench.h"
#include "http.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using nlohmann::json;
using namespace korvi::bench;

int main(int argc, char **argv)
{
    const std::string envPath = envFileArg(argc, argv);
    if (envPath.empty()) {
        std::fprintf(stderr, "usage: bench_signin_timing <env file> (or KORVI_TEST_ENV)\n");
        return 2;
    }
    auto env = readEnv(envPath);
    const auto [host, port] = hostPort(env["KORVI_API_URL"]);
    HttpConnection http(host, port);
    const std::string tag =
        std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    const std::string known = "timing-" + tag + "@bench.korvi";
    const int created =
        http.post("/auth/v1/admin/users",
                  json{{"email", known}, {"password", "clave-segura-1"}, {"email_confirm", true}}
                      .dump(),
                  apiHeaders(env["KORVI_SERVICE_ROLE_KEY"], env["KORVI_SERVICE_ROLE_KEY"]))
            .status;
    if (created != 200) {
        std::fprintf(stderr, "could not create the account (%d)\n", created);
        return 1;
    }
    // Within the per-address and per-origin limits of a default gateway.
    const int rounds = 20;
    std::vector<double> knownMs, unknownMs;
    auto attempt = [&](const std::string &email, std::vector<double> &into) {
        const auto t0 = Clock::now();
        const int status = http.post("/auth/v1/token?grant_type=password",
                                     json{{"email", email}, {"password", "equivocada"}}.dump(),
                                     {{"apikey", env["KORVI_ANON_KEY"]}})
                               .status;
        const double ms = msSince(t0);
        if (status == 400)
            into.push_back(ms);
    };
    attempt("warm-" + tag + "@bench.korvi", unknownMs);
    unknownMs.clear();
    for (int i = 0; i < rounds; ++i) {
        attempt(known, knownMs);
        attempt("nobody-" + std::to_string(i) + "-" + tag + "@bench.korvi", unknownMs);
    }
    const double k = median(knownMs), u = median(unknownMs);
    std::printf(
        "refused sign-in, median of %zu/%zu: existing address %.1f ms, unknown address %.1f ms\n",
        knownMs.size(), unknownMs.size(), k, u);
    std::printf("ratio unknown/existing: %.2f (target >= 0.80)\n", ratio(u, k));
    return 0;
}
