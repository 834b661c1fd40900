// The HTTP server under slow, idle and surplus connections, on loopback only. Clients bind to
// other loopback addresses (127.0.0.2, ...) so the per-address limit can be told apart from
// the global one.
#include "gateway/http/server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace korvi::gw;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

void raiseFileLimit()
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

// The server with a handler that answers every request with its path.
struct Fixture
{
    net::io_context upgrades;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::thread upgradeThread;
    std::unique_ptr<Server> server;
    unsigned short port = 0;

    explicit Fixture(ServerOptions o, Handler handler = {})
    {
        raiseFileLimit();
        o.ioThreads = 2;
        o.handlerThreads = 2;
        if (!handler)
            handler = [](const Request &r) {
                return Response::json(200, "{\"path\":\"" + r.path + "\",\"body\":" +
                                               std::to_string(r.body.size()) + "}");
            };
        server = std::make_unique<Server>(upgrades, o, std::move(handler));
        server->addUpgrade(
            "/ws", [](boost::beast::tcp_stream &&s,
                      boost::beast::http::request<boost::beast::http::string_body> &&req) {
                auto ws =
                    std::make_shared<boost::beast::websocket::stream<boost::beast::tcp_stream>>(
                        std::move(s));
                auto r =
                    std::make_shared<boost::beast::http::request<boost::beast::http::string_body>>(
                        std::move(req));
                ws->async_accept(*r, [ws, r](boost::beast::error_code ec) {
                    if (!ec)
                        ws->async_write(net::buffer(std::string("hola")),
                                        [ws](boost::beast::error_code, std::size_t) {});
                });
            });
        port = server->start();
        work.emplace(upgrades.get_executor());
        upgradeThread = std::thread([this] { upgrades.run(); });
    }
    ~Fixture()
    {
        server->stop();
        work.reset();
        upgrades.stop();
        upgradeThread.join();
    }
};

struct Client
{
    net::io_context io;
    tcp::socket socket{io};

    bool dial(const char *from, unsigned short port)
    {
        boost::system::error_code ec;
        socket.open(tcp::v4(), ec);
        socket.bind({net::ip::make_address(from), 0}, ec);
        socket.connect({net::ip::make_address("127.0.0.1"), port}, ec);
        return !ec;
    }
    bool send(const std::string &bytes)
    {
        return ::send(socket.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // What arrives until the server closes or `wait` ends; *closed tells which.
    std::string read(std::chrono::milliseconds wait, bool *closed = nullptr, bool untilClose = true)
    {
        std::string out;
        const auto end = Clock::now() + wait;
        if (closed)
            *closed = false;
        while (Clock::now() < end) {
            pollfd p{socket.native_handle(), POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::recv(socket.native_handle(), buf, sizeof buf, 0);
            if (n <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
            if (!untilClose && out.find("\r\n\r\n") != std::string::npos)
                break;
        }
        return out;
    }
};

// One complete request from `from`; the answer's status line, or empty when none came.
std::string statusOf(const char *from, unsigned short port, const std::string &path = "/hello")
{
    Client c;
    if (!c.dial(from, port))
        return {};
    c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string res = c.read(20s);
    return res.substr(0, res.find("\r\n"));
}

} // namespace

TEST(HttpServer, SlowAndIdleSocketsDoNotKeepOthersOut)
{
    ServerOptions o;
    o.headerTimeout = 2s;
    o.requestTimeout = 3s;
    o.timeout = 30s; // idle ones stay for the whole test
    o.maxPerAddress = 100;
    Fixture f(o);

    // 120 slow-loris sockets from one address (the last 20 over its limit), 150 idle from
    // another, and 30 that send a head and then trickle their body.
    std::vector<std::unique_ptr<Client>> slow, idle, slowBody;
    for (int i = 0; i < 120; ++i) {
        auto c = std::make_unique<Client>();
        ASSERT_TRUE(c->dial("127.0.0.2", f.port));
        c->send("GET /slow HTTP/1.1\r\n");
        slow.push_back(std::move(c));
    }
    for (int i = 0; i < 150; ++i) {
        auto c = std::make_unique<Client>();
        ASSERT_TRUE(c->dial("127.0.0.3", f.port));
        idle.push_back(std::move(c));
    }
    for (int i = 0; i < 30; ++i) {
        auto c = std::make_unique<Client>();
        ASSERT_TRUE(c->dial("127.0.0.4", f.port));
        c->send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
        slowBody.push_back(std::move(c));
    }
    // Trickle a byte every 300 ms on every slow socket while legitimate requests come in.
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        const auto end = Clock::now() + 30s;
        while (trickling && Clock::now() < end) {
            for (auto &c : slow)
                c->send("X");
            for (auto &c : slowBody)
                c->send("a");
            std::this_thread::sleep_for(300ms);
        }
    });
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(statusOf("127.0.0.1", f.port), "HTTP/1.1 200 OK");

    // The deadlines end the slow ones however often they send; those over the per-address
    // limit were answered 503 at once. The idle ones stay.
    const auto end = Clock::now() + 30s;
    auto closedAndRefused = [&](std::vector<std::unique_ptr<Client>> &cs) {
        std::pair<int, int> counts{0, 0};
        for (auto &c : cs) {
            bool closed = false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            const std::string res = c->read(std::max(left, std::chrono::milliseconds(1)), &closed);
            counts.first += closed;
            if (res.rfind("HTTP/1.1 503", 0) == 0 && res.find("Retry-After") != std::string::npos)
                ++counts.second;
        }
        return counts;
    };
    EXPECT_EQ(closedAndRefused(slow), std::make_pair(120, 20));
    EXPECT_EQ(closedAndRefused(slowBody), std::make_pair(30, 0));
    trickling = false;
    trickle.join();
    bool idleClosed = false;
    idle.front()->read(100ms, &idleClosed);
    EXPECT_FALSE(idleClosed);
    EXPECT_EQ(statusOf("127.0.0.1", f.port), "HTTP/1.1 200 OK");
}

TEST(HttpServer, GlobalLimitShedsWith503AndRecovers)
{
    ServerOptions o;
    o.maxConnections = 40;
    Fixture f(o);
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 40; ++i) {
        auto c = std::make_unique<Client>();
        ASSERT_TRUE(c->dial(i % 2 ? "127.0.0.5" : "127.0.0.6", f.port));
        held.push_back(std::move(c));
    }
    // Accepting is asynchronous: wait until all of them count.
    const auto until = Clock::now() + 20s;
    while (f.server->connections() < 40 && Clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(f.server->connections(), 40);
    EXPECT_EQ(statusOf("127.0.0.1", f.port), "HTTP/1.1 503 Service Unavailable");

    held.clear();
    std::string status;
    for (int i = 0; i < 200 && status != "HTTP/1.1 200 OK"; ++i) {
        status = statusOf("127.0.0.1", f.port);
        if (status != "HTTP/1.1 200 OK")
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status, "HTTP/1.1 200 OK");
}

TEST(HttpServer, KeepAlivePipeliningLimitsAndIdleTimeout)
{
    ServerOptions o;
    o.timeout = 1s;
    o.bodyLimit = 1000;
    o.prefixBodyLimits = {{"/big/", 5000}};
    Fixture f(o);

    // Two requests in one write: two answers, in order, on the same connection.
    Client c;
    ASSERT_TRUE(c.dial("127.0.0.1", f.port));
    c.send("GET /one HTTP/1.1\r\nHost: x\r\n\r\nPOST /two HTTP/1.1\r\nHost: x\r\nContent-Length: "
           "3\r\n\r\nabc");
    bool closed = false;
    // Idle after its answers, the connection is closed by the keep-alive timeout.
    const std::string both = c.read(20s, &closed);
    EXPECT_TRUE(closed);
    const auto one = both.find("{\"path\":\"/one\",\"body\":0}");
    const auto two = both.find("{\"path\":\"/two\",\"body\":3}");
    ASSERT_NE(one, std::string::npos) << both;
    ASSERT_NE(two, std::string::npos) << both;
    EXPECT_LT(one, two);

    struct Case
    {
        std::string path;
        std::size_t size;
        const char *status;
    };
    for (const Case &k : {Case{"/small", 1000, "HTTP/1.1 200 OK"},
                          Case{"/small", 1001, "HTTP/1.1 413 Payload Too Large"},
                          Case{"/big/x", 5000, "HTTP/1.1 200 OK"},
                          Case{"/big/x", 5001, "HTTP/1.1 413 Payload Too Large"}}) {
        Client b;
        ASSERT_TRUE(b.dial("127.0.0.1", f.port));
        b.send("POST " + k.path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
               std::to_string(k.size) + "\r\n\r\n" + std::string(k.size, 'a'));
        const std::string res = b.read(20s);
        EXPECT_EQ(res.substr(0, res.find("\r\n")), k.status) << k.path << " " << k.size;
    }

    // HEAD: the GET's headers and length, no body.
    Client h;
    ASSERT_TRUE(h.dial("127.0.0.1", f.port));
    h.send("HEAD /abc HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string head = h.read(20s);
    EXPECT_NE(head.find("Content-Length: 24"), std::string::npos) << head;
    EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");

    // Garbage is a 400, not a hang.
    EXPECT_EQ(statusOf("127.0.0.1", f.port, "/a b c"), "HTTP/1.1 400 Bad Request");
}

// Answers go out from the handler's thread when the socket takes them at once, and
// asynchronously for the rest when it does not: on one keep-alive connection, small answers,
// an empty one and one far larger than the socket's buffer read slowly all arrive whole, in
// order.
TEST(HttpServer, AnswersOfAnySizeArriveWholeOnOneConnection)
{
    const std::string huge = [] {
        std::string s(8 << 20, 'x');
        for (std::size_t i = 0; i < s.size(); i += 4096)
            s[i] = static_cast<char>('a' + (i / 4096) % 26);
        return s;
    }();
    Fixture f(ServerOptions{}, [&huge](const Request &r) {
        if (r.path == "/huge")
            return Response::json(200, huge);
        if (r.path == "/empty")
            return Response::empty(204);
        return Response::json(200, "\"" + r.path + "\"");
    });
    Client c;
    ASSERT_TRUE(c.dial("127.0.0.1", f.port));
    // Answer `n` of a keep-alive connection: its status, headers and body.
    std::string pending;
    auto next = [&](std::string *body) {
        std::size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            const std::string more = c.read(20s, nullptr, false);
            if (more.empty())
                return std::string();
            pending += more;
        }
        const std::string headers = pending.substr(0, end + 4);
        std::size_t length = 0;
        if (auto at = headers.find("Content-Length: "); at != std::string::npos)
            length = std::stoul(headers.substr(at + 16));
        while (pending.size() < end + 4 + length) {
            // Slowly at first, so the server finds the socket's buffer full.
            std::this_thread::sleep_for(pending.size() < (1 << 20) ? 2ms : 0ms);
            char buf[65536];
            const ssize_t n = ::recv(c.socket.native_handle(), buf, sizeof buf, 0);
            if (n <= 0)
                return std::string();
            pending.append(buf, static_cast<std::size_t>(n));
        }
        *body = pending.substr(end + 4, length);
        pending.erase(0, end + 4 + length);
        return headers.substr(0, headers.find("\r\n"));
    };
    struct Case
    {
        std::string path, status, body;
    };
    const Case cases[] = {
        {"/a", "HTTP/1.1 200 OK", "\"/a\""},       {"/huge", "HTTP/1.1 200 OK", huge},
        {"/empty", "HTTP/1.1 204 No Content", ""}, {"/b", "HTTP/1.1 200 OK", "\"/b\""},
        {"/huge", "HTTP/1.1 200 OK", huge},        {"/c", "HTTP/1.1 200 OK", "\"/c\""}};
    for (const Case &k : cases) {
        ASSERT_TRUE(c.send("GET " + k.path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::string body;
        EXPECT_EQ(next(&body), k.status) << k.path;
        EXPECT_TRUE(body == k.body) << k.path << ": " << body.size() << " bytes";
    }
}

TEST(HttpServer, WebsocketUpgradeIsHandedOver)
{
    Fixture f(ServerOptions{});
    net::io_context io;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws(io);
    ws.next_layer().expires_after(20s);
    ws.next_layer().connect({net::ip::make_address("127.0.0.1"), f.port});
    ws.handshake("127.0.0.1", "/ws/socket");
    boost::beast::flat_buffer buf;
    ws.read(buf);
    EXPECT_EQ(boost::beast::buffers_to_string(buf.data()), "hola");
    // The upgraded socket no longer counts as an HTTP connection.
    const auto until = Clock::now() + 20s;
    while (f.server->connections() != 0 && Clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(f.server->connections(), 0);
}
