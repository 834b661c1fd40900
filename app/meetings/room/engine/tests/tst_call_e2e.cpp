// Two CallRooms in one room of a real korvi-meet, inside a network namespace of the test's own
// (see meet/tests/netns-run.sh): they see each other and talk over the chat wire format.
#include <QEventLoop>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "callroom.h"

using namespace Qt::Literals::StringLiterals;
using namespace korvi::meetings;

namespace {

QByteArray b64url(const QByteArray &b)
{
    return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString randomHex(int bytes)
{
    QByteArray b(bytes, Qt::Uninitialized);
    for (auto &c : b)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(b.toHex());
}

} // namespace

class TestCallE2e : public QObject
{
    Q_OBJECT

    QProcess m_meet;
    QString m_key = u"e2e"_s + randomHex(4);
    QString m_secret = randomHex(32);
    QString m_url;

    QString token(const QString &identity, const QString &room, QJsonObject video = {})
    {
        if (video.isEmpty())
            video = QJsonObject{{u"room"_s, room}, {u"roomJoin"_s, true}};
        const QJsonObject claims{
            {u"iss"_s, m_key},
            {u"sub"_s, identity},
            {u"name"_s, identity.toUpper()},
            {u"metadata"_s, uR"({"host":false,"guest":false})"_s},
            {u"exp"_s, QDateTime::currentSecsSinceEpoch() + 600},
            {u"video"_s, video},
        };
        const QByteArray input = b64url(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                                 b64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
        const QByteArray sig = QMessageAuthenticationCode::hash(input, m_secret.toUtf8(), QCryptographicHash::Sha256);
        return QString::fromLatin1(input + '.' + b64url(sig));
    }

    // One call of the service's server API, as the backend's token function makes it.
    int roomService(const QString &method, const QJsonObject &body, const QString &room)
    {
        QNetworkAccessManager nam;
        QUrl url(m_url);
        url.setScheme(u"http"_s);
        url.setPath(u"/twirp/livekit.RoomService/"_s + method);
        QNetworkRequest req(url);
        req.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        const auto admin = token(u"backend"_s, room,
                                 QJsonObject{{u"room"_s, room}, {u"roomAdmin"_s, true}, {u"roomCreate"_s, true}});
        req.setRawHeader("Authorization", "Bearer " + admin.toLatin1());
        req.setTransferTimeout(5000);
        QNetworkReply *reply = nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }

private slots:
    void initTestCase()
    {
        const QByteArray dir = qgetenv("KORVI_FFI_LIB_DIR");
        std::string error;
        QVERIFY2(FfiRuntime::load(dir.isEmpty() ? FfiRuntime::defaultLibDir() : dir.toStdString(), &error), error.c_str());
        const QString host = qEnvironmentVariable("KORVI_TEST_HOST_ADDR");
        const QString bin = qEnvironmentVariable("KORVI_MEET_BIN");
        if (host.isEmpty() || bin.isEmpty())
            QSKIP("runs inside meet/tests/netns-run.sh with KORVI_MEET_BIN set");
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"KORVI_MEET_API_KEY"_s, m_key);
        env.insert(u"KORVI_MEET_API_SECRET"_s, m_secret);
        env.insert(u"KORVI_MEET_BIND"_s, host);
        env.insert(u"KORVI_MEET_PORT"_s, u"0"_s);
        m_meet.setProcessEnvironment(env);
        m_meet.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_meet.start(bin, {});
        QVERIFY(m_meet.waitForStarted(5000));
        QVERIFY(m_meet.waitForReadyRead(5000));
        const auto line = QString::fromUtf8(m_meet.readLine());
        const auto m = QRegularExpression(u":(\\d+)\\s*$"_s).match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        m_url = u"ws://%1:%2"_s.arg(host, m.captured(1));
    }

    void cleanupTestCase()
    {
        if (m_meet.state() != QProcess::NotRunning) {
            m_meet.terminate();
            m_meet.waitForFinished(3000);
        }
    }

    void twoRoomsMeetAndChat()
    {
        CallRoom ana;
        CallRoom bea;
        QSignalSpy anaFailed(&ana, &CallRoom::connectFailed);
        QVERIFY(ana.connectToRoom(m_url, token(u"ana"_s, u"sala-1"_s), {}));
        QTRY_VERIFY2_WITH_TIMEOUT(ana.state() == CallRoom::State::Connected || !anaFailed.isEmpty(), "ana connects", 20000);
        QVERIFY2(anaFailed.isEmpty(), anaFailed.isEmpty() ? "" : qPrintable(anaFailed.first().first().toString()));
        QVERIFY(!ana.localSid().isEmpty());

        QVERIFY(bea.connectToRoom(m_url, token(u"bea"_s, u"sala-1"_s), {}));
        QTRY_VERIFY_WITH_TIMEOUT(bea.state() == CallRoom::State::Connected, 20000);
        QVERIFY(bea.participant(u"ana"_s));
        QCOMPARE(bea.participant(u"ana"_s)->name, u"ANA"_s);
        QTRY_VERIFY_WITH_TIMEOUT(ana.participant(u"bea"_s), 5000);

        QVERIFY(ana.sendChat(u"  hola bea  "_s));
        QTRY_COMPARE_WITH_TIMEOUT(bea.chat().messages().size(), 1, 10000);
        QCOMPARE(bea.chat().messages().first().message, u"hola bea"_s);
        QCOMPARE(bea.chat().messages().first().from, u"ana"_s);
        QVERIFY(bea.sendChat(u"hola ana"_s));
        QTRY_COMPARE_WITH_TIMEOUT(ana.chat().messages().size(), 2, 10000);
        // Both paths have arrived by now; each message is still there once.
        QTest::qWait(500);
        QCOMPARE(bea.chat().messages().size(), 2);
        QCOMPARE(ana.chat().messages().size(), 2);
        QVERIFY(!bea.chat().messages().first().editTimestamp);

        QSignalSpy gone(&ana, &CallRoom::disconnected);
        ana.disconnectFromRoom();
        QTRY_COMPARE_WITH_TIMEOUT(gone.size(), 1, 5000);
        QCOMPARE(gone.first().first().value<CallRoom::DisconnectReason>(), CallRoom::DisconnectReason::ClientInitiated);
        QTRY_VERIFY_WITH_TIMEOUT(!bea.participant(u"ana"_s), 5000);
    }

    // The native core's offer with a simulcast camera is accepted and the track announced.
    void cameraWithSimulcastIsPublished()
    {
        CallRoom ana;
        CallRoom bea;
        QVERIFY(ana.connectToRoom(m_url, token(u"ana"_s, u"sala-2"_s), {}));
        QVERIFY(bea.connectToRoom(m_url, token(u"bea"_s, u"sala-2"_s), {}));
        QTRY_VERIFY_WITH_TIMEOUT(ana.state() == CallRoom::State::Connected && bea.state() == CallRoom::State::Connected, 20000);
        QSignalSpy published(&ana, &CallRoom::localTrackPublished);
        CallRoom::VideoPublishOptions opts;
        opts.size = QSize(640, 360);
        opts.maxBitrate = 450'000;
        QVERIFY(ana.publishVideo(opts));
        QImage frame(640, 360, QImage::Format_RGBA8888);
        for (int i = 0; i < 60 && published.isEmpty(); ++i) {
            frame.fill(QColor::fromHsv((i * 7) % 360, 200, 200));
            ana.pushVideoFrame(TrackSource::Camera, frame, i * 33'333);
            QTest::qWait(33);
        }
        QTRY_COMPARE_WITH_TIMEOUT(published.size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(bea.participant(u"ana"_s) && bea.participant(u"ana"_s)->publication(TrackSource::Camera), 10000);
        // The call goes on after the renegotiation, and the camera's packets reach the service.
        QSignalSpy stats(&ana, &CallRoom::statsReady);
        quint64 sent = 0;
        for (int i = 0; i < 40 && sent == 0; ++i) {
            frame.fill(QColor::fromHsv((i * 11) % 360, 200, 200));
            ana.pushVideoFrame(TrackSource::Camera, frame, (100 + i) * 33'333);
            QTest::qWait(33);
            if (i % 10 == 9) {
                stats.clear();
                ana.requestStats();
                QTRY_COMPARE_WITH_TIMEOUT(stats.size(), 1, 5000);
                for (const auto &t : stats.first().first().value<QList<CallTrackStats>>()) {
                    for (const auto &r : t.streams) {
                        if (r.outbound && r.kind == u"video"_s)
                            sent += r.bytes;
                    }
                }
            }
        }
        QVERIFY(sent > 0);
        QCOMPARE(ana.state(), CallRoom::State::Connected);
        QVERIFY(ana.sendChat(u"sigo aquí"_s));
        QTRY_COMPARE_WITH_TIMEOUT(bea.chat().messages().size(), 1, 10000);
    }

    // The service keeps no sessions to resume: a resume attempt is told to reconnect in full,
    // and the call comes back by itself.
    void resumeBecomesFullReconnect()
    {
        CallRoom ana;
        CallRoom bea;
        QVERIFY(ana.connectToRoom(m_url, token(u"ana"_s, u"sala-3"_s), {}));
        QVERIFY(bea.connectToRoom(m_url, token(u"bea"_s, u"sala-3"_s), {}));
        QTRY_VERIFY_WITH_TIMEOUT(ana.state() == CallRoom::State::Connected && bea.state() == CallRoom::State::Connected, 20000);
        QSignalSpy reconnecting(&ana, &CallRoom::reconnecting);
        QSignalSpy reconnected(&ana, &CallRoom::reconnected);
        QSignalSpy gone(&ana, &CallRoom::disconnected);
        QVERIFY(ana.simulate(0)); // signal reconnect
        QTRY_COMPARE_WITH_TIMEOUT(reconnected.size(), 1, 20000);
        QVERIFY(reconnecting.size() >= 1);
        QVERIFY(gone.isEmpty());
        QVERIFY(ana.sendChat(u"de vuelta"_s));
        QTRY_COMPARE_WITH_TIMEOUT(bea.chat().messages().size(), 1, 10000);
    }

    void serverEndsCallsWithReasons()
    {
        using R = CallRoom::DisconnectReason;
        const QString room = u"sala-4"_s;
        CallRoom ana, bea, ana2, carla;
        for (auto *r : {&ana, &bea})
            QVERIFY(r->connectToRoom(m_url, token(r == &ana ? u"ana"_s : u"bea"_s, room), {}));
        QTRY_VERIFY_WITH_TIMEOUT(ana.state() == CallRoom::State::Connected && bea.state() == CallRoom::State::Connected, 20000);
        QSignalSpy anaGone(&ana, &CallRoom::disconnected);
        QSignalSpy beaGone(&bea, &CallRoom::disconnected);

        // The same person on a second device ends the first call.
        QVERIFY(ana2.connectToRoom(m_url, token(u"ana"_s, room), {}));
        QTRY_COMPARE_WITH_TIMEOUT(anaGone.size(), 1, 10000);
        QCOMPARE(anaGone.first().first().value<R>(), R::DuplicateIdentity);
        QTRY_VERIFY_WITH_TIMEOUT(ana2.state() == CallRoom::State::Connected, 20000);

        QCOMPARE(roomService(u"RemoveParticipant"_s, {{u"room"_s, room}, {u"identity"_s, u"bea"_s}}, room), 200);
        QTRY_COMPARE_WITH_TIMEOUT(beaGone.size(), 1, 10000);
        QCOMPARE(beaGone.first().first().value<R>(), R::ParticipantRemoved);

        QVERIFY(carla.connectToRoom(m_url, token(u"carla"_s, room), {}));
        QTRY_VERIFY_WITH_TIMEOUT(carla.state() == CallRoom::State::Connected, 20000);
        QSignalSpy ana2Gone(&ana2, &CallRoom::disconnected);
        QSignalSpy carlaGone(&carla, &CallRoom::disconnected);
        QCOMPARE(roomService(u"DeleteRoom"_s, {{u"room"_s, room}}, room), 200);
        QTRY_VERIFY_WITH_TIMEOUT(ana2Gone.size() == 1 && carlaGone.size() == 1, 10000);
        QCOMPARE(ana2Gone.first().first().value<R>(), R::RoomDeleted);
        QCOMPARE(carlaGone.first().first().value<R>(), R::RoomDeleted);
        QCOMPARE(roomService(u"DeleteRoom"_s, {{u"room"_s, room}}, room), 404);
    }
};

QTEST_GUILESS_MAIN(TestCallE2e)
#include "tst_call_e2e.moc"
