#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>

namespace korvi::gw {

// Takes over a connection whose request asked to upgrade to a websocket; the server does not reply.
using UpgradeHandler = std::function<void(
    boost::beast::tcp_stream &&, boost::beast::http::request<boost::beast::http::string_body> &&)>;

} // namespace korvi::gw
