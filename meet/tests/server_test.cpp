// The server on a loopback port, driven with plain HTTP and websocket clients.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "media.h"
#include "server.h"

using namespace korvi::meet;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

// SetUp puts this key and its secret into the server's key ring and the helpers below sign with
// the same pair, so their tokens verify.
const std::string kKey = "testkey";
const std::string kSecret = "0123456789abcdef0123456789abcdef";

// A participant's token that expires 600 seconds from now, in seconds since the epoch as "exp"
// requires. It leaves the publish and subscribe rights out, and absent means allowed.
std::string joinToken(const std::string &identity, const std::string &room = "m-1")
{
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     600;
    return signToken({{"sub", identity},
                      {"name", identity},
                      {"exp", exp},
                      {"video", {{"room", room}, {"roomJoin", true}}}},
                     kKey, kSecret);
}

// `video` is a copy, and room and roomJoin are overwritten in it, so a case lists only the rights
// it is about. An empty object gives the same rights as joinToken.
std::string grantToken(const std::string &identity, json video)
{
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     600;
    video["room"] = "m-1";
    video["roomJoin"] = true;
    return signToken({{"sub", identity}, {"name", identity}, {"exp", exp}, {"video", video}}, kKey,
                     kSecret);
}

// Takes the grant exactly as given: it has no roomJoin and no room unless the caller names them,
// which the authorization cases depend on.
std::string serverToken(json video)
{
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     600;
    return signToken({{"sub", "backend"}, {"exp", exp}, {"video", video}}, kKey, kSecret);
}

// Runs the server on its own thread while the test thread uses blocking clients, so after start
// the two meet only through the sockets. Each test gets a fresh fixture, so rooms and participants
// do not carry over from one test to the next.
class ServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Joins set up media (a participant that subscribes gets its subscriber connection).
        std::string why;
        // The skip returns before there is a server or a thread. TearDown still runs after it and
        // has to cope with that.
        if (!PeerMedia::initialize(&why))
            GTEST_SKIP() << why;
        ServerConfig cfg;
        // Port 0 lets the system pick a free one. The number that start returns is the one the
        // clients must connect to.
        cfg.port = 0;
        cfg.keys[kKey] = kSecret;
        server = std::make_unique<Server>(io, cfg);
        // Must come before the thread: io_context::run returns at once when it finds no work, and
        // start is what gives it some.
        port = server->start();
        thread = std::thread([this] { io.run(); });
    }
    void TearDown() override
    {
        // Stop comes first, because run would otherwise go on serving and join would never return.
        // Once the thread has ended, the members can be destroyed with no handler still running.
        io.stop();
        if (thread.joinable())
            thread.join();
    }

    // Uses a new connection and io_context for each request. Without a bearer no Authorization
    // header is sent, which the cases with the token in the URL, or with no token at all, rely on.
    http::response<http::string_body> request(http::verb verb, const std::string &target,
                                              const std::string &body = {},
                                              const std::string &bearer = {})
    {
        asio::io_context cio;
        beast::tcp_stream s(cio);
        s.expires_after(std::chrono::seconds(5));
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        http::request<http::string_body> req{verb, target, 11};
        req.set(http::field::host, "127.0.0.1");
        if (!bearer.empty())
            req.set(http::field::authorization, "Bearer " + bearer);
        if (!body.empty()) {
            req.set(http::field::content_type, "application/json");
            req.body() = body;
        }
        // Works out Content-Length from the body, so it has to follow the lines that set it.
        req.prepare_payload();
        http::write(s, req);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(s, buf, res);
        return res;
    }

    struct Client
    {
        asio::io_context cio;
        // Built from `cio`, which must therefore stay declared above it.
        websocket::stream<beast::tcp_stream> ws{cio};
        beast::flat_buffer buf;

        livekit::SignalResponse next()
        {
            // A websocket read appends to the buffer, so the previous message has to be dropped or
            // the two would be parsed as one.
            buf.consume(buf.size());
            beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
            ws.read(buf);
            livekit::SignalResponse msg;
            const auto d = buf.cdata();
            // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
            // function that returns one.
            EXPECT_TRUE(msg.ParseFromArray(d.data(), static_cast<int>(d.size())));
            return msg;
        }
        // Reads until a message matches (bounded).
        template <class Pred> livekit::SignalResponse until(Pred pred)
        {
            // Messages that do not match are thrown away, so a test must wait for things in the
            // order they arrive. After 20 misses the test is marked as failed and an empty message
            // is returned, whose fields read as defaults.
            for (int i = 0; i < 20; ++i) {
                auto m = next();
                if (pred(m))
                    return m;
            }
            ADD_FAILURE() << "no matching message";
            return {};
        }
    };

    std::unique_ptr<Client> open(const std::string &target)
    {
        // On the heap because an io_context can be neither copied nor moved.
        auto c = std::make_unique<Client>();
        beast::get_lowest_layer(c->ws).expires_after(std::chrono::seconds(5));
        beast::get_lowest_layer(c->ws).connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        // Throws system_error when the server answers with anything but the upgrade. The test of a
        // refused token builds on that.
        c->ws.handshake("127.0.0.1", target);
        c->ws.binary(true);
        return c;
    }

    // Declared before `server`, which is built on it: members are destroyed in reverse order, so
    // the server goes first.
    asio::io_context io;
    std::unique_ptr<Server> server;
    unsigned short port = 0;
    std::thread thread;
};

} // namespace

TEST_F(ServerTest, ValidateAndRoutes)
{
    EXPECT_EQ(request(http::verb::get, "/rtc/validate?access_token=" + joinToken("ana")).result(),
              http::status::ok);
    // The token is accepted in the Authorization header as well as in the query.
    EXPECT_EQ(request(http::verb::get, "/rtc/validate", {}, joinToken("ana")).result(),
              http::status::ok);
    EXPECT_EQ(request(http::verb::get, "/rtc/validate?access_token=abc").result(),
              http::status::unauthorized);
    EXPECT_EQ(request(http::verb::get, "/rtc/validate").result(), http::status::unauthorized);
    // A valid token without the right to join is not enough.
    EXPECT_EQ(
        request(http::verb::get, "/rtc/validate?access_token=" + serverToken({{"roomAdmin", true}}))
            .result(),
        http::status::unauthorized);
    // The token is good, so only the path can be the reason for the 404.
    EXPECT_EQ(
        request(http::verb::get, "/rtc/v1/validate?access_token=" + joinToken("ana")).result(),
        http::status::not_found);
    EXPECT_EQ(request(http::verb::get, "/elsewhere").result(), http::status::not_found);
}

TEST_F(ServerTest, SignallingJoinDuplicateAndResume)
{
    auto first = open("/rtc?access_token=" + joinToken("ana"));
    const auto join = first->next();
    ASSERT_TRUE(join.has_join());
    EXPECT_EQ(join.join().participant().identity(), "ana");
    EXPECT_GT(join.join().ping_interval(), 0);

    livekit::SignalRequest ping;
    ping.mutable_ping_req()->set_timestamp(42);
    first->ws.write(asio::buffer(ping.SerializeAsString()));
    // Other messages, such as the server's offer, may arrive before the pong, so the test reads on
    // until it comes.
    EXPECT_EQ(
        first->until([](auto &m) { return m.has_pong_resp(); }).pong_resp().last_ping_timestamp(),
        42);

    // The first connection is still open, so this one takes its place. The leave is then read from
    // the first client.
    auto second = open("/rtc?access_token=" + joinToken("ana"));
    EXPECT_TRUE(second->next().has_join());
    const auto leave = first->until([](auto &m) { return m.has_leave(); });
    EXPECT_EQ(leave.leave().reason(), livekit::DUPLICATE_IDENTITY);

    // A request to resume is not answered with a join: the first message is a leave that tells the
    // client to connect anew.
    auto resumed = open("/rtc?reconnect=1&sid=PA_x&access_token=" + joinToken("bea"));
    const auto full = resumed->next();
    ASSERT_TRUE(full.has_leave());
    EXPECT_EQ(full.leave().action(), livekit::LeaveRequest::RECONNECT);

    // Without a valid token the upgrade is refused.
    EXPECT_THROW(open("/rtc?access_token=nope"), boost::system::system_error);
}

TEST_F(ServerTest, TwirpNeedsTheRightGrant)
{
    // Ana stays connected throughout. The refused calls must leave her in the room, or the
    // permitted removal further down would not find her.
    auto ana = open("/rtc?access_token=" + joinToken("ana"));
    ASSERT_TRUE(ana->next().has_join());
    const std::string base = "/twirp/livekit.RoomService/";
    const std::string body = json{{"room", "m-1"}, {"identity", "ana"}}.dump();
    EXPECT_EQ(request(http::verb::post, base + "RemoveParticipant", body).result(),
              http::status::unauthorized);
    // A valid token without roomAdmin gives 403, whereas no token at all gives 401.
    EXPECT_EQ(
        request(http::verb::post, base + "RemoveParticipant", body, joinToken("eve")).result(),
        http::status::forbidden);
    // The admin right holds only for the room named in the token, here another one.
    EXPECT_EQ(request(http::verb::post, base + "RemoveParticipant", body,
                      serverToken({{"roomAdmin", true}, {"room", "other"}}))
                  .result(),
              http::status::forbidden);
    // Being admin of the room is not enough to delete it. The call that succeeds below carries
    // roomCreate and names no room.
    EXPECT_EQ(request(http::verb::post, base + "DeleteRoom", json{{"room", "m-1"}}.dump(),
                      serverToken({{"roomAdmin", true}, {"room", "m-1"}}))
                  .result(),
              http::status::forbidden);
    // The grant is right this time, so the 404 is about the track, which ana never published.
    EXPECT_EQ(
        request(http::verb::post, base + "MutePublishedTrack",
                json{{"room", "m-1"}, {"identity", "ana"}, {"trackSid", "TR_x"}, {"muted", true}}
                    .dump(),
                serverToken({{"roomAdmin", true}, {"room", "m-1"}}))
            .result(),
        http::status::not_found);
    // An unknown method gives 404 even with an admin token.
    EXPECT_EQ(
        request(http::verb::post, base + "Nope", "{}", serverToken({{"roomAdmin", true}})).result(),
        http::status::not_found);

    const auto removed = request(http::verb::post, base + "RemoveParticipant", body,
                                 serverToken({{"roomAdmin", true}, {"room", "m-1"}}));
    EXPECT_EQ(removed.result(), http::status::ok) << removed.body();
    EXPECT_EQ(ana->until([](auto &m) { return m.has_leave(); }).leave().reason(),
              livekit::PARTICIPANT_REMOVED);

    // Ana was the only participant, so bea joins to give DeleteRoom a room to end and someone to
    // receive the reason.
    auto bea = open("/rtc?access_token=" + joinToken("bea"));
    ASSERT_TRUE(bea->next().has_join());
    EXPECT_EQ(request(http::verb::post, base + "DeleteRoom", json{{"room", "m-1"}}.dump(),
                      serverToken({{"roomCreate", true}}))
                  .result(),
              http::status::ok);
    EXPECT_EQ(bea->until([](auto &m) { return m.has_leave(); }).leave().reason(),
              livekit::ROOM_DELETED);
}

// A participant that subscribes has the subscriber connection as its primary one: the join says
// so and our offer follows at once, before the client says anything, with the data channels on
// it. One that may only publish keeps the publisher connection first and is offered nothing.
TEST_F(ServerTest, SubscriberConnectionIsPrimaryForWhoSubscribes)
{
    // The empty grant covers the default: a token that does not mention canSubscribe counts as
    // allowed to subscribe.
    const struct
    {
        const char *who;
        json video;
        bool primary;
    } cases[] = {
        {"ana", json::object(), true},
        {"bea", {{"canSubscribe", true}, {"canPublish", false}}, true},
        {"cai", {{"canSubscribe", false}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.who);
        auto client = open("/rtc?access_token=" + grantToken(c.who, c.video));
        const auto join = client->next();
        ASSERT_TRUE(join.has_join());
        EXPECT_EQ(join.join().subscriber_primary(), c.primary);
        // No offer is due to cai, so his case ends with the join.
        if (!c.primary)
            continue;
        // The client has written nothing so far, so the offer must come from the server unasked.
        // It is the first one and carries id 1.
        const auto offer = client->until([](auto &m) { return m.has_offer(); });
        EXPECT_EQ(offer.offer().id(), 1u);
        EXPECT_NE(offer.offer().sdp().find("m=application "), std::string::npos);
        EXPECT_NE(offer.offer().sdp().find("webrtc-datachannel"), std::string::npos);
    }
}

// The JS client may drop a first offer that reaches it while it sets up after the join answer:
// while unanswered, the same offer goes again. An answer that names another offer does not count.
TEST_F(ServerTest, UnansweredFirstOfferGoesAgainToTheJsClient)
{
    // The sdk parameter in the URL is how the server learns that this is the JS client.
    auto client = open("/rtc?sdk=js&access_token=" + joinToken("ana"));
    ASSERT_TRUE(client->next().has_join());
    const auto first = client->until([](auto &m) { return m.has_offer(); });
    livekit::SignalRequest stale;
    stale.mutable_answer()->set_type("answer");
    stale.mutable_answer()->set_sdp("v=0\r\n");
    // An id other than that of the first offer, so the server must go on treating its offer as
    // unanswered.
    stale.mutable_answer()->set_id(7);
    client->ws.write(asio::buffer(stale.SerializeAsString()));
    const auto again = client->until([](auto &m) { return m.has_offer(); });
    // Same id and same SDP: the offer is repeated as it was, not replaced by a newly made one.
    EXPECT_EQ(again.offer().id(), first.offer().id());
    EXPECT_EQ(again.offer().sdp(), first.offer().sdp());
}
