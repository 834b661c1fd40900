// Beast's HTTP parser trips a false -Wmaybe-uninitialized once inlined with sanitizers on.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "harness.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <fstream>
#include <stdexcept>

namespace korvi::gw::realtime::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using nlohmann::json;
using tcp = net::ip::tcp;

namespace {

// Base64url without padding, as JWT segments require. Bytes are shifted into buf and taken out six
// bits at a time. "Hi" gives 18, 6 and a remainder of four bits, 1001, which is padded to 36, so
// the result is "SGk".
std::string b64url(const std::string &in)
{
    static const char *tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned buf = 0;
    int bits = 0;
    for (unsigned char c : in) {
        buf = (buf << 8) | c;
        bits += 8;
        // Up to four bits can be left from earlier bytes, so one more byte may bring the count to
        // 12 and yield two characters.
        while (bits >= 6) {
            bits -= 6;
            out += tbl[(buf >> bits) & 63];
        }
    }
    if (bits > 0)
        out += tbl[(buf << (6 - bits)) & 63];
    return out;
}

// Returns the raw digest, not hex. It may contain zero bytes, so the string is built with the
// explicit length.
std::string hmac(const std::string &key, const std::string &data)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char *>(data.data()), data.size(), mac, &len);
    return std::string(reinterpret_cast<char *>(mac), len);
}

// Reverses b64url: "SGk" gives back "Hi", and the two spare bits at the end are dropped. A
// character outside the alphabet, '=' padding included, yields nullopt. Empty input yields an
// empty string.
std::optional<std::string> b64urlDecode(const std::string &in)
{
    std::string out;
    unsigned buf = 0;
    int bits = 0;
    for (char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-')
            v = 62;
        else if (c == '_')
            v = 63;
        else
            return std::nullopt;
        buf = (buf << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buf >> bits) & 0xff);
        }
    }
    return out;
}

} // namespace

// The signature covers the encoded header, the dot and the encoded claims exactly as sent, so head
// is built once and used for both signing and output.
std::string signHs256(const json &claims, const std::string &secret)
{
    const std::string head = b64url(R"({"alg":"HS256","typ":"JWT"})") + "." + b64url(claims.dump());
    return head + "." + b64url(hmac(secret, head));
}

// The returned function owns a copy of the secret, so it stays usable after the caller's string is
// gone. It checks the signature and that the body parses; exp is not looked at here, and the
// claims are returned as they stand.
VerifyJwt makeVerifier(const std::string &secret)
{
    return [secret](std::string_view token) -> std::optional<json> {
        const std::string t(token);
        auto a = t.find('.'), b = t.rfind('.');
        // Needs two separate dots. In "h.p.s" a is 1 and b is 3; with a single dot both searches
        // meet at the same place. A further dot would land in the body, where b64urlDecode rejects
        // it.
        if (a == std::string::npos || a == b)
            return std::nullopt;
        // Signs everything before the last dot again and compares the encoded text, so the
        // received signature never has to be decoded.
        if (b64url(hmac(secret, t.substr(0, b))) != t.substr(b + 1))
            return std::nullopt;
        auto body = b64urlDecode(t.substr(a + 1, b - a - 1));
        if (!body)
            return std::nullopt;
        // The false argument turns off exceptions, so malformed JSON comes back as a discarded
        // value and is reported as nullopt.
        json j = json::parse(*body, nullptr, false);
        if (j.is_discarded())
            return std::nullopt;
        return j;
    };
}

// A file that can't be opened gives an empty map. Quotes and spaces are kept as they are, and a
// repeated key takes its last value.
std::map<std::string, std::string> readEnvFile(const std::string &path)
{
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=', so "A=b=c" maps A to "b=c". Finding one also proves the line
        // isn't empty before line[0] is read.
        auto eq = line.find('=');
        if (eq != std::string::npos && line[0] != '#')
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

std::string userToken(const std::string &secret, const std::string &sub, int64_t ttl,
                      const std::string &role)
{
    const int64_t now = unixNow();
    // A negative ttl makes a token that has already expired: -10 puts exp ten seconds before iat.
    // A sub shorter than eight characters is used whole in the email.
    return signHs256({{"sub", sub},
                      {"role", role},
                      {"aud", "authenticated"},
                      {"iat", now},
                      {"exp", now + ttl},
                      {"email", sub.substr(0, 8) + "@example.test"}},
                     secret);
}

// Throws when the connection fails, so a constructed Sql has a connection for run and scalar to
// use.
Sql::Sql(const std::string &url)
{
    std::string err;
    m_conn = pg::connect(url, {}, &err);
    if (!m_conn)
        throw std::runtime_error("database: " + err);
}

void Sql::run(const std::string &sql)
{
    pg::Result r(PQexec(m_conn.get(), sql.c_str()));
    if (!pg::ok(r.get()))
        throw std::runtime_error("sql failed: " + pg::errorOf(m_conn.get(), r.get()) + "\n" + sql);
}

// Returns the first column of the first row. A statement that succeeds but yields no rows throws
// as well, so callers need no check for a missing result.
std::string Sql::scalar(const std::string &sql)
{
    pg::Result r(PQexec(m_conn.get(), sql.c_str()));
    if (!pg::ok(r.get()) || PQntuples(r.get()) < 1)
        throw std::runtime_error("sql failed: " + pg::errorOf(m_conn.get(), r.get()) + "\n" + sql);
    return pg::value(r.get(), 0, 0);
}

// ---- server -------------------------------------------------------------------------------

Server::Server(Config cfg, bool startFeed, int threads)
    : m_acceptor(m_ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0))
{
    // The listener was bound to port 0, which lets the system choose a free port, so the real
    // number has to be read back here.
    m_port = m_acceptor.local_endpoint().port();
    // Copied before cfg is moved: reading cfg.jwt_secret in the same call as std::move(cfg) would
    // depend on the order in which arguments are evaluated.
    const std::string secret = cfg.jwt_secret;
    m_service = std::make_unique<Service>(m_ioc, std::move(cfg), makeVerifier(secret));
    if (startFeed)
        m_service->start();
    // Must come before the threads start and after m_service exists: a pending accept gives run()
    // work, without which it could return at once, and its handler uses the service.
    accept();
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { m_ioc.run(); });
}

// The order matters. The service stops while the loop threads can still run the closing handlers,
// then the loop stops and the threads are joined, and the service is destroyed once no thread can
// call into it.
Server::~Server()
{
    m_service->stop();
    // Closing makes the pending async_accept complete with an error, which ends the accept chain.
    net::post(m_ioc, [this] { m_acceptor.close(); });
    // Sockets close asynchronously; give their handlers a moment, then stop the loop.
    std::this_thread::sleep_for(50ms);
    m_ioc.stop();
    for (auto &t : m_threads)
        t.join();
    m_service.reset();
}

void Server::accept()
{
    // Each socket gets its own strand, so its handlers don't run at the same time although several
    // threads run the loop.
    m_acceptor.async_accept(
        net::make_strand(m_ioc), [this](beast::error_code ec, tcp::socket sock) {
            if (ec)
                return;
            // Stream, buffer and request must outlive this handler, so the read's completion
            // handler shares ownership of all three.
            auto stream = std::make_shared<beast::tcp_stream>(std::move(sock));
            auto buf = std::make_shared<beast::flat_buffer>();
            auto req = std::make_shared<http::request<http::string_body>>();
            stream->expires_after(5s);
            http::async_read(*stream, *buf, *req,
                             [this, stream, buf, req](beast::error_code ec2, size_t) {
                                 if (ec2)
                                     return;
                                 // The five seconds cover reading the request. The deadline is
                                 // cleared before the stream is handed over, so it can't cut off
                                 // the websocket later.
                                 stream->expires_never();
                                 m_service->accept(std::move(*stream), std::move(*req));
                             });
            // Accepts the next connection without waiting for this request, so a slow client
            // doesn't hold up others.
            accept();
        });
}

// Returns 0 when connecting or reading the response fails, which can't be confused with an HTTP
// status.
int upgradeStatus(uint16_t port, const std::string &query, std::string *body)
{
    net::io_context ioc;
    tcp::socket sock(ioc);
    beast::error_code ec;
    sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec)
        return 0;
    timeval tv{5, 0};
    ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    http::request<http::empty_body> req(http::verb::get, "/realtime/v1/websocket?" + query, 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(http::field::sec_websocket_version, "13");
    http::write(sock, req, ec);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(sock, buf, res, ec);
    if (ec)
        return 0;
    if (body)
        *body = res.body();
    return static_cast<int>(res.result_int());
}

// ---- client -------------------------------------------------------------------------------

Client::~Client()
{
    // Closing the socket makes the pending read fail, so the loop runs out of work and the join
    // can finish.
    abort();
    if (m_thread.joinable())
        m_thread.join();
}

int Client::open(uint16_t port, const std::string &query, std::string *body)
{
    m_ws = std::make_unique<websocket::stream<beast::tcp_stream>>(net::make_strand(m_ioc));
    beast::error_code ec;
    beast::get_lowest_layer(*m_ws).expires_after(5s);
    beast::get_lowest_layer(*m_ws).socket().connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec)
        return 0;
    websocket::response_type res;
    std::string target = "/realtime/v1/websocket";
    if (!query.empty())
        target += "?" + query;
    m_ws->set_option(websocket::stream_base::decorator([](websocket::request_type &) {}));
    m_ws->handshake(res, "127.0.0.1", target, ec);
    // When the server answers without upgrading, handshake still fills res, so the status and body
    // of the refusal reach the caller.
    if (ec) {
        if (body)
            *body = res.body();
        return static_cast<int>(res.result_int());
    }
    beast::get_lowest_layer(*m_ws).expires_never(); // waits are bounded by the test, not the socket
    m_ws->read_message_max(64 * 1024 * 1024);
    // The read is started before the thread, so that run() has work and doesn't return at once.
    read();
    m_thread = std::thread([this] { m_ioc.run(); });
    return 101;
}

// Runs on the client's loop thread and starts itself again after each frame. An error ends the
// chain and sets m_closed, waking those blocked in wait or waitClosed.
void Client::read()
{
    m_ws->async_read(m_buffer, [this](beast::error_code ec, size_t) {
        if (ec) {
            std::lock_guard lock(m_mu);
            m_closed = true;
            m_cv.notify_all();
            return;
        }
        Frame f;
        f.binary = !m_ws->got_text();
        f.data = beast::buffers_to_string(m_buffer.data());
        // async_read appends to the buffer, so without this the next frame would start with the
        // bytes of the old one.
        m_buffer.consume(m_buffer.size());
        if (!f.binary)
            f.msg = decodeText(m_vsn, f.data);
        {
            std::lock_guard lock(m_mu);
            m_inbox.push_back(std::move(f));
        }
        m_cv.notify_all();
        read();
    });
}

// Callable from the test thread: the frame is posted to the stream's executor, where m_out and
// m_writing are used, so those two need no lock.
void Client::sendRaw(std::string data, bool binary)
{
    net::post(m_ws->get_executor(), [this, data = std::move(data), binary]() mutable {
        m_out.emplace_back(std::move(data), binary);
        writeNext();
    });
}

// Keeps one write in flight, as Beast requires. It does nothing while a write is running, because
// that write's completion calls it again.
void Client::writeNext()
{
    if (m_writing || m_out.empty())
        return;
    m_writing = true;
    m_ws->binary(m_out.front().second);
    // The buffer points into the front entry, which must stay in place until the write completes.
    // Adding to the back of a deque doesn't move it, and the pop happens in the handler.
    m_ws->async_write(net::buffer(m_out.front().first), [this](beast::error_code, size_t) {
        m_writing = false;
        m_out.pop_front();
        writeNext();
    });
}

void Client::send(const Message &m)
{
    Message copy = m;
    // V1 frames are JSON objects built here, with an absent ref or join_ref written as null; V2
    // goes through encodeText.
    sendRaw(m_vsn == Vsn::V1 ? [&] {
        json j = {{"topic", copy.topic}, {"event", copy.event}, {"payload", copy.payload},
                  {"ref", copy.ref ? json(*copy.ref) : json()},
                  {"join_ref", copy.joinRef ? json(*copy.joinRef) : json()}};
        return j.dump();
    }()
                               : encodeText(Vsn::V2, copy),
             false);
}

json Client::join(const std::string &topic, const json &config,
                  const std::optional<std::string> &token)
{
    Message m;
    m.topic = topic;
    m.event = "phx_join";
    m.ref = nextRef();
    // A join uses its own ref as join_ref. It is remembered per topic so that push can attach it
    // to later messages, and a second join of the topic replaces it.
    m.joinRef = m.ref;
    m.payload = {{"config", config}};
    if (token)
        m.payload["access_token"] = *token;
    m_joinRefs[topic] = *m.ref;
    send(m);
    const std::string ref = *m.ref;
    // Matching on ref as well as topic keeps a reply to an earlier message on the same topic from
    // being taken for this one.
    auto f = wait([&](const Frame &fr) {
        return fr.msg && fr.msg->topic == topic && fr.msg->event == "phx_reply" &&
               fr.msg->ref == ref;
    });
    return f ? f->msg->payload : json();
}

// Without a prior join of the topic the message carries no join_ref. m_joinRefs and m_ref are
// unlocked, so join and push should be called from one thread.
void Client::push(const std::string &topic, const std::string &event, const json &payload,
                  const std::optional<std::string> &ref)
{
    Message m;
    m.topic = topic;
    m.event = event;
    m.payload = payload;
    m.ref = ref ? *ref : nextRef();
    if (auto it = m_joinRefs.find(topic); it != m_joinRefs.end())
        m.joinRef = it->second;
    send(m);
}

// Removes and returns the first match, leaving other frames in order for later calls. pred runs
// with m_mu held, so it must not call wait, drain or waitClosed on the same client.
std::optional<Frame> Client::wait(const std::function<bool(const Frame &)> &pred,
                                  std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mu);
    // Fixed once, so frames that wake the loop without matching don't extend the total wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (auto it = m_inbox.begin(); it != m_inbox.end(); ++it) {
            if (pred(*it)) {
                Frame f = std::move(*it);
                m_inbox.erase(it);
                return f;
            }
        }
        // Checked after the inbox scan, so frames that arrived before the close can still be
        // collected.
        if (m_closed)
            return std::nullopt;
        if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            // A frame may have arrived just as the deadline passed, so the inbox is searched once
            // more before giving up.
            for (auto it = m_inbox.begin(); it != m_inbox.end(); ++it) {
                if (pred(*it)) {
                    Frame f = std::move(*it);
                    m_inbox.erase(it);
                    return f;
                }
            }
            return std::nullopt;
        }
    }
}

std::optional<Message> Client::waitEvent(const std::string &topic, const std::string &event,
                                         std::chrono::milliseconds timeout)
{
    auto f = wait(
        [&](const Frame &fr) { return fr.msg && fr.msg->topic == topic && fr.msg->event == event; },
        timeout);
    if (!f)
        return std::nullopt;
    return f->msg;
}

// Leaves the inbox untouched, so frames received before the close can still be read with wait.
bool Client::waitClosed(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mu);
    return m_cv.wait_for(lock, timeout, [&] { return m_closed; });
}

void Client::drain()
{
    std::lock_guard lock(m_mu);
    m_inbox.clear();
}

// Does nothing before open has created the stream. The close is posted so that it runs on the
// stream's strand, not alongside its read and write handlers.
void Client::abort()
{
    if (!m_ws)
        return;
    net::post(m_ws->get_executor(), [this] {
        beast::error_code ignored;
        beast::get_lowest_layer(*m_ws).socket().close(ignored);
    });
    // Without a thread, as after a refused upgrade, nothing runs the posted handler, so the socket
    // is closed directly here.
    if (!m_thread.joinable()) {
        beast::error_code ignored;
        beast::get_lowest_layer(*m_ws).socket().close(ignored);
    }
}

} // namespace korvi::gw::realtime::test
