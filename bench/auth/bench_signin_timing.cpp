// bench_signin_timing [env file]
//
// Wrong-password sign-ins for an account that exists and for addresses that do not, taken in
// turns. The unknown side is the baseline: an answer that is much faster for unknown
// addresses tells an attacker which ones have accounts. Target: ratio unknown/known >= 0.8.
#include "gateway/common/util.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace net = boost::asio;
namespace http = boost::beast::http;
using nlohmann::json;

namespace {

std::map<std::string, std::string> readEnv(const char *path)
{
    std::map<std::string, std::string> env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (const auto eq = line.find('='); eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    return env;
}

int post(const std::string &host, const std::string &port, const std::string &target,
         const std::map<std::string, std::string> &headers, const std::string &body)
{
    net::io_context ioc;
    net::ip::tcp::resolver resolver(ioc);
    boost::beast::tcp_stream stream(ioc);
    stream.connect(resolver.resolve(host, port));
    http::request<http::string_body> req(http::verb::post, target, 11);
    req.set(http::field::host, host);
    req.set(http::field::content_type, "application/json");
    for (const auto &[k, v] : headers)
        req.set(k, v);
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return static_cast<int>(res.result_int());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const char *envPath = argc > 1 ? argv[1] : std::getenv("KORVI_TEST_ENV");
    if (!envPath) {
        std::fprintf(stderr, "usage: bench_signin_timing <env file> (or KORVI_TEST_ENV)\n");
        return 2;
    }
    auto env = readEnv(envPath);
    const std::string base = env["KORVI_API_URL"];
    const auto hostStart = base.find("://") + 3;
    const auto colon = base.find(':', hostStart);
    const std::string host = base.substr(hostStart, colon - hostStart),
                      port = base.substr(colon + 1);
    const std::string tag =
        std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    const std::string known = "timing-" + tag + "@bench.korvi";
    const int created = post(
        host, port, "/auth/v1/admin/users",
        {{"apikey", env["KORVI_SERVICE_ROLE_KEY"]},
         {"Authorization", "Bearer " + env["KORVI_SERVICE_ROLE_KEY"]}},
        json{{"email", known}, {"password", "clave-segura-1"}, {"email_confirm", true}}.dump());
    if (created != 200) {
        std::fprintf(stderr, "could not create the account (%d)\n", created);
        return 1;
    }
    // Within the per-address and per-origin limits of a default gateway.
    const int rounds = 20;
    std::vector<double> knownMs, unknownMs;
    auto attempt = [&](const std::string &email, std::vector<double> &into) {
        const auto t0 = std::chrono::steady_clock::now();
        const int status = post(host, port, "/auth/v1/token?grant_type=password",
                                {{"apikey", env["KORVI_ANON_KEY"]}},
                                json{{"email", email}, {"password", "equivocada"}}.dump());
        const auto t1 = std::chrono::steady_clock::now();
        if (status == 400)
            into.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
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
    std::printf("ratio unknown/existing: %.2f (target >= 0.80)\n", k > 0 ? u / k : 0.0);
    return 0;
}
