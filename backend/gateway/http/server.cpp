#include "gateway/http/server.h"

#include "gateway/common/log.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace korvi::gw {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

const char* kExposeHeaders = "Content-Encoding, Content-Location, Content-Range, Content-Type, Date, "
                             "Location, Server, Transfer-Encoding, Range-Unit, X-Supabase-Api-Version, "
                             "x-sb-error-code, Preference-Applied";

void setTimeouts(int fd, std::chrono::seconds timeout)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count());
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

} // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    net::io_context& ioc;
    ServerOptions options;
    Handler handler;
    tcp::acceptor acceptor;
    std::vector<std::pair<std::string, UpgradeHandler>> upgrades;
    std::atomic<bool> stopped{false};

    // Live connections: their sockets are shut down on stop so idle reads return at once.
    std::mutex mutex;
    std::condition_variable drained;
    std::set<int> sockets;
    int active = 0;

    Impl(net::io_context& c, ServerOptions o, Handler h)
        : ioc(c), options(std::move(o)), handler(std::move(h)), acceptor(net::make_strand(c))
    {}

    void accept();
    void serve(tcp::socket socket);
    bool writeResponse(beast::tcp_stream& stream, Response r, bool keepAlive, bool head);
};

void Server::Impl::accept()
{
    acceptor.async_accept(net::make_strand(ioc), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (self->stopped)
            return;
        if (!ec) {
            std::unique_lock lock(self->mutex);
            if (self->active >= self->options.maxConnections) {
                lock.unlock();
                beast::error_code ignored;
                socket.close(ignored); // over capacity: refuse rather than queue without bound
            } else {
                ++self->active;
                const int fd = socket.native_handle();
                self->sockets.insert(fd);
                lock.unlock();
                // One thread per connection: a request's blocking database work holds only its own
                // connection, and costs no hand-over between threads.
                std::thread([self, s = std::move(socket)]() mutable { self->serve(std::move(s)); }).detach();
            }
        }
        self->accept();
    });
}

void Server::Impl::serve(tcp::socket socket)
{
    const int fd = socket.native_handle();
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    setTimeouts(fd, options.timeout);
    std::string remoteIp;
    if (auto ep = socket.remote_endpoint(ec); !ec)
        remoteIp = ep.address().to_string();
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    bool handedOver = false;

    while (!stopped) {
        http::request_parser<http::string_body> parser;
        // Read the header under the largest limit; the route's own applies once the path is known.
        std::size_t maxLimit = options.bodyLimit;
        for (const auto& [prefix, limit] : options.prefixBodyLimits)
            maxLimit = std::max(maxLimit, limit);
        parser.body_limit(maxLimit);
        parser.header_limit(64 * 1024);
        http::read_header(stream, buffer, parser, ec);
        if (!ec) {
            std::size_t limit = options.bodyLimit;
            const auto target = parser.get().target();
            for (const auto& [prefix, l] : options.prefixBodyLimits)
                if (target.substr(0, prefix.size()) == prefix)
                    limit = l;
            if (parser.content_length().value_or(0) > limit)
                ec = http::error::body_limit;
            else if (!parser.is_done())
                http::read(stream, buffer, parser, ec);
            if (!ec && parser.get().body().size() > limit)
                ec = http::error::body_limit;
        }
        if (ec == http::error::body_limit) {
            writeResponse(stream, Response::json(413, R"({"code":"PGRST413","details":null,"hint":null,"message":"Payload Too Large"})"), false, false);
            break;
        }
        if (ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset
            || ec == net::error::would_block || ec == net::error::try_again || ec == net::error::timed_out)
            break;
        if (ec) {
            if (!stopped)
                writeResponse(stream, Response::json(400, R"({"message":"Bad Request"})"), false, false);
            break;
        }
        auto raw = parser.release();
        const std::string target(raw.target());
        const std::size_t qpos = target.find('?');
        std::string path = util::urlDecode(target.substr(0, qpos), false);

        if (beast::websocket::is_upgrade(raw)) {
            const UpgradeHandler* upgrade = nullptr;
            for (const auto& [prefix, h] : upgrades)
                if (path.rfind(prefix, 0) == 0)
                    upgrade = &h;
            if (upgrade) {
                {
                    std::lock_guard lock(mutex);
                    sockets.erase(fd);
                }
                // Back to non-blocking asynchronous use on the io_context.
                timeval none{};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
                net::post(ioc, [h = *upgrade, s = std::make_shared<beast::tcp_stream>(std::move(stream)),
                                r = std::make_shared<http::request<http::string_body>>(std::move(raw))]() mutable {
                    h(std::move(*s), std::move(*r));
                });
                handedOver = true;
                break;
            }
        }

        Request req;
        req.method = std::string(raw.method_string());
        req.path = std::move(path);
        if (qpos != std::string::npos) {
            req.rawQuery = target.substr(qpos + 1);
            req.query = util::parseQuery(req.rawQuery);
        }
        for (const auto& field : raw) {
            std::string name = util::toLower(std::string_view(field.name_string().data(), field.name_string().size()));
            auto [it, inserted] = req.headers.emplace(name, std::string(field.value()));
            if (!inserted)
                it->second += ", " + std::string(field.value());
        }
        req.body = std::move(raw.body());
        req.remoteIp = remoteIp;
        const bool keepAlive = raw.keep_alive();
        const bool head = req.method == "HEAD";

        Response r;
        // Functions answer their own preflights, with their own CORS headers.
        if (req.method == "OPTIONS" && req.hasHeader("access-control-request-method")
            && req.path.rfind("/functions/v1/", 0) != 0) {
            r = Response::empty(200);
            r.set("Access-Control-Allow-Methods", "GET, POST, PATCH, PUT, DELETE, OPTIONS, HEAD");
            const std::string& asked = req.header("access-control-request-headers");
            r.set("Access-Control-Allow-Headers",
                  asked.empty() ? "authorization, x-client-info, apikey, content-type, prefer, range, "
                                  "accept-profile, content-profile, x-supabase-api-version"
                                : "Authorization, " + asked);
            r.set("Access-Control-Max-Age", "86400");
        } else {
            try {
                r = handler(req);
            } catch (const std::exception& e) {
                log::error(std::string("unhandled error: ") + e.what());
                r = Response::json(500, R"({"message":"Internal Server Error"})");
            }
        }
        if (!writeResponse(stream, std::move(r), keepAlive, head) || !keepAlive)
            break;
    }

    if (!handedOver) {
        {
            std::lock_guard lock(mutex);
            sockets.erase(fd);
        }
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream.socket().close(ec);
    }
    std::lock_guard lock(mutex);
    --active;
    drained.notify_all();
}

bool Server::Impl::writeResponse(beast::tcp_stream& stream, Response r, bool keepAlive, bool head)
{
    http::response<http::string_body> res;
    res.version(11);
    res.result(static_cast<unsigned>(r.status));
    for (auto& [name, value] : r.headers)
        res.insert(name, value);
    res.set(http::field::access_control_allow_origin, "*");
    res.set(http::field::access_control_expose_headers, kExposeHeaders);
    res.keep_alive(keepAlive && !stopped);
    const bool noBody = r.omitBody || r.status == 204 || r.status == 304;
    const std::size_t bodyLength = r.body.size();
    if (!noBody && !head)
        res.body() = std::move(r.body);
    res.prepare_payload();
    beast::error_code ec;
    if (head) {
        // Same headers as GET, including the length the body would have had.
        res.content_length(noBody ? 0 : bodyLength);
        http::response_serializer<http::string_body> sr(res);
        http::write_header(stream, sr, ec);
    } else {
        if (r.status == 204 || r.status == 304)
            res.erase(http::field::content_length);
        http::write(stream, res, ec);
    }
    return !ec;
}

Server::Server(net::io_context& ioc, ServerOptions options, Handler handler)
    : m_impl(std::make_shared<Impl>(ioc, std::move(options), std::move(handler)))
{}

Server::~Server() { stop(); }

void Server::addUpgrade(std::string prefix, UpgradeHandler handler)
{
    m_impl->upgrades.emplace_back(std::move(prefix), std::move(handler));
}

unsigned short Server::start()
{
    const tcp::endpoint ep(net::ip::make_address(m_impl->options.address), m_impl->options.port);
    m_impl->acceptor.open(ep.protocol());
    m_impl->acceptor.set_option(net::socket_base::reuse_address(true));
    m_impl->acceptor.bind(ep);
    m_impl->acceptor.listen(net::socket_base::max_listen_connections);
    m_impl->accept();
    return m_impl->acceptor.local_endpoint().port();
}

void Server::stop()
{
    if (m_impl->stopped.exchange(true))
        return;
    net::post(m_impl->acceptor.get_executor(), [impl = m_impl] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
    });
    // Idle connections stop reading now; a request being handled finishes and is answered.
    std::unique_lock lock(m_impl->mutex);
    for (int fd : m_impl->sockets)
        ::shutdown(fd, SHUT_RD);
    m_impl->drained.wait_for(lock, std::chrono::seconds(15), [&] { return m_impl->active == 0; });
}

} // namespace korvi::gw
