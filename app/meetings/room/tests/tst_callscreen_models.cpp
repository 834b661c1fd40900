// The call screen's models over a CallRoom fed with the bytes the core would send: the stage
// follows people and screen shares (focus, pin cleared when its participant leaves, the
// presenter's name, tiles placed once the stage is measured) and the chat list counts what
// arrives while its panel is closed, once per message although it comes again.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include "callchatmodel.h"
#include "callroom.h"
#include "callstage.h"

using namespace Qt::Literals::StringLiterals;
using namespace korvi::meetings;
namespace lk = livekit::proto;

namespace {

constexpr std::uint64_t kRoom = 910001;

QByteArray bytesOf(const lk::FfiEvent &ev)
{
    std::string s;
    ev.SerializePartialToString(&s);
    return QByteArray::fromStdString(s);
}

lk::FfiEvent roomEvent()
{
    lk::FfiEvent ev;
    ev.mutable_room_event()->set_room_handle(kRoom);
    return ev;
}

void setParticipant(lk::OwnedParticipant *p, std::uint64_t handle, const char *identity,
                    const char *name)
{
    p->mutable_handle()->set_id(handle);
    p->mutable_info()->set_sid(std::string("PA_") + identity);
    p->mutable_info()->set_identity(identity);
    p->mutable_info()->set_name(name);
}

void joinAsMe(CallRoom &room)
{
    QVERIFY(room.connectToRoom(u"ws://127.0.0.1:9"_s, u"token"_s, {}));
    lk::FfiEvent ev;
    auto *cb = ev.mutable_connect();
    cb->set_async_id(FfiRuntime::instance()->nextAsyncId() - 1);
    auto *r = cb->mutable_result();
    r->mutable_room()->mutable_handle()->set_id(kRoom);
    setParticipant(r->mutable_local_participant(), 910002, "me", "Yo");
    setParticipant(r->add_participants()->mutable_participant(), 910003, "alice", "Alice");
    room.processEvent(bytesOf(ev));
    QCOMPARE(room.state(), CallRoom::State::Connected);
}

void connectBob(CallRoom &room)
{
    auto ev = roomEvent();
    setParticipant(ev.mutable_room_event()->mutable_participant_connected()->mutable_info(), 910010,
                   "bob", "Bob");
    room.processEvent(bytesOf(ev));
}

void publish(CallRoom &room, const char *who, std::uint64_t handle, const char *sid,
             lk::TrackKind kind, lk::TrackSource source)
{
    auto ev = roomEvent();
    auto *pub = ev.mutable_room_event()->mutable_track_published();
    pub->set_participant_identity(who);
    pub->mutable_publication()->mutable_handle()->set_id(handle);
    pub->mutable_publication()->mutable_info()->set_sid(sid);
    pub->mutable_publication()->mutable_info()->set_kind(kind);
    pub->mutable_publication()->mutable_info()->set_source(source);
    room.processEvent(bytesOf(ev));
}

void leave(CallRoom &room, const char *who)
{
    auto ev = roomEvent();
    ev.mutable_room_event()->mutable_participant_disconnected()->set_participant_identity(who);
    room.processEvent(bytesOf(ev));
}

void chatPacket(CallRoom &room, const char *who, const QByteArray &payload)
{
    auto ev = roomEvent();
    auto *d = ev.mutable_room_event()->mutable_data_packet_received();
    d->set_kind(lk::KIND_RELIABLE);
    d->set_participant_identity(who);
    d->mutable_user()->set_topic("lk-chat-topic");
    d->mutable_user()->mutable_data()->mutable_handle()->set_id(910030);
    d->mutable_user()->mutable_data()->mutable_data()->set_data_ptr(
        reinterpret_cast<std::uintptr_t>(payload.constData()));
    d->mutable_user()->mutable_data()->mutable_data()->set_data_len(
        static_cast<std::uint64_t>(payload.size()));
    room.processEvent(bytesOf(ev));
}

QVariant roleOf(const QAbstractItemModel &m, const QString &key, const QByteArray &role)
{
    const int r = m.roleNames().key(role);
    for (int i = 0; i < m.rowCount(); ++i) {
        if (m.data(m.index(i, 0), CallStageModel::KeyRole).toString() == key)
            return m.data(m.index(i, 0), r);
    }
    return {};
}

} // namespace

class TestCallScreenModels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        std::string error;
        const QByteArray dir = qgetenv("KORVI_FFI_LIB_DIR");
        QVERIFY2(FfiRuntime::load(dir.isEmpty() ? FfiRuntime::defaultLibDir() : dir.toStdString(),
                                  &error),
                 error.c_str());
    }

    void stageFollowsTheRoom()
    {
        CallRoom room;
        joinAsMe(room);
        CallStageModel stage;
        QAbstractItemModelTester tester(&stage);
        stage.setRoom(&room);
        QCOMPARE(stage.rowCount(), 2);
        // Nothing is placed before the stage is measured.
        QCOMPARE(roleOf(stage, u"alice:camera"_s, "shown").toBool(), false);
        stage.setStageWidth(1200);
        stage.setStageHeight(700);
        QCOMPARE(roleOf(stage, u"alice:camera"_s, "shown").toBool(), true);
        QCOMPARE(roleOf(stage, u"me:camera"_s, "name").toString(), u"Yo"_s);
        QCOMPARE(roleOf(stage, u"me:camera"_s, "isLocal").toBool(), true);

        connectBob(room);
        QCOMPARE(stage.rowCount(), 3);
        QCOMPARE(stage.focusKey(), QString());
        // Bob shares his screen: it takes the focus, the header names him.
        QSignalSpy presenter(&stage, &CallStageModel::presenterChanged);
        publish(room, "bob", 910011, "TR_bob_screen", lk::KIND_VIDEO, lk::SOURCE_SCREENSHARE);
        QCOMPARE(stage.rowCount(), 4);
        QCOMPARE(stage.focusKey(), u"bob:screen"_s);
        QCOMPARE(stage.presenterName(), u"Bob"_s);
        QCOMPARE(presenter.size(), 1);
        QVERIFY(stage.hasStrip());
        QCOMPARE(roleOf(stage, u"alice:camera"_s, "compact").toBool(), true);
        QCOMPARE(roleOf(stage, u"bob:screen"_s, "tileWidth").toDouble(), 1200 - 208 - 8.0);

        // Pinning Alice's camera overrides the share; her leaving clears the pin.
        stage.togglePin(u"alice:camera"_s);
        QCOMPARE(stage.focusKey(), u"alice:camera"_s);
        QCOMPARE(roleOf(stage, u"alice:camera"_s, "pinned").toBool(), true);
        leave(room, "alice");
        QCOMPARE(stage.rowCount(), 3);
        QCOMPARE(stage.pinnedKey(), QString());
        QCOMPARE(stage.focusKey(), u"bob:screen"_s);

        // Speaker view without a share: the first remote until someone speaks.
        leave(room, "bob");
        QCOMPARE(stage.presenterName(), QString());
        connectBob(room);
        stage.setMode(u"speaker"_s);
        QCOMPARE(stage.focusKey(), u"bob:camera"_s);
        stage.setMode(u"grid"_s);
        QCOMPARE(stage.focusKey(), QString());
    }

    void chatUnreadAndDuplicates()
    {
        CallRoom room;
        joinAsMe(room);
        CallChatModel chat;
        QAbstractItemModelTester tester(&chat);
        chat.setRoom(&room);
        chatPacket(room, "alice", encodeChatPacket(u"m1"_s, 1000, u"hola"_s, false));
        chatPacket(room, "alice", encodeChatPacket(u"m2"_s, 2000, u"¿me oyen?"_s, false));
        // Sent by stream and packet: the packet says the stream carries it.
        chatPacket(room, "alice", encodeChatPacket(u"m3"_s, 3000, u"dup"_s, true));
        QCOMPARE(chat.rowCount(), 2);
        QCOMPARE(chat.unread(), 2);
        // An edit replaces the text, keeps the first time and counts nothing.
        chatPacket(room, "alice", encodeChatPacket(u"m1"_s, 9000, u"hola a todos"_s, false));
        QCOMPARE(chat.rowCount(), 2);
        QCOMPARE(chat.unread(), 2);
        QCOMPARE(chat.data(chat.index(0), CallChatModel::MessageRole).toString(),
                 u"hola a todos"_s);
        QCOMPARE(room.chat().messages().first().timestamp, 1000);
        QCOMPARE(chat.data(chat.index(0), CallChatModel::NameRole).toString(), u"Alice"_s);
        // Opening the panel clears the count; what comes while it is open is not counted.
        chat.setPanelOpen(true);
        QCOMPARE(chat.unread(), 0);
        chatPacket(room, "alice", encodeChatPacket(u"m4"_s, 4000, u"otra"_s, false));
        QCOMPARE(chat.unread(), 0);
        chat.setPanelOpen(false);
        connectBob(room);
        chatPacket(room, "bob", encodeChatPacket(u"m1"_s, 5000, u"soy Bob"_s, false));
        QCOMPARE(chat.rowCount(), 4); // the same id from another sender is another message
        QCOMPARE(chat.unread(), 1);
        // A sender who left is still named.
        leave(room, "bob");
        QCOMPARE(chat.data(chat.index(3), CallChatModel::NameRole).toString(), u"Bob"_s);
    }
};

QTEST_GUILESS_MAIN(TestCallScreenModels)
#include "tst_callscreen_models.moc"
