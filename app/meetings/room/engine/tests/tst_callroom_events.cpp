// CallRoom's reading of the core's events, fed with the bytes the core would send. The real
// core is loaded (requests go to it), but no server is reached: the connection result and the
// room events are written here.
#include <QSignalSpy>
#include <QTest>

#include "callroom.h"

using namespace Qt::Literals::StringLiterals;
using namespace korvi::meetings;
namespace lk = livekit::proto;

namespace {

// Made-up handle that ties the events to the room: joinAsMe() hands it over in the connect result
// and roomEvent() stamps it on what follows.
constexpr std::uint64_t kRoom = 900001;

// Turns an event into the bytes that processEvent() takes. The partial form of serializing accepts
// messages with required fields unset, so a test fills in just the fields it is about.
QByteArray bytesOf(const lk::FfiEvent &ev)
{
    std::string s;
    ev.SerializePartialToString(&s);
    return QByteArray::fromStdString(s);
}

// Fills the handle and info of a participant, for the connect result as well as for a later
// arrival. Metadata is empty unless the caller gives some.
void setParticipant(lk::OwnedParticipant *p, std::uint64_t handle, const char *sid,
                    const char *identity, const char *name, const char *metadata = "")
{
    p->mutable_handle()->set_id(handle);
    p->mutable_info()->set_sid(sid);
    p->mutable_info()->set_identity(identity);
    p->mutable_info()->set_name(name);
    p->mutable_info()->set_metadata(metadata);
}

void setPublication(lk::OwnedTrackPublication *p, std::uint64_t handle, const char *sid,
                    lk::TrackKind kind, lk::TrackSource source, bool muted = false)
{
    p->mutable_handle()->set_id(handle);
    p->mutable_info()->set_sid(sid);
    p->mutable_info()->set_kind(kind);
    p->mutable_info()->set_source(source);
    p->mutable_info()->set_muted(muted);
}

// Starts an event for the given room; the caller then picks its kind by touching one of the
// mutable_ members. Passing another handle makes an event that belongs elsewhere.
lk::FfiEvent roomEvent(std::uint64_t room = kRoom)
{
    lk::FfiEvent ev;
    ev.mutable_room_event()->set_room_handle(room);
    return ev;
}

// The async id of the request CallRoom just made (ids are handed out in order).
std::uint64_t lastAsyncId()
{
    // Right only while nothing else has asked for an id since the request, so call it straight
    // after the step that made the request.
    return FfiRuntime::instance()->nextAsyncId() - 1;
}

// Connects `room` as "me" to a room where alice (a host, microphone published) already is.
void joinAsMe(CallRoom &room)
{
    QVERIFY(room.connectToRoom(u"ws://127.0.0.1:9"_s, u"token"_s, {}));
    QCOMPARE(room.state(), CallRoom::State::Connecting);
    lk::FfiEvent ev;
    auto *cb = ev.mutable_connect();
    // The reply has to carry the id of the connect request made above, which is how an answer is
    // paired with its request.
    cb->set_async_id(lastAsyncId());
    auto *r = cb->mutable_result();
    r->mutable_room()->mutable_handle()->set_id(kRoom);
    r->mutable_room()->mutable_info()->set_name("sala");
    setParticipant(r->mutable_local_participant(), 900002, "PA_me", "me", "Yo");
    auto *alice = r->add_participants();
    // The metadata is JSON text, but the room hands it on as the same string, which
    // connectAndParticipants() compares.
    setParticipant(alice->mutable_participant(), 900003, "PA_alice", "alice", "Alice",
                   R"({"host":true})");
    setPublication(alice->add_publications(), 900004, "TR_alice_mic", lk::KIND_AUDIO,
                   lk::SOURCE_MICROPHONE);
    room.processEvent(bytesOf(ev));
}

} // namespace

// Each test builds its own CallRoom, feeds it serialized events through processEvent() and reads
// state and signal counts right after the call, with no event loop turning in between. The tests
// therefore rely on processEvent() doing its work and emitting before it returns. What they share
// is the loaded core and its running async ids.
class TestCallRoomEvents : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once before the other tests; if loading fails, none of them run.
    // KORVI_FFI_LIB_DIR overrides the default folder, and an empty value counts as not set.
    void initTestCase()
    {
        std::string error;
        const QByteArray dir = qgetenv("KORVI_FFI_LIB_DIR");
        QVERIFY2(FfiRuntime::load(dir.isEmpty() ? FfiRuntime::defaultLibDir() : dir.toStdString(),
                                  &error),
                 error.c_str());
    }

    void connectAndParticipants()
    {
        CallRoom room;
        // The spies must be in place before joinAsMe(), because connected is emitted while the
        // connect result is being processed.
        QSignalSpy connected(&room, &CallRoom::connected);
        QSignalSpy joined(&room, &CallRoom::participantConnected);
        QSignalSpy left(&room, &CallRoom::participantDisconnected);
        joinAsMe(room);
        QCOMPARE(connected.size(), 1);
        QCOMPARE(room.state(), CallRoom::State::Connected);
        QCOMPARE(room.localSid(), u"PA_me"_s);
        QCOMPARE(room.localIdentity(), u"me"_s);
        // The local participant is not counted among the remote ones, so alice alone gives 1.
        QCOMPARE(room.remoteParticipants().size(), 1);
        const auto *alice = room.participant(u"alice"_s);
        QVERIFY(alice);
        QCOMPARE(alice->metadata, uR"({"host":true})"_s);
        QVERIFY(alice->publication(TrackSource::Microphone));
        // -1 means no quality report has come yet; it is kept apart from 0, the level for a lost
        // connection.
        QCOMPARE(alice->quality, -1);

        auto ev = roomEvent();
        setParticipant(ev.mutable_room_event()->mutable_participant_connected()->mutable_info(),
                       900010, "PA_bob", "bob", "Bob");
        room.processEvent(bytesOf(ev));
        QCOMPARE(joined.size(), 1);
        QCOMPARE(joined.first().first().toString(), u"bob"_s);

        ev = roomEvent();
        auto *pub = ev.mutable_room_event()->mutable_track_published();
        pub->set_participant_identity("bob");
        setPublication(pub->mutable_publication(), 900011, "TR_bob_cam", lk::KIND_VIDEO,
                       lk::SOURCE_CAMERA);
        room.processEvent(bytesOf(ev));
        QVERIFY(room.participant(u"bob"_s)->publication(TrackSource::Camera));
        // Publishing and subscribing are separate steps: the camera is listed at once, but
        // subscribed turns true only with the next event.
        QVERIFY(!room.participant(u"bob"_s)->publication(TrackSource::Camera)->subscribed);

        ev = roomEvent();
        auto *sub = ev.mutable_room_event()->mutable_track_subscribed();
        sub->set_participant_identity("bob");
        sub->mutable_track()->mutable_handle()->set_id(900012);
        // The sid is what links the subscribed track to the publication announced before; the
        // handle 900012 is new and differs from the publication's 900011.
        sub->mutable_track()->mutable_info()->set_sid("TR_bob_cam");
        room.processEvent(bytesOf(ev));
        QVERIFY(room.participant(u"bob"_s)->publication(TrackSource::Camera)->subscribed);

        ev = roomEvent();
        ev.mutable_room_event()->mutable_track_muted()->set_participant_identity("alice");
        ev.mutable_room_event()->mutable_track_muted()->set_track_sid("TR_alice_mic");
        room.processEvent(bytesOf(ev));
        QVERIFY(room.participant(u"alice"_s)->publication(TrackSource::Microphone)->muted);

        // Another room's events are not ours.
        ev = roomEvent(kRoom + 77);
        // bob is really present at this point, so if handle 900078 were not compared with 900001,
        // he would be removed and the check below would fail.
        ev.mutable_room_event()->mutable_participant_disconnected()->set_participant_identity(
            "bob");
        room.processEvent(bytesOf(ev));
        QVERIFY(room.participant(u"bob"_s));

        ev = roomEvent();
        ev.mutable_room_event()->mutable_participant_disconnected()->set_participant_identity(
            "bob");
        room.processEvent(bytesOf(ev));
        // A count of 1 also shows that the event for the other room emitted nothing.
        QCOMPARE(left.size(), 1);
        QVERIFY(!room.participant(u"bob"_s));
        QCOMPARE(room.remoteParticipants().size(), 1);
    }

    void speakersAndQuality()
    {
        CallRoom room;
        joinAsMe(room);
        auto ev = roomEvent();
        ev.mutable_room_event()->mutable_active_speakers_changed()->add_participant_identities(
            "alice");
        ev.mutable_room_event()->mutable_active_speakers_changed()->add_participant_identities(
            "me");
        room.processEvent(bytesOf(ev));
        // The list keeps the order of the event and includes the local participant, whose speaking
        // flag is set too.
        QCOMPARE(room.activeSpeakers(), (QStringList{u"alice"_s, u"me"_s}));
        QVERIFY(room.participant(u"alice"_s)->speaking);
        QVERIFY(room.localParticipant().speaking);
        const qint64 spoke = room.participant(u"alice"_s)->lastSpokeAt;
        QVERIFY(spoke > 0);

        ev = roomEvent();
        // Touching the field is enough to select this kind of event. The list stays empty, which
        // means that nobody is speaking now and clears the flags.
        ev.mutable_room_event()->mutable_active_speakers_changed();
        room.processEvent(bytesOf(ev));
        QVERIFY(!room.participant(u"alice"_s)->speaking);
        QCOMPARE(room.participant(u"alice"_s)->lastSpokeAt, spoke); // the last time stays

        // Levels run from 3 for excellent down to 0 for lost. The core's own enum values are
        // translated rather than passed through as numbers, and each row is sent to the same room,
        // so a later report replaces the earlier one.
        const std::pair<lk::ConnectionQuality, int> levels[] = {{lk::QUALITY_EXCELLENT, 3},
                                                                {lk::QUALITY_GOOD, 2},
                                                                {lk::QUALITY_POOR, 1},
                                                                {lk::QUALITY_LOST, 0}};
        for (const auto &[q, level] : levels) {
            ev = roomEvent();
            ev.mutable_room_event()->mutable_connection_quality_changed()->set_participant_identity(
                "alice");
            ev.mutable_room_event()->mutable_connection_quality_changed()->set_quality(q);
            room.processEvent(bytesOf(ev));
            QCOMPARE(room.participant(u"alice"_s)->quality, level);
        }
    }

    // Both chat paths from one peer give one message; a legacy-only peer is heard too.
    void chatFromBothPaths()
    {
        CallRoom room;
        joinAsMe(room);
        // Attached after joining, so the count at the end covers just the chat events sent below.
        QSignalSpy changed(&room, &CallRoom::chatChanged);

        auto ev = roomEvent();
        auto *opened = ev.mutable_room_event()->mutable_text_stream_opened();
        opened->set_participant_identity("alice");
        opened->mutable_reader()->mutable_handle()->set_id(900020);
        // The stream id becomes the message id, and the stream's timestamp the message time; both
        // are checked at the end.
        opened->mutable_reader()->mutable_info()->set_stream_id("m-9");
        opened->mutable_reader()->mutable_info()->set_topic("lk.chat");
        opened->mutable_reader()->mutable_info()->set_timestamp(5000);
        room.processEvent(bytesOf(ev));
        lk::FfiEvent all;
        // Opening the stream makes the room ask for its whole text, so the last id now belongs to
        // that request. The answer is an event of its own, not a room event, and carries no room
        // handle; the async id alone leads back to alice's stream.
        all.mutable_text_stream_reader_read_all()->set_async_id(lastAsyncId());
        all.mutable_text_stream_reader_read_all()->set_content("hola a todos");
        room.processEvent(bytesOf(all));

        // Same id and text as the stream, with the flag set: this copy must add nothing.
        const QByteArray legacy = encodeChatPacket(u"m-9"_s, 5000, u"hola a todos"_s, true);
        const QByteArray older =
            encodeChatPacket(u"m-10"_s, 6000, u"desde un cliente antiguo"_s, false);
        // bob was never announced as a participant in this test, yet his message is kept. His
        // packet has the flag unset, so it is the one copy of his text.
        for (const auto &[who, payload] : {std::pair{"alice", legacy}, std::pair{"bob", older}}) {
            ev = roomEvent();
            auto *d = ev.mutable_room_event()->mutable_data_packet_received();
            d->set_kind(lk::KIND_RELIABLE);
            d->set_participant_identity(who);
            d->mutable_user()->set_topic("lk-chat-topic");
            d->mutable_user()->mutable_data()->mutable_handle()->set_id(900030);
            // The event carries an address and a length, not the text itself, so the payload must
            // stay alive until processEvent() returns. The pairs in the loop's list live until the
            // loop ends.
            d->mutable_user()->mutable_data()->mutable_data()->set_data_ptr(
                reinterpret_cast<std::uintptr_t>(payload.constData()));
            d->mutable_user()->mutable_data()->mutable_data()->set_data_len(
                static_cast<std::uint64_t>(payload.size()));
            room.processEvent(bytesOf(ev));
        }

        const auto &msgs = room.chat().messages();
        QCOMPARE(msgs.size(), 2);
        QCOMPARE(msgs.at(0).id, u"m-9"_s);
        QCOMPARE(msgs.at(0).from, u"alice"_s);
        QCOMPARE(msgs.at(0).timestamp, 5000);
        QCOMPARE(msgs.at(0).message, u"hola a todos"_s);
        QCOMPARE(msgs.at(1).from, u"bob"_s);
        QCOMPARE(msgs.at(1).message, u"desde un cliente antiguo"_s);
        // Three deliveries but two changes: the stream's text and bob's packet. Opening the stream
        // and alice's repeated packet signal nothing.
        QCOMPARE(changed.size(), 2);
    }

    // The scaling of our own playback: extremes without overflow, silence kept silent, both
    // signs alike, and levels out of 0..1 held there.
    void volumeGain_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<QList<qint16>>("in");
        QTest::addColumn<QList<qint16>>("out");
        const QList<qint16> edge{32767, -32768, 1, -1, 0, 1000, -1000};
        QTest::newRow("whole") << 1.0 << edge << edge;
        // A gain of 1.5 is held at 1.0; otherwise 32767 would become 49150, which does not fit in
        // 16 bits.
        QTest::newRow("above") << 1.5 << edge << edge;
        // Halves round away from zero: 32767 gives 16383.5 and so 16384, while 1 and -1 give 0.5
        // and -0.5 and stay 1 and -1.
        QTest::newRow("half") << 0.5 << edge << QList<qint16>{16384, -16384, 1, -1, 0, 500, -500};
        // 32767 gives 8191.75, rounded to 8192, while 1 gives 0.25 and drops to 0.
        QTest::newRow("quarter") << 0.25 << edge << QList<qint16>{8192, -8192, 0, 0, 0, 250, -250};
        // 32767 gives 1638.35 and -32768 gives -1638.4; both round towards zero here, to 1638 and
        // -1638.
        QTest::newRow("one step") << 0.05 << edge << QList<qint16>{1638, -1638, 0, 0, 0, 50, -50};
        QTest::newRow("off") << 0.0 << edge << QList<qint16>(edge.size(), 0);
        // A negative gain is held at 0; used as it stands it would turn the signal upside down,
        // with 1000 becoming -300.
        QTest::newRow("below") << -0.3 << edge << QList<qint16>(edge.size(), 0);
    }

    void volumeGain()
    {
        QFETCH(double, gain);
        QFETCH(QList<qint16>, in);
        QFETCH(QList<qint16>, out);
        // Works in place, so the samples in `in` are themselves compared with the expected ones.
        // The fetched list is a copy, and data() detaches it from the table.
        CallAudioPlayer::applyGain(in.data(), in.size(), gain);
        QCOMPARE(in, out);
    }

    void disconnectReasons_data()
    {
        QTest::addColumn<int>("reason");
        // Whether disconnectFromRoom() is called before the event arrives.
        QTest::addColumn<bool>("leaving");
        QTest::addColumn<CallRoom::DisconnectReason>("expected");
        using R = CallRoom::DisconnectReason;
        QTest::newRow("client initiated")
            << int(lk::CLIENT_INITIATED) << false << R::ClientInitiated;
        QTest::newRow("room deleted") << int(lk::ROOM_DELETED) << false << R::RoomDeleted;
        QTest::newRow("participant removed")
            << int(lk::PARTICIPANT_REMOVED) << false << R::ParticipantRemoved;
        QTest::newRow("duplicate identity")
            << int(lk::DUPLICATE_IDENTITY) << false << R::DuplicateIdentity;
        // Reasons without a value of their own in CallRoom end up as Other.
        QTest::newRow("signal closed") << int(lk::SIGNAL_CLOSE) << false << R::Other;
        QTest::newRow("unknown") << int(lk::UNKNOWN_REASON) << false << R::Other;
        // The same reason as in the row above, told apart by our own request to leave: an
        // unexplained end after asking to leave counts as ours.
        QTest::newRow("unknown while leaving")
            << int(lk::UNKNOWN_REASON) << true << R::ClientInitiated;
    }
    void disconnectReasons()
    {
        QFETCH(int, reason);
        QFETCH(bool, leaving);
        QFETCH(CallRoom::DisconnectReason, expected);
        CallRoom room;
        joinAsMe(room);
        // disconnectFromRoom() comes after this spy, so a signal from that call would be counted
        // along with the one from the event.
        QSignalSpy gone(&room, &CallRoom::disconnected);
        if (leaving)
            room.disconnectFromRoom();
        auto ev = roomEvent();
        ev.mutable_room_event()->mutable_disconnected()->set_reason(
            static_cast<lk::DisconnectReason>(reason));
        room.processEvent(bytesOf(ev));
        // One signal in both cases: asking to leave and then receiving the event must not report
        // the end twice.
        QCOMPARE(gone.size(), 1);
        QCOMPARE(gone.first().first().value<CallRoom::DisconnectReason>(), expected);
        QCOMPARE(room.state(), CallRoom::State::Disconnected);
    }

    void reconnectingAndBack()
    {
        CallRoom room;
        joinAsMe(room);
        QSignalSpy again(&room, &CallRoom::reconnected);
        auto ev = roomEvent();
        ev.mutable_room_event()->mutable_reconnecting();
        room.processEvent(bytesOf(ev));
        // A dropped link is a state of its own, not Disconnected, and the room keeps its handle,
        // so the event that ends it is still accepted.
        QCOMPARE(room.state(), CallRoom::State::Reconnecting);
        ev = roomEvent();
        ev.mutable_room_event()->mutable_reconnected();
        room.processEvent(bytesOf(ev));
        QCOMPARE(room.state(), CallRoom::State::Connected);
        QCOMPARE(again.size(), 1);
    }

    void connectFailure()
    {
        CallRoom room;
        QSignalSpy failed(&room, &CallRoom::connectFailed);
        QVERIFY(room.connectToRoom(u"ws://127.0.0.1:9"_s, u"token"_s, {}));
        QVERIFY(
            !room.connectToRoom(u"ws://127.0.0.1:9"_s, u"token"_s, {})); // one attempt at a time
        lk::FfiEvent ev;
        // lastAsyncId() must still name the first attempt, so the refused second call may not take
        // an id.
        ev.mutable_connect()->set_async_id(lastAsyncId());
        // An error in place of a result ends the attempt: the room reports it once and returns to
        // Disconnected instead of staying in Connecting.
        ev.mutable_connect()->set_error("no se pudo");
        room.processEvent(bytesOf(ev));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(room.state(), CallRoom::State::Disconnected);
    }
};

// Runs on a core application without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestCallRoomEvents)
#include "tst_callroom_events.moc"
