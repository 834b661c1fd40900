/*
 * Sends blocking HTTP/1.1 requests over one connection that is kept between calls. A request
 * connects if needed, writes, reads the full answer and copies it into a plain HttpResponse;
 * exceptions on the way become status 0 with the message in error. A failed request is not
 * retried: the connection is dropped and the next call opens a new one.
 */
#include "http.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>

namespace korvi::bench {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

struct HttpConnection::Impl
{
    std::string host, port;
    net::io_context ioc;
    beast::tcp_stream stream{ioc};
    beast::flat_buffer buffer;
    bool connected = false;

    // The buffer may hold bytes read past the last response. Left there, they would be parsed as
    // the start of the next connection's first answer.
    void drop()
    {
        beast::error_code ignored;
        stream.socket().close(ignored);
        connected = false;
        buffer.clear();
    }
};

HttpConnection::HttpConnection(std::string host, std::string port) : d(std::make_unique<Impl>())
{
    d->host = std::move(host);
    d->port = std::move(port);
}

HttpConnection::~HttpConnection() = default;

HttpResponse HttpConnection::request(const std::string &method, const std::string &target,
                                     const Headers &headers, const std::string &body)
{
    HttpResponse out;
    try {
        if (!d->connected) {
            net::ip::tcp::resolver resolver(d->ioc);
            d->stream.connect(resolver.resolve(d->host, d->port));
            d->connected = true;
        }
        http::request<http::string_body> req(http::string_to_verb(method), target, 11);
        req.set(http::field::host, d->host);
        req.set(http::field::accept, "application/json");
        // set replaces a field of the same name, so callers can override Host and Accept.
        for (const auto &[name, value] : headers)
            req.set(name, value);
        if (!body.empty()) {
            if (req.find(http::field::content_type) == req.end())
                req.set(http::field::content_type, "application/json");
            req.body() = body;
            req.prepare_payload();
        }
        req.keep_alive(true);
        http::write(d->stream, req);
        http::response<http::string_body> res;
        http::read(d->stream, d->buffer, res);
        // The server announced that it will close, so the next request must connect anew.
        if (!res.keep_alive())
            d->drop();
        out.status = static_cast<int>(res.result_int());
        for (const auto &field : res) {
            std::string name(field.name_string());
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // A header that occurs more than once keeps its last value only.
            out.headers[name] = std::string(field.value());
        }
        out.body = std::move(res.body());
    } catch (const std::exception &e) {
        d->drop();
        out.status = 0;
        out.error = e.what();
    }
    return out;
}

} // namespace korvi::bench
