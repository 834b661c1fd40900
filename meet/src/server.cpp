/*
 * Accepts TCP connections, answers HTTP on them and turns /rtc upgrades into websocket sessions
 * that carry signalling and own the participant's media objects. A connection starts as an
 * HttpSession, which checks the token and either replies or hands its socket to a WsSession. That
 * session joins the RoomRegistry, which knows who is present, and the MediaRouter, which knows
 * whose tracks go to whom. Media callbacks are posted to the io_context before they touch a
 * session, so this state needs no locks as long as one thread runs it. A timer in Server drives
 * the router's tick for speakers and quality.
 */
#include "server.h"

#include "media.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <google/protobuf/util/json_util.h>

namespace korvi::meet {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Limits both an HTTP request body and a single websocket message.
constexpr std::size_t kBodyLimit = 64 * 1024;
constexpr std::size_t kQueueLimit = 512; // messages waiting for a slow client before it is dropped
// Counted per channel label, so the reliable and the lossy backlog can each hold this many.
constexpr std::size_t kDataBacklogLimit = 256; // data packets held until a channel opens
constexpr auto kReadTimeout = std::chrono::seconds(30);
// A first subscriber offer still unanswered after this goes again, at most kOfferResends times.
constexpr auto kOfferResend = std::chrono::milliseconds(1500);
constexpr unsigned kOfferResends = 3;

// With KORVI_MEET_TRACE set, each step of a join goes to stderr with the monotonic clock in ms
// ("trace <ms> <participant sid> <step>"), so a benchmark can tell where a join's time goes.
void trace(const std::string &sid, const char *step)
{
    // Read once, at the first call; changing the variable later has no effect.
    static const bool on = std::getenv("KORVI_MEET_TRACE") != nullptr;
    if (!on)
        return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::fprintf(stderr, "trace %.3f %s %s\n", us / 1000.0, sid.c_str(), step);
}

std::string_view sv(beast::string_view s)
{
    return {s.data(), s.size()};
}

// Decodes %XX and turns '+' into a space, so "a%20b+c" becomes "a b c". A '%' without two
// characters after it, or followed by something that is not hex, as in "%zz", is kept as it
// stands.
std::string urlDecode(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const auto hex = std::string(s.substr(i + 1, 2));
            char *end = nullptr;
            const long v = std::strtol(hex.c_str(), &end, 16);
            // strtol must have used both characters; having stopped earlier, it met something that
            // is not a hex digit.
            if (end == hex.c_str() + 2) {
                out.push_back(static_cast<char>(v));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i] == '+' ? ' ' : s[i]);
    }
    return out;
}

// Splits the part after '?' into decoded names and values. "/rtc?sdk=js&x" gives sdk -> "js" and x
// -> "". When a name occurs twice, the later value replaces the earlier one. The split comes
// before decoding, so an encoded '&' or '=' stays part of its value.
std::map<std::string, std::string> queryOf(std::string_view target)
{
    std::map<std::string, std::string> q;
    const auto qm = target.find('?');
    if (qm == std::string_view::npos)
        return q;
    std::string_view rest = target.substr(qm + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const auto part = rest.substr(0, amp);
        const auto eq = part.find('=');
        if (eq != std::string_view::npos)
            q[urlDecode(part.substr(0, eq))] = urlDecode(part.substr(eq + 1));
        else if (!part.empty())
            q[urlDecode(part)] = {};
        if (amp == std::string_view::npos)
            break;
        rest = rest.substr(amp + 1);
    }
    return q;
}

std::string pathOf(std::string_view target)
{
    return std::string(target.substr(0, target.find('?')));
}

// The token from the query (browsers cannot set headers on websockets) or the header.
std::string tokenOf(const http::request<http::string_body> &req)
{
    auto q = queryOf(sv(req.target()));
    if (auto it = q.find("access_token"); it != q.end())
        return it->second;
    const auto auth = req[http::field::authorization];
    // "Bearer " is seven characters long; a header with nothing after it counts as no token.
    if (auth.size() > 7 && auth.substr(0, 7) == "Bearer ")
        return std::string(auth.substr(7));
    return {};
}

http::response<http::string_body> textResponse(const http::request<http::string_body> &req,
                                               http::status status, std::string body,
                                               const char *type = "text/plain")
{
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::server, "korvi-meet");
    res.set(http::field::content_type, type);
    res.set(http::field::access_control_allow_origin, "*");
    // Follows the request, and HttpSession::reply later reads it back to decide whether to wait
    // for another request or shut down.
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    // Sets Content-Length from the body, so it has to come after the body is in place.
    res.prepare_payload();
    return res;
}

http::response<http::string_body> twirpError(const http::request<http::string_body> &req,
                                             http::status status, const char *code,
                                             const std::string &msg)
{
    return textResponse(req, status, nlohmann::json{{"code", code}, {"msg", msg}}.dump(),
                        "application/json");
}

class WsSession;

} // namespace

// Who publishes what in each room, and who receives it. Runs on the I/O thread only.
class MediaRouter
{
public:
    explicit MediaRouter(RoomRegistry &rooms) : m_rooms(rooms) {}
    void join(const std::string &room, const std::string &sid,
              const std::shared_ptr<WsSession> &session);
    void leave(const std::string &room, const std::string &sid);
    void addFeed(const std::string &room, const std::string &sid, const std::string &trackId,
                 const std::shared_ptr<TrackFeed> &feed);
    void setConnected(const std::string &room, const std::string &sid, bool connected);
    // After a new offer of a publisher: its tracks whose sections stopped sending are unpublished.
    void keepSending(const std::string &room, const std::string &sid,
                     const std::vector<std::string> &mids);
    // A subscriber asks for a track again after turning it off.
    void resubscribe(const std::string &room, const std::string &sid, const std::string &trackSid);
    void tick(bool quality);

private:
    struct Feed
    {
        // The room, the publisher's sid and the sid under which the registry announced the track.
        std::string room, sid, trackSid;
        std::shared_ptr<TrackFeed> feed;
    };
    struct Member
    {
        // Weak, so the router does not keep a closed session alive; each use locks it and skips a
        // session that is gone.
        std::weak_ptr<WsSession> session;
        bool connected = false;
        double level = 0; // smoothed
    };
    RoomRegistry &m_rooms;
    std::map<std::string, std::map<std::string, Member>> m_members; // room -> sid ->
    // The feeds of all rooms in one list, at most one for each track of a room: addFeed removes
    // the old entry before adding a new one.
    std::vector<Feed> m_feeds;
};

namespace {

// One participant's websocket, which is also the sink the registry sends to. After the handshake
// it joins, then reads one message after another; media messages are handled here and the rest go
// to the registry. Pending reads and writes hold a shared_ptr to the session, so it lives until
// the last one completes. Three flags steer the end: m_closing stops further sends, m_left says
// the registry needs no leave from here, and m_mediaDropped makes the media cleanup run once.
class WsSession : public SignalSink, public std::enable_shared_from_this<WsSession>
{
public:
    WsSession(tcp::socket socket, Server &server)
        : m_ws(std::move(socket)), m_server(server), m_offerTimer(server.io())
    {
    }

    // `namesOffers`: the client says which offer it answers (the JS client), so an offer of ours
    // may be sent to it again safely.
    void run(http::request<http::string_body> req, std::optional<AccessToken> token, bool resume,
             bool namesOffers)
    {
        m_token = std::move(token);
        m_resume = resume;
        m_namesOffers = namesOffers;
        m_ws.binary(true);
        m_ws.read_message_max(kBodyLimit);
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        m_ws.async_accept(
            req, [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
    }

    // Queues the message and starts writing if nothing else is being written. A websocket allows
    // one write at a time, so a queue longer than one means that writeNext is already running and
    // will reach this message itself.
    void send(const livekit::SignalResponse &msg) override
    {
        if (m_closing)
            return;
        if (m_queue.size() >= kQueueLimit) {
            // A client that does not read is dropped rather than allowed to grow our memory.
            m_closing = true;
            // Only the socket is closed here. The pending read and write then fail later and call
            // gone(), which leaves the room. Leaving at once would change the participant list
            // under the registry, which often calls send while looping over it.
            beast::get_lowest_layer(m_ws).close();
            return;
        }
        m_queue.push_back(msg.SerializeAsString());
        if (m_queue.size() == 1)
            writeNext();
    }

    void sendData(const livekit::DataPacket &packet) override
    {
        // A participant counts as joined before its data channels are open: what comes for it
        // meanwhile waits (in order, bounded) instead of being lost.
        const std::string label =
            packet.kind() == livekit::DataPacket::LOSSY ? "_lossy" : "_reliable";
        auto &backlog = m_dataBacklog[label];
        std::string bytes = packet.SerializeAsString();
        // Packets already waiting must go first, so a new one may be sent directly only when the
        // backlog is empty.
        if (backlog.empty() && sendOnChannel(label, bytes))
            return;
        // When full, the oldest packet gives way: the 257th pushes out the first.
        if (backlog.size() >= kDataBacklogLimit)
            backlog.pop_front();
        backlog.push_back(std::move(bytes));
    }

    // Runs when a channel opens. It stops at the first packet the channel does not take and keeps
    // that one and the rest, so the order holds.
    void flushData(const std::string &label)
    {
        auto it = m_dataBacklog.find(label);
        if (it == m_dataBacklog.end())
            return;
        auto &backlog = it->second;
        while (!backlog.empty() && sendOnChannel(label, backlog.front()))
            backlog.pop_front();
    }

    // Another participant's track, forwarded on our subscriber connection (only a participant
    // that may subscribe has one).
    void subscribe(const std::shared_ptr<TrackFeed> &feed, const std::string &publisherSid,
                   const std::string &trackSid)
    {
        if (m_closing || !m_sub)
            return;
        m_sub->addTrack(feed, publisherSid, trackSid);
    }

    void unsubscribe(const std::string &trackSid)
    {
        if (m_sub)
            m_sub->removeTrack(trackSid);
    }

    // Called by the registry, and by onAccept for a resumed connection. What is queued still goes
    // out: with messages waiting, the end of the last write calls doClose; with an empty queue it
    // happens here. Media is dropped at once, without waiting for the queue.
    void close() override
    {
        if (m_closing)
            return;
        dropMedia();
        m_closing = true;
        // Keeps gone() from calling leave for a participant the registry is already removing.
        m_left = true; // the rooms already know
        if (m_queue.empty())
            doClose();
    }

private:
    void onAccept(beast::error_code ec)
    {
        if (ec)
            return;
        if (m_resume) {
            // Sessions are not kept across connections: ask for a full reconnect.
            livekit::SignalResponse msg;
            msg.mutable_leave()->set_action(livekit::LeaveRequest::RECONNECT);
            msg.mutable_leave()->set_can_reconnect(true);
            msg.mutable_leave()->set_reason(livekit::STATE_MISMATCH);
            send(msg);
            m_left = true;
            close();
            return;
        }
        // Reached only without resume, and for that case route has made sure that there is a
        // token.
        m_room = m_token->video.room;
        // The registry sends the join answer inside this call, ahead of any offer. An older
        // connection with the same identity is closed in here too, so its feeds have left the
        // router before this session subscribes to what is there.
        m_sid = m_server.rooms().join(*m_token, shared_from_this());
        trace(m_sid, "joined");
        // The subscriber connection is the primary one of a participant that subscribes: it is
        // offered at once (data channels and the tracks already there), and the client's join
        // waits for it only, not for a publisher connection of its own.
        m_subscriberPrimary = RoomRegistry::subscriberPrimary(m_token->video);
        if (m_subscriberPrimary)
            m_sub = std::make_unique<SubscriberMedia>(subscriberCallbacks());
        // The router subscribes this session to the feeds already in the room, and subscribe does
        // nothing without m_sub. So m_sub is created before this call, and started after it, when
        // those tracks have been added.
        m_server.media().join(m_room, m_sid, shared_from_this());
        if (m_sub)
            m_sub->start();
        read();
    }

    void read()
    {
        m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->gone();
                return;
            }
            livekit::SignalRequest req;
            const auto data = self->m_buffer.cdata();
            const bool ok = req.ParseFromArray(data.data(), static_cast<int>(data.size()));
            // A read adds to the buffer, so the finished message has to be removed or the next one
            // would be parsed together with it.
            self->m_buffer.consume(self->m_buffer.size());
            // A message that does not parse is skipped and reading goes on. After a leave, further
            // messages are read but ignored, which also keeps handleMedia from creating media for
            // a participant that has gone.
            if (ok && !self->m_left && !self->handleMedia(req))
                self->m_server.rooms().handle(self->m_room, self->m_sid, req);
            // The registry has handled the leave just above and removed the participant. Only the
            // media is left to drop, and m_left keeps gone() from leaving a second time.
            if (ok && req.has_leave()) {
                self->m_left = true;
                self->dropMedia();
            }
            self->read();
        });
    }

    // Offers and candidates of the client's publisher connection go to its webrtcbin.
    bool handleMedia(const livekit::SignalRequest &req)
    {
        if (req.has_offer()) {
            trace(m_sid, "publisher-offer");
            if (!m_media)
                m_media = std::make_unique<PeerMedia>(mediaCallbacks());
            // Kept so that the answer, which comes later through a callback, can name the offer it
            // belongs to.
            m_offerId = req.offer().id();
            m_media->handleOffer(req.offer().sdp());
            // A track removed by renegotiation is missing from the sending sections of the new
            // offer; the router then unpublishes it.
            m_server.media().keepSending(m_room, m_sid, sendingMids(req.offer().sdp()));
            return true;
        }
        if (req.has_subscription()) {
            // Everything is sent by default; a client may turn tracks off and on again.
            for (const auto &t : req.subscription().track_sids()) {
                if (req.subscription().subscribe())
                    m_server.media().resubscribe(m_room, m_sid, t);
                else
                    unsubscribe(t);
            }
            return true;
        }
        if (req.has_answer()) {
            // Only an accepted answer stops the resending. A refused one, such as a second answer
            // to the same offer, changes nothing.
            if (m_sub && m_sub->handleAnswer(req.answer().sdp(), req.answer().id())) {
                trace(m_sid, "subscriber-answer");
                m_answered = true;
                m_offerTimer.cancel();
            }
            return true;
        }
        if (req.has_trickle()) {
            // Parsing without exceptions: broken JSON gives a value that is not an object, and the
            // candidate is ignored. The message still counts as handled and does not go on to the
            // registry.
            const auto c = nlohmann::json::parse(req.trickle().candidateinit(), nullptr, false);
            if (!c.is_object() || c.value("candidate", std::string()).empty())
                return true;
            const auto line = c.value("candidate", std::string());
            const auto mline = c.value("sdpMLineIndex", 0u);
            if (m_media && req.trickle().target() == livekit::PUBLISHER)
                m_media->addRemoteCandidate(line, mline);
            else if (m_sub && req.trickle().target() == livekit::SUBSCRIBER)
                m_sub->addRemoteCandidate(line, mline);
            return true;
        }
        return false;
    }

    // Builds the callbacks of the publisher connection. Each one moves its arguments into a
    // function that onIo posts to the io_context, so session, router and registry are touched only
    // there. The weak pointer has two uses: a callback that arrives after the session has gone
    // does nothing, and the media object, which the session owns, does not in turn keep the
    // session alive.
    PeerMedia::Callbacks mediaCallbacks()
    {
        std::weak_ptr<WsSession> weak = shared_from_this();
        auto &io = m_server.io();
        auto onIo = [weak, &io](auto fn) {
            asio::post(io, [weak, fn = std::move(fn)]() mutable {
                if (auto self = weak.lock())
                    fn(*self);
            });
        };
        PeerMedia::Callbacks cb;
        cb.answer = [onIo](std::string sdp) {
            onIo([sdp = std::move(sdp)](WsSession &self) {
                livekit::SignalResponse msg;
                msg.mutable_answer()->set_type("answer");
                msg.mutable_answer()->set_sdp(sdp);
                msg.mutable_answer()->set_id(self.m_offerId);
                trace(self.m_sid, "publisher-answer");
                self.send(msg);
            });
        };
        cb.candidate = [onIo](std::string candidate, std::string mid, unsigned mline) {
            if (candidate.empty())
                return; // end of gathering
            onIo([candidate = std::move(candidate), mid = std::move(mid), mline](WsSession &self) {
                livekit::SignalResponse msg;
                const nlohmann::json init{
                    {"candidate", candidate}, {"sdpMid", mid}, {"sdpMLineIndex", mline}};
                msg.mutable_trickle()->set_candidateinit(init.dump());
                msg.mutable_trickle()->set_target(livekit::PUBLISHER);
                self.send(msg);
            });
        };
        cb.feed = [onIo](std::shared_ptr<TrackFeed> feed, std::string trackId) {
            onIo([feed = std::move(feed), trackId = std::move(trackId)](WsSession &self) {
                // This was posted, and the participant may have left in the meantime.
                if (!self.m_left)
                    self.m_server.media().addFeed(self.m_room, self.m_sid, trackId, feed);
            });
        };
        cb.connection = [onIo](bool up) {
            onIo([up](WsSession &self) {
                trace(self.m_sid, up ? "publisher-up" : "publisher-down");
                // Only the primary connection decides whether the participant counts as connected.
                // For one that subscribes, the subscriber connection reports it instead.
                if (!self.m_subscriberPrimary)
                    self.m_server.media().setConnected(self.m_room, self.m_sid, up);
            });
        };
        cb.data = [onIo](std::string label, std::string bytes) {
            // The kind comes from the label of the channel; any label other than "_lossy" counts
            // as reliable. relayData then overwrites whatever kind the packet itself states.
            onIo([lossy = label == "_lossy", bytes = std::move(bytes)](WsSession &self) {
                livekit::DataPacket packet;
                if (!self.m_left && packet.ParseFromString(bytes))
                    self.m_server.rooms().relayData(self.m_room, self.m_sid, std::move(packet),
                                                    lossy);
            });
        };
        cb.channelOpen = [onIo](std::string label) {
            onIo([label = std::move(label)](WsSession &self) { self.flushData(label); });
        };
        return cb;
    }

    // The same pattern for the subscriber connection, with the roles turned round: here the server
    // makes the offer and the client answers. Candidates carry the SUBSCRIBER target so that the
    // client adds them to the right connection.
    SubscriberMedia::Callbacks subscriberCallbacks()
    {
        std::weak_ptr<WsSession> weak = shared_from_this();
        auto &io = m_server.io();
        auto onIo = [weak, &io](auto fn) {
            asio::post(io, [weak, fn = std::move(fn)]() mutable {
                if (auto self = weak.lock())
                    fn(*self);
            });
        };
        SubscriberMedia::Callbacks cb;
        cb.offer = [onIo](std::string sdp, unsigned id) {
            onIo([sdp = std::move(sdp), id](WsSession &self) {
                livekit::SignalResponse msg;
                msg.mutable_offer()->set_type("offer");
                msg.mutable_offer()->set_sdp(sdp);
                msg.mutable_offer()->set_id(id);
                trace(self.m_sid, "subscriber-offer");
                self.send(msg);
                // Only the first offer is repeated, and only to a client that names the offer it
                // answers; with any other, a second answer could not be told from the first.
                if (id == 1 && self.m_namesOffers)
                    self.resendUnanswered(std::move(msg));
            });
        };
        cb.connection = [onIo](bool up) {
            onIo([up](WsSession &self) {
                trace(self.m_sid, up ? "subscriber-up" : "subscriber-down");
                if (self.m_subscriberPrimary)
                    self.m_server.media().setConnected(self.m_room, self.m_sid, up);
            });
        };
        cb.channelOpen = [onIo](std::string label) {
            onIo([label = std::move(label)](WsSession &self) { self.flushData(label); });
        };
        cb.candidate = [onIo](std::string candidate, std::string mid, unsigned mline) {
            if (candidate.empty())
                return;
            onIo([candidate = std::move(candidate), mid = std::move(mid), mline](WsSession &self) {
                livekit::SignalResponse msg;
                const nlohmann::json init{
                    {"candidate", candidate}, {"sdpMid", mid}, {"sdpMLineIndex", mline}};
                msg.mutable_trickle()->set_candidateinit(init.dump());
                msg.mutable_trickle()->set_target(livekit::SUBSCRIBER);
                self.send(msg);
            });
        };
        return cb;
    }

    // The JS client drops an offer that reaches it while it is still setting up its connections
    // after the join answer (seen now and then when ours follows the join answer closely), and
    // nothing asks again: the first offer goes again while it stays unanswered. The client names
    // the offer it answers, so a second answer to the same offer is told apart and dropped.
    void resendUnanswered(livekit::SignalResponse msg)
    {
        // The timer is set again after each resend, so unanswered offers go out again 1.5, 3 and
        // 4.5 seconds after the first. At 6 seconds m_resends has reached 3 and the chain ends.
        m_offerTimer.expires_after(kOfferResend);
        m_offerTimer.async_wait(
            [weak = weak_from_this(), msg = std::move(msg)](beast::error_code ec) mutable {
                auto self = weak.lock();
                // An answer or the end of the session cancels the timer, which shows as ec. The
                // flags cover a wait that had already completed when the cancel came.
                if (!self || ec || self->m_closing || self->m_answered ||
                    self->m_resends >= kOfferResends)
                    return;
                ++self->m_resends;
                trace(self->m_sid, "subscriber-offer-again");
                self->send(msg);
                self->resendUnanswered(std::move(msg));
            });
    }

    // Data for this participant goes on the channels of its primary connection.
    bool sendOnChannel(const std::string &label, const std::string &bytes)
    {
        // Either object may be missing: media not yet set up or already dropped. The result is
        // then false, and sendData keeps the packet in the backlog.
        if (m_subscriberPrimary)
            return m_sub && m_sub->sendData(label, bytes);
        return m_media && m_media->sendData(label, bytes);
    }

    // Media goes with the participant: its feeds stop reaching anyone.
    void dropMedia()
    {
        // close, a leave message and gone() all lead here, so a repeat must do nothing. An empty
        // m_sid means that the session never joined and the router does not know it.
        if (m_mediaDropped || m_sid.empty())
            return;
        m_mediaDropped = true;
        m_offerTimer.cancel();
        // The router goes first: it takes this session's feeds away from the other subscribers and
        // forgets the member, so that nothing new is subscribed here while the media objects are
        // destroyed.
        m_server.media().leave(m_room, m_sid);
        m_sub.reset();
        m_media.reset();
    }

    void writeNext()
    {
        // The buffer points into the front string, which therefore stays in the queue until the
        // write is done. Adding at the back of a deque does not move it.
        m_ws.async_write(asio::buffer(m_queue.front()),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) {
                                 self->gone();
                                 return;
                             }
                             self->m_queue.pop_front();
                             if (!self->m_queue.empty())
                                 self->writeNext();
                             else if (self->m_closing)
                                 self->doClose();
                         });
    }

    void doClose()
    {
        m_ws.async_close(websocket::close_code::normal,
                         [self = shared_from_this()](beast::error_code) { self->gone(); });
    }

    // The common end for failed reads, failed writes and finished closes. More than one of these
    // can happen to a session, so each part is guarded by its flag and the registry hears of the
    // leave once.
    void gone()
    {
        dropMedia();
        if (!m_left && !m_sid.empty()) {
            m_left = true;
            m_server.rooms().leave(m_room, m_sid);
        }
    }

    websocket::stream<beast::tcp_stream> m_ws;
    Server &m_server;
    beast::flat_buffer m_buffer;
    std::deque<std::string> m_queue;
    std::optional<AccessToken> m_token;
    std::string m_room;
    std::string m_sid;
    std::unique_ptr<PeerMedia> m_media;
    std::map<std::string, std::deque<std::string>> m_dataBacklog; // by channel label
    std::unique_ptr<SubscriberMedia> m_sub;
    asio::steady_timer m_offerTimer;
    unsigned m_resends = 0;
    bool m_answered = false; // the subscriber connection's first answer came
    bool m_subscriberPrimary = false;
    bool m_namesOffers = false;
    std::uint32_t m_offerId = 0;
    bool m_mediaDropped = false;
    bool m_resume = false;
    bool m_closing = false;
    bool m_left = false;
};

} // namespace

// Adds the member and subscribes it to what others in the room already send. Feeds that come later
// reach it through addFeed.
void MediaRouter::join(const std::string &room, const std::string &sid,
                       const std::shared_ptr<WsSession> &session)
{
    m_members[room][sid].session = session;
    for (const auto &f : m_feeds) {
        if (f.room == room && f.sid != sid)
            session->subscribe(f.feed, f.sid, f.trackSid);
    }
}

// The member is erased before the loop, so only the others are told to drop its tracks. Its feeds
// are removed in the same pass that collects their sids. An empty room is erased, and tick no
// longer visits it.
void MediaRouter::leave(const std::string &room, const std::string &sid)
{
    auto r = m_members.find(room);
    if (r == m_members.end())
        return;
    r->second.erase(sid);
    std::vector<std::string> gone;
    std::erase_if(m_feeds, [&](const Feed &f) {
        if (f.room != room || f.sid != sid)
            return false;
        gone.push_back(f.trackSid);
        return true;
    });
    for (auto &[other, m] : r->second) {
        if (auto s = m.session.lock()) {
            for (const auto &t : gone)
                s->unsubscribe(t);
        }
    }
    if (r->second.empty())
        m_members.erase(r);
}

// Ties incoming media to a track the registry has announced, then hands it to everyone else in the
// room. A feed from a participant that is no longer a member is ignored.
void MediaRouter::addFeed(const std::string &room, const std::string &sid,
                          const std::string &trackId, const std::shared_ptr<TrackFeed> &feed)
{
    auto r = m_members.find(room);
    if (r == m_members.end() || !r->second.count(sid))
        return;
    // Tracks of this publisher that already have a feed. When the client's id does not match,
    // trackSidOf passes over these, so that two microphones, say, are not both given the first
    // audio track.
    std::vector<std::string> taken;
    for (const auto &f : m_feeds) {
        if (f.room == room && f.sid == sid)
            taken.push_back(f.trackSid);
    }
    const std::string trackSid = m_rooms.trackSidOf(room, sid, trackId, feed->isAudio(), taken);
    if (trackSid.empty())
        return; // media nobody announced is not forwarded
    // A renegotiated offer may bring the same track again on a new pad.
    std::erase_if(m_feeds, [&](const Feed &f) { return f.room == room && f.trackSid == trackSid; });
    m_feeds.push_back({room, sid, trackSid, feed});
    for (auto &[other, m] : r->second) {
        if (other == sid)
            continue;
        if (auto s = m.session.lock()) {
            // The subscriber may still hold the earlier feed of this track; it has to go before
            // the new one is added under the same sid.
            s->unsubscribe(trackSid);
            s->subscribe(feed, sid, trackSid);
        }
    }
}

// Compares the publisher's feeds with the sections its new offer still sends. With feeds on mids
// "0" and "1" and only "0" in the list, the feed of "1" is removed, the other members are
// unsubscribed from it, and the registry announces the track as unpublished. If all mids are still
// there, nothing is sent.
void MediaRouter::keepSending(const std::string &room, const std::string &sid,
                              const std::vector<std::string> &mids)
{
    std::vector<std::string> gone;
    std::erase_if(m_feeds, [&](const Feed &f) {
        if (f.room != room || f.sid != sid ||
            std::find(mids.begin(), mids.end(), f.feed->mid()) != mids.end())
            return false;
        gone.push_back(f.trackSid);
        return true;
    });
    if (gone.empty())
        return;
    if (auto r = m_members.find(room); r != m_members.end()) {
        for (auto &[other, m] : r->second) {
            if (auto s = m.session.lock()) {
                for (const auto &t : gone)
                    s->unsubscribe(t);
            }
        }
    }
    for (const auto &t : gone)
        m_rooms.unpublishTrack(room, sid, t);
}

// Works only for a feed that exists and belongs to someone else; an unknown track, or the
// participant's own, is ignored.
void MediaRouter::resubscribe(const std::string &room, const std::string &sid,
                              const std::string &trackSid)
{
    auto r = m_members.find(room);
    if (r == m_members.end())
        return;
    auto m = r->second.find(sid);
    auto s = m == r->second.end() ? nullptr : m->second.session.lock();
    for (const auto &f : m_feeds) {
        if (s && f.room == room && f.trackSid == trackSid && f.sid != sid)
            s->subscribe(f.feed, f.sid, f.trackSid);
    }
}

// An unknown participant is ignored, since connection changes are posted and can arrive after it
// has left.
void MediaRouter::setConnected(const std::string &room, const std::string &sid, bool connected)
{
    auto r = m_members.find(room);
    if (r == m_members.end())
        return;
    if (auto m = r->second.find(sid); m != r->second.end())
        m->second.connected = connected;
}

// Goes through each room, works out who speaks and, when quality is set, how well each publisher's
// media arrives. The results go to the registry in full, and it sends out only what changed.
void MediaRouter::tick(bool quality)
{
    // Speech: the audio-level extension's mean over the tick, smoothed so a pause between words
    // does not end speaking at once. Loud enough is about -40 dBov.
    constexpr double kSpeaking = 0.01;
    // Each tick keeps half of the old level. A speaker at 0.05 who falls silent goes to 0.025,
    // then 0.0125, and still counts as speaking; the third silent tick gives 0.00625, below the
    // 0.01 limit.
    constexpr double kSmooth = 0.5;
    for (auto &[room, members] : m_members) {
        std::map<std::string, double> levels;
        std::map<std::string, std::pair<unsigned, unsigned>> counts; // sid -> received, lost
        for (auto &f : m_feeds) {
            if (f.room != room)
                continue;
            if (f.feed->isAudio()) {
                const float l = f.feed->takeLevel();
                // A negative level means no measurement and is passed over. With several audio
                // feeds from one participant, the loudest counts.
                if (l >= 0)
                    levels[f.sid] = std::max(levels[f.sid], double(l));
            }
            if (quality) {
                unsigned rx = 0, lost = 0;
                f.feed->takeCounts(&rx, &lost);
                counts[f.sid].first += rx;
                counts[f.sid].second += lost;
            }
        }
        std::map<std::string, float> speaking;
        for (auto &[sid, m] : members) {
            const auto it = levels.find(sid);
            m.level = kSmooth * m.level + (1 - kSmooth) * (it == levels.end() ? 0.0 : it->second);
            if (m.level > kSpeaking)
                speaking[sid] = float(std::min(1.0, m.level));
        }
        m_rooms.updateSpeakers(room, speaking);
        if (!quality)
            continue;
        // Quality from what reaches us: loss on the participant's published streams.
        std::map<std::string, livekit::ConnectionQuality> q;
        for (auto &[sid, m] : members) {
            // A participant without feeds gets zeros here, hence no loss, and its quality depends
            // on the connection alone.
            const auto [rx, lost] = counts[sid];
            const double loss = rx + lost ? double(lost) / double(rx + lost) : 0.0;
            // The limits themselves belong to the better grade: 10 lost of 100 is exactly 0.10 and
            // gives GOOD, 2 of 100 gives EXCELLENT. A participant whose primary connection is not
            // up is POOR whatever the loss.
            q[sid] = !m.connected  ? livekit::POOR
                     : loss > 0.10 ? livekit::POOR
                     : loss > 0.02 ? livekit::GOOD
                                   : livekit::EXCELLENT;
        }
        m_rooms.updateQuality(room, q);
    }
}

namespace {

// Serves the requests of one HTTP connection in turn: read, route, reply, and read again if the
// connection is kept alive. The pending operation holds the session alive, so it ends when a read
// fails, when a reply is the last one, or when the socket moves to a WsSession.
class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession(tcp::socket socket, Server &server) : m_stream(std::move(socket)), m_server(server)
    {
    }

    void run() { read(); }

private:
    void read()
    {
        // A parser handles one message only, so each request gets a new one. The buffer is kept,
        // because it may already hold the start of the next request.
        m_parser.emplace();
        m_parser->body_limit(kBodyLimit);
        // Covers the wait for the next request on a kept-alive connection as well, so an idle one
        // is closed after this time.
        m_stream.expires_after(kReadTimeout);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec)
                                 return;
                             self->route(self->m_parser->release());
                         });
    }

    void route(http::request<http::string_body> req)
    {
        const std::string path = pathOf(sv(req.target()));
        if (path == "/rtc" && websocket::is_upgrade(req)) {
            const auto q = queryOf(sv(req.target()));
            const bool resume = q.count("reconnect") && q.at("reconnect") == "1";
            std::string why;
            auto token = check(tokenOf(req), &why);
            // A resume goes on even without a valid token, because WsSession::onAccept joins
            // nothing in that case: it only tells the client to make a full reconnect, and that
            // one is checked here like any other.
            if (!token && !resume) {
                reply(textResponse(req, http::status::unauthorized, why));
                return;
            }
            const bool js = q.count("sdk") && q.at("sdk") == "js";
            // The websocket stream sets its own timeouts in run, so the HTTP read timeout must not
            // go on running.
            m_stream.expires_never();
            std::make_shared<WsSession>(m_stream.release_socket(), m_server)
                ->run(std::move(req), std::move(token), resume, js);
            return;
        }
        if (path == "/rtc/validate") {
            std::string why;
            if (check(tokenOf(req), &why))
                reply(textResponse(req, http::status::ok, "success"));
            else
                reply(textResponse(req, http::status::unauthorized, why));
            return;
        }
        if (path.rfind("/twirp/livekit.RoomService/", 0) == 0 && req.method() == http::verb::post) {
            // sizeof counts the terminating zero, hence the - 1.
            // "/twirp/livekit.RoomService/DeleteRoom" leaves "DeleteRoom".
            reply(twirp(req, path.substr(sizeof("/twirp/livekit.RoomService/") - 1)));
            return;
        }
        // /rtc/v1 included: the official clients then fall back to /rtc.
        reply(textResponse(req, http::status::not_found, "not found"));
    }

    std::optional<AccessToken> check(const std::string &jwt, std::string *why)
    {
        if (jwt.empty()) {
            *why = "missing access token";
            return std::nullopt;
        }
        auto t = verifyToken(jwt, m_server.config().keys, std::chrono::system_clock::now(), why);
        // A genuine token is not enough to join: it must also allow joining and name both a room
        // and an identity, since the registry finds participants by these two.
        if (t && (!t->video.roomJoin || t->video.room.empty() || t->identity.empty())) {
            *why = "token does not allow joining a room";
            return std::nullopt;
        }
        return t;
    }

    // The content type chooses the format: protobuf if it says so, otherwise JSON, and twirpReply
    // answers by the same test. Unknown JSON fields are ignored, so a newer client's extra fields
    // do not make the request fail.
    template <class Msg> bool parseBody(const http::request<http::string_body> &req, Msg &msg)
    {
        const auto type = req[http::field::content_type];
        if (type.find("protobuf") != std::string_view::npos)
            return msg.ParseFromString(req.body());
        google::protobuf::util::JsonParseOptions opts;
        opts.ignore_unknown_fields = true;
        return google::protobuf::util::JsonStringToMessage(req.body(), &msg, opts).ok();
    }

    template <class Msg>
    http::response<http::string_body> twirpReply(const http::request<http::string_body> &req,
                                                 const Msg &msg)
    {
        const auto type = req[http::field::content_type];
        if (type.find("protobuf") != std::string_view::npos)
            return textResponse(req, http::status::ok, msg.SerializeAsString(),
                                "application/protobuf");
        std::string json;
        (void)google::protobuf::util::MessageToJsonString(msg, &json);
        return textResponse(req, http::status::ok, json, "application/json");
    }

    // Answers one admin call. The checks run in a fixed order: token (401), body (400), permission
    // (403), then the registry's result (404). The body has to be read before the permission
    // check, as it names the room.
    http::response<http::string_body> twirp(const http::request<http::string_body> &req,
                                            const std::string &method)
    {
        std::string why;
        const auto auth = req[http::field::authorization];
        const std::string jwt = auth.size() > 7 && auth.substr(0, 7) == "Bearer "
                                    ? std::string(auth.substr(7))
                                    : std::string();
        // Does not use check(): an admin token need not allow joining or carry an identity. Each
        // method below tests the grant it needs instead.
        auto token = jwt.empty() ? std::nullopt
                                 : verifyToken(jwt, m_server.config().keys,
                                               std::chrono::system_clock::now(), &why);
        if (!token)
            return twirpError(req, http::status::unauthorized, "unauthenticated",
                              why.empty() ? "missing token" : why);
        // Admin rights hold for the one room named in the token, so an admin of room "a" cannot
        // act on room "b".
        auto admin = [&](const std::string &room) {
            return token->video.roomAdmin && token->video.room == room;
        };
        // An empty result means that the call went through and the caller goes on to its normal
        // reply.
        auto result = [&](ServiceError e) -> std::optional<http::response<http::string_body>> {
            if (e == ServiceError::NotFound)
                return twirpError(req, http::status::not_found, "not_found", "not found");
            return std::nullopt;
        };
        auto &rooms = m_server.rooms();
        if (method == "DeleteRoom") {
            livekit::DeleteRoomRequest in;
            if (!parseBody(req, in))
                return twirpError(req, http::status::bad_request, "malformed",
                                  "unreadable request");
            if (!token->video.roomCreate)
                return twirpError(req, http::status::forbidden, "permission_denied",
                                  "roomCreate required");
            if (auto err = result(rooms.deleteRoom(in.room())))
                return *err;
            return twirpReply(req, livekit::DeleteRoomResponse{});
        }
        if (method == "RemoveParticipant") {
            livekit::RoomParticipantIdentity in;
            if (!parseBody(req, in))
                return twirpError(req, http::status::bad_request, "malformed",
                                  "unreadable request");
            if (!admin(in.room()))
                return twirpError(req, http::status::forbidden, "permission_denied",
                                  "roomAdmin required");
            if (auto err = result(rooms.removeParticipant(in.room(), in.identity())))
                return *err;
            return twirpReply(req, livekit::RemoveParticipantResponse{});
        }
        if (method == "MutePublishedTrack") {
            livekit::MuteRoomTrackRequest in;
            if (!parseBody(req, in))
                return twirpError(req, http::status::bad_request, "malformed",
                                  "unreadable request");
            if (!admin(in.room()))
                return twirpError(req, http::status::forbidden, "permission_denied",
                                  "roomAdmin required");
            livekit::MuteRoomTrackResponse out;
            if (auto err = result(rooms.mutePublishedTrack(in.room(), in.identity(), in.track_sid(),
                                                           in.muted(), out.mutable_track())))
                return *err;
            return twirpReply(req, out);
        }
        return twirpError(req, http::status::not_found, "bad_route", "unknown method");
    }

    void reply(http::response<http::string_body> res)
    {
        // async_write only refers to the message, so the handler shares ownership of it until the
        // write has finished.
        auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
        http::async_write(
            m_stream, *sp, [self = shared_from_this(), sp](beast::error_code ec, std::size_t) {
                if (ec || !sp->keep_alive()) {
                    beast::error_code ignored;
                    self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                    return;
                }
                // The next read starts only now, so replies go out in the order of the requests.
                self->read();
            });
    }

    beast::tcp_stream m_stream;
    Server &m_server;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
};

} // namespace

Server::Server(asio::io_context &io, ServerConfig config)
    : m_io(io), m_config(std::move(config)), m_acceptor(io),
      m_media(std::make_unique<MediaRouter>(m_rooms)),
      m_timer(std::make_unique<asio::steady_timer>(io))
{
}

// Defined here, where MediaRouter is a complete type, as destroying m_media requires.
Server::~Server() = default;

// Opens the listening socket and starts the accept and tick loops, which run once the io_context
// does. These calls throw if the address is bad or the port is taken. The returned port is the one
// really bound, which matters when port 0 is configured and the system picks one.
unsigned short Server::start()
{
    const tcp::endpoint ep(asio::ip::make_address(m_config.bindAddress), m_config.port);
    m_acceptor.open(ep.protocol());
    m_acceptor.set_option(asio::socket_base::reuse_address(true));
    m_acceptor.bind(ep);
    m_acceptor.listen();
    accept();
    tick();
    return m_acceptor.local_endpoint().port();
}

void Server::tick()
{
    m_timer->expires_after(m_config.speakerInterval);
    m_timer->async_wait([this](beast::error_code ec) {
        if (ec)
            return;
        // With qualityEvery at 5, ticks 5, 10, 15 and so on include quality. The max keeps a
        // setting of 0 from dividing by zero and makes each tick include it.
        m_media->tick(++m_ticks % std::max(1, m_config.qualityEvery) == 0);
        tick();
    });
}

// Takes one connection, then waits for the next. A failed accept does not end the loop; only
// closing the acceptor does.
void Server::accept()
{
    m_acceptor.async_accept(m_io, [this](beast::error_code ec, tcp::socket socket) {
        if (!ec)
            std::make_shared<HttpSession>(std::move(socket), *this)->run();
        if (m_acceptor.is_open())
            accept();
    });
}

} // namespace korvi::meet
