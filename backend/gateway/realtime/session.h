#pragma once

#include "gateway/realtime/authz.h"
#include "gateway/realtime/changefeed.h"
#include "gateway/realtime/coalesce.h"
#include "gateway/realtime/frame.h"
#include "gateway/realtime/hub.h"
#include "gateway/realtime/service.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace korvi::gw::realtime {

class Session;

// State shared by the service and its sockets; sockets keep it alive while they close.
struct Core
{
    Core(boost::asio::io_context &ioc, Config cfg, VerifyJwt verify);

    boost::asio::io_context &ioc;
    Config cfg;
    VerifyJwt verify;
    Hub hub;
    DbWorker worker;
    ChangeFeed feed;
    std::atomic<uint64_t> next_uid{0};
    std::atomic<bool> stopped{false};
    mutable std::mutex mu;
    std::map<Session *, std::weak_ptr<Session>> sessions;
    std::map<std::string, std::pair<std::chrono::steady_clock::time_point, int>> join_windows;

    // Counts a join of the user against their joins of the last second.
    bool join_allowed(const std::string &user);
};

class Session : public Sink, public std::enable_shared_from_this<Session>
{
public:
    Session(std::shared_ptr<Core> core, boost::beast::tcp_stream stream, Vsn vsn,
            std::string apikey);
    ~Session() override;

    void run(boost::beast::http::request<boost::beast::http::string_body> req);
    void deliver(std::shared_ptr<const std::string> frame, bool binary) override;
    void deliver_text(std::vector<std::shared_ptr<const std::string>> frames) override;
    void close(); // from any thread
    // The user's rights may have changed: their private channels are checked again.
    void recheck_user(const std::string &user); // from any thread
    auto executor() { return m_ws.get_executor(); }

private:
    struct Channel
    {
        uint64_t uid = 0;
        std::string topic; // wire topic
        std::string name;  // without "realtime:"
        std::string join_ref;
        bool is_private = false;
        bool joined = false;
        bool self = false;
        bool ack = false;
        bool presence_enabled = false;
        std::string presence_key;
        std::string token;
        Identity who;
        int64_t exp = 0;
        ChannelAccess access;
        std::vector<Binding> bindings;
        nlohmann::json echo = nlohmann::json::array();
        std::vector<std::string> binding_errors; // per binding, empty when fine
        std::shared_ptr<boost::asio::steady_timer> expiry;
    };

    void on_accept(boost::beast::error_code ec);
    void read();
    void on_read(boost::beast::error_code ec, size_t n);
    void enqueue(std::shared_ptr<const std::string> frame, bool binary);
    void write_next();
    void close_now();
    void cleanup();
    void arm_idle();

    void handle_text(const std::string &text);
    void handle_binary(const std::string &bytes);
    void handle_join(const Message &m);
    void finish_join(const std::string &topic, uint64_t uid, const std::string &ref,
                     ChannelAccess access, std::vector<bool> published);
    void handle_leave(const Message &m, Channel &ch);
    void handle_broadcast(const Message &m, Channel &ch);
    void handle_presence(const Message &m, Channel &ch);
    void handle_access_token(const Message &m, Channel &ch);
    void apply_new_token(const std::string &topic, uint64_t uid, ChannelAccess access);
    bool over_rate(Channel &ch);

    void reply(const std::string &topic, const std::optional<std::string> &join_ref,
               const std::optional<std::string> &ref, const std::string &status,
               const nlohmann::json &response);
    void push(const Channel &ch, const std::string &event, const nlohmann::json &payload);
    void system(const Channel &ch, const std::string &extension, const std::string &status,
                const std::string &message);
    void send_text(std::string text);
    void end_channel(const std::string &topic, bool send_close);
    void publish(const Channel &ch);
    void arm_expiry(Channel &ch);

    std::shared_ptr<Core> m_core;
    boost::beast::websocket::stream<CoalescingStream> m_ws;
    Vsn m_vsn;
    std::string m_apikey;
    boost::beast::flat_buffer m_buffer;
    std::deque<std::pair<std::shared_ptr<const std::string>, bool>> m_queue;
    bool m_writing = false;
    bool m_open = false;
    bool m_closed = false;
    boost::asio::steady_timer m_idle;
    std::chrono::steady_clock::time_point m_deadline;
    std::map<std::string, Channel> m_channels;
    std::chrono::steady_clock::time_point m_window_start;
    int m_window_events = 0;
    std::chrono::steady_clock::time_point m_join_window_start;
    int m_join_window_count = 0;
};

} // namespace korvi::gw::realtime
