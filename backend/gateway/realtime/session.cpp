/*
 * Runs one websocket client from handshake to close, turning its frames into channel joins,
 * broadcasts, presence and token changes. A text frame goes from onRead through handleText to one
 * handler, which answers through sendText, enqueue and writeNext; hub traffic enters by deliver or
 * deliverText. Channel and queue state belongs to the socket's executor, so calls from other
 * threads post there. Database checks run on the shared worker, and results are posted back and
 * matched by topic and uid, since the channel may have been left or replaced. A channel enters the
 * hub only once finishJoin accepts it.
 */
#include "gateway/realtime/session.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

namespace korvi::gw::realtime {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

namespace {

constexpr size_t kWriteBatch = 256 * 1024; // bytes gathered into one write to a socket

// Limit for one incoming message, 5242880 bytes. Beast fails the read of a larger one, and onRead
// then closes the socket.
constexpr size_t kMaxFrame = 5 * 1024 * 1024;
constexpr std::string_view kPrefix = "realtime:";

// Accepts a JSON boolean or the string "true". Another string counts as false, while a number,
// null or object yields the fallback.
bool truthy(const json &v, bool fallback)
{
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_string())
        return v.get<std::string>() == "true";
    return fallback;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// A stable id per binding, small enough for JavaScript numbers.
int64_t bindingId(const std::string &event, const std::string &schema, const std::string &table,
                  const std::string &filter)
{
    // 32-bit FNV-1a over the four parts. The 0xff step after each part keeps "ab","c" apart from
    // "a","bc", and the final mask leaves 27 bits, so ids run from 0 to 134217727 and two
    // different bindings can still collide.
    uint32_t h = 2166136261u;
    for (const std::string *part : {&event, &schema, &table, &filter}) {
        for (unsigned char c : *part) {
            h ^= c;
            h *= 16777619u;
        }
        h ^= 0xff;
        h *= 16777619u;
    }
    return static_cast<int64_t>(h & 0x7ffffff);
}

std::string randomUuid()
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    uint64_t a = rng(), b = rng();
    // Sets the version 4 digit in the third group and the two variant bits that open the fourth,
    // as a random UUID requires. The buffer holds 36 characters and the terminating zero.
    a = (a & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
    b = (b & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                  static_cast<unsigned>(b >> 48),
                  static_cast<unsigned long long>(b & 0xffffffffffffULL));
    return buf;
}

std::string claimString(const json &claims, const char *key)
{
    auto it = claims.find(key);
    return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string dump(const json &j)
{
    // Invalid UTF-8 is replaced instead of making nlohmann throw, so odd text inside claims cannot
    // abort a join.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

// The worker and the feed read the member cfg, because cfg_ has been moved from by then; cfg must
// therefore stay declared ahead of them in Core.
Core::Core(net::io_context &ioc_, Config cfg_, VerifyJwt verify_)
    : ioc(ioc_), cfg(std::move(cfg_)), verify(std::move(verify_)), worker(cfg.db_url),
      feed(cfg.db_url, cfg.slot_name, hub, ioc)
{
    feed.scopeDeletes(cfg.delete_scope_column, cfg.delete_scope_check, cfg.delete_scope_type);
    feed.watchMemberships(
        std::set<std::string>(cfg.membership_tables.begin(), cfg.membership_tables.end()),
        [this](const std::string &user) {
            // Strong references are gathered under mu and used after it is released, so no session
            // is called, or destroyed by dropping a last reference, while the lock is held.
            std::vector<std::shared_ptr<Session>> open;
            {
                std::lock_guard lock(mu);
                for (auto &[p, w] : sessions)
                    if (auto s = w.lock())
                        open.push_back(std::move(s));
            }
            for (auto &s : open)
                s->recheckUser(user);
        });
}

Session::Session(std::shared_ptr<Core> core, beast::tcp_stream stream, Vsn vsn, std::string apikey)
    : m_core(std::move(core)), m_ws(std::move(stream)), m_vsn(vsn), m_apikey(std::move(apikey)),
      m_idle(m_ws.get_executor())
{
}

Session::~Session() = default;

void Session::run(beast::http::request<beast::http::string_body> req)
{
    // weak_from_this() works only once a shared_ptr owns the session, so this belongs here and not
    // in the constructor.
    m_ws.next_layer().hold(weak_from_this());
    {
        std::lock_guard lock(m_core->mu);
        // Registered before the handshake, so Service::stop() can also close a socket that is
        // still being accepted. cleanup() removes the entry.
        m_core->sessions[this] = weak_from_this();
    }
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(10);
    // Beast's idle timeout and pings are off because armIdle() does that work against m_deadline.
    // The tcp_stream timer is switched off below as well, or a deadline left from the HTTP side
    // could end the websocket.
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    m_ws.set_option(t);
    m_ws.read_message_max(kMaxFrame);
    beast::get_lowest_layer(m_ws).expires_never();
    auto self = shared_from_this();
    auto sharedReq =
        std::make_shared<beast::http::request<beast::http::string_body>>(std::move(req));
    m_ws.async_accept(*sharedReq, [self, sharedReq](beast::error_code ec) { self->onAccept(ec); });
}

void Session::onAccept(beast::error_code ec)
{
    if (ec || m_core->stopped) {
        closeNow();
        cleanup();
        return;
    }
    // writeNext() sends nothing until m_open is set, so frames queued during the handshake wait
    // for the call at the end of this method.
    m_open = true;
    m_deadline = std::chrono::steady_clock::now() + m_core->cfg.heartbeat_timeout;
    m_windowStart = std::chrono::steady_clock::now();
    armIdle();
    read();
    writeNext();
}

void Session::armIdle()
{
    // Incoming frames move m_deadline but leave the timer alone. With a 60 s timeout, a frame read
    // 25 s after the start puts the deadline at 85 s; the timer still wakes at 60 s, finds it
    // later than now and waits again until 85 s.
    m_idle.expires_at(m_deadline);
    m_idle.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec || self->m_closed)
            return;
        if (std::chrono::steady_clock::now() >= self->m_deadline)
            self->closeNow(); // no heartbeat: the client is gone
        else
            self->armIdle();
    });
}

void Session::read()
{
    m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, size_t n) {
        self->onRead(ec, n);
    });
}

void Session::onRead(beast::error_code ec, size_t)
{
    if (ec) {
        closeNow();
        cleanup();
        return;
    }
    // Any message extends the deadline, not just a heartbeat.
    m_deadline = std::chrono::steady_clock::now() + m_core->cfg.heartbeat_timeout;
    std::string data = beast::buffers_to_string(m_buffer.data());
    // The buffer must be emptied before the next read, which would otherwise append to this
    // message.
    m_buffer.consume(m_buffer.size());
    if (m_ws.got_text())
        handleText(data);
    else if (m_vsn == Vsn::V2)
        handleBinary(data);
    // The next read starts only after this message is handled, so one client's messages are
    // processed in order. A handler may have closed the socket, hence the test.
    if (!m_closed)
        read();
}

void Session::deliver(std::shared_ptr<const std::string> frame, bool binary)
{
    // May be called from any thread. The posted handler keeps the session alive until the frame is
    // queued or dropped.
    net::post(m_ws.get_executor(), [self = shared_from_this(), frame = std::move(frame),
                                    binary]() mutable { self->enqueue(std::move(frame), binary); });
}

void Session::deliverText(std::vector<std::shared_ptr<const std::string>> frames)
{
    // One post for the whole batch keeps its frames in order and next to each other in the queue.
    net::post(m_ws.get_executor(),
              [self = shared_from_this(), frames = std::move(frames)]() mutable {
                  for (auto &f : frames) {
                      self->enqueue(std::move(f), false);
                      if (self->m_closed)
                          return;
                  }
              });
}

void Session::close()
{
    net::post(m_ws.get_executor(), [self = shared_from_this()] { self->closeNow(); });
}

bool Core::joinAllowed(const std::string &user)
{
    if (user.empty())
        return true; // anonymous sockets are bounded one by one
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu);
    // A fixed window per user, shared by all sockets of that user. With a limit of 50 and a window
    // of 1000 ms, the 51st join in a window is refused; refused joins count too, but do not extend
    // the window.
    auto &[start, count] = joinWindows[user];
    if (now - start >= cfg.join_window) {
        start = now;
        count = 0;
        // Forget users whose window has long passed.
        if (joinWindows.size() > 10000)
            std::erase_if(joinWindows,
                          [&](const auto &w) { return now - w.second.first >= cfg.join_window; });
    }
    return ++count <= cfg.max_joins_per_second_per_user;
}

void Session::recheckUser(const std::string &user)
{
    // Queues one check for each joined private channel of this user. The jobs hold the session
    // weakly, so a waiting check does not keep a closed one alive, and the result returns to the
    // socket's executor because applyNewToken() changes m_channels.
    net::post(m_ws.get_executor(), [self = shared_from_this(), user] {
        for (auto &[topic, ch] : self->m_channels) {
            if (!ch.isPrivate || !ch.joined || ch.who.sub != user)
                continue;
            std::weak_ptr<Session> weak = self;
            auto exec = self->m_ws.get_executor();
            self->m_core->worker.post(self.get(), [weak, exec, topic = ch.topic, uid = ch.uid,
                                                   name = ch.name,
                                                   who = ch.who](db::Connection *c) {
                ChannelAccess access =
                    allowedRole(who.role) ? checkPrivateChannel(c, name, who) : ChannelAccess{};
                net::post(exec, [weak, topic, uid, access] {
                    if (auto s = weak.lock())
                        s->applyNewToken(topic, uid, access);
                });
            });
        }
    });
}

void Session::enqueue(std::shared_ptr<const std::string> frame, bool binary)
{
    if (m_closed)
        return;
    // The limit counts waiting frames, not bytes; those already passed to the current flush have
    // left the queue. With max_queue at 1024, a frame arriving while 1024 wait closes the socket.
    if (m_queue.size() >= m_core->cfg.max_queue) {
        closeNow(); // a client that does not keep up is dropped, not buffered without end
        return;
    }
    m_queue.emplace_back(std::move(frame), binary);
    writeNext();
}

void Session::writeNext()
{
    // m_writing allows one flush at a time. Frames that arrive meanwhile stay queued, and the
    // flush handler calls back here to send them.
    if (m_writing || !m_open || m_closed || m_queue.empty())
        return;
    m_writing = true;
    // Every queued frame (within a budget) is gathered and goes to the socket in one write.
    auto &out = m_ws.next_layer();
    beast::error_code ec;
    // The budget is tested before each frame, so the last one may exceed it: with 200 KiB
    // gathered, a 100 KiB frame is still added and the loop stops at about 300 KiB.
    while (!m_queue.empty() && (out.gathered() == 0 || out.gathered() < kWriteBatch)) {
        auto &[frame, binary] = m_queue.front();
        // Text or binary is a setting of the stream, so it is set again for each frame in a mixed
        // batch.
        m_ws.binary(binary);
        m_ws.write(net::buffer(*frame), ec);
        m_queue.pop_front();
        if (ec) {
            closeNow();
            return;
        }
    }
    out.flush([self = shared_from_this()](beast::error_code ec) {
        self->m_writing = false;
        if (ec) {
            self->closeNow();
            return;
        }
        self->writeNext();
    });
}

void Session::closeNow()
{
    if (m_closed)
        return;
    // Set before anything else, so later calls return at once and queued handlers see the session
    // as closed. The TCP socket is closed without a websocket close frame, and a pending read then
    // fails and ends in onRead().
    m_closed = true;
    m_idle.cancel();
    beast::error_code ignored;
    auto &sock = beast::get_lowest_layer(m_ws).socket();
    sock.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    sock.close(ignored);
    // Presence and subscriptions go at once, not when the last handler runs.
    cleanup();
}

void Session::cleanup()
{
    // May run twice, from closeNow() and again from the failed read; the second pass finds empty
    // containers and nothing to erase. Cancelling the expiry timers releases their waiting
    // handlers.
    for (auto &[topic, ch] : m_channels) {
        if (ch.expiry)
            ch.expiry->cancel();
        m_core->hub.remove(ch.uid);
    }
    m_channels.clear();
    m_queue.clear();
    std::lock_guard lock(m_core->mu);
    m_core->sessions.erase(this);
}

// ---- frames -------------------------------------------------------------------------------

void Session::sendText(std::string text)
{
    enqueue(std::make_shared<const std::string>(std::move(text)), false);
}

void Session::reply(const std::string &topic, const std::optional<std::string> &joinRef,
                    const std::optional<std::string> &ref, const std::string &status,
                    const json &response)
{
    Message m;
    m.topic = topic;
    m.event = "phx_reply";
    m.joinRef = joinRef;
    m.ref = ref;
    // The reply repeats the client's ref so that it can match the answer to its request. push()
    // leaves ref unset, because those messages answer nothing.
    m.payload = {{"status", status}, {"response", response}};
    sendText(encodeText(m_vsn, m));
}

void Session::push(const Channel &ch, const std::string &event, const json &payload)
{
    Message m;
    m.topic = ch.topic;
    m.event = event;
    m.joinRef = ch.joinRef;
    m.payload = payload;
    sendText(encodeText(m_vsn, m));
}

void Session::system(const Channel &ch, const std::string &extension, const std::string &status,
                     const std::string &message)
{
    // The message travels on the full topic, while the "channel" field carries the name without
    // the "realtime:" prefix.
    push(
        ch, "system",
        {{"extension", extension}, {"status", status}, {"message", message}, {"channel", ch.name}});
}

void Session::handleText(const std::string &text)
{
    auto msg = decodeText(m_vsn, text);
    if (!msg)
        return; // not a message: ignored, as Phoenix does
    // The order of these tests matters: "phoenix" is not a channel, and a join has no channel yet,
    // so both come before the lookup. An access_token for an unknown topic is dropped without an
    // error reply.
    if (msg->topic == "phoenix") {
        if (msg->event == "heartbeat")
            reply("phoenix", std::nullopt, msg->ref, "ok", json::object());
        return;
    }
    if (msg->event == "phx_join") {
        handleJoin(*msg);
        return;
    }
    auto it = m_channels.find(msg->topic);
    if (it == m_channels.end()) {
        if (msg->event != "access_token")
            reply(msg->topic, msg->joinRef, msg->ref, "error", {{"reason", "unmatched topic"}});
        return;
    }
    // The handlers below may end the channel and destroy `ch`, so nothing may use it after the
    // chain.
    Channel &ch = it->second;
    if (!ch.joined)
        return; // the join is still being decided
    if (msg->event == "phx_leave")
        handleLeave(*msg, ch);
    else if (msg->event == "broadcast")
        handleBroadcast(*msg, ch);
    else if (msg->event == "presence")
        handlePresence(*msg, ch);
    else if (msg->event == "access_token")
        handleAccessToken(*msg, ch);
}

void Session::handleBinary(const std::string &bytes)
{
    auto ub = decodeBinary(bytes);
    if (!ub)
        return;
    auto it = m_channels.find(ub->topic);
    // An unknown topic gets an error reply, but a channel whose join is still undecided drops the
    // frame silently.
    if (it == m_channels.end() || !it->second.joined) {
        if (it == m_channels.end())
            reply(ub->topic, ub->joinRef, ub->ref, "error", {{"reason", "unmatched topic"}});
        return;
    }
    Channel &ch = it->second;
    // A true result means the channel has been ended and `ch` is gone.
    if (overRate(ch))
        return;
    if (ch.isPrivate && !ch.access.writeBroadcast)
        return;
    // Carries just the fields of the sender, not a full registration like the one publish()
    // builds. The binary message goes in the third argument, where handleBroadcast() passes its
    // JSON in the second.
    ChannelEntry from;
    from.uid = ch.uid;
    from.topic = ch.topic;
    from.key = topicKey(ch.topic, ch.isPrivate);
    from.self = ch.self;
    m_core->hub.broadcast(from, nullptr, &*ub);
    if (ch.ack)
        reply(ch.topic, ub->joinRef, ub->ref, "ok", json::object());
}

// ---- channels -----------------------------------------------------------------------------

void Session::handleJoin(const Message &m)
{
    const std::string &topic = m.topic;
    if (topic.rfind(kPrefix, 0) != 0) {
        reply(topic, m.joinRef, m.ref, "error", {{"reason", "unmatched topic"}});
        return;
    }
    // Bounds per socket, so one client cannot fill the join queue that every socket shares.
    const auto now = std::chrono::steady_clock::now();
    if (now - m_joinWindowStart >= m_core->cfg.join_window) {
        m_joinWindowStart = now;
        m_joinWindowCount = 0;
    }
    // Refused joins raise the count as well. With a limit of 20, the 21st join in a window and
    // those after it fail until a new window starts.
    if (++m_joinWindowCount > m_core->cfg.max_joins_per_second) {
        reply(topic, m.joinRef, m.ref, "error",
              {{"reason", "ClientJoinRateLimitReached: Too many joins per second"}});
        return;
    }
    // A topic that is already present is exempt, as its join replaces a channel and adds none.
    if (!m_channels.count(topic) && m_channels.size() >= m_core->cfg.max_channels) {
        reply(topic, m.joinRef, m.ref, "error",
              {{"reason", "ChannelRateLimitReached: Too many channels"}});
        return;
    }
    // This comes before the token is checked, so a second join that then fails still leaves the
    // client without its first channel.
    if (m_channels.count(topic))
        endChannel(topic, true); // a second join replaces the first

    Channel ch;
    // A fresh number for each join. Late worker results and timers compare it to tell this channel
    // from an earlier one on the same topic.
    ch.uid = ++m_core->nextUid;
    ch.topic = topic;
    ch.name = topic.substr(kPrefix.size());
    ch.joinRef = m.joinRef.value_or(m.ref.value_or(""));
    if (ch.name.empty()) {
        reply(topic, m.joinRef, m.ref, "error",
              {{"reason", "TopicNameRequired: You must provide a topic name"}});
        return;
    }
    const json &payload = m.payload;
    // Each level is tested for being an object before it is read, because value() throws on other
    // JSON types. A malformed section falls back to its defaults and does not fail the join.
    const json config =
        payload.is_object() ? payload.value("config", json::object()) : json::object();
    const json bc = config.is_object() ? config.value("broadcast", json::object()) : json::object();
    const json pr = config.is_object() ? config.value("presence", json::object()) : json::object();
    if (bc.is_object()) {
        ch.self = truthy(bc.value("self", json()), false);
        ch.ack = truthy(bc.value("ack", json()), false);
    }
    if (pr.is_object()) {
        ch.presenceEnabled = truthy(pr.value("enabled", json()), false);
        ch.presenceKey = pr.value("key", json("")).is_string() ? pr.value("key", "") : "";
    }
    // Without a key from the client, each join gets a random one, so two anonymous members do not
    // share a presence key.
    if (ch.presenceKey.empty())
        ch.presenceKey = randomUuid();
    ch.isPrivate = config.is_object() && truthy(config.value("private", json()), false);

    // The token defaults to the API key of the socket. The payload may override it, with
    // access_token taking precedence over user_token; a value that is not a string is skipped. An
    // "sb_" value is not checked as a token but replaced by the API key.
    std::string token = m_apikey;
    for (const char *k : {"access_token", "user_token"}) {
        if (payload.is_object() && payload.contains(k) && (*payload.find(k)).is_string()) {
            token = payload[k].get<std::string>();
            break;
        }
    }
    if (token.rfind("sb_", 0) == 0)
        token = m_apikey;
    auto tc = checkToken(m_core->verify, token, unixNow());
    if (!tc) {
        reply(topic, m.joinRef, m.ref, "error", {{"reason", tc.reason()}});
        return;
    }
    ch.token = token;
    ch.exp = tc.exp;
    ch.who =
        Identity{claimString(*tc.claims, "role"), dump(*tc.claims), claimString(*tc.claims, "sub")};
    // This limit needs the user from the verified claims, so it can only follow checkToken. Joins
    // with a bad token therefore count against the socket but not the user.
    if (!m_core->joinAllowed(ch.who.sub)) {
        reply(topic, m.joinRef, m.ref, "error",
              {{"reason", "ClientJoinRateLimitReached: Too many joins per second"}});
        return;
    }

    // tables, bindings, bindingErrors and echo grow together, one entry per accepted object, and
    // finishJoin() relies on equal indexes. An entry that is not an object is skipped in all four.
    std::vector<std::pair<std::string, std::string>> tables;
    if (config.is_object() && config.contains("postgres_changes") &&
        config["postgres_changes"].is_array()) {
        for (const auto &pc : config["postgres_changes"]) {
            if (!pc.is_object())
                continue;
            Binding b;
            b.event =
                upper(pc.value("event", json("*")).is_string() ? pc.value("event", "*") : "*");
            b.schema = pc.value("schema", json("public")).is_string() ? pc.value("schema", "public")
                                                                      : "public";
            b.table = pc.value("table", json("")).is_string() ? pc.value("table", "") : "";
            const std::string filter =
                pc.value("filter", json("")).is_string() ? pc.value("filter", "") : "";
            auto parsed = parseFilter(filter);
            b.filter = parsed.filter;
            // Hashes the raw filter text, so two spellings of the same filter get different ids.
            // The client receives the id in the echoed binding.
            b.id = bindingId(b.event, b.schema, b.table, filter);
            json echo = pc;
            echo["id"] = b.id;
            ch.echo.push_back(std::move(echo));
            // A bad filter or event does not refuse the join. The error is kept and reported after
            // the ok reply, with a filter error taking precedence over an event error.
            std::string error = parsed.error;
            if (error.empty() && b.event != "*" && b.event != "INSERT" && b.event != "UPDATE" &&
                b.event != "DELETE")
                error = "Error parsing `event` params: " + b.event;
            ch.bindingErrors.push_back(error);
            tables.emplace_back(b.schema, b.table);
            ch.bindings.push_back(std::move(b));
        }
    }

    // Copied out before `ch` is moved into the map, since the worker job cannot safely refer to a
    // channel that may vanish.
    const uint64_t uid = ch.uid;
    const std::string ref = m.ref.value_or("");
    const bool isPrivate = ch.isPrivate;
    const Identity who = ch.who;
    const std::string name = ch.name;
    m_channels[topic] = std::move(ch);

    // A public channel without table bindings needs no database, so its join finishes at once and
    // does not wait for the worker.
    if (!isPrivate && tables.empty()) {
        finishJoin(topic, uid, ref, ChannelAccess{true, true, true, true, false}, {});
        return;
    }
    std::weak_ptr<Session> weak = weak_from_this();
    auto exec = m_ws.get_executor();
    m_core->worker.post(this, [weak, exec, topic, uid, ref, isPrivate, who, name,
                               tables](db::Connection *c) {
        ChannelAccess access{true, true, true, true, false};
        if (isPrivate) {
            access = allowedRole(who.role) ? checkPrivateChannel(c, name, who) : ChannelAccess{};
        }
        // Runs for public channels too when they have bindings, giving one flag per requested
        // table in the same order.
        std::vector<bool> pub = published(c, tables);
        net::post(exec, [weak, topic, uid, ref, access, pub = std::move(pub)]() mutable {
            if (auto self = weak.lock())
                self->finishJoin(topic, uid, ref, access, std::move(pub));
        });
    });
}

void Session::finishJoin(const std::string &topic, uint64_t uid, const std::string &ref,
                         ChannelAccess access, std::vector<bool> published)
{
    auto it = m_channels.find(topic);
    // The uid test matters when a client leaves and joins the same topic again: the result for uid
    // 7 must not decide the channel that now has uid 8.
    if (m_closed || it == m_channels.end() || it->second.uid != uid)
        return; // left or replaced meanwhile
    Channel &ch = it->second;
    const std::optional<std::string> joinRef = ch.joinRef;
    // A check that could not be made is reported apart from a refusal, so the client can tell a
    // database failure from missing rights.
    if (ch.isPrivate && access.failed) {
        reply(
            topic, joinRef, ref, "error",
            {{"reason",
              "UnableToConnectToProject: Realtime was unable to connect to the project database"}});
        m_channels.erase(it);
        return;
    }
    // Presence read is only probed when presence is on; either read right admits the join.
    if (ch.isPrivate && !(access.readBroadcast || (ch.presenceEnabled && access.readPresence))) {
        reply(topic, joinRef, ref, "error",
              {{"reason",
                "Unauthorized: You do not have permissions to read from this Channel topic: " +
                    ch.name}});
        m_channels.erase(it);
        return;
    }
    ch.access = access;
    ch.joined = true;
    // The hub learns of the channel before the reply is queued, but frames passed to deliver() or
    // deliverText() are posted and so land behind the replies made in this handler.
    publish(ch);
    reply(topic, joinRef, ref, "ok", {{"postgres_changes", ch.echo}});
    if (ch.presenceEnabled)
        push(ch, "presence_state", m_core->hub.presenceState(topicKey(ch.topic, ch.isPrivate)));
    if (!ch.bindings.empty()) {
        std::string error;
        // Only the first failing binding is reported, and the join stays valid. An index past the
        // end of `published` counts as no error.
        for (size_t i = 0; i < ch.bindings.size() && error.empty(); ++i) {
            const Binding &b = ch.bindings[i];
            if (!ch.bindingErrors[i].empty())
                error = ch.bindingErrors[i];
            else if (i < published.size() && !published[i])
                error = "Unable to subscribe to changes with given parameters. Please check "
                        "Realtime is "
                        "enabled for the given connect parameters: [event: " +
                        b.event + ", schema: " + b.schema +
                        ", table: " + (b.table.empty() ? "*" : b.table) + ", filters: [" +
                        (ch.echo[i].value("filter", json("")).is_string()
                             ? ch.echo[i].value("filter", "")
                             : "") +
                        "]]";
        }
        if (error.empty())
            system(ch, "postgres_changes", "ok", "Subscribed to PostgreSQL");
        else
            system(ch, "postgres_changes", "error", error);
    }
    armExpiry(ch);
}

void Session::publish(const Channel &ch)
{
    // Gives the hub a new snapshot of the channel instead of changing the old one. It must be
    // called again after a change to the rights, identity or presence setting, or the hub keeps
    // using the previous values.
    auto e = std::make_shared<ChannelEntry>();
    e->uid = ch.uid;
    e->sink = std::weak_ptr<Sink>(std::static_pointer_cast<Sink>(shared_from_this()));
    e->topic = ch.topic;
    e->key = topicKey(ch.topic, ch.isPrivate);
    e->joinRef = ch.joinRef;
    e->vsn = m_vsn;
    e->isPrivate = ch.isPrivate;
    e->self = ch.self;
    e->presenceEnabled = ch.presenceEnabled;
    e->readBroadcast = !ch.isPrivate || ch.access.readBroadcast;
    e->readPresence = !ch.isPrivate || ch.access.readPresence;
    // Bindings that failed to parse are left out, so they cannot match changes.
    for (size_t i = 0; i < ch.bindings.size(); ++i)
        if (ch.bindingErrors[i].empty())
            e->bindings.push_back(ch.bindings[i]);
    e->role = ch.who.role;
    e->claims = ch.who.claims;
    e->sub = ch.who.sub;
    m_core->hub.upsert(std::move(e));
}

void Session::armExpiry(Channel &ch)
{
    if (ch.expiry)
        ch.expiry->cancel();
    // A token without a positive expiry time gets no timer and so does not end the channel.
    if (ch.exp <= 0)
        return;
    ch.expiry = std::make_shared<net::steady_timer>(m_ws.get_executor());
    // With exp at 1000 and the clock at 940 the timer waits 60 s; at 1010 the wait is 0 and the
    // channel ends as soon as the handler runs.
    const auto left = std::chrono::seconds(std::max<int64_t>(0, ch.exp - unixNow()));
    ch.expiry->expires_after(left);
    std::weak_ptr<Session> weak = weak_from_this();
    ch.expiry->async_wait([weak, topic = ch.topic, uid = ch.uid,
                           exp = ch.exp](beast::error_code ec) {
        auto self = weak.lock();
        if (ec || !self)
            return;
        auto it = self->m_channels.find(topic);
        // A handler that was already queued when its timer was cancelled still arrives without an
        // error. The uid test catches a replaced channel, and the exp test one whose token has
        // been renewed.
        if (it == self->m_channels.end() || it->second.uid != uid || it->second.exp != exp)
            return;
        self->system(it->second, "system", "error",
                     "Token has expired " + std::to_string(std::max<int64_t>(0, unixNow() - exp)) +
                         " seconds ago");
        self->endChannel(topic, true);
    });
}

void Session::endChannel(const std::string &topic, bool sendClose)
{
    auto it = m_channels.find(topic);
    if (it == m_channels.end())
        return;
    Channel &ch = it->second;
    if (ch.expiry)
        ch.expiry->cancel();
    // The hub entry goes first, so no new traffic is routed to a channel whose close message is
    // being sent.
    m_core->hub.remove(ch.uid);
    if (sendClose) {
        Message m;
        m.topic = ch.topic;
        m.event = "phx_close";
        m.joinRef = ch.joinRef;
        m.ref = ch.joinRef;
        sendText(encodeText(m_vsn, m));
    }
    // Callers often pass ch.topic itself, so both `topic` and their Channel reference are dead
    // after this line.
    m_channels.erase(it);
}

void Session::handleLeave(const Message &m, Channel &ch)
{
    // The reply precedes endChannel(), which sends phx_close and destroys `ch`.
    reply(ch.topic, m.joinRef, m.ref, "ok", json::object());
    endChannel(ch.topic, true);
}

bool Session::overRate(Channel &ch)
{
    const auto now = std::chrono::steady_clock::now();
    // One window for the whole socket, counting broadcasts and presence messages of all its
    // channels. With a limit of 100, event 101 ends the channel it came on, and a further event in
    // that second ends its own channel too.
    if (now - m_windowStart >= std::chrono::seconds(1)) {
        m_windowStart = now;
        m_windowEvents = 0;
    }
    if (++m_windowEvents <= m_core->cfg.max_events_per_second)
        return false;
    system(ch, "system", "error", "Too many messages per second");
    endChannel(ch.topic, true);
    return true;
}

void Session::handleBroadcast(const Message &m, Channel &ch)
{
    // Counted before the payload and rights are looked at, so messages that will be dropped also
    // use up the allowance.
    if (overRate(ch))
        return;
    if (!m.payload.is_object())
        return;
    if (ch.isPrivate && !ch.access.writeBroadcast)
        return; // no write right: dropped without a word
    json payload = m.payload;
    payload["type"] = "broadcast";
    ChannelEntry from;
    from.uid = ch.uid;
    from.topic = ch.topic;
    from.key = topicKey(ch.topic, ch.isPrivate);
    from.self = ch.self;
    m_core->hub.broadcast(from, &payload, nullptr);
    if (ch.ack)
        reply(ch.topic, m.joinRef, m.ref, "ok", json::object());
}

void Session::handlePresence(const Message &m, Channel &ch)
{
    if (overRate(ch))
        return;
    // A missing or non-string event becomes an empty string and ends in the "Invalid presence
    // event" reply.
    const std::string event =
        m.payload.is_object()
            ? m.payload.value("event", json("")).is_string() ? m.payload.value("event", "") : ""
            : "";
    if (ch.isPrivate && !ch.access.writePresence) {
        reply(ch.topic, m.joinRef, m.ref, "error",
              {{"reason",
                "Unauthorized: You do not have permissions to write to this Channel topic: " +
                    ch.name}});
        return;
    }
    if (event == "track") {
        // Reading the payload is sound here because an event of "track" can only have come from an
        // object.
        const json meta = m.payload.value("payload", json());
        if (!meta.is_object()) {
            reply(ch.topic, m.joinRef, m.ref, "error",
                  {{"reason", "Presence track payload must be a map"}});
            return;
        }
        if (!ch.presenceEnabled) {
            // Tracking turns presence on for this channel.
            ch.presenceEnabled = true;
            // The hub entry is refreshed first, so it has presence enabled before track() runs.
            // The state is read before track() too, so it does not yet hold this client's own
            // entry.
            publish(ch);
            push(ch, "presence_state", m_core->hub.presenceState(topicKey(ch.topic, ch.isPrivate)));
        }
        ChannelEntry from;
        from.uid = ch.uid;
        from.key = topicKey(ch.topic, ch.isPrivate);
        m_core->hub.track(from, ch.presenceKey, meta);
        reply(ch.topic, m.joinRef, m.ref, "ok", json::object());
    } else if (event == "untrack") {
        m_core->hub.untrack(ch.uid);
        reply(ch.topic, m.joinRef, m.ref, "ok", json::object());
    } else {
        reply(ch.topic, m.joinRef, m.ref, "error", {{"reason", "Invalid presence event"}});
    }
}

void Session::handleAccessToken(const Message &m, Channel &ch)
{
    if (!m.payload.is_object())
        return;
    auto t = m.payload.find("access_token");
    if (t == m.payload.end() || !t->is_string())
        return;
    const std::string token = t->get<std::string>();
    // Clients may resend the token they already use; an unchanged one, or one starting with "sb_",
    // needs no work and leaves the timer as it is.
    if (token == ch.token || token.rfind("sb_", 0) == 0)
        return;
    auto tc = checkToken(m_core->verify, token, unixNow());
    // An invalid replacement ends the channel even if the old token had time left.
    if (!tc) {
        system(ch, "system", "error", tc.message);
        endChannel(ch.topic, true);
        return;
    }
    ch.token = token;
    ch.exp = tc.exp;
    ch.who =
        Identity{claimString(*tc.claims, "role"), dump(*tc.claims), claimString(*tc.claims, "sub")};
    // Rights on a public channel do not depend on the identity, so the new claims and expiry take
    // effect at once.
    if (!ch.isPrivate) {
        publish(ch);
        armExpiry(ch);
        return;
    }
    // Private channels re-check their rights with the new identity.
    std::weak_ptr<Session> weak = weak_from_this();
    auto exec = m_ws.get_executor();
    // Until the answer arrives the hub keeps the old entry, because publish() runs only in
    // applyNewToken().
    m_core->worker.post(this, [weak, exec, topic = ch.topic, uid = ch.uid, name = ch.name,
                               who = ch.who](db::Connection *c) {
        ChannelAccess access =
            allowedRole(who.role) ? checkPrivateChannel(c, name, who) : ChannelAccess{};
        net::post(exec, [weak, topic, uid, access] {
            if (auto self = weak.lock())
                self->applyNewToken(topic, uid, access);
        });
    });
}

void Session::applyNewToken(const std::string &topic, uint64_t uid, ChannelAccess access)
{
    auto it = m_channels.find(topic);
    if (m_closed || it == m_channels.end() || it->second.uid != uid)
        return;
    Channel &ch = it->second;
    // A failed check keeps the old rights but still goes on below, so the new identity is
    // published and the expiry timer restarted.
    if (access.failed)
        access = ch.access; // keep the rights we had rather than drop a live channel on a hiccup
    // The same read rule as in finishJoin(): for a channel without presence, only the broadcast
    // read right counts.
    if (!(access.readBroadcast || (ch.presenceEnabled && access.readPresence))) {
        system(ch, "system", "error",
               "You no longer have permission to read from this Channel topic: " + ch.name);
        endChannel(topic, true);
        return;
    }
    ch.access = access;
    publish(ch);
    armExpiry(ch);
}

} // namespace korvi::gw::realtime
