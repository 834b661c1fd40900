// The meeting room's connection with real peers: two people's rooms, each with its own account,
// through the real gateway, the Deno token function and korvi-meet, inside a network namespace
// (tests/room-e2e.sh). The host's "Finalizar para todos", removing someone, a second device of
// the same person, and what the heartbeat and the session end write. The official JS client in
// headless Chromium, holding the grant the token function gave its person, is the other
// participant where it says so.
#include "../../org/tests/peoplefixture.h"
#include "../room/engine/tests/jspeer.h"
#include "callparticipants.h"
#include "ffiruntime.h"
#include "meetingaccess.h"
#include "meetingroom.h"

#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace korvi;
using namespace korvi::meetings;
using namespace Qt::Literals::StringLiterals;
using korvi::meetings::testpeers::JsPeer;

namespace {

// Runs several MeetingRoomController objects in one process, each on a signed-in account, and
// checks what one side's action does to the other. The accounts, organization and clients are made
// once in initTestCase, while each test makes its own meeting, so no call state passes between
// tests. A room goes from setMeetingId to the lobby, then through join to the call, and leaves by
// emitting leaveRequested with the route to show. Results arrive through the service, so checks
// turn the event loop until they hold or time out, and the database is read to confirm what was
// stored. Devices stay off in these joins, so no camera or microphone is needed.
const QVariantMap kNoDevices{{u"audio"_s, false}, {u"video"_s, false}};

// Looks through the recorded emissions for one with both this text and this tone, in any position.
// A spy records from its creation on, so it has to exist before the action that raises the toast.
bool toasted(const QSignalSpy &spy, const QString &text, const QString &tone)
{
    for (const auto &args : spy)
        if (args.at(0).toString() == text && args.at(1).toString() == tone)
            return true;
    return false;
}

} // namespace

class TestMeetingRoomE2e : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Declared before the clients, so it is destroyed after them and their files' directory
    // outlasts them.
    QTemporaryDir m_dir;
    // Ids returned when the users and the organization are created, pasted into the SQL below.
    // Beto's address is kept too, because a second client signs in with it later.
    QString m_org, m_ana, m_beto, m_betoMail;
    std::unique_ptr<testing::Client> m_host, m_member;

    // Ana's meeting with Beto invited.
    QString newMeeting(const QString &title)
    {
        // Runs as Ana, so the meeting is created in her name and her room later reports isHost().
        const QString id = testing::sqlAs(
            *m_env, m_ana, u"select public.create_meeting('%1', '%2')"_s.arg(m_org, title));
        testing::sqlAs(
            *m_env, m_ana,
            u"select public.invite_to_meeting('%1', array['%2']::uuid[])"_s.arg(id, m_beto));
        return id;
    }

    // Starts joining and turns the event loop for up to 30 seconds until the call screen shows;
    // false means it did not. The room must already be in the lobby. Other rooms of the test live
    // in the same thread, so their events are handled during the wait too.
    static bool inCall(MeetingRoomController &room)
    {
        room.join(kNoDevices);
        return QTest::qWaitFor([&] { return room.screen() == u"call"_s; }, 30000);
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole program, so the tests below can count on the
        // service being there.
        if (qEnvironmentVariable("KORVI_TEST_HOST_ADDR").isEmpty())
            QSKIP("runs inside meet/tests/netns-run.sh (tests/room-e2e.sh)");
        // Once inside the namespace, a missing call library is a failure and not a reason to skip.
        QVERIFY(MeetingRoomController::callsAvailable());
        m_env = testing::BackendEnv::load();
        QVERIFY(m_env);
        const QString anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_ana = m_env->createUser(anaMail, testing::kPassword, u"Ana Díaz"_s);
        m_betoMail = testing::BackendEnv::uniqueEmail(u"beto"_s);
        m_beto = m_env->createUser(m_betoMail, testing::kPassword, u"Beto Lagos"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, m_org, m_beto, u"worker"_s);
        // Each client gets its own file, which keeps the two sessions apart within one process.
        m_host = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"ana.json"_s));
        m_member = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"beto.json"_s));
        QVERIFY(testing::signIn(*m_host, anaMail));
        QVERIFY(testing::signIn(*m_member, m_betoMail));
    }

    void endForAllTakesEveryoneToTheDetails()
    {
        const QString id = newMeeting(u"Revisión"_s);
        MeetingRoomController host(&m_host->account), member(&m_member->account);
        host.setMeetingId(id);
        member.setMeetingId(id);
        QTRY_COMPARE_WITH_TIMEOUT(host.screen(), u"lobby"_s, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(member.screen(), u"lobby"_s, 10000);

        // Created before joining, because the first heartbeat can go out while inCall is still
        // waiting.
        QSignalSpy beat(&host, &MeetingRoomController::heartbeatSent);
        QVERIFY(inCall(host));
        QVERIFY(host.isHost());
        // wait() succeeds only on a new emission, so the count covers a heartbeat that came before
        // this line.
        QVERIFY(beat.wait(10000) || beat.count() > 0);
        // The first heartbeat makes the meeting live and puts the host in the call.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_env->sql(
                u"select m.status || '|' || (p.joined_at is not null) from public.meetings m "
                u"join public.meeting_participants p on p.meeting_id = m.id "
                u"where m.id = '%1' and p.user_id = '%2'"_s.arg(id, m_ana)),
            u"live|true"_s, 10000);

        QSignalSpy hostToasts(&host, &MeetingRoomController::toast);
        QVERIFY(inCall(member));
        QVERIFY(!member.isHost());
        QTRY_VERIFY_WITH_TIMEOUT(toasted(hostToasts, u"Beto Lagos se unió"_s, u"info"_s), 10000);
        // The list includes the host's own row, so two rows mean Ana and Beto.
        QTRY_COMPARE_WITH_TIMEOUT(host.participants()->rowCount(), 2, 10000);

        // The three spies must be in place before endForAll, which sets off the signals on both
        // sides.
        QSignalSpy memberToasts(&member, &MeetingRoomController::toast);
        QSignalSpy memberLeft(&member, &MeetingRoomController::leaveRequested);
        QSignalSpy hostLeft(&host, &MeetingRoomController::leaveRequested);
        host.endForAll();
        QTRY_COMPARE_WITH_TIMEOUT(hostLeft.count(), 1, 15000);
        // The first argument of the first emission is the route, here the details of the meeting
        // that ended.
        QCOMPARE(hostLeft.first().first().toString(), u"/reuniones/"_s + id);
        QTRY_COMPARE_WITH_TIMEOUT(memberLeft.count(), 1, 15000);
        QCOMPARE(memberLeft.first().first().toString(), u"/reuniones/"_s + id);
        QVERIFY(toasted(memberToasts, u"El anfitrión finalizó la reunión"_s, u"success"_s));
        // Read once, without retrying: by the time both rooms have asked to leave, the row must
        // already say ended.
        QCOMPARE(m_env->sql(u"select status from public.meetings where id = '%1'"_s.arg(id)),
                 u"ended"_s);
    }

    // The other participant is the official JS client: the host's "Finalizar para todos" ends
    // its call (the service deletes the room), and so does the host's "remove" in another one.
    void hostEndsAndRemovesTheBrowser_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("reason");
        // The last column is the reason the browser's client must report for its disconnection,
        // which tells a deleted room from a removed person.
        QTest::newRow("finalizar para todos") << u"end"_s << u"ROOM_DELETED"_s;
        QTest::newRow("quitar de la llamada") << u"remove"_s << u"PARTICIPANT_REMOVED"_s;
    }

    void hostEndsAndRemovesTheBrowser()
    {
        QFETCH(QString, action);
        QFETCH(QString, reason);
        const QString id = newMeeting(u"Navegador "_s + action);
        MeetingRoomController host(&m_host->account);
        host.setMeetingId(id);
        QTRY_COMPARE_WITH_TIMEOUT(host.screen(), u"lobby"_s, 10000);
        QVERIFY(inCall(host));

        // A skip here ends the current row only; the other action still gets its turn.
        if (QStandardPaths::findExecutable(u"chromium"_s).isEmpty())
            QSKIP("chromium is not installed");
        // Beto joins from the browser with the grant the token function gives him.
        const auto answer = QCoro::waitFor(callTokenFunction(
            &m_member->backend, {{u"meeting_id"_s, id}, {u"action"_s, u"join"_s}}));
        // Checked before the grant is read, since a failed call would leave no address or token to
        // hand to the browser.
        QCOMPARE(answer.error, QString());
        const MeetingGrant grant = grantFrom(answer.data);
        auto env = QProcessEnvironment::systemEnvironment();
        // The browser peer takes the address and the token from its environment, on top of the one
        // this test runs in.
        env.insert(u"KORVI_TEST_URL"_s, grant.url);
        env.insert(u"KORVI_TEST_TOKEN"_s, grant.token);
        JsPeer web;
        if (!web.start(u"browser-peer.mjs"_s, env))
            QSKIP("node or the official peers (meet/tests/js, npm ci in meet/) are missing");
        // The wait also ends on an error, so a browser that fails early does not use up the 60
        // seconds; the next line then prints what it reported.
        QTRY_VERIFY2_WITH_TIMEOUT(web.count(u"published"_s) == 1 || !web.errors().isEmpty(),
                                  "the browser joins", 60000);
        QVERIFY2(web.errors().isEmpty(), qPrintable(web.errors()));
        // The host sees Beto (identity = user id) with his camera.
        QTRY_COMPARE_WITH_TIMEOUT(host.participants()->rowCount(), 2, 15000);
        // The order of the conditions matters: the room, the participant and the publication may
        // each still be missing while this is retried, and the first two are dereferenced.
        QTRY_VERIFY_WITH_TIMEOUT(
            host.room() && host.room()->participant(m_beto) &&
                host.room()->participant(m_beto)->publication(TrackSource::Camera),
            15000);

        // Used by both rows: ending must make the host leave once, removing must not make him
        // leave at all.
        QSignalSpy hostLeft(&host, &MeetingRoomController::leaveRequested);
        if (action == u"end"_s) {
            host.endForAll();
            QTRY_COMPARE_WITH_TIMEOUT(hostLeft.count(), 1, 15000);
        } else {
            host.removeParticipant(m_beto);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(web.count(u"disconnected"_s) == 1, qPrintable(web.dump()), 15000);
        // There is exactly one disconnection, so finding both the reason and the state once means
        // that the same event carries them.
        QCOMPARE(web.count(u"disconnected"_s, {}, u"reason"_s, reason), 1);
        QCOMPARE(web.count(u"disconnected"_s, {}, u"state"_s, u"disconnected"_s), 1);
        if (action == u"end"_s) {
            QCOMPARE(m_env->sql(u"select status from public.meetings where id = '%1'"_s.arg(id)),
                     u"ended"_s);
        } else {
            // The host stays in the call, now alone.
            QTRY_COMPARE_WITH_TIMEOUT(host.participants()->rowCount(), 1, 15000);
            QCOMPARE(host.screen(), u"call"_s);
            // Checked after the list has shrunk to one row, when the effects of the removal have
            // reached the host.
            QCOMPARE(hostLeft.count(), 0);
        }
    }

    void removedAndSecondDevice()
    {
        const QString id = newMeeting(u"Diseño"_s);
        MeetingRoomController host(&m_host->account);
        host.setMeetingId(id);
        QTRY_COMPARE_WITH_TIMEOUT(host.screen(), u"lobby"_s, 10000);
        QVERIFY(inCall(host));
        {
            // The block destroys this room before Beto comes back on the same account further
            // down.
            MeetingRoomController member(&m_member->account);
            member.setMeetingId(id);
            QTRY_COMPARE_WITH_TIMEOUT(member.screen(), u"lobby"_s, 10000);
            QVERIFY(inCall(member));
            QSignalSpy toasts(&member, &MeetingRoomController::toast);
            QSignalSpy left(&member, &MeetingRoomController::leaveRequested);
            // The removal goes straight to the token function with the host's session, so this
            // covers the function itself, not the room's removeParticipant. The identity is Beto's
            // user id.
            const auto answer = QCoro::waitFor(callTokenFunction(
                &m_host->backend,
                {{u"meeting_id"_s, id}, {u"action"_s, u"remove"_s}, {u"identity"_s, m_beto}}));
            QCOMPARE(answer.error, QString());
            QTRY_COMPARE_WITH_TIMEOUT(left.count(), 1, 15000);
            // Someone removed goes to the list of meetings, not to the details as when the meeting
            // ends for everyone.
            QCOMPARE(left.first().first().toString(), u"/reuniones"_s);
            QVERIFY(toasted(toasts, u"El anfitrión te quitó de la llamada"_s, u"danger"_s));
        }

        // The same person on two devices: the first one's call ends.
        testing::Client secondDevice(*m_env, m_dir.filePath(u"beto-2.json"_s));
        // The same address as m_member but a separate client and file, which is what makes it
        // another device.
        QVERIFY(testing::signIn(secondDevice, m_betoMail));
        MeetingRoomController first(&m_member->account);
        first.setMeetingId(id);
        QTRY_COMPARE_WITH_TIMEOUT(first.screen(), u"lobby"_s, 10000);
        // Having been removed does not keep Beto out: he joins the same meeting again.
        QVERIFY(inCall(first));
        QSignalSpy toasts(&first, &MeetingRoomController::toast);
        QSignalSpy left(&first, &MeetingRoomController::leaveRequested);
        {
            // This block ends the second room before the last check, which expects the session to
            // be over.
            MeetingRoomController second(&secondDevice.account);
            second.setMeetingId(id);
            QTRY_COMPARE_WITH_TIMEOUT(second.screen(), u"lobby"_s, 10000);
            QSignalSpy beat(&second, &MeetingRoomController::heartbeatSent);
            QVERIFY(inCall(second));
            // Both devices carry the same identity, so the second one's arrival closes the first
            // one's call.
            QTRY_COMPARE_WITH_TIMEOUT(left.count(), 1, 15000);
            QCOMPARE(left.first().first().toString(), u"/reuniones"_s);
            QVERIFY(
                toasted(toasts, u"Entraste a esta reunión desde otro dispositivo"_s, u"info"_s));
            QTRY_VERIFY_WITH_TIMEOUT(beat.count() > 0, 10000);
            // Both devices share this row. The first one's call has just ended, yet Beto must
            // still count as present because the second is in; the retry gives the second one's
            // heartbeat time to be stored.
            QTRY_COMPARE_WITH_TIMEOUT(
                m_env->sql(u"select left_at is null from public.meeting_participants "
                           u"where meeting_id = '%1' and user_id = '%2'"_s.arg(id, m_beto)),
                u"t"_s, 10000);
        }
        // Closing the room reports the session's end: Beto has left.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_env->sql(u"select left_at is not null from public.meeting_participants "
                       u"where meeting_id = '%1' and user_id = '%2'"_s.arg(id, m_beto)),
            u"t"_s, 10000);
    }
};

QTEST_MAIN(TestMeetingRoomE2e)
#include "tst_meetingroom_e2e.moc"
