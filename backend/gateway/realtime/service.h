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
#include <vector>

namespace korvi::gw::realtime {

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
    // Tables ("schema.table", with a user_id column) whose changes alter a user's rights on
    // private channels: that user's private channels are checked again.
    std::vector<std::string> membership_tables{"public.memberships", "public.conversation_members",
                                               "public.org_unit_members"};
    // A delete of a row-secured table carries only the key, as hosted, and goes only to
    // subscribers for whom `check(old row's column::type)` holds, or whose row it was (user_id),
    // when the old row has that column (replica identity full). Empty column: every subscriber
    // of the table gets it.
    std::string delete_scope_column = "org_id";
    std::string delete_scope_check = "public.is_org_member";
    std::string delete_scope_type = "uuid";
    // Per socket: channels joined at once, and joins within any one second.
    size_t max_channels = 100;
    int max_joins_per_second = 20;
    int max_joins_per_second_per_user = 50;      // over all of a user's sockets
    std::chrono::milliseconds join_window{1000}; // the "second" of the two limits above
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

} // namespace korvi::gw::realtime
