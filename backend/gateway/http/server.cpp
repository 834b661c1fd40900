/*
 * Serves HTTP/1 with two groups of threads: socket threads read requests, and a pool runs the
 * handlers, which may block. A socket is admitted or turned away with a 503, then its Connection
 * loops through waiting, reading the head, reading the body, handling and answering until one side
 * closes. WebSocket upgrades leave this loop for another io_context. Stopping lets requests in
 * progress be answered before the threads are joined, within a time limit.
 */
#include "gateway/http/server.h"

#include "gateway/common/log.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace korvi::gw {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Browsers let a page read few response headers across origins unless they are listed here. Sent
// with each response that respond() writes.
const char *kExposeHeaders =
    "Content-Encoding, Content-Location, Content-Range, Content-Type, Date, "
    "Location, Server, Transfer-Encoding, Range-Unit, X-Supabase-Api-Version, "
    "x-sb-error-code, Preference-Applied";

const std::string kBusyBody = R"({"message":"Too many connections, retry later"})";
// The whole 503 message, built once. It uses kBusyBody, which must stay above it since globals of
// one file are initialised from top to bottom. Being a global, it also outlives the asynchronous
// writes that point to it.
const std::string kBusy = "HTTP/1.1 503 Service Unavailable\r\n"
                          "Content-Type: application/json; charset=utf-8\r\n"
                          "Retry-After: 1\r\n"
                          "Access-Control-Allow-Origin: *\r\n"
                          "Connection: close\r\n"
                          "Content-Length: " +
                          std::to_string(kBusyBody.size()) + "\r\n\r\n" + kBusyBody;

// Ends of a connection that need no answer: the client left, was too slow, or we stop.
bool quietEnd(const beast::error_code &ec)
{
    // Includes the errors that our own close of the socket causes in a pending read.
    return ec == http::error::end_of_stream || ec == net::error::eof ||
           ec == net::error::connection_reset || ec == beast::error::timeout ||
           ec == net::error::operation_aborted || ec == net::error::timed_out ||
           ec == net::error::bad_descriptor;
}

class Connection;

// Writes with MSG_DONTWAIT whatever the socket takes at once: an answer that fits goes out on the
// handler's thread, without a round through the socket threads.
struct WriteNow
{
    // Borrowed from the stream, which keeps ownership and closes it.
    int fd;
    template <class Buffers> std::size_t write_some(const Buffers &buffers, beast::error_code &ec)
    {
        // At most 16 pieces go out in one call. What is left over is offered again by the
        // serializer on the next write.
        std::array<iovec, 16> iov{};
        std::size_t n = 0;
        for (auto it = net::buffer_sequence_begin(buffers);
             it != net::buffer_sequence_end(buffers) && n < iov.size(); ++it) {
            const net::const_buffer b(*it);
            iov[n].iov_base = const_cast<void *>(b.data());
            iov[n].iov_len = b.size();
            ++n;
        }
        msghdr msg{};
        msg.msg_iov = iov.data();
        msg.msg_iovlen = n;
        ssize_t sent;
        do
            sent = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        if (sent < 0) {
            // A full socket buffer arrives here as EAGAIN, which respond() takes as the sign to go
            // on asynchronously.
            ec = beast::error_code(errno, beast::system_category());
            return 0;
        }
        ec = {};
        return static_cast<std::size_t>(sent);
    }
    // Beast's synchronous write functions require this throwing form of the stream too.
    template <class Buffers> std::size_t write_some(const Buffers &buffers)
    {
        beast::error_code ec;
        const std::size_t n = write_some(buffers, ec);
        if (ec)
            throw beast::system_error(ec);
        return n;
    }
};

} // namespace

// The state behind Server, shared by the accept loop and the connections. Pending accepts hold it
// by shared pointer, while connections refer to it plainly. The mutex guards the counters and the
// live map; the options and upgrades are read without it and must not change once the server runs.
struct Server::Impl : std::enable_shared_from_this<Server::Impl>
{
    // Declared first so that they outlive the io_context, whose destruction may free connections.
    std::mutex mutex;
    // Signalled by each connection's destructor; stop() waits on it for open to reach 0.
    std::condition_variable drained;
    // Admitted connections. Raised in admit() before the Connection exists and lowered in its
    // destructor.
    int open = 0;
    std::map<std::string, int> perAddress;
    // Weak, so that being listed does not keep a connection alive.
    std::map<Connection *, std::weak_ptr<Connection>> live;

    net::io_context &upgradeIoc;
    ServerOptions options;
    Handler handler;
    // The largest of the general and the per-prefix limits: the parser needs a cap before the
    // path, and so the route's own limit, is known.
    std::size_t maxBodyLimit = 0;
    std::vector<std::pair<std::string, UpgradeHandler>> upgrades;
    std::atomic<bool> stopped{false};

    net::io_context ioc;
    // Keeps the socket threads inside run() while no operation is pending. stop() releases it.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    net::thread_pool handlers;
    tcp::acceptor acceptor;
    net::steady_timer acceptRetry;

    // The retry timer shares the acceptor's strand, so accepting, retrying and closing do not
    // overlap. The handler pool has at least one thread even if the option is 0 or negative.
    Impl(net::io_context &up, ServerOptions o, Handler h)
        : upgradeIoc(up), options(std::move(o)), handler(std::move(h)),
          handlers(static_cast<std::size_t>(std::max(1, options.handlerThreads))),
          acceptor(net::make_strand(ioc)), acceptRetry(acceptor.get_executor())
    {
        maxBodyLimit = options.bodyLimit;
        for (const auto &[prefix, limit] : options.prefixBodyLimits)
            maxBodyLimit = std::max(maxBodyLimit, limit);
    }

    void accept();
    void admit(tcp::socket socket);
    void shed(tcp::socket socket);
    Response run(const Request &req);
};

namespace {

// One client connection, from its first request to its close. The pending operation holds a shared
// pointer to it; once none is left the object is destroyed and its slot freed. Reads run on the
// socket's strand and answers start on a handler's thread, which is sound because just one of the
// two drives the connection at a time. m_reading and m_handing settle the one overlap, a stop
// arriving during the handover.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(Server::Impl &impl, tcp::socket socket, std::string remote)
        : m_impl(impl), m_stream(std::move(socket)), m_remote(std::move(remote))
    {
    }

    ~Connection()
    {
        // Returns what admit() reserved. This takes the server's mutex, so the last reference must
        // not be dropped by code that holds it.
        std::lock_guard lock(m_impl.mutex);
        m_impl.live.erase(this);
        --m_impl.open;
        auto it = m_impl.perAddress.find(m_remote);
        // Addresses without connections are removed, or the map would grow with each new client.
        if (it != m_impl.perAddress.end() && --it->second <= 0)
            m_impl.perAddress.erase(it);
        m_impl.drained.notify_all();
    }

    void start()
    {
        beast::error_code ec;
        // Sends small answers at once instead of letting TCP hold them back to fill a packet. An
        // error here is harmless and ignored.
        m_stream.socket().set_option(tcp::no_delay(true), ec);
        awaitRequest();
    }

    // On stop: a connection that is only reading goes at once; one whose request is being
    // handled is answered first (without keep-alive).
    void stopReading()
    {
        // Posted to the strand so that it does not run beside a read callback. Taking m_handing
        // waits for a handler's thread that is just starting the next read.
        net::post(m_stream.get_executor(), [self = shared_from_this()] {
            std::lock_guard lock(self->m_handing);
            if (self->m_reading)
                self->finish();
        });
    }

private:
    void awaitRequest()
    {
        if (m_impl.stopped)
            return finish();
        // Set before the read begins: from here on, a stop may close the connection without owing
        // an answer.
        m_reading = true;
        if (m_buffer.size() > 0)
            return readHead(); // pipelined bytes of the next request are already here
        // Idle keep-alive: the next request's first byte must come within the timeout.
        m_stream.expires_after(m_impl.options.timeout);
        m_stream.async_read_some(m_buffer.prepare(4096),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                     if (ec)
                                         return self->finish();
                                     self->m_buffer.commit(n);
                                     self->readHead();
                                 });
    }

    void readHead()
    {
        // A Beast parser handles a single message, so each request gets a new one.
        m_parser.emplace();
        // The header is read under the largest limit; the route's own applies once the path is
        // known.
        m_parser->body_limit(m_impl.maxBodyLimit);
        m_parser->header_limit(64 * 1024);
        const auto now = Clock::now();
        // Both limits count from the same moment. With 10 s for the head and 30 s for the request,
        // the head must be in by second 10 and the body by second 30; the min keeps a long header
        // limit from passing the total.
        m_deadline = now + m_impl.options.requestTimeout;
        m_stream.expires_at(std::min(now + m_impl.options.headerTimeout, m_deadline));
        // A head that came whole in the first read is parsed here: no round through the
        // socket threads for bytes already in hand.
        beast::error_code ec;
        while (m_buffer.size() > 0 && !m_parser->is_header_done()) {
            const std::size_t used = m_parser->put(m_buffer.data(), ec);
            m_buffer.consume(used);
            // An incomplete head is no error: the code is cleared and the asynchronous read takes
            // over with the bytes already parsed.
            if (ec == http::error::need_more) {
                ec = {};
                break;
            }
            // Stops when the parser takes nothing, as the loop would otherwise not end.
            if (ec || used == 0)
                break;
        }
        if (ec || m_parser->is_header_done())
            return onHead(ec);
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
    }

    void onHead(beast::error_code ec)
    {
        if (ec)
            return fail(ec);
        std::size_t limit = m_impl.options.bodyLimit;
        const auto target = m_parser->get().target();
        // Compared with the raw target, before decoding. When several prefixes match, the last one
        // in the list sets the limit.
        for (const auto &[prefix, l] : m_impl.options.prefixBodyLimits)
            if (target.substr(0, prefix.size()) == prefix)
                limit = l;
        // A declared length is refused before the body is read: 1500 against a limit of 1000 gives
        // a 413 at once. A chunked body declares none, counts as 0 here and is measured after the
        // read below, with the parser's larger cap holding meanwhile.
        if (m_parser->content_length().value_or(0) > limit)
            return fail(http::error::body_limit);
        m_limit = limit;
        // True for requests without a body, such as most GETs.
        if (m_parser->is_done())
            return dispatch();
        m_stream.expires_at(m_deadline);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (!ec && self->m_parser->get().body().size() > self->m_limit)
                                 ec = http::error::body_limit;
                             if (ec)
                                 return self->fail(ec);
                             self->dispatch();
                         });
    }

    void fail(beast::error_code ec)
    {
        // Each answer from here closes the connection: the rest of a refused message may still be
        // unread, so the start of a next request could not be found.
        m_reading = false;
        if (ec == http::error::body_limit)
            return respond(
                Response::json(
                    413,
                    R"({"code":"PGRST413","details":null,"hint":null,"message":"Payload Too Large"})"),
                false, false);
        if (quietEnd(ec) || m_impl.stopped)
            return finish();
        respond(Response::json(400, R"({"message":"Bad Request"})"), false, false);
    }

    void dispatch()
    {
        // Cleared first, so that a stop from now on leaves the connection open until the answer is
        // out.
        m_reading = false;
        auto raw = m_parser->release();
        m_parser.reset();
        const std::string target(raw.target());
        const std::size_t qpos = target.find('?');
        // Without a '?' qpos is npos and the whole target is the path.
        std::string path = util::urlDecode(target.substr(0, qpos), false);

        if (beast::websocket::is_upgrade(raw)) {
            const UpgradeHandler *upgrade = nullptr;
            // The last matching prefix wins. An upgrade request that matches none goes on as an
            // ordinary request.
            for (const auto &[prefix, h] : m_impl.upgrades)
                if (path.rfind(prefix, 0) == 0)
                    upgrade = &h;
            if (upgrade) {
                // The deadline set for reading this request must not cut off the long-lived
                // socket. The stream moves to the handler, and this Connection ends with its last
                // reference, so an upgraded socket no longer counts towards the limits here.
                m_stream.expires_never();
                net::post(m_impl.upgradeIoc,
                          [h = *upgrade,
                           s = std::make_shared<beast::tcp_stream>(std::move(m_stream)),
                           r = std::make_shared<http::request<http::string_body>>(
                               std::move(raw))]() mutable { h(std::move(*s), std::move(*r)); });
                return;
            }
        }

        Request req;
        req.method = std::string(raw.method_string());
        req.path = std::move(path);
        if (qpos != std::string::npos) {
            req.rawQuery = target.substr(qpos + 1);
            req.query = util::parseQuery(req.rawQuery);
        }
        for (const auto &field : raw) {
            std::string name = util::toLower(
                std::string_view(field.name_string().data(), field.name_string().size()));
            // Repeated headers become one value: "a" and "b" are stored as "a, b".
            auto [it, inserted] = req.headers.emplace(name, std::string(field.value()));
            if (!inserted)
                it->second += ", " + std::string(field.value());
        }
        req.body = std::move(raw.body());
        req.remoteIp = m_remote;
        // This server is the edge: the database learns the caller's address from this header
        // (as behind the hosted platform's proxy), so a client's own value is not believed.
        if (!m_remote.empty())
            req.headers["x-forwarded-for"] = m_remote;
        const bool keepAlive = raw.keep_alive();
        const bool head = req.method == "HEAD";
        // Handlers block on the database: they run on the pool, never on a socket thread. The
        // answer is written from the handler's thread (nothing else touches the stream
        // meanwhile); only what the socket does not take at once completes on its strand.
        net::post(m_impl.handlers,
                  [self = shared_from_this(), req = std::move(req), keepAlive, head]() mutable {
                      self->respond(self->m_impl.run(req), keepAlive, head);
                  });
    }

    // Writes the response, at first directly from the calling thread, and then goes on to the next
    // request or closes. Response and serializer are members because an asynchronous write still
    // needs them after this method returns.
    void respond(Response r, bool keepAlive, bool head)
    {
        m_res = std::make_unique<http::response<http::string_body>>();
        auto &res = *m_res;
        res.version(11);
        res.result(static_cast<unsigned>(r.status));
        for (auto &[name, value] : r.headers)
            res.insert(name, value);
        res.set(http::field::access_control_allow_origin, "*");
        res.set(http::field::access_control_expose_headers, kExposeHeaders);
        res.keep_alive(keepAlive && !m_impl.stopped);
        // These statuses must not carry a body, so one given by the handler is dropped.
        const bool noBody = r.omitBody || r.status == 204 || r.status == 304;
        const std::size_t bodyLength = r.body.size();
        if (!noBody && !head)
            res.body() = std::move(r.body);
        res.prepare_payload();
        const bool again = res.keep_alive();
        // Runs once the answer is out, here or on the strand. The serializer goes first because it
        // refers to the response.
        auto done = [self = shared_from_this(), again](beast::error_code ec, std::size_t) {
            self->m_serializer.reset();
            self->m_res.reset();
            if (ec || !again)
                return self->finish();
            self->awaitRequest();
        };
        // prepare_payload saw an empty body for HEAD. If GET would send 120 bytes, the length is
        // put back to 120 here.
        if (head) // same headers as GET, including the length the body would have had
            res.content_length(noBody ? 0 : bodyLength);
        else if (r.status == 204 || r.status == 304)
            res.erase(http::field::content_length);
        m_serializer = std::make_unique<http::response_serializer<http::string_body>>(res);
        // With split on, the serializer stops after the header, which is where a HEAD answer is
        // complete.
        m_serializer->split(head);
        auto written = [&] {
            return head ? m_serializer->is_header_done() : m_serializer->is_done();
        };
        // Most answers fit the socket's buffer: sent at once, and the connection goes on to
        // the next request from here. The rest goes out asynchronously.
        beast::error_code ec;
        WriteNow now{m_stream.socket().native_handle()};
        while (!written()) {
            http::write_some(now, *m_serializer, ec);
            if (ec)
                break;
        }
        // Finished, or failed for good: done() either continues or closes. A full socket buffer
        // falls through to the asynchronous write, which resumes where the serializer stands.
        if (written() || (ec && ec != net::error::would_block && ec != net::error::try_again)) {
            std::unique_lock lock(m_handing);
            done(ec, 0);
            return;
        }
        // A client that does not take the rest within this time loses the connection.
        m_stream.expires_after(m_impl.options.timeout);
        if (head)
            http::async_write_header(m_stream, *m_serializer, std::move(done));
        else
            http::async_write(m_stream, *m_serializer, std::move(done));
    }

    void finish()
    {
        // May run more than once, since errors from an already closed socket are ignored. Closing
        // aborts a pending operation, whose callback then lets go of its reference.
        m_reading = false;
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        m_stream.socket().close(ec);
    }

    Server::Impl &m_impl;
    beast::tcp_stream m_stream;
    // Kept across requests: bytes read past the end of one message are the start of the next.
    beast::flat_buffer m_buffer;
    std::string m_remote;
    std::optional<http::request_parser<http::string_body>> m_parser;
    Clock::time_point m_deadline;
    std::size_t m_limit = 0;
    // Atomic because handler threads write it while the strand may read it for a stop.
    std::atomic<bool> m_reading{false};
    // Held while a handler's thread takes the connection on to its next read, so that a stop
    // does not close the socket under it.
    std::recursive_mutex m_handing;
    std::unique_ptr<http::response<http::string_body>> m_res;
    std::unique_ptr<http::response_serializer<http::string_body>> m_serializer;
};

} // namespace

void Server::Impl::accept()
{
    // Each socket gets a strand of its own, so its callbacks run one at a time although several
    // threads serve the io_context.
    acceptor.async_accept(net::make_strand(ioc),
                          [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                              if (self->stopped)
                                  return;
                              if (ec) {
                                  // Out of descriptors or similar: pause instead of spinning on the
                                  // error.
                                  self->acceptRetry.expires_after(std::chrono::milliseconds(50));
                                  self->acceptRetry.async_wait([self](beast::error_code e) {
                                      if (!e && !self->stopped)
                                          self->accept();
                                  });
                                  return;
                              }
                              self->admit(std::move(socket));
                              self->accept();
                          });
}

// Reserves a slot under the lock before the Connection is built, so sockets arriving together
// cannot pass the limits. From then on the Connection's destructor is what gives the slot back.
void Server::Impl::admit(tcp::socket socket)
{
    beast::error_code ec;
    std::string remote;
    if (auto ep = socket.remote_endpoint(ec); !ec)
        remote = ep.address().to_string();
    else
        return; // already gone
    bool admitted = false;
    {
        std::lock_guard lock(mutex);
        // Looking up a new address creates an entry with 0. If the server is full, that entry is
        // removed again below; an address refused because it reached its own limit keeps its
        // count.
        int &mine = perAddress[remote];
        admitted = open < options.maxConnections && mine < options.maxPerAddress;
        if (admitted) {
            ++open;
            ++mine;
        } else if (mine == 0) {
            perAddress.erase(remote);
        }
    }
    if (!admitted) {
        shed(std::move(socket));
        return;
    }
    // Built outside the lock, and listed before it starts so that stop() can find it.
    auto c = std::make_shared<Connection>(*this, std::move(socket), remote);
    {
        std::lock_guard lock(mutex);
        live.emplace(c.get(), c);
    }
    c->start();
}

void Server::Impl::shed(tcp::socket socket)
{
    // Answered at once rather than queued: the client learns to retry instead of hanging.
    auto s = std::make_shared<beast::tcp_stream>(std::move(socket));
    // One limit of 2 seconds for the write and the read together, so a refused client cannot hold
    // the socket for long.
    s->expires_after(std::chrono::seconds(2));
    net::async_write(*s, net::buffer(kBusy), [s](beast::error_code ec, std::size_t) {
        if (ec)
            return s->socket().close(ec);
        s->socket().shutdown(tcp::socket::shutdown_send, ec);
        // Reading what the client sent before closing avoids a reset that could drop the answer.
        auto sink = std::make_shared<std::array<char, 1024>>();
        s->async_read_some(net::buffer(*sink),
                           [s, sink](beast::error_code e, std::size_t) { s->socket().close(e); });
    });
}

Response Server::Impl::run(const Request &req)
{
    // Functions answer their own preflights, with their own CORS headers.
    if (req.method == "OPTIONS" && req.hasHeader("access-control-request-method") &&
        req.path.rfind("/functions/v1/", 0) != 0) {
        // A preflight is answered here, without the handler and so without the key check: browsers
        // send no credentials with it.
        Response r = Response::empty(200);
        r.set("Access-Control-Allow-Methods", "GET, POST, PATCH, PUT, DELETE, OPTIONS, HEAD");
        const std::string &asked = req.header("access-control-request-headers");
        // Repeats the headers the browser asked for. "Authorization" is added by name because a
        // wildcard would not cover it.
        r.set("Access-Control-Allow-Headers",
              asked.empty() ? "authorization, x-client-info, apikey, content-type, prefer, range, "
                              "accept-profile, content-profile, x-supabase-api-version"
                            : "Authorization, " + asked);
        // 86400 seconds: a browser may reuse the answer for up to a day, or less if it has a lower
        // cap.
        r.set("Access-Control-Max-Age", "86400");
        return r;
    }
    try {
        return handler(req);
    } catch (const std::exception &e) {
        // The detail goes to the log; the client gets a general message.
        log::error(std::string("unhandled error: ") + e.what());
        return Response::json(500, R"({"message":"Internal Server Error"})");
    }
}

Server::Server(net::io_context &ioc, ServerOptions options, Handler handler)
    : m_impl(std::make_shared<Impl>(ioc, std::move(options), std::move(handler)))
{
}

Server::~Server()
{
    stop();
}

void Server::addUpgrade(std::string prefix, UpgradeHandler handler)
{
    // Call before start(): connections read this list without a lock.
    m_impl->upgrades.emplace_back(std::move(prefix), std::move(handler));
}

unsigned short Server::start()
{
    const tcp::endpoint ep(net::ip::make_address(m_impl->options.address), m_impl->options.port);
    m_impl->acceptor.open(ep.protocol());
    m_impl->acceptor.set_option(net::socket_base::reuse_address(true));
    m_impl->acceptor.bind(ep);
    m_impl->acceptor.listen(net::socket_base::max_listen_connections);
    // The first accept is queued before the threads exist, so their run() finds work at once.
    m_impl->accept();
    m_impl->work.emplace(m_impl->ioc.get_executor());
    int n = m_impl->options.ioThreads;
    if (n <= 0)
        n = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 16u));
    for (int i = 0; i < n; ++i)
        m_impl->threads.emplace_back([impl = m_impl.get()] { impl->ioc.run(); });
    // Asked from the socket, because with port 0 the system chooses a free one.
    return m_impl->acceptor.local_endpoint().port();
}

int Server::connections() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->open;
}

// Stops accepting, closes idle connections, waits for busy ones and then joins the threads. It
// must not be called from a handler or socket thread, which would wait for itself.
void Server::stop()
{
    auto &impl = *m_impl;
    // Only the first call does the work, so the destructor may follow an explicit stop.
    if (impl.stopped.exchange(true))
        return;
    // Run on the acceptor's strand, as the acceptor must not be closed while a callback uses it.
    net::post(impl.acceptor.get_executor(), [&impl] {
        beast::error_code ignored;
        impl.acceptor.close(ignored);
        impl.acceptRetry.cancel();
    });
    std::vector<std::shared_ptr<Connection>> open;
    {
        // The connections are collected under the lock and told afterwards: dropping a last
        // reference runs a destructor that takes this same mutex.
        std::lock_guard lock(impl.mutex);
        for (auto &[ptr, weak] : impl.live)
            if (auto c = weak.lock())
                open.push_back(std::move(c));
    }
    for (auto &c : open)
        c->stopReading();
    open.clear(); // the last reference may go here: outside the lock
    {
        std::unique_lock lock(impl.mutex);
        // Gives answers in progress up to 15 seconds and goes on even if some connections remain.
        impl.drained.wait_for(lock, std::chrono::seconds(15), [&] { return impl.open == 0; });
    }
    // The handlers finish first, since they may still post work to the sockets. Then the guard
    // goes, the io_context is stopped and its threads can return.
    impl.handlers.join();
    impl.work.reset();
    impl.ioc.stop();
    for (auto &t : impl.threads)
        t.join();
    impl.threads.clear();
}

} // namespace korvi::gw
