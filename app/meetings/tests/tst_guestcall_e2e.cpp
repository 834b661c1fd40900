// A guest from the public web join page in a call of two app users, with real peers: Ana hosts
// and Beto takes part through the app's own room controllers and call engine (each sending a
// picture of its own), the guest is headless Chromium on the join page (web/tests/guest-peer.mjs).
// The host's guest list (GuestLinks, the code behind the panel and its toasts) sees the request
// and admits; pictures go both ways. A second guest is rejected; a third closes the tab while
// waiting and drops off the host's list. Inside a network namespace with a backend and
// korvi-meet of its own (tests/room-e2e.sh).
#include "../../org/tests/peoplefixture.h"
#include "callparticipants.h"
#include "callroom.h"
#include "callvideobridge.h"
#include "guestlinks.h"
#include "meetingroom.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoSink>

using namespace korvi;
using namespace korvi::meetings;
using namespace Qt::Literals::StringLiterals;

namespace {

// Generous: a loaded machine runs two engines, korvi-meet and Chromium together.
constexpr int kSlow = 90000;

// A person in the call through the app: their account, room controller and a camera of one
// colour.
struct AppPeer
{
    testing::Client client;
    MeetingRoomController room;
    QImage picture{320, 180, QImage::Format_RGBA8888};
    QTimer feed;
    qint64 ts = 0;

    AppPeer(const testing::BackendEnv &env, const QString &file, QColor colour)
        : client(env, file), room(&client.account)
    {
        picture.fill(colour);
        QObject::connect(&feed, &QTimer::timeout, &room, [this] {
            if (room.room())
                room.room()->pushVideoFrame(TrackSource::Camera, picture, ts += 100000);
        });
    }

    bool join(const QString &meetingId)
    {
        room.setMeetingId(meetingId);
        if (!QTest::qWaitFor([&] { return room.screen() == u"lobby"_s; }, 15000))
            return false;
        room.join({{u"audio"_s, false}, {u"video"_s, false}});
        if (!QTest::qWaitFor([&] { return room.screen() == u"call"_s; }, kSlow))
            return false;
        CallRoom::VideoPublishOptions video;
        video.size = QSize(320, 180);
        video.simulcast = false;
        if (!room.room()->publishVideo(video))
            return false;
        feed.start(100);
        return true;
    }
};

// How an app tile shows someone: the renderer bridge from the engine into a video sink.
struct Tile
{
    QVideoSink sink;
    CallVideoBridge bridge;

    Tile(CallRoom *room, const QString &identity)
    {
        bridge.setVideoSink(&sink);
        bridge.setTargetSize(QSizeF(640, 360));
        bridge.setIdentity(identity);
        bridge.setRoom(room);
    }
};

// One guest's browser, driven by guest-peer.mjs; what its page shows, as it reports it.
class BrowserGuest
{
public:
    BrowserGuest(const QString &url, const QString &name)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardOutput);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                qInfo("guest page: %s", line.constData());
                const auto o = QJsonDocument::fromJson(line).object();
                if (o.value(u"ev"_s).toString() == u"heading")
                    m_headings << o.value(u"text"_s).toString();
                else if (o.value(u"ev"_s).toString() == u"video")
                    m_videos << o.value(u"from"_s).toString();
                else if (o.value(u"ev"_s).toString() == u"closed")
                    m_closed = true;
            }
        });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process, [this] {
            const QByteArray err = m_process.readAllStandardError().trimmed();
            if (!err.isEmpty())
                qInfo("guest page: %s", err.constData());
        });
        m_process.start(u"node"_s, {qEnvironmentVariable("KORVI_GUEST_PEER_JS"), url, name});
    }
    ~BrowserGuest()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(15000)) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
        }
    }

    bool sawHeading(const QString &text) const { return m_headings.contains(text); }
    QString heading() const { return m_headings.isEmpty() ? QString() : m_headings.last(); }
    bool sees(const QString &identity) const { return m_videos.contains(identity); }
    bool closed() const { return m_closed; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }
    void closeTab() { m_process.write("close\n"); }

private:
    QProcess m_process;
    QStringList m_headings;
    QSet<QString> m_videos;
    bool m_closed = false;
};

QString webJoinUrl(const testing::BackendEnv &env, const QString &link)
{
    // The link carries the configured web host; this backend serves the page itself.
    return env.apiUrl + u"/join/#"_s + link.section(u'#', 1);
}

} // namespace

class TestGuestCallE2e : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    QTemporaryDir m_dir;
    QString m_org, m_ana, m_beto, m_anaMail, m_betoMail;
    QString m_meeting, m_url;
    std::unique_ptr<AppPeer> m_host, m_member;
    std::unique_ptr<GuestLinks> m_links;
    std::unique_ptr<QSignalSpy> m_waiting;

    QString guestStatus(const QString &name) const
    {
        return m_env->sql(u"select status from public.meeting_guests where meeting_id = '%1' "
                          u"and display_name = '%2'"_s.arg(m_meeting, name));
    }

    // The id of the guest the host's list announced as waiting under that name (the toast).
    QString announced(const QString &name) const
    {
        for (const auto &args : *m_waiting)
            if (args.at(1).toString() == name)
                return args.at(0).toString();
        return {};
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("KORVI_TEST_HOST_ADDR").isEmpty())
            QSKIP("runs inside meet/tests/netns-run.sh (tests/room-e2e.sh)");
        if (!QFile::exists(qEnvironmentVariable("KORVI_WEB_DIR") + u"/app.js"_s))
            QSKIP("the join page is not built");
        if (QStandardPaths::findExecutable(u"node"_s).isEmpty() ||
            !QFile::exists(qEnvironmentVariable("KORVI_GUEST_PEER_JS")))
            QSKIP("node or the guest page driver is missing");
        if (QStandardPaths::findExecutable(u"chromium"_s).isEmpty() &&
            QStandardPaths::findExecutable(u"chromium-browser"_s).isEmpty() &&
            qEnvironmentVariableIsEmpty("KORVI_CHROMIUM"))
            QSKIP("chromium not found on PATH");
        QVERIFY(MeetingRoomController::callsAvailable());
        m_env = testing::BackendEnv::load();
        QVERIFY(m_env);
        m_anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_ana = m_env->createUser(m_anaMail, testing::kPassword, u"Ana Díaz"_s);
        m_betoMail = testing::BackendEnv::uniqueEmail(u"beto"_s);
        m_beto = m_env->createUser(m_betoMail, testing::kPassword, u"Beto Lagos"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, m_org, m_beto, u"worker"_s);
        m_host = std::make_unique<AppPeer>(*m_env, m_dir.filePath(u"ana.json"_s), Qt::red);
        m_member = std::make_unique<AppPeer>(*m_env, m_dir.filePath(u"beto.json"_s), Qt::blue);
        QVERIFY(testing::signIn(m_host->client, m_anaMail));
        QVERIFY(testing::signIn(m_member->client, m_betoMail));

        m_meeting = testing::sqlAs(
            *m_env, m_ana,
            u"select public.create_meeting('%1', 'Revisión con clientes')"_s.arg(m_org));
        testing::sqlAs(
            *m_env, m_ana,
            u"select public.invite_to_meeting('%1', array['%2']::uuid[])"_s.arg(m_meeting, m_beto));
        // The host copies the web link, as from the meeting details.
        const auto link = QCoro::waitFor(getOrCreateWebLink(&m_host->client.backend, m_meeting));
        QCOMPARE(link.error, QString());
        QVERIFY(link.link.contains(u"/join/#"_s));
        m_url = webJoinUrl(*m_env, link.link);

        QVERIFY(m_host->join(m_meeting));
        QVERIFY(m_host->room.isHost());
        QVERIFY(m_member->join(m_meeting));
        QTRY_COMPARE_WITH_TIMEOUT(m_host->room.participants()->rowCount(), 2, kSlow);

        // The host's guest list for the whole call, as the call screen keeps it.
        m_links = std::make_unique<GuestLinks>(&m_host->client.backend);
        m_waiting = std::make_unique<QSignalSpy>(m_links.get(), &GuestLinks::guestWaiting);
        m_links->setMeetingId(m_meeting);
        QTRY_VERIFY_WITH_TIMEOUT(m_links->loaded() && m_links->hasLink(), 15000);
    }

    void admittedGuestSeesAndIsSeen()
    {
        const QString name = u"Gabriela Invitada"_s;
        BrowserGuest guest(m_url, name);
        QTRY_VERIFY_WITH_TIMEOUT(
            guest.sawHeading(u"Esperando a que te admitan"_s) || !guest.running(), kSlow);
        QVERIFY2(guest.running(), "the guest's browser ended early");
        QTRY_VERIFY_WITH_TIMEOUT(!announced(name).isEmpty(), 45000);
        const QString id = announced(name);
        QCOMPARE(m_links->waitingCount(), 1);

        const auto decided = m_links->decide(id, u"admit"_s);
        const QString identity = u"guest-"_s + id;
        QTRY_COMPARE_WITH_TIMEOUT(guestStatus(name), u"admitted"_s, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(m_links->waitingCount(), 0, 15000);

        // Both app users see the guest's picture...
        Tile atHost(m_host->room.room(), identity), atMember(m_member->room.room(), identity);
        QTRY_VERIFY_WITH_TIMEOUT(atHost.bridge.frames() > 5 && atMember.bridge.frames() > 5, kSlow);
        QVERIFY(atHost.bridge.frameSize().width() > 0);
        const auto *who = m_host->room.room()->participant(identity);
        QVERIFY(who);
        QCOMPARE(QJsonDocument::fromJson(who->metadata.toUtf8()).object().value(u"guest"_s),
                 QJsonValue(true));
        QCOMPARE(who->name, name);
        // ...and the guest sees both of theirs.
        QTRY_VERIFY_WITH_TIMEOUT(guest.sees(m_ana) && guest.sees(m_beto), kSlow);
        QCOMPARE(guest.heading(), u"Revisión con clientes"_s);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_env->sql(u"select joined_at is not null from public.meeting_guests "
                       u"where id = '%1'"_s.arg(id)),
            u"t"_s, 15000);
    }

    void rejectedGuestStaysOut()
    {
        const QString name = u"Rodrigo Rechazado"_s;
        BrowserGuest guest(m_url, name);
        QTRY_VERIFY_WITH_TIMEOUT(!announced(name).isEmpty() || !guest.running(), kSlow);
        QVERIFY2(guest.running(), "the guest's browser ended early");
        const QString id = announced(name);
        const auto decided = m_links->decide(id, u"reject"_s);
        QTRY_VERIFY_WITH_TIMEOUT(guest.sawHeading(u"No te admitieron"_s), 45000);
        QCOMPARE(guestStatus(name), u"rejected"_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_links->waitingCount(), 0, 15000);
        QVERIFY(!m_host->room.room()->participant(u"guest-"_s + id));
    }

    // Closing the tab while waiting tells the backend on the way out: the host's list and badge
    // drop the guest at once, without waiting for the quiet-guest rule.
    void closingTheTabWhileWaitingLeaves()
    {
        const QString name = u"Tina Pestaña"_s;
        BrowserGuest guest(m_url, name);
        QTRY_VERIFY_WITH_TIMEOUT(!announced(name).isEmpty() || !guest.running(), kSlow);
        QVERIFY2(guest.running(), "the guest's browser ended early");
        QTRY_COMPARE_WITH_TIMEOUT(m_links->waitingCount(), 1, 15000);
        guest.closeTab();
        QTRY_VERIFY_WITH_TIMEOUT(guest.closed(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(guestStatus(name), u"left"_s, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_links->waitingCount(), 0, 45000);
    }

    void cleanupTestCase()
    {
        m_links.reset();
        m_member.reset();
        m_host.reset();
    }
};

QTEST_MAIN(TestGuestCallE2e)
#include "tst_guestcall_e2e.moc"
