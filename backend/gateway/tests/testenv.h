/*
 * Drives an already running gateway over real HTTP for the integration tests. BackendTest reads
 * the settings file in SetUp, skips the test if there is no API address, and otherwise creates the
 * client and takes over both keys; its request helpers depend on that having happened. createUser
 * acts with the service key, signIn returns a response whose body carries the token, and asUser
 * turns that token into headers for further calls. Each request opens its own connection, so
 * nothing carries over between requests except what the server keeps.
 */
#pragma once
// Shared by the integration tests: the fixture's environment file and a small HTTP client.

#include "gateway/common/util.h"
#include "gateway/db/pool.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace korvi::gw::test {

// Reads one KEY=VALUE pair per line, split at the first equals sign, so A=b=c gives the value b=c.
// Lines without one are ignored, a repeated key keeps its last value, and nothing is trimmed or
// unquoted. An unset variable or unreadable file gives an empty map, which SetUp turns into a
// skip.
inline std::map<std::string, std::string> loadEnv()
{
    std::map<std::string, std::string> env;
    const char *path = std::getenv("KORVI_TEST_ENV");
    if (!path)
        return env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

struct HttpResult
{
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    // Parses without exceptions: invalid JSON gives a discarded value for which is_object() is
    // false. Calling value() on it still throws, so a test that expects a JSON object fails either
    // way.
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
    // The name must be given in lower case, and an absent header looks the same as an empty one.
    std::string header(const std::string &n) const
    {
        auto it = headers.find(n);
        return it == headers.end() ? std::string() : it->second;
    }
};

class Client
{
public:
    explicit Client(const std::string &baseUrl)
    {
        // http://127.0.0.1:PORT
        const auto hostStart = baseUrl.find("://") + 3;
        const auto colon = baseUrl.find(':', hostStart);
        m_host = baseUrl.substr(hostStart, colon - hostStart);
        m_port = baseUrl.substr(colon + 1);
    }

    // Sends one blocking request and throws if connecting, writing or reading fails. The target
    // goes out as given, so percent-encoding is up to the caller, which lets tests send malformed
    // targets.
    HttpResult request(const std::string &method, const std::string &target,
                       const std::map<std::string, std::string> &headers = {},
                       const std::string &body = {}) const
    {
        namespace net = boost::asio;
        namespace http = boost::beast::http;
        net::io_context ioc;
        net::ip::tcp::resolver resolver(ioc);
        boost::beast::tcp_stream stream(ioc);
        stream.expires_after(std::chrono::seconds(30));
        stream.connect(resolver.resolve(m_host, m_port));
        http::request<http::string_body> req(http::string_to_verb(method), target, 11);
        req.set(http::field::host, m_host);
        for (const auto &[k, v] : headers)
            req.set(k, v);
        if (!body.empty() || method == "POST" || method == "PATCH" || method == "PUT") {
            req.body() = body;
            // The map lookup is case-sensitive although HTTP is not. A caller's type is kept only
            // if spelled Content-Type; otherwise JSON replaces it.
            if (!headers.count("Content-Type"))
                req.set(http::field::content_type, "application/json");
        }
        // Sets Content-Length from the body, so it has to come after the body is assigned.
        req.prepare_payload();
        http::write(stream, req);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        // A HEAD response can announce a length without sending a body, and the read would
        // otherwise wait for those bytes.
        if (method == "HEAD")
            parser.skip(true);
        http::read(stream, buffer, parser);
        auto res = parser.release();
        HttpResult out;
        out.status = static_cast<int>(res.result_int());
        // Names are lowered for header() to find; of repeated headers only the last value stays.
        for (const auto &f : res)
            out.headers[util::toLower(std::string_view(
                f.name_string().data(), f.name_string().size()))] = std::string(f.value());
        out.body = res.body();
        boost::beast::error_code ec;
        // The error is ignored because the server may already have closed the connection, and the
        // response is complete by then.
        stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
        return out;
    }

private:
    std::string m_host;
    std::string m_port;
};

// Fixture base: skips (with a message) when the backend fixture did not run.
class BackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env = loadEnv();
        // The skip returns from SetUp at once and gtest does not run the test body, so the null
        // client is not used.
        if (env.count("KORVI_API_URL") == 0)
            GTEST_SKIP()
                << "KORVI_TEST_ENV not set or empty: the korvi_backend fixture did not run";
        client = std::make_unique<Client>(env["KORVI_API_URL"]);
        anon = env["KORVI_ANON_KEY"];
        service = env["KORVI_SERVICE_ROLE_KEY"];
    }

    // The clock keeps runs against the same database apart, and the counter separates calls within
    // one clock tick. Tests on per-address limits and mail counts need such unused addresses.
    static std::string uniqueEmail(const std::string &tag)
    {
        static std::atomic<int> n{0};
        const auto now = std::chrono::system_clock::now().time_since_epoch().count();
        return tag + "-" + std::to_string(now) + "-" + std::to_string(n++) + "@test.korvi";
    }

    // Creates a confirmed user through the admin API; returns its id.
    std::string createUser(const std::string &email, const std::string &password,
                           nlohmann::json meta = nlohmann::json::object())
    {
        // email_confirm lets the user sign in at once, without opening a mailed link.
        const nlohmann::json body = {{"email", email},
                                     {"password", password},
                                     {"email_confirm", true},
                                     {"user_metadata", meta}};
        const auto r = client->request(
            "POST", "/auth/v1/admin/users",
            {{"apikey", service}, {"Authorization", "Bearer " + service}}, body.dump());
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json().value("id", "");
    }

    HttpResult signIn(const std::string &email, const std::string &password,
                      const std::string &agent = "korvi-test")
    {
        // The address and password go in unchanged, so tests can pass spaces, capitals or NUL.
        // Invalid UTF-8 makes dump() throw, so such bodies have to be written by hand and sent
        // through client->request.
        const nlohmann::json body = {{"email", email},
                                     {"password", password},
                                     {"gotrue_meta_security", nlohmann::json::object()}};
        return client->request(
            "POST", "/auth/v1/token?grant_type=password",
            {{"apikey", anon}, {"Authorization", "Bearer " + anon}, {"User-Agent", agent}},
            body.dump());
    }

    // Returns a new map each time, so a test can add its own headers to the copy.
    std::map<std::string, std::string> asUser(const std::string &token) const
    {
        return {{"apikey", anon}, {"Authorization", "Bearer " + token}};
    }

    std::map<std::string, std::string> env;
    std::unique_ptr<Client> client;
    std::string anon, service;
};

} // namespace korvi::gw::test
