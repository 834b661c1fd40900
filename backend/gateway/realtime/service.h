#pragma once

#include "gateway/realtime/token.h"

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvi::realtime {

struct Config
{
    std::string db_url;
    std::string jwt_secret;
    std::string anon_key;
    std::string service_key;
    int max_events_per_second = 100;
    size_t max_queue = 1024;
    // A socket that sends nothing for this long is closed (clients heartbeat every 25 s).
    std::chrono::milliseconds heartbeat_timeout{60000};
    std::string slot_name = "korvi_realtime";
};

struct Core;

// The /realtime/v1/websocket endpoint: Phoenix channels with postgres changes, broadcast and
// presence. Every method may be called from any thread of the io_context.
class Service
{
public:
    Service(boost::asio::io_context &ioc, Config cfg, VerifyJwt verify);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    void start(); // starts the change feed
    void stop();  // closes every socket, stops the feed

    // Takes over a request that asked to upgrade to a websocket (the handshake is answered
    // here, including the refusals for a missing or invalid apikey).
    void accept(boost::beast::tcp_stream stream,
                boost::beast::http::request<boost::beast::http::string_body> req);

    size_t connections() const;

private:
    std::shared_ptr<Core> m_core;
};

} // namespace korvi::realtime
