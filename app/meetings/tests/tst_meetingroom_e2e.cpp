// The meeting room's connection with real peers: two people's rooms, each with its own account,
// through the real gateway, the Deno token function and korvi-meet, inside a network namespace
// (tests/room-e2e.sh). The host's "Finalizar para todos", removing someone, a second device of
// the same person, and what the heartbeat and the session end write.
#include "../../org/tests/peoplefixture.h"
#include "callparticipants.h"
#include "ffiruntime.h"
#include "meetingaccess.h"
#include "meetingroom.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace korvi;
using namespace korvi::meetings;
using namespace Qt::Literals::StringLiterals;

namespace {

const QVariantMap kNoDevices{{u"audio"_s, false}, {u"video"_s, false}};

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
    QTemporaryDir m_dir;
    QString m_org, m_ana, m_beto, m_betoMail;
    std::unique_ptr<testing::Client> m_host, m_member;

    // Ana's meeting with Beto invited.
    QString newMeeting(const QString &title)
    {
        const QString id = testing::sqlAs(
            *m_env, m_ana, u"select public.create_meeting('%1', '%2')"_s.arg(m_org, title));
        testing::sqlAs(
            *m_env, m_ana,
            u"select public.invite_to_meeting('%1', array['%2']::uuid[])"_s.arg(id, m_beto));
        return id;
    }

    static bool inCall(MeetingRoomController &room)
    {
        room.join(kNoDevices);
        return QTest::qWaitFor([&] { return room.screen() == u"call"_s; }, 30000);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("KORVI_TEST_HOST_ADDR").isEmpty())
            QSKIP("runs inside meet/tests/netns-run.sh (tests/room-e2e.sh)");
        QVERIFY(MeetingRoomController::callsAvailable());
        m_env = testing::BackendEnv::load();
        QVERIFY(m_env);
        const QString anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_ana = m_env->createUser(anaMail, testing::kPassword, u"Ana Díaz"_s);
        m_betoMail = testing::BackendEnv::uniqueEmail(u"beto"_s);
        m_beto = m_env->createUser(m_betoMail, testing::kPassword, u"Beto Lagos"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, m_org, m_beto, u"worker"_s);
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

        QSignalSpy beat(&host, &MeetingRoomController::heartbeatSent);
        QVERIFY(inCall(host));
        QVERIFY(host.isHost());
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
        QTRY_COMPARE_WITH_TIMEOUT(host.participants()->rowCount(), 2, 10000);

        QSignalSpy memberToasts(&member, &MeetingRoomController::toast);
        QSignalSpy memberLeft(&member, &MeetingRoomController::leaveRequested);
        QSignalSpy hostLeft(&host, &MeetingRoomController::leaveRequested);
        host.endForAll();
        QTRY_COMPARE_WITH_TIMEOUT(hostLeft.count(), 1, 15000);
        QCOMPARE(hostLeft.first().first().toString(), u"/reuniones/"_s + id);
        QTRY_COMPARE_WITH_TIMEOUT(memberLeft.count(), 1, 15000);
        QCOMPARE(memberLeft.first().first().toString(), u"/reuniones/"_s + id);
        QVERIFY(toasted(memberToasts, u"El anfitrión finalizó la reunión"_s, u"success"_s));
        QCOMPARE(m_env->sql(u"select status from public.meetings where id = '%1'"_s.arg(id)),
                 u"ended"_s);
    }

    void removedAndSecondDevice()
    {
        const QString id = newMeeting(u"Diseño"_s);
        MeetingRoomController host(&m_host->account);
        host.setMeetingId(id);
        QTRY_COMPARE_WITH_TIMEOUT(host.screen(), u"lobby"_s, 10000);
        QVERIFY(inCall(host));
        {
            MeetingRoomController member(&m_member->account);
            member.setMeetingId(id);
            QTRY_COMPARE_WITH_TIMEOUT(member.screen(), u"lobby"_s, 10000);
            QVERIFY(inCall(member));
            QSignalSpy toasts(&member, &MeetingRoomController::toast);
            QSignalSpy left(&member, &MeetingRoomController::leaveRequested);
            const auto answer = QCoro::waitFor(callTokenFunction(
                &m_host->backend,
                {{u"meeting_id"_s, id}, {u"action"_s, u"remove"_s}, {u"identity"_s, m_beto}}));
            QCOMPARE(answer.error, QString());
            QTRY_COMPARE_WITH_TIMEOUT(left.count(), 1, 15000);
            QCOMPARE(left.first().first().toString(), u"/reuniones"_s);
            QVERIFY(toasted(toasts, u"El anfitrión te quitó de la llamada"_s, u"danger"_s));
        }

        // The same person on two devices: the first one's call ends.
        testing::Client secondDevice(*m_env, m_dir.filePath(u"beto-2.json"_s));
        QVERIFY(testing::signIn(secondDevice, m_betoMail));
        MeetingRoomController first(&m_member->account);
        first.setMeetingId(id);
        QTRY_COMPARE_WITH_TIMEOUT(first.screen(), u"lobby"_s, 10000);
        QVERIFY(inCall(first));
        QSignalSpy toasts(&first, &MeetingRoomController::toast);
        QSignalSpy left(&first, &MeetingRoomController::leaveRequested);
        {
            MeetingRoomController second(&secondDevice.account);
            second.setMeetingId(id);
            QTRY_COMPARE_WITH_TIMEOUT(second.screen(), u"lobby"_s, 10000);
            QSignalSpy beat(&second, &MeetingRoomController::heartbeatSent);
            QVERIFY(inCall(second));
            QTRY_COMPARE_WITH_TIMEOUT(left.count(), 1, 15000);
            QCOMPARE(left.first().first().toString(), u"/reuniones"_s);
            QVERIFY(
                toasted(toasts, u"Entraste a esta reunión desde otro dispositivo"_s, u"info"_s));
            QTRY_VERIFY_WITH_TIMEOUT(beat.count() > 0, 10000);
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
