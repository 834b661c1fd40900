/*
 * Decides whether an HTTP request may become a realtime websocket and, if so, gives its socket to
 * a new Session. accept() tests in turn for a stopped service, an upgrade request, an API key and
 * a serializer version, and refuse() answers a failed test with a JSON error before closing. An
 * accepted socket moves to its own strand, where the Session runs. Core is shared with the
 * sessions, and stop() reaches the open ones through its weak pointers.
 */
#include "gateway/realtime/service.h"

#include "gateway/realtime/session.h"

#include <boost/asio/strand.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <cctype>

namespace korvi::gw::realtime {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;

namespace {

// Value of one query parameter, percent-decoded.
std::string queryParam(std::string_view target, std::string_view name)
{
    // The first parameter with this name wins, and names are compared undecoded. A missing
    // parameter and an empty one both give an empty string.
    auto q = target.find('?');
    if (q == std::string_view::npos)
        return {};
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            std::string out;
            std::string_view v =
                eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
            for (size_t i = 0; i < v.size(); ++i) {
                // Decodes a percent sign only with two hex digits behind it, so "a%20b+c" becomes
                // "a b c" while a trailing "%4" is copied unchanged.
                if (v[i] == '%' && i + 2 < v.size() &&
                    std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
                    std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
                    out +=
                        static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16));
                    i += 2;
                } else if (v[i] == '+') {
                    out += ' ';
                } else {
                    out += v[i];
                }
            }
            return out;
        }
        if (amp == std::string_view::npos)
            break;
        rest = rest.substr(amp + 1);
    }
    return {};
}

void refuse(beast::tcp_stream stream, http::status status, const std::string &error,
            unsigned version)
{
    // The completion handler holds both the stream and the response, because the write outlives
    // this call.
    auto s = std::make_shared<beast::tcp_stream>(std::move(stream));
    auto res = std::make_shared<http::response<http::string_body>>(status, version);
    res->set(http::field::content_type, "application/json");
    res->keep_alive(false);
    res->body() = json{{"error", error}}.dump();
    res->prepare_payload();
    s->expires_after(std::chrono::seconds(10));
    http::async_write(*s, *res, [s, res](beast::error_code, size_t) {
        beast::error_code ignored;
        s->socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
        s->socket().close(ignored);
    });
}

} // namespace

Service::Service(net::io_context &ioc, Config cfg, VerifyJwt verify)
    : m_core(std::make_shared<Core>(ioc, std::move(cfg), std::move(verify)))
{
}

Service::~Service()
{
    // An explicit stop() may have run already, so the feed and the worker have to accept a second
    // one.
    stop();
}

void Service::start()
{
    m_core->stopped = false;
    m_core->worker.start();
    m_core->feed.start();
}

void Service::stop()
{
    // Set first, so accept() refuses newcomers while the open sessions are collected. close() only
    // posts, so it is called after mu is released and the sockets shut down later on their own
    // strands.
    m_core->stopped = true;
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard lock(m_core->mu);
        for (auto &[p, w] : m_core->sessions)
            if (auto s = w.lock())
                open.push_back(std::move(s));
    }
    for (auto &s : open)
        s->close();
    m_core->feed.stop();
    m_core->worker.stop();
}

size_t Service::connections() const
{
    std::lock_guard lock(m_core->mu);
    return m_core->sessions.size();
}

void Service::accept(beast::tcp_stream stream, http::request<http::string_body> req)
{
    const unsigned version = req.version();
    if (m_core->stopped) {
        refuse(std::move(stream), http::status::internal_server_error,
               "Error connecting to Realtime", version);
        return;
    }
    if (!beast::websocket::is_upgrade(req)) {
        refuse(std::move(stream), http::status::bad_request, "Expected a websocket upgrade",
               version);
        return;
    }
    const std::string target(req.target());
    std::string apikey = queryParam(target, "apikey");
    if (apikey.empty()) {
        auto h = req.find("x-api-key");
        if (h != req.end())
            apikey = std::string(h->value());
    }
    if (apikey.empty()) {
        refuse(std::move(stream), http::status::unauthorized, "API key is missing", version);
        return;
    }
    // The two configured keys are matched as plain text; anything else has to pass checkToken.
    if (apikey != m_core->cfg.anon_key && apikey != m_core->cfg.service_key) {
        auto tc = checkToken(m_core->verify, apikey, unixNow());
        if (!tc) {
            std::string msg = tc.message;
            // Cuts a longer expiry message down to its fixed opening words.
            if (msg.rfind("Token has expired", 0) == 0)
                msg = "Token has expired";
            refuse(std::move(stream), http::status::unauthorized, msg, version);
            return;
        }
    }
    const std::string vsnText = queryParam(target, "vsn");
    Vsn vsn = Vsn::V1;
    if (vsnText == "2.0.0")
        vsn = Vsn::V2;
    else if (!vsnText.empty() && vsnText != "1.0.0") {
        refuse(std::move(stream), http::status::bad_request, "Unsupported serializer version",
               version);
        return;
    }
    // The socket moves to a strand of its own, whatever executor the HTTP side used.
    auto &old = stream.socket();
    beast::error_code ec;
    // The protocol has to be read before release() detaches the descriptor, since assign() needs
    // it to adopt the descriptor on the new strand.
    const auto protocol = old.local_endpoint(ec).protocol();
    if (ec)
        return;
    const auto fd = old.release(ec);
    if (ec)
        return;
    beast::tcp_stream own(net::make_strand(m_core->ioc));
    own.socket().assign(protocol, fd, ec);
    if (ec)
        return;
    // Frames go out as they are made; bursts are gathered per socket above the socket.
    own.socket().set_option(net::ip::tcp::no_delay(true), ec);
    auto session = std::make_shared<Session>(m_core, std::move(own), vsn, apikey);
    // Starts the session on its own strand; the posted handler owns it until its first
    // asynchronous operation does.
    net::post(session->executor(),
              [session, req = std::move(req)]() mutable { session->run(std::move(req)); });
}

} // namespace korvi::gw::realtime
