/*
 * Declares the object behind one realtime websocket and the state that sockets share. Text and
 * binary input go to separate handlers, and join, leave, broadcast, presence and access token
 * messages each have their own, most working on a Channel entry kept per topic. Outgoing frames
 * wait in a queue beside a flag for a write in progress. Each Session holds shared ownership of
 * Core, while Core refers back to sessions weakly, so the two don't keep each other alive.
 */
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

    // Held by reference, so the io_context must outlive Core and each Session that still owns a
    // share of it.
    boost::asio::io_context &ioc;
    Config cfg;
    VerifyJwt verify;
    Hub hub;
    DbWorker worker;
    ChangeFeed feed;
    std::atomic<uint64_t> nextUid{0};
    std::atomic<bool> stopped{false};
    mutable std::mutex mu;
    // The weak pointer must be locked before use: an entry does not keep its Session alive, and
    // the raw key alone cannot tell whether the object still exists.
    std::map<Session *, std::weak_ptr<Session>> sessions;
    std::map<std::string, std::pair<std::chrono::steady_clock::time_point, int>> joinWindows;

    // Counts a join of the user against their joins of the last second.
    bool joinAllowed(const std::string &user);
};

// Instances must be owned by a shared_ptr before shared_from_this is used, otherwise it throws
// std::bad_weak_ptr.
class Session : public Sink, public std::enable_shared_from_this<Session>
{
public:
    Session(std::shared_ptr<Core> core, boost::beast::tcp_stream stream, Vsn vsn,
            std::string apikey);
    ~Session() override;

    void run(boost::beast::http::request<boost::beast::http::string_body> req);
    // The frame is shared and const, so one encoded string can be handed to many sockets without a
    // copy per receiver.
    void deliver(std::shared_ptr<const std::string> frame, bool binary) override;
    void deliverText(std::vector<std::shared_ptr<const std::string>> frames) override;
    void close(); // from any thread
    // The user's rights may have changed: their private channels are checked again.
    void recheckUser(const std::string &user); // from any thread
    auto executor() { return m_ws.get_executor(); }

private:
    struct Channel
    {
        uint64_t uid = 0;
        std::string topic; // wire topic
        std::string name;  // without "realtime:"
        std::string joinRef;
        bool isPrivate = false;
        bool joined = false;
        bool self = false;
        bool ack = false;
        bool presenceEnabled = false;
        std::string presenceKey;
        std::string token;
        Identity who;
        int64_t exp = 0;
        ChannelAccess access;
        std::vector<Binding> bindings;
        nlohmann::json echo = nlohmann::json::array();
        std::vector<std::string> bindingErrors; // per binding, empty when fine
        std::shared_ptr<boost::asio::steady_timer> expiry;
    };

    void onAccept(boost::beast::error_code ec);
    void read();
    void onRead(boost::beast::error_code ec, size_t n);
    void enqueue(std::shared_ptr<const std::string> frame, bool binary);
    void writeNext();
    void closeNow();
    void cleanup();
    void armIdle();

    void handleText(const std::string &text);
    void handleBinary(const std::string &bytes);
    void handleJoin(const Message &m);
    // Names the channel by topic and uid instead of by reference: a reference into m_channels
    // dangles once its entry is erased, and the topic alone cannot tell a rejoined channel from
    // the earlier one.
    void finishJoin(const std::string &topic, uint64_t uid, const std::string &ref,
                    ChannelAccess access, std::vector<bool> published);
    void handleLeave(const Message &m, Channel &ch);
    void handleBroadcast(const Message &m, Channel &ch);
    void handlePresence(const Message &m, Channel &ch);
    void handleAccessToken(const Message &m, Channel &ch);
    void applyNewToken(const std::string &topic, uint64_t uid, ChannelAccess access);
    bool overRate(Channel &ch);

    void reply(const std::string &topic, const std::optional<std::string> &joinRef,
               const std::optional<std::string> &ref, const std::string &status,
               const nlohmann::json &response);
    void push(const Channel &ch, const std::string &event, const nlohmann::json &payload);
    void system(const Channel &ch, const std::string &extension, const std::string &status,
                const std::string &message);
    void sendText(std::string text);
    void endChannel(const std::string &topic, bool sendClose);
    void publish(const Channel &ch);
    void armExpiry(Channel &ch);

    std::shared_ptr<Core> m_core;
    boost::beast::websocket::stream<CoalescingStream> m_ws;
    Vsn m_vsn;
    std::string m_apikey;
    boost::beast::flat_buffer m_buffer;
    // Each entry pairs a frame with its binary flag. Beast allows one outstanding write per
    // stream, so later frames have to wait here until the current one completes.
    std::deque<std::pair<std::shared_ptr<const std::string>, bool>> m_queue;
    bool m_writing = false;
    bool m_open = false;
    bool m_closed = false;
    boost::asio::steady_timer m_idle;
    std::chrono::steady_clock::time_point m_deadline;
    // Inserting or erasing other topics leaves a Channel reference valid, but erasing its own
    // topic ends it, so a handler must not use its Channel after that.
    std::map<std::string, Channel> m_channels;
    std::chrono::steady_clock::time_point m_windowStart;
    int m_windowEvents = 0;
    std::chrono::steady_clock::time_point m_joinWindowStart;
    int m_joinWindowCount = 0;
};

} // namespace korvi::gw::realtime
