/*
 * Drives RoomRegistry directly, with no network and no signed tokens. Each participant is a
 * FakeSink that records what the registry sends it. A test joins participants with hand-built
 * tokens, keeps the sid that join returns, and uses it with the room name to address the
 * participant in later calls. It then checks return values and the recordings of the caller and of
 * the others in the room. Nothing waits: messages must be in the sinks when the call returns. A
 * recording starts at the join, so counts cover a participant's whole stay unless the test clears
 * it.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "rooms.h"

using namespace korvi::meet;

namespace {

// The test holds a shared_ptr to the sink beside the one it gives the registry, so the recording
// can still be read after the participant has been removed.
struct FakeSink : SignalSink
{
    std::vector<livekit::SignalResponse> sent;
    std::vector<livekit::DataPacket> data;
    bool closed = false;
    void send(const livekit::SignalResponse &msg) override { sent.push_back(msg); }
    void close() override { closed = true; }
    void sendData(const livekit::DataPacket &p) override { data.push_back(p); }

    // Counts over everything recorded so far. Expecting exactly 1 therefore also fails when the
    // same news is sent twice.
    template <class Pred> int count(Pred pred) const
    {
        return static_cast<int>(std::count_if(sent.begin(), sent.end(), pred));
    }
    // Gives the first leave received, or null if there was none. The pointer leads into `sent`, so
    // it must not be kept across a call that may add messages or clear the vector.
    const livekit::LeaveRequest *leave() const
    {
        for (const auto &m : sent) {
            if (m.has_leave())
                return &m.leave();
        }
        return nullptr;
    }
};

// Skips signing and verifyToken. Rights not set here keep the VideoGrant defaults, so the
// participant may publish, subscribe and send data, but is no admin.
AccessToken token(const std::string &identity, const std::string &room = "m-1")
{
    AccessToken t;
    t.identity = identity;
    t.name = identity + " name";
    t.metadata = R"({"host":false,"guest":false})";
    t.video.room = room;
    t.video.roomJoin = true;
    return t;
}

// One update can carry several participants, so identity and state must match on the same entry. A
// message of another kind counts as no match.
bool updateSays(const livekit::SignalResponse &m, const std::string &identity,
                livekit::ParticipantInfo::State state)
{
    if (!m.has_update())
        return false;
    for (const auto &p : m.update().participants()) {
        if (p.identity() == identity && p.state() == state)
            return true;
    }
    return false;
}

} // namespace

TEST(Rooms, JoinAnnouncesBothWays)
{
    RoomRegistry rooms;
    auto a = std::make_shared<FakeSink>();
    auto b = std::make_shared<FakeSink>();
    const auto sidA = rooms.join(token("ana"), a);
    const auto sidB = rooms.join(token("bea"), b);
    // The sid is what tells participants apart in later calls, so two joins must not share one.
    ASSERT_NE(sidA, sidB);
    ASSERT_TRUE(a->sent.front().has_join());
    EXPECT_EQ(a->sent.front().join().participant().identity(), "ana");
    EXPECT_EQ(a->sent.front().join().participant().metadata(), R"({"host":false,"guest":false})");
    // The list of others leaves out the receiver: ana, alone in the room, gets 0 entries, and bea,
    // who comes second, gets 1.
    EXPECT_EQ(a->sent.front().join().other_participants_size(), 0);
    const auto &jb = b->sent.front().join();
    ASSERT_EQ(jb.other_participants_size(), 1);
    EXPECT_EQ(jb.other_participants(0).identity(), "ana");
    EXPECT_EQ(jb.room().name(), "m-1");
    // Both joins must land in the same room object, not in two rooms that merely share a name.
    EXPECT_EQ(jb.room().sid(), a->sent.front().join().room().sid());
    EXPECT_EQ(
        a->count([](auto &m) { return updateSays(m, "bea", livekit::ParticipantInfo::JOINED); }),
        1);

    rooms.leave("m-1", sidB);
    EXPECT_EQ(a->count([](auto &m) {
        return updateSays(m, "bea", livekit::ParticipantInfo::DISCONNECTED);
    }),
              1);
    rooms.leave("m-1", sidA);
    EXPECT_EQ(rooms.room("m-1"), nullptr); // an empty room goes
}

TEST(Rooms, SecondConnectionOfAnIdentityEndsTheFirst)
{
    RoomRegistry rooms;
    auto first = std::make_shared<FakeSink>();
    auto other = std::make_shared<FakeSink>();
    auto second = std::make_shared<FakeSink>();
    // Bea joins between the two connections of ana, so the takeover happens in a room that has
    // someone else in it.
    rooms.join(token("ana"), first);
    rooms.join(token("bea"), other);
    rooms.join(token("ana"), second);
    ASSERT_TRUE(first->leave());
    EXPECT_EQ(first->leave()->reason(), livekit::DUPLICATE_IDENTITY);
    EXPECT_EQ(first->leave()->action(), livekit::LeaveRequest::DISCONNECT);
    EXPECT_TRUE(first->closed);
    // Old and new connection share the identity, so ending the old one by identity alone could hit
    // the newcomer as well.
    EXPECT_FALSE(second->leave());
    // The newcomer sees only bea; bea saw the old ana leave and the new one come.
    EXPECT_EQ(second->sent.front().join().other_participants_size(), 1);
    // Three joins leave two participants: the second ana replaces the first instead of standing
    // beside her.
    EXPECT_EQ(rooms.room("m-1")->participants.size(), 2u);
}

TEST(Rooms, ServerApiEndsCallsWithTheirReason)
{
    RoomRegistry rooms;
    auto a = std::make_shared<FakeSink>();
    auto b = std::make_shared<FakeSink>();
    auto c = std::make_shared<FakeSink>();
    rooms.join(token("ana"), a);
    rooms.join(token("bea"), b);
    rooms.join(token("caro"), c);
    // An unknown identity in a known room and a known identity in an unknown room give the same
    // error. Neither call may disturb the real bea, who is removed next.
    EXPECT_EQ(rooms.removeParticipant("m-1", "nadie"), ServiceError::NotFound);
    EXPECT_EQ(rooms.removeParticipant("otra", "bea"), ServiceError::NotFound);
    EXPECT_EQ(rooms.removeParticipant("m-1", "bea"), ServiceError::None);
    ASSERT_TRUE(b->leave());
    EXPECT_EQ(b->leave()->reason(), livekit::PARTICIPANT_REMOVED);
    // Ana stays in the call: she learns of the removal from an update about bea, not from a leave
    // of her own.
    EXPECT_FALSE(a->leave());
    EXPECT_EQ(a->count([](auto &m) {
        return updateSays(m, "bea", livekit::ParticipantInfo::DISCONNECTED);
    }),
              1);

    EXPECT_EQ(rooms.deleteRoom("m-1"), ServiceError::None);
    // Bea was removed before, so only ana and caro are left to be told that the room is deleted.
    for (auto *s : {a.get(), c.get()}) {
        ASSERT_TRUE(s->leave());
        EXPECT_EQ(s->leave()->reason(), livekit::ROOM_DELETED);
        EXPECT_TRUE(s->closed);
    }
    // The first deletion took the room away at once, so the same call now finds nothing.
    EXPECT_EQ(rooms.deleteRoom("m-1"), ServiceError::NotFound);
}

TEST(Rooms, PublishedTrackCanBeMutedByTheServer)
{
    RoomRegistry rooms;
    auto a = std::make_shared<FakeSink>();
    auto b = std::make_shared<FakeSink>();
    const auto sidA = rooms.join(token("ana"), a);
    rooms.join(token("bea"), b);
    livekit::SignalRequest add;
    // mutable_add_track returns the same submessage on each call, so these lines fill in one
    // request. The cid is the client's own name for the track.
    add.mutable_add_track()->set_cid("mic-1");
    add.mutable_add_track()->set_type(livekit::AUDIO);
    add.mutable_add_track()->set_source(livekit::TrackSource::MICROPHONE);
    rooms.handle("m-1", sidA, add);
    std::string trackSid;
    // The server calls name a track by the sid the registry gave it. The client learns that sid
    // from the answer that repeats its cid.
    for (const auto &m : a->sent) {
        if (m.has_track_published() && m.track_published().cid() == "mic-1")
            trackSid = m.track_published().track().sid();
    }
    ASSERT_FALSE(trackSid.empty());

    livekit::TrackInfo out;
    EXPECT_EQ(rooms.mutePublishedTrack("m-1", "ana", "TR_none", true, &out),
              ServiceError::NotFound);
    ASSERT_EQ(rooms.mutePublishedTrack("m-1", "ana", trackSid, true, &out), ServiceError::None);
    EXPECT_TRUE(out.muted());
    // The owner gets a mute message for the track, while the others see the change in an update
    // about the owner.
    EXPECT_EQ(a->count([&](auto &m) {
        return m.has_mute() && m.mute().sid() == trackSid && m.mute().muted();
    }),
              1);
    // The size is checked before the track is read. Updates about ana with no track, or with the
    // track not muted, are passed over, so the 1 counts only the news of the muting.
    EXPECT_EQ(b->count([&](auto &m) {
        return m.has_update() && m.update().participants(0).identity() == "ana" &&
               m.update().participants(0).tracks_size() == 1 &&
               m.update().participants(0).tracks(0).muted();
    }),
              1);
}

TEST(Rooms, DataRelayStampsTheSenderAndHonoursDestinations)
{
    RoomRegistry rooms;
    auto a = std::make_shared<FakeSink>();
    auto b = std::make_shared<FakeSink>();
    auto c = std::make_shared<FakeSink>();
    const auto sidA = rooms.join(token("ana"), a);
    rooms.join(token("bea"), b);
    rooms.join(token("caro"), c);
    livekit::DataPacket p;
    p.set_kind(livekit::DataPacket::RELIABLE);
    // A false sender name, which the relay must replace both on the packet and in its user part.
    p.set_participant_identity("impostor");
    p.mutable_user()->set_payload("hola");
    p.mutable_user()->set_topic("lk-chat-topic");
    rooms.relayData("m-1", sidA, p);
    // With no destinations named, the packet goes to everyone in the room but its sender.
    ASSERT_EQ(b->data.size(), 1u);
    ASSERT_EQ(c->data.size(), 1u);
    EXPECT_TRUE(a->data.empty());
    EXPECT_EQ(b->data[0].participant_identity(), "ana");
    EXPECT_EQ(b->data[0].user().participant_identity(), "ana");
    EXPECT_EQ(b->data[0].user().payload(), "hola");

    // The same packet now names caro alone: bea stays at 1 packet and caro goes from 1 to 2.
    p.add_destination_identities("caro");
    rooms.relayData("m-1", sidA, p);
    EXPECT_EQ(b->data.size(), 1u);
    EXPECT_EQ(c->data.size(), 2u);

    AccessToken mute = token("dani");
    mute.video.canPublishData = false;
    auto d = std::make_shared<FakeSink>();
    const auto sidD = rooms.join(mute, d);
    // The packet is still addressed to caro, so her count staying at 2 shows that it was dropped
    // for dani's missing right.
    rooms.relayData("m-1", sidD, p);
    EXPECT_EQ(c->data.size(), 2u);
}

// The channel a packet came on decides how it goes on, not the kind it claims.
TEST(Rooms, DataRelayKeepsTheChannelItCameOn)
{
    RoomRegistry rooms;
    auto a = std::make_shared<FakeSink>();
    auto b = std::make_shared<FakeSink>();
    const auto sidA = rooms.join(token("ana"), a);
    rooms.join(token("bea"), b);
    livekit::DataPacket p;
    p.mutable_user()->set_payload("hola");
    // Each claimed kind is sent over both channels, with the last argument false and then true.
    // The four packets thus alternate between reliable and lossy, whatever they claim.
    for (const auto claimed : {livekit::DataPacket::RELIABLE, livekit::DataPacket::LOSSY}) {
        p.set_kind(claimed);
        rooms.relayData("m-1", sidA, p, false);
        rooms.relayData("m-1", sidA, p, true);
    }
    ASSERT_EQ(b->data.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(b->data[i].kind(),
                  i % 2 ? livekit::DataPacket::LOSSY : livekit::DataPacket::RELIABLE)
            << i;
}

TEST(Rooms, PingIsAnswered)
{
    RoomRegistry rooms;
    auto a = std::make_shared<FakeSink>();
    const auto sid = rooms.join(token("ana"), a);
    livekit::SignalRequest ping;
    ping.mutable_ping_req()->set_timestamp(1234);
    rooms.handle("m-1", sid, ping);
    // The pong has to be the newest message as soon as handle returns, with the client's timestamp
    // unchanged.
    ASSERT_TRUE(a->sent.back().has_pong_resp());
    EXPECT_EQ(a->sent.back().pong_resp().last_ping_timestamp(), 1234);
}

// Only changes go out: a speaker who goes on speaking is not announced again.
TEST(Rooms, SpeakersAndQualityAreSentAsChanges)
{
    RoomRegistry rooms;
    auto a = std::make_shared<FakeSink>();
    auto b = std::make_shared<FakeSink>();
    const auto sidA = rooms.join(token("ana"), a);
    const auto sidB = rooms.join(token("bea"), b);
    // Returns the speaker entries bea received, in order, and empties her recording so that each
    // check sees only its own update. Messages of other kinds add nothing, because an unset
    // protobuf field reads as an empty list.
    auto speakers = [&] {
        std::vector<std::pair<std::string, bool>> out;
        for (const auto &m : b->sent) {
            for (const auto &s : m.speakers_changed().speakers())
                out.emplace_back(s.sid(), s.active());
        }
        b->sent.clear();
        return out;
    };
    using V = std::vector<std::pair<std::string, bool>>;
    b->sent.clear();
    rooms.updateSpeakers("m-1", {{sidA, 0.3f}});
    EXPECT_EQ(speakers(), (V{{sidA, true}}));
    // Only the level moves, from 0.3 to 0.4. Ana was already speaking, so nothing is sent.
    rooms.updateSpeakers("m-1", {{sidA, 0.4f}});
    EXPECT_EQ(speakers(), V{});
    rooms.updateSpeakers("m-1", {{sidB, 0.2f}});
    // The order counts in this comparison: who starts speaking comes before who stops.
    EXPECT_EQ(speakers(), (V{{sidB, true}, {sidA, false}}));
    // An empty map means that nobody speaks, which ends bea's turn.
    rooms.updateSpeakers("m-1", {});
    EXPECT_EQ(speakers(), (V{{sidB, false}}));

    rooms.updateQuality("m-1", {{sidA, livekit::EXCELLENT}, {sidB, livekit::EXCELLENT}});
    // Ana's quality is unchanged and only bea's drops, so the two calls make three entries in all,
    // not four.
    rooms.updateQuality("m-1", {{sidA, livekit::EXCELLENT}, {sidB, livekit::POOR}});
    std::vector<std::pair<std::string, int>> quality;
    for (const auto &m : a->sent) {
        for (const auto &u : m.connection_quality().updates())
            quality.emplace_back(u.participant_sid(), u.quality());
    }
    // The order of sids is not known beforehand, so both lists are sorted and only their contents
    // are compared.
    std::sort(quality.begin(), quality.end());
    std::vector<std::pair<std::string, int>> expected{
        {sidA, livekit::EXCELLENT}, {sidB, livekit::EXCELLENT}, {sidB, livekit::POOR}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(quality, expected);
}

// Media that arrives is matched to its announced track by the client's id, else by kind.
TEST(Rooms, MediaFindsItsTrack)
{
    RoomRegistry rooms;
    auto a = std::make_shared<FakeSink>();
    const auto sid = rooms.join(token("ana"), a);
    for (auto [cid, type] :
         {std::pair{"mic-1", livekit::AUDIO}, std::pair{"cam-1", livekit::VIDEO}}) {
        livekit::SignalRequest add;
        add.mutable_add_track()->set_cid(cid);
        add.mutable_add_track()->set_type(type);
        rooms.handle("m-1", sid, add);
    }
    const auto *p = rooms.participant("m-1", sid);
    ASSERT_EQ(p->info.tracks_size(), 2);
    // Tracks are listed in the order they were announced, so index 0 is the microphone and index 1
    // the camera.
    const auto mic = p->info.tracks(0).sid();
    const auto cam = p->info.tracks(1).sid();
    EXPECT_EQ(rooms.trackSidOf("m-1", sid, "cam-1", false, {}), cam);
    // No track has this id, so the kind decides: true asks for audio, which leaves the microphone.
    EXPECT_EQ(rooms.trackSidOf("m-1", sid, "other", true, {}), mic);
    // The only video track is listed as taken already, so the fallback by kind has none left and
    // gives an empty sid.
    EXPECT_EQ(rooms.trackSidOf("m-1", sid, "", false, {cam}), "");
    EXPECT_EQ(rooms.trackSidOf("m-1", "PA_none", "cam-1", false, {}), "");
}
