// Two CallRooms in one room of a real korvi-meet, inside a network namespace of the test's own
// (see meet/tests/netns-run.sh): they see each other and talk over the chat wire format.
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

#include "callroom.h"
#include "jspeer.h"
#include "screencapture.h"
#include "screenshare.h"
#if defined(KORVI_HAVE_XCB_CAPTURE)
#include "xvfbdisplay.h"
#endif

using namespace Qt::Literals::StringLiterals;
using namespace korvi::meetings;
using korvi::meetings::testpeers::JsPeer;

namespace {

// JWT segments use the URL alphabet without `=` padding; plain base64 would put `+`, `/` and `=`
// into the token.
QByteArray b64url(const QByteArray &b)
{
    return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Gives two characters per byte: randomHex(4) makes 8 of them, randomHex(32) makes 64. The array
// may start uninitialised because the loop writes every byte.
QString randomHex(int bytes)
{
    QByteArray b(bytes, Qt::Uninitialized);
    for (auto &c : b)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(b.toHex());
}

} // namespace

// Qt Test runs the private slots that return void and take no arguments, in the order they are
// declared, between initTestCase and cleanupTestCase. They share one service process and one sound
// server, so each test takes a room name of its own: participants or chat left over from one
// cannot show up in the next.
class TestCallE2e : public QObject
{
    Q_OBJECT

    QProcess m_meet;
    QProcess m_pulse;
    QTemporaryDir m_pulseDir;
    // Set once in initTestCase. The audio tests skip themselves when it is false; the video and
    // chat tests run either way.
    bool m_havePulse = false;
    // The key and secret are made afresh for each run and handed both to the service and to the JS
    // peers, so that tokens signed on this side are accepted on the other.
    QString m_key = u"e2e"_s + randomHex(4);
    QString m_secret = randomHex(32);
    // Known only after the service has printed its port, so it stays empty until initTestCase is
    // done.
    QString m_url;

    // Builds a signed JWT (HS256) by hand. The participant's name is the identity in capitals,
    // which twoRoomsMeetAndChat relies on when it expects "ANA" for "ana".
    QString token(const QString &identity, const QString &room, QJsonObject video = {})
    {
        // A grant passed in replaces this default whole and is not merged with it. A caller that
        // gives one must therefore name the room again, and roomJoin too if the token is for
        // joining.
        if (video.isEmpty())
            video = QJsonObject{{u"room"_s, room}, {u"roomJoin"_s, true}};
        // `exp` is in seconds since the epoch, which leaves the token valid for ten minutes,
        // longer than any single wait in these tests.
        const QJsonObject claims{
            {u"iss"_s, m_key},
            {u"sub"_s, identity},
            {u"name"_s, identity.toUpper()},
            {u"metadata"_s, uR"({"host":false,"guest":false})"_s},
            {u"exp"_s, QDateTime::currentSecsSinceEpoch() + 600},
            {u"video"_s, video},
        };
        // The signature covers exactly these bytes, header and payload already encoded and joined
        // by a dot. They are kept in one variable so that what is signed and what is sent cannot
        // differ.
        const QByteArray input = b64url(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                                 b64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
        const QByteArray sig =
            QMessageAuthenticationCode::hash(input, m_secret.toUtf8(), QCryptographicHash::Sha256);
        return QString::fromLatin1(input + '.' + b64url(sig));
    }

    // One call of the service's server API, as the backend's token function makes it.
    int roomService(const QString &method, const QJsonObject &body, const QString &room)
    {
        // Posts the request and spins a local event loop until the reply is finished, so the
        // caller sees a plain blocking call. The result is the HTTP status, or 0 when no HTTP
        // answer came, because the missing attribute converts to 0. Rooms of the running test go
        // on receiving their events meanwhile.
        QNetworkAccessManager nam;
        QUrl url(m_url);
        url.setScheme(u"http"_s);
        url.setPath(u"/twirp/livekit.RoomService/"_s + method);
        QNetworkRequest req(url);
        req.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        // A token for administration, without roomJoin. It names the room it may act on, which is
        // why the caller passes the room here as well as in the body.
        const auto admin =
            token(u"backend"_s, room,
                  QJsonObject{{u"room"_s, room}, {u"roomAdmin"_s, true}, {u"roomCreate"_s, true}});
        req.setRawHeader("Authorization", "Bearer " + admin.toLatin1());
        // Bounds the loop below: a stalled transfer is aborted after five seconds, and an aborted
        // reply still emits finished.
        req.setTransferTimeout(5000);
        QNetworkReply *reply = nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }

    // The browser's `stats` event, asked for afresh; empty when none comes.
    static QJsonObject browserStats(JsPeer &web)
    {
        // Counted before the command goes out, so that an answer to an earlier request is not
        // taken for this one.
        const int before = web.count(u"stats"_s);
        web.send("stats");
        if (!QTest::qWaitFor([&] { return web.count(u"stats"_s) > before; }, 20000))
            return {};
        // Searched from the end because the list keeps all earlier answers too; the first match
        // backwards is the newest.
        for (auto it = web.events.crbegin(); it != web.events.crend(); ++it) {
            if (it->value(u"ev").toString() == u"stats")
                return *it;
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        // The runtime comes before everything else, as the CallRooms depend on it.
        // KORVI_FFI_LIB_DIR takes precedence over the default directory. The load is checked ahead
        // of the skip below, so a broken library fails the test even where the network namespace
        // is missing.
        const QByteArray dir = qgetenv("KORVI_FFI_LIB_DIR");
        std::string error;
        QVERIFY2(FfiRuntime::load(dir.isEmpty() ? FfiRuntime::defaultLibDir() : dir.toStdString(),
                                  &error),
                 error.c_str());
        const QString host = qEnvironmentVariable("KORVI_TEST_HOST_ADDR");
        const QString bin = qEnvironmentVariable("KORVI_MEET_BIN");
        // A skip in initTestCase skips every test of the class, so none of them has to check for
        // the service's address itself.
        if (host.isEmpty() || bin.isEmpty())
            QSKIP("runs inside meet/tests/netns-run.sh with KORVI_MEET_BIN set");
        // The core opens its audio devices once, with the first call: the sound server comes first.
        m_havePulse = startPulse();
        // The service starts from the system's environment plus these settings. Its port is
        // requested as 0, so a fixed number cannot collide with another process; the one really in
        // use is read from its output below.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"KORVI_MEET_API_KEY"_s, m_key);
        env.insert(u"KORVI_MEET_API_SECRET"_s, m_secret);
        env.insert(u"KORVI_MEET_BIND"_s, host);
        env.insert(u"KORVI_MEET_PORT"_s, u"0"_s);
        m_meet.setProcessEnvironment(env);
        // Only stderr is forwarded to the test's log. Stdout has to stay readable here, since it
        // carries the line with the port.
        m_meet.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_meet.start(bin, {});
        QVERIFY(m_meet.waitForStarted(5000));
        QVERIFY(m_meet.waitForReadyRead(5000));
        const auto line = QString::fromUtf8(m_meet.readLine());
        // Takes the digits after the last colon at the end of the line, with the newline allowed
        // for by `\s*`. A line ending in ":41234\n" gives 41234. A line without such an ending
        // fails the test and is shown as the message.
        const auto m = QRegularExpression(u":(\\d+)\\s*$"_s).match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        m_url = u"ws://%1:%2"_s.arg(host, m.captured(1));
    }

    // The core's platform audio needs a device: a sound server of our own with a silent output
    // and a tone for a microphone.
    bool startPulse()
    {
        // Although it is declared among the slots, it returns a bool, so Qt Test does not run it
        // as a test; initTestCase calls it. Every way it can fail gives false, which makes the
        // audio tests skip and leaves the others alone.
        if (QStandardPaths::findExecutable(u"pulseaudio"_s).isEmpty() || !m_pulseDir.isValid())
            return false;
        const QString dir = m_pulseDir.path();
        // The socket lives in the test's temporary directory. Its path is used three times: in the
        // script, as the sign that the server is up, and in PULSE_SERVER.
        const QString socket = dir + u"/pulse.sock"_s;
        QFile script(dir + u"/call.pa"_s);
        if (!script.open(QIODevice::WriteOnly))
            return false;
        // Both devices are made the defaults, so a client that names no device gets the 440 Hz
        // tone as its microphone and the null sink as its output. participantVolume records from
        // that sink's monitor, so its name must match the one used there.
        script.write(u"load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                     "load-module module-null-sink sink_name=korvi_null\n"
                     "load-module module-sine-source source_name=korvi_tone frequency=440\n"
                     "set-default-source korvi_tone\nset-default-sink korvi_null\n"_s.arg(socket)
                         .toUtf8());
        script.close();
        // With both directories moved to the temporary one, the server neither reads the user's
        // sound settings nor meets a server the user already runs.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, dir);
        env.insert(u"XDG_RUNTIME_DIR"_s, dir);
        m_pulse.setProcessEnvironment(env);
        m_pulse.setProcessChannelMode(QProcess::MergedChannels);
        // `-n` leaves out the default script, so only the modules above are loaded. Without
        // daemonising, the server stays the child that m_pulse controls and can end, and an exit
        // idle time of -1 keeps it alive while no client is connected.
        m_pulse.start(u"pulseaudio"_s,
                      {u"-n"_s, u"-F"_s, script.fileName(), u"--daemonize=no"_s,
                       u"--exit-idle-time=-1"_s, u"--use-pid-file=no"_s, u"--log-level=error"_s});
        if (!m_pulse.waitForStarted(5000))
            return false;
        // A started process does not yet listen, so the loop waits for its socket file to appear,
        // for ten seconds at most. It ends early if the server has died. Each pass blocks up to 50
        // ms on the process's output, which also lets QProcess notice the exit.
        QDeadlineTimer deadline(10000);
        while (!QFile::exists(socket) && m_pulse.state() != QProcess::NotRunning &&
               !deadline.hasExpired())
            m_pulse.waitForReadyRead(50);
        if (!QFile::exists(socket))
            return false;
        // Set in the test's own environment, so it reaches the PulseAudio client code in this
        // process as well as children started later, such as parec. It has to be in place before
        // the first call opens its audio devices.
        qputenv("PULSE_SERVER", (u"unix:"_s + socket).toUtf8());
        return true;
    }

    // Either process may never have been started, when initTestCase skipped or pulseaudio is
    // missing, hence the state checks. Waiting after terminate lets the children be gone before
    // the QProcess members are destroyed.
    void cleanupTestCase()
    {
        if (m_pulse.state() != QProcess::NotRunning) {
            m_pulse.terminate();
            m_pulse.waitForFinished(3000);
        }
        if (m_meet.state() != QProcess::NotRunning) {
            m_meet.terminate();
            m_meet.waitForFinished(3000);
        }
    }

    void twoRoomsMeetAndChat()
    {
        CallRoom ana;
        CallRoom bea;
        // Watched from before the connection starts, so that a refusal ends the wait at once and
        // its reason becomes the failure message, instead of a silent twenty seconds.
        QSignalSpy anaFailed(&ana, &CallRoom::connectFailed);
        QVERIFY(ana.connectToRoom(m_url, token(u"ana"_s, u"sala-1"_s), {}));
        QTRY_VERIFY2_WITH_TIMEOUT(ana.state() == CallRoom::State::Connected || !anaFailed.isEmpty(),
                                  "ana connects", 20000);
        QVERIFY2(anaFailed.isEmpty(),
                 anaFailed.isEmpty() ? "" : qPrintable(anaFailed.first().first().toString()));
        QVERIFY(!ana.localSid().isEmpty());

        // Bea joins second, so Ana must already be in her participant list when she is connected,
        // with no further wait. Ana can learn of Bea only from a later event, which is why the
        // check on her side waits.
        QVERIFY(bea.connectToRoom(m_url, token(u"bea"_s, u"sala-1"_s), {}));
        QTRY_VERIFY_WITH_TIMEOUT(bea.state() == CallRoom::State::Connected, 20000);
        QVERIFY(bea.participant(u"ana"_s));
        QCOMPARE(bea.participant(u"ana"_s)->name, u"ANA"_s);
        QTRY_VERIFY_WITH_TIMEOUT(ana.participant(u"bea"_s), 5000);

        // The blanks around the text are there on purpose: it must arrive trimmed. A sender's own
        // messages are in her list as well, so after Bea's answer both sides hold two.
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
        // Nor may the second arrival of the same message be recorded as an edit of the first.
        QVERIFY(!bea.chat().messages().first().editTimestamp);

        // Leaving by one's own choice must emit disconnected once, with its own reason, and take
        // Ana out of the other side's list.
        QSignalSpy gone(&ana, &CallRoom::disconnected);
        ana.disconnectFromRoom();
        QTRY_COMPARE_WITH_TIMEOUT(gone.size(), 1, 5000);
        QCOMPARE(gone.first().first().value<CallRoom::DisconnectReason>(),
                 CallRoom::DisconnectReason::ClientInitiated);
        QTRY_VERIFY_WITH_TIMEOUT(!bea.participant(u"ana"_s), 5000);
    }

    // The native core's offer with a simulcast camera is accepted and the track announced.
    void cameraWithSimulcastIsPublished()
    {
        CallRoom ana;
        CallRoom bea;
        QVERIFY(ana.connectToRoom(m_url, token(u"ana"_s, u"sala-2"_s), {}));
        QVERIFY(bea.connectToRoom(m_url, token(u"bea"_s, u"sala-2"_s), {}));
        QTRY_VERIFY_WITH_TIMEOUT(ana.state() == CallRoom::State::Connected &&
                                     bea.state() == CallRoom::State::Connected,
                                 20000);
        // Created before publishVideo, so that an announcement that comes quickly is counted.
        QSignalSpy published(&ana, &CallRoom::localTrackPublished);
        CallRoom::VideoPublishOptions opts;
        opts.size = QSize(640, 360);
        opts.maxBitrate = 450'000;
        QVERIFY(ana.publishVideo(opts));
        QImage frame(640, 360, QImage::Format_RGBA8888);
        // Frames are fed while the offer is negotiated, for at most 60 × 33 ms, about two seconds;
        // the wait after the loop allows ten more. Timestamps are in microseconds, 33,333 apart
        // for 30 pictures a second, and the hue moves by 7 degrees each time so that no two
        // neighbouring frames are the same.
        for (int i = 0; i < 60 && published.isEmpty(); ++i) {
            frame.fill(QColor::fromHsv((i * 7) % 360, 200, 200));
            ana.pushVideoFrame(TrackSource::Camera, frame, i * 33'333);
            QTest::qWait(33);
        }
        QTRY_COMPARE_WITH_TIMEOUT(published.size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(bea.participant(u"ana"_s) &&
                                     bea.participant(u"ana"_s)->publication(TrackSource::Camera),
                                 10000);
        // The call goes on after the renegotiation, and the camera's packets reach the service.
        QSignalSpy stats(&ana, &CallRoom::statsReady);
        // Ends as non-zero as soon as one poll has seen bytes leave, which also ends the loop.
        quint64 sent = 0;
        for (int i = 0; i < 40 && sent == 0; ++i) {
            frame.fill(QColor::fromHsv((i * 11) % 360, 200, 200));
            // Counting starts at 100 so that timestamps keep rising: the first loop reaches at
            // most 59 × 33,333 = 1,966,647 µs, and this one begins at 3,333,300.
            ana.pushVideoFrame(TrackSource::Camera, frame, (100 + i) * 33'333);
            QTest::qWait(33);
            // Statistics are asked for after every tenth frame (i = 9, 19, 29, 39), so four times
            // at most. Clearing the spy first makes a size of 1 mean the answer to this request.
            if (i % 10 == 9) {
                stats.clear();
                ana.requestStats();
                QTRY_COMPARE_WITH_TIMEOUT(stats.size(), 1, 5000);
                // A track can have several streams, for instance one per simulcast layer, so the
                // bytes of all outgoing video streams are added up.
                for (const auto &t : stats.first().first().value<QList<CallTrackStats>>()) {
                    for (const auto &r : t.streams) {
                        if (r.outbound && r.kind == u"video"_s)
                            sent += r.bytes;
                    }
                }
            }
        }
        QVERIFY(sent > 0);
        // Publishing renegotiates the connection. The call must have stayed connected, and a chat
        // message must still get through.
        QCOMPARE(ana.state(), CallRoom::State::Connected);
        QVERIFY(ana.sendChat(u"sigo aquí"_s));
        QTRY_COMPARE_WITH_TIMEOUT(bea.chat().messages().size(), 1, 10000);
    }

    // Each side's camera reaches the other through the service's subscriber connection.
    void videoBothWays()
    {
        CallRoom ana;
        CallRoom bea;
        QVERIFY(ana.connectToRoom(m_url, token(u"ana"_s, u"sala-5"_s), {}));
        QVERIFY(bea.connectToRoom(m_url, token(u"bea"_s, u"sala-5"_s), {}));
        QTRY_VERIFY_WITH_TIMEOUT(ana.state() == CallRoom::State::Connected &&
                                     bea.state() == CallRoom::State::Connected,
                                 20000);
        CallRoom::VideoPublishOptions opts;
        opts.size = QSize(320, 240);
        opts.maxBitrate = 300'000;
        QVERIFY(ana.publishVideo(opts));
        QVERIFY(bea.publishVideo(opts));
        // Both maps are keyed by the receiver: frames["bea"] counts what Bea got of Ana's camera,
        // and colour["bea"] is the centre pixel of the latest such picture.
        QMap<QString, int> frames; // receiver -> frames from the other
        QMap<QString, QColor> colour;
        for (auto *r : {&ana, &bea}) {
            const QString me = r == &ana ? u"ana"_s : u"bea"_s;
            const QString other = r == &ana ? u"bea"_s : u"ana"_s;
            // The request for pictures is repeated at every change of participants, because the
            // other's camera may not be known yet when the first change is reported.
            connect(r, &CallRoom::participantChanged, r,
                    [r, other] { r->setVideoSink(other, TrackSource::Camera, true); });
            connect(r, &CallRoom::videoFrame, r,
                    [&frames, &colour, me, other](const QString &id, int source, const QImage &f) {
                        if (id == other && source == int(TrackSource::Camera)) {
                            ++frames[me];
                            colour[me] = f.pixelColor(f.width() / 2, f.height() / 2);
                        }
                    });
        }
        // The two cameras send different colours, so a room that was shown its own picture, or the
        // wrong participant's, would fail the colour checks.
        QImage red(320, 240, QImage::Format_RGBA8888);
        red.fill(QColor(220, 30, 30));
        QImage blue(320, 240, QImage::Format_RGBA8888);
        blue.fill(QColor(30, 30, 220));
        qint64 ts = 0;
        // Declared after the rooms and so destroyed before them: the timer cannot push a frame
        // into a room that is gone, even when a failed check leaves the function early.
        QTimer feed;
        connect(&feed, &QTimer::timeout, &feed, [&] {
            ts += 33'333;
            ana.pushVideoFrame(TrackSource::Camera, red, ts);
            bea.pushVideoFrame(TrackSource::Camera, blue, ts);
        });
        feed.start(33);
        QTRY_VERIFY_WITH_TIMEOUT(frames.value(u"ana"_s) > 5 && frames.value(u"bea"_s) > 5, 30000);
        // The picture is the one sent (a codec's rounding aside).
        QVERIFY2(colour[u"bea"_s].red() > 150 && colour[u"bea"_s].blue() < 100,
                 qPrintable(colour[u"bea"_s].name()));
        QVERIFY2(colour[u"ana"_s].blue() > 150 && colour[u"ana"_s].red() < 100,
                 qPrintable(colour[u"ana"_s].name()));

        // Turned off by the receiver, the camera stops; turned on again, it is subscribed again
        // and its pictures come back (twice, so the second time is no leftover of the first).
        const QString camSid = bea.participant(u"ana"_s)->publication(TrackSource::Camera)->sid;
        for (int round = 0; round < 2; ++round) {
            QVERIFY(bea.setSubscribed(u"ana"_s, camSid, false));
            QTRY_VERIFY_WITH_TIMEOUT(
                !bea.participant(u"ana"_s)->publication(TrackSource::Camera)->subscribed, 10000);
            QVERIFY(bea.setSubscribed(u"ana"_s, camSid, true));
            QTRY_VERIFY2_WITH_TIMEOUT(
                bea.participant(u"ana"_s)->publication(TrackSource::Camera)->subscribed,
                qPrintable(u"round %1"_s.arg(round)), 20000);
            // Counted after the track is subscribed again, so the pictures received before it was
            // turned off do not help. More than five new ones must come.
            const int before = frames.value(u"bea"_s);
            QTRY_VERIFY_WITH_TIMEOUT(frames.value(u"bea"_s) > before + 5, 20000);
            QVERIFY2(colour[u"bea"_s].red() > 150 && colour[u"bea"_s].blue() < 100,
                     qPrintable(colour[u"bea"_s].name()));
        }

        // A camera turned off goes away for the other side.
        QVERIFY(ana.unpublishVideo(TrackSource::Camera));
        QTRY_VERIFY_WITH_TIMEOUT(!bea.participant(u"ana"_s)->publication(TrackSource::Camera),
                                 10000);
        // Taking Ana's camera away must leave Bea's own publication in place.
        QVERIFY(ana.participant(u"bea"_s)->publication(TrackSource::Camera));
    }

    // A participant that may only publish has its publisher connection as the primary one (no
    // subscriber connection at all): it connects, its camera reaches the others, and chat goes
    // both ways, what others send reaching it on its publisher connection's channels.
    void publishOnlyPeer()
    {
        CallRoom cai;
        CallRoom bea;
        // This replaces token's default grant, so the room and roomJoin are repeated next to the
        // one permission taken away.
        const QJsonObject publishOnly{
            {u"room"_s, u"sala-po"_s}, {u"roomJoin"_s, true}, {u"canSubscribe"_s, false}};
        QVERIFY(cai.connectToRoom(m_url, token(u"cai"_s, u"sala-po"_s, publishOnly), {}));
        QVERIFY(bea.connectToRoom(m_url, token(u"bea"_s, u"sala-po"_s), {}));
        QTRY_VERIFY_WITH_TIMEOUT(cai.state() == CallRoom::State::Connected &&
                                     bea.state() == CallRoom::State::Connected,
                                 20000);
        CallRoom::VideoPublishOptions opts;
        opts.size = QSize(320, 240);
        opts.maxBitrate = 300'000;
        QVERIFY(cai.publishVideo(opts));
        int frames = 0;
        QColor colour;
        // Only Bea asks for pictures: Cai has no right to subscribe, and the test publishes no
        // other camera.
        connect(&bea, &CallRoom::participantChanged, &bea,
                [&bea] { bea.setVideoSink(u"cai"_s, TrackSource::Camera, true); });
        connect(&bea, &CallRoom::videoFrame, &bea,
                [&frames, &colour](const QString &id, int source, const QImage &f) {
                    if (id == u"cai"_s && source == int(TrackSource::Camera)) {
                        ++frames;
                        colour = f.pixelColor(f.width() / 2, f.height() / 2);
                    }
                });
        QImage red(320, 240, QImage::Format_RGBA8888);
        red.fill(QColor(220, 30, 30));
        qint64 ts = 0;
        QTimer feed;
        connect(&feed, &QTimer::timeout, &feed, [&] {
            ts += 33'333;
            cai.pushVideoFrame(TrackSource::Camera, red, ts);
        });
        feed.start(33);
        // Pictures at Bea prove that Cai's media flows, beyond the state merely saying connected.
        QTRY_VERIFY_WITH_TIMEOUT(frames > 5, 30000);
        QVERIFY2(colour.red() > 150 && colour.blue() < 100, qPrintable(colour.name()));

        QVERIFY(cai.sendChat(u"solo publico"_s));
        QTRY_COMPARE_WITH_TIMEOUT(bea.chat().messages().size(), 1, 10000);
        QCOMPARE(bea.chat().messages().first().from, u"cai"_s);
        QVERIFY(bea.sendChat(u"te leo"_s));
        // Cai's list holds the sent message and Bea's answer, hence two, with the answer last.
        QTRY_COMPARE_WITH_TIMEOUT(cai.chat().messages().size(), 2, 10000);
        QCOMPARE(cai.chat().messages().last().message, u"te leo"_s);
        QCOMPARE(cai.chat().messages().last().from, u"bea"_s);
        QCOMPARE(cai.state(), CallRoom::State::Connected);
    }

    // The screen of an X display, painted in four coloured quadrants, shared by one room: the
    // other receives the screen track with each colour where it was.
    void screenShareReachesPeer()
    {
#if !defined(KORVI_HAVE_XCB_CAPTURE)
        QSKIP("built without the X11 capturer");
#else
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty())
            QSKIP("Xvfb is missing (./dev setup installs it)");
        // Without these two variables the environment no longer announces a Wayland session, while
        // the picture to be shared is on an X display. The change holds for the whole process, so
        // it is still in effect in the tests that follow.
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XDG_SESSION_TYPE");
        korvi::meetings::testing::XvfbDisplay x;
        const QSize size(1280, 720);
        // The display is up and painted before the capturer is created and lists its sources, so
        // there is a screen to find and known content on it from the first frame.
        QVERIFY(x.start(size));
        x.paintRoot(korvi::meetings::testing::quadrants(size));

        CallRoom ana;
        CallRoom bea;
        QVERIFY(ana.connectToRoom(m_url, token(u"ana"_s, u"sala-pantalla"_s), {}));
        QVERIFY(bea.connectToRoom(m_url, token(u"bea"_s, u"sala-pantalla"_s), {}));
        QTRY_VERIFY_WITH_TIMEOUT(ana.state() == CallRoom::State::Connected &&
                                     bea.state() == CallRoom::State::Connected,
                                 20000);
        auto capturer = ScreenCapturer::create();
        QVERIFY(capturer);
        // The list has to be taken before the capturer is moved into the ScreenShare below. The
        // first entry must be a whole screen, as that is what the colour checks assume.
        const auto sources = pickableSources(capturer->sources({}), {});
        QVERIFY(!sources.isEmpty());
        QCOMPARE(sources.first().kind, CaptureSource::Kind::Screen);

        int frames = 0;
        QImage last;
        // The size is requested only once the sink was accepted. It asks for the full 1280x720 of
        // the display, so the service has no reason to choose anything smaller for this viewer.
        connect(&bea, &CallRoom::participantChanged, &bea, [&bea] {
            if (bea.setVideoSink(u"ana"_s, TrackSource::ScreenShare, true))
                bea.setVideoDimension(u"ana"_s, TrackSource::ScreenShare, QSize(1280, 720));
        });
        connect(&bea, &CallRoom::videoFrame, &bea,
                [&](const QString &id, int source, const QImage &f) {
                    if (id == u"ana"_s && source == int(TrackSource::ScreenShare)) {
                        ++frames;
                        last = f;
                    }
                });
        // The official client in a browser watches too, where it can run.
        JsPeer web;
        // The browser is an extra here. Where Chromium, node or the peers are missing, the test
        // goes on with the two rooms alone instead of being skipped; without Chromium the script
        // is not even started.
        const bool haveWeb = !QStandardPaths::findExecutable(u"chromium"_s).isEmpty() &&
                             startJsPeer(web, u"browser-peer.mjs"_s, u"sala-pantalla"_s);
        if (haveWeb) {
            // The wait ends on success or on the first reported error, and the line after it tells
            // the two apart. The browser has joined before the share begins, so it must pick up a
            // track announced during the call.
            QTRY_VERIFY2_WITH_TIMEOUT(web.count(u"published"_s) == 1 || !web.errors().isEmpty(),
                                      "the browser joins", 60000);
            QVERIFY2(web.errors().isEmpty(), qPrintable(web.errors()));
        }
        ScreenShare share(&ana, std::move(capturer));
        QVERIFY(share.start(sources.first(), ShareMode::Detail));
        // On failure the message shows how far the picture got: frames sent, frames received, and
        // whether Bea knows the publication at all.
        QTRY_VERIFY2_WITH_TIMEOUT(
            frames > 10,
            qPrintable(u"sent %1, received %2, published %3"_s.arg(share.framesSent())
                           .arg(frames)
                           .arg(bea.participant(u"ana"_s)->publication(TrackSource::ScreenShare) !=
                                nullptr)),
            30000);
        const CallPublication *pub =
            bea.participant(u"ana"_s)->publication(TrackSource::ScreenShare);
        QVERIFY(pub);
        QCOMPARE(pub->kind, TrackKind::Video);

        // Each quadrant's colour at its centre (a codec's rounding aside).
        const QImage f = last;
        QVERIFY(!f.isNull());
        // Places are fractions of the picture, so the check holds for a frame that arrives at
        // another size. At 1280x720 the entry (0.25, 0.75) is the pixel 320, 540, the middle of
        // the lower left quadrant, far from the edges where compression mixes the colours.
        const QList<QPair<QPointF, QColor>> expected{{{0.25, 0.25}, QColor(230, 20, 20)},
                                                     {{0.75, 0.25}, QColor(20, 200, 40)},
                                                     {{0.25, 0.75}, QColor(20, 40, 230)},
                                                     {{0.75, 0.75}, QColor(240, 220, 20)}};
        for (const auto &[at, colour] : expected) {
            const QColor got = f.pixelColor(int(at.x() * f.width()), int(at.y() * f.height()));
            // Each channel may be off by up to 39. For a red of 230 this accepts 191 and above,
            // while the red of the green quadrant, 20, stays far outside.
            QVERIFY2(std::abs(got.red() - colour.red()) < 40 &&
                         std::abs(got.green() - colour.green()) < 40 &&
                         std::abs(got.blue() - colour.blue()) < 40,
                     qPrintable(u"%1 at %2,%3 in %4x%5"_s.arg(got.name())
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(f.width())
                                    .arg(f.height())));
        }
        // The screen keeps its shape.
        QVERIFY2(std::abs(double(f.width()) / f.height() - 16.0 / 9.0) < 0.02,
                 qPrintable(u"%1x%2"_s.arg(f.width()).arg(f.height())));

        if (haveWeb) {
            // Gives a copy of the first event that reports Ana's screen, or an empty object while
            // there is none. It searches the list anew on each call, so the wait below can poll
            // it.
            const auto shown = [&] {
                for (const auto &e : web.events) {
                    if (e.value(u"ev"_s).toString() == u"video"_s &&
                        e.value(u"from"_s).toString() == u"ana"_s &&
                        e.value(u"source"_s).toString() == u"screen_share"_s)
                        return e;
                }
                return QJsonObject();
            };
            QTRY_VERIFY2_WITH_TIMEOUT(!shown().isEmpty(), qPrintable(web.dump()), 30000);
            // The colours are compared by position, so the script must report them in the order of
            // `expected`: upper left, upper right, lower left, lower right.
            const QJsonArray colours = shown().value(u"colours"_s).toArray();
            QCOMPARE(colours.size(), expected.size());
            for (qsizetype i = 0; i < expected.size(); ++i) {
                const QColor got(colours.at(i).toString());
                const QColor want = expected.at(i).second;
                QVERIFY2(std::abs(got.red() - want.red()) < 40 &&
                             std::abs(got.green() - want.green()) < 40 &&
                             std::abs(got.blue() - want.blue()) < 40,
                         qPrintable(u"browser: %1 instead of %2"_s.arg(got.name(), want.name())));
            }
        }

        // Stopping the share must also withdraw the track, so that the other side no longer lists
        // a screen.
        share.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!bea.participant(u"ana"_s)->publication(TrackSource::ScreenShare),
                                 10000);
#endif
    }

    // Microphones through the sound server: each hears the other (packets arrive and are decoded)
    // and the service's audio levels mark the other as speaking.
    void audioAndSpeaking()
    {
        if (!m_havePulse)
            QSKIP("pulseaudio does not start here; the microphone needs a sound server");
        CallRoom ana;
        CallRoom bea;
        QVERIFY(ana.connectToRoom(m_url, token(u"ana"_s, u"sala-6"_s), {}));
        QVERIFY(bea.connectToRoom(m_url, token(u"bea"_s, u"sala-6"_s), {}));
        QTRY_VERIFY_WITH_TIMEOUT(ana.state() == CallRoom::State::Connected &&
                                     bea.state() == CallRoom::State::Connected,
                                 20000);
        QVERIFY(ana.setMicrophoneEnabled(true));
        QVERIFY(bea.setMicrophoneEnabled(true));
        // Asks for fresh statistics and adds up the packets of all incoming audio streams. A
        // request that stays unanswered for five seconds counts as 0, so the polling caller simply
        // tries again. The spy exists before the request, so the answer cannot be missed.
        auto received = [](CallRoom &r) {
            QSignalSpy stats(&r, &CallRoom::statsReady);
            r.requestStats();
            if (!stats.wait(5000))
                return quint64(0);
            quint64 packets = 0;
            for (const auto &t : stats.first().first().value<QList<CallTrackStats>>()) {
                for (const auto &s : t.streams) {
                    if (!s.outbound && s.kind == u"audio"_s)
                        packets += s.packetsReceived;
                }
            }
            return packets;
        };
        // Bea is asked only once Ana has more than 20 packets, since && stops at the first false
        // side.
        QTRY_VERIFY_WITH_TIMEOUT(received(ana) > 20 && received(bea) > 20, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(bea.participant(u"ana"_s) && bea.participant(u"ana"_s)->speaking,
                                 20000);
        // No wait here: as soon as the flag on the participant is set, the list of active speakers
        // and the time of last speech must agree with it.
        QVERIFY(bea.activeSpeakers().contains(u"ana"_s));
        QVERIFY(bea.participant(u"ana"_s)->lastSpokeAt > 0);
        QTRY_VERIFY_WITH_TIMEOUT(ana.participant(u"bea"_s) && ana.participant(u"bea"_s)->speaking,
                                 20000);
        // Quality comes from the service too.
        QTRY_VERIFY_WITH_TIMEOUT(bea.participant(u"ana"_s)->quality >= 2, 20000);

        // A muted microphone stops speaking.
        QVERIFY(ana.setMicrophoneEnabled(false));
        QTRY_VERIFY_WITH_TIMEOUT(!bea.participant(u"ana"_s)->speaking, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            bea.participant(u"ana"_s)->publication(TrackSource::Microphone)->muted, 10000);
    }

    // Loudness of what the process plays right now: RMS of the sound server's output, recorded
    // from its monitor (every room of this process plays into it).
    static double outputLevel(QProcess &recorder)
    {
        // Worked out for the format the recorder is started with: 24,000 samples of two bytes make
        // 48,000 bytes. If the rate, the format or the channels change in participantVolume, this
        // has to change too.
        constexpr qsizetype kBytes = 48000 / 2 * 2; // half a second, mono 16-bit
        // Output that piled up since the last call may stem from an earlier volume, so it is
        // thrown away and the window starts now.
        recorder.readAll();                         // what was played before
        QByteArray pcm;
        // The event loop runs meanwhile: the rooms' audio passes through it.
        if (!QTest::qWaitFor(
                [&] {
                    pcm += recorder.readAll();
                    return pcm.size() >= kBytes;
                },
                5000))
            return -1;
        // The samples are read in the machine's own byte order, which fits the recorder's s16le on
        // a little-endian host.
        const auto *s = reinterpret_cast<const qint16 *>(pcm.constData());
        const qsizetype n = pcm.size() / 2;
        // Squares are summed in double, as half a second of loud samples would overflow an int. At
        // least 24,000 samples are present at this point, so the division below never meets an
        // empty window.
        double sum = 0;
        for (qsizetype i = 0; i < n; ++i)
            sum += double(s[i]) * s[i];
        return std::sqrt(sum / n);
    }

    // Bea hears Carla's steady tone (the official node peer: no audio processing on her side)
    // at the volume she sets for Carla: fully at 1, at about half the amplitude at 0.5 (our own
    // scaled playback), not at all at 0; out-of-range levels are held to 0..1.
    void participantVolume()
    {
        if (!m_havePulse || QStandardPaths::findExecutable(u"parec"_s).isEmpty())
            QSKIP("needs pulseaudio and parec for a sound server whose output can be recorded");
        const QString room = u"sala-volumen"_s;
        CallRoom bea;
        QVERIFY(bea.connectToRoom(m_url, token(u"bea"_s, room), {}));
        QTRY_VERIFY_WITH_TIMEOUT(bea.state() == CallRoom::State::Connected, 20000);
        // Bea publishes no microphone in this test, so her playback is started explicitly.
        QVERIFY(bea.startPlayout());
        JsPeer node;
        if (!startJsPeer(node, u"node-peer.mjs"_s, room))
            QSKIP("node or the official peers (meet/tests/js, npm ci in meet/) are missing");
        // One event is awaited per command: "joined" after the join and "published" after the
        // tone. Joining has to be confirmed first, as the tone is published by the participant
        // that joined. An error from the peer ends the wait early and becomes the message.
        for (const QByteArray cmd : {"join carla", "tone carla"}) {
            const QString ev = cmd.startsWith("join") ? u"joined"_s : u"published"_s;
            node.send(cmd);
            QVERIFY2(QTest::qWaitFor(
                         [&] { return node.count(ev, u"carla"_s) > 0 || !node.errors().isEmpty(); },
                         30000) &&
                         node.errors().isEmpty(),
                     qPrintable(node.errors()));
        }
        // Waits for the subscription as well as the publication, since a track that is only
        // announced delivers no sound to measure.
        QTRY_VERIFY_WITH_TIMEOUT(
            bea.participant(u"carla"_s) &&
                bea.participant(u"carla"_s)->publication(TrackSource::Microphone) &&
                bea.participant(u"carla"_s)->publication(TrackSource::Microphone)->subscribed,
            20000);
        QProcess recorder;
        // The device is the monitor of the null sink that startPulse loads, which gives back
        // whatever is played into it. Rate, sample format and channel count must match the
        // arithmetic in outputLevel.
        recorder.start(u"parec"_s,
                       {u"--device=korvi_null.monitor"_s, u"--raw"_s, u"--format=s16le"_s,
                        u"--rate=48000"_s, u"--channels=1"_s, u"--latency-msec=20"_s});
        QVERIFY(recorder.waitForStarted(5000));
        // Runs on every way out of the function, including the return a failed check makes. It is
        // declared after the recorder and the peer, so both still exist when it stops them.
        const auto stop = qScopeGuard([&] {
            recorder.kill();
            recorder.waitForFinished(3000);
            node.send("quit");
        });

        // The tone's amplitude is 8,000: RMS about 5,660 when played whole. The windows that
        // count are the steady ones (a window can catch a gap of the peer's timer).
        QCOMPARE(bea.participantVolume(u"carla"_s), 1.0);
        // Becomes the yardstick for the levels below: it keeps the last window measured, and the
        // wait passes only with one above 4000. Measuring it here makes the later bounds
        // independent of how loud the whole chain happens to play.
        double full = 0;
        QTRY_VERIFY_WITH_TIMEOUT((full = outputLevel(recorder)) > 4000, 30000);

        // With a full RMS of 5,660, a volume of 0.5 should give about 2,830 and may lie between
        // 2,264 and 3,396; 0.25 should give about 1,415, between 849 and 1,981. Silence has a
        // lower bound of -1, and the comparison is strict, so the -1 that outputLevel returns when
        // no sound data came does not pass for silence.
        const struct
        {
            double set, held, low, high; // volume set, volume kept, RMS expected
        } levels[] = {
            {0.0, 0.0, -1, 30},
            {0.5, 0.5, full * 0.4, full * 0.6},
            {0.25, 0.25, full * 0.15, full * 0.35},
            {1.7, 1.0, full * 0.85, full * 1.15},
            {-0.2, 0.0, -1, 30},
            {1.0, 1.0, full * 0.85, full * 1.15},
        };
        // The steps run on one connection without a pause, so the row after a silent one also
        // shows that the sound comes back.
        for (const auto &l : levels) {
            bea.setParticipantVolume(u"carla"_s, l.set);
            // The kept value is read straight after setting it: 1.7 must read as 1.0 and -0.2 as
            // 0.0, before any sound is measured.
            QCOMPARE(bea.participantVolume(u"carla"_s), l.held);
            double level = 0;
            // Windows are measured again for up to twenty seconds, because one that spans the
            // change of volume mixes both levels and fits neither.
            QVERIFY2(
                QTest::qWaitFor(
                    [&] {
                        level = outputLevel(recorder);
                        return level > l.low && level < l.high;
                    },
                    20000),
                qPrintable(
                    u"volume %1: RMS %2, expected %3 to %4"_s.arg(l.set).arg(level).arg(l.low).arg(
                        l.high)));
        }
        // The room ends while its own playback runs.
        bea.setParticipantVolume(u"carla"_s, 0.5);
        // Confirms that the scaled tone is really audible before the function returns and the
        // objects are torn down. At 0.5 the level is about half of `full`, so 0.4 is passed
        // comfortably.
        QVERIFY(QTest::qWaitFor([&] { return outputLevel(recorder) > full * 0.4; }, 15000));
    }

    // Hands the script the address, the credentials and the room through its environment. The
    // result is false when node or the script directory is missing or the process does not start,
    // which most callers turn into a skip. It takes arguments, so Qt Test does not run it as a
    // test.
    bool startJsPeer(JsPeer &peer, const QString &script, const QString &room,
                     const QStringList &args = {})
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"KORVI_TEST_URL"_s, m_url);
        env.insert(u"KORVI_TEST_KEY"_s, m_key);
        env.insert(u"KORVI_TEST_SECRET"_s, m_secret);
        env.insert(u"KORVI_TEST_ROOM"_s, room);
        return peer.start(script, env, args);
    }

    // The official JS client in headless Chromium and a CallRoom see each other's camera and
    // chat; each chat message arrives once by each path the other side sent.
    void browserPeer()
    {
        if (QStandardPaths::findExecutable(u"chromium"_s).isEmpty())
            QSKIP("chromium is not installed");
        const QString room = u"sala-7"_s;
        CallRoom ana;
        QVERIFY(ana.connectToRoom(m_url, token(u"ana"_s, room), {}));
        QTRY_VERIFY_WITH_TIMEOUT(ana.state() == CallRoom::State::Connected, 20000);
        CallRoom::VideoPublishOptions opts;
        opts.size = QSize(320, 240);
        opts.maxBitrate = 300'000;
        QVERIFY(ana.publishVideo(opts));
        int webFrames = 0;
        // Connected before the browser is started, so the change that announces its camera cannot
        // be missed.
        connect(&ana, &CallRoom::participantChanged, &ana,
                [&ana] { ana.setVideoSink(u"web"_s, TrackSource::Camera, true); });
        connect(&ana, &CallRoom::videoFrame, &ana,
                [&webFrames](const QString &id, int, const QImage &) {
                    if (id == u"web"_s)
                        ++webFrames;
                });
        QImage green(320, 240, QImage::Format_RGBA8888);
        green.fill(QColor(30, 200, 30));
        qint64 ts = 0;
        QTimer feed;
        // Ana's camera runs through the whole test, since the browser needs pictures to decode
        // whenever it gets round to joining.
        connect(&feed, &QTimer::timeout, &feed,
                [&] { ana.pushVideoFrame(TrackSource::Camera, green, ts += 33'333); });
        feed.start(33);

        JsPeer web;
        if (!startJsPeer(web, u"browser-peer.mjs"_s, room))
            QSKIP("node or the official peers (meet/tests/js, npm ci in meet/) are missing");
        QTRY_VERIFY2_WITH_TIMEOUT(web.count(u"published"_s) == 1 || !web.errors().isEmpty(),
                                  "the browser joins", 60000);
        // The wait before this also ends when the browser reports an error, so a failed join shows
        // here with the browser's own words.
        QVERIFY2(web.errors().isEmpty(), qPrintable(web.errors()));
        QTRY_VERIFY_WITH_TIMEOUT(ana.participant(u"web"_s), 10000);
        QCOMPARE(ana.participant(u"web"_s)->name, u"Web"_s);

        // Pictures both ways.
        QTRY_VERIFY_WITH_TIMEOUT(webFrames > 3, 30000);
        // Exactly one event is expected for Ana's camera, however many of her frames the browser
        // decodes.
        QTRY_COMPARE_WITH_TIMEOUT(web.count(u"video"_s, u"ana"_s), 1, 30000);

        // Chat both ways.
        QVERIFY(ana.sendChat(u"hola navegador"_s));
        // The sending side uses two paths, and the browser reports each arrival apart with its
        // path. Both must be there, and each just once; the line after it checks that the two
        // carry the same text.
        QTRY_VERIFY2_WITH_TIMEOUT(web.count(u"chat"_s, u"ana"_s, u"path"_s, u"stream"_s) == 1 &&
                                      web.count(u"chat"_s, u"ana"_s, u"path"_s, u"packet"_s) == 1,
                                  qPrintable(web.dump()), 10000);
        QCOMPARE(web.count(u"chat"_s, u"ana"_s, u"text"_s, u"hola navegador"_s), 2);
        web.send("chat hola ana");
        // Ana's own message and the browser's make two, although the answer may reach her by more
        // than one path.
        QTRY_COMPARE_WITH_TIMEOUT(ana.chat().messages().size(), 2, 10000);
        // Gives a late second copy the time to arrive; without the pause the size could be right
        // merely because it was read too early.
        QTest::qWait(500);
        QCOMPARE(ana.chat().messages().size(), 2);
        QCOMPARE(ana.chat().messages().last().from, u"web"_s);
        QCOMPARE(ana.chat().messages().last().message, u"hola ana"_s);

        // The server API mutes the browser's camera: the browser mutes its own sender and we see
        // it.
        web.send("mute-self");
        // Two views of the same muting: first the browser must report it for itself, then the
        // publication that Ana holds must show it.
        QTRY_COMPARE_WITH_TIMEOUT(web.count(u"muted"_s, u"web"_s), 1, 10000);
        QVERIFY2(web.errors().isEmpty(), qPrintable(web.errors()));
        QTRY_VERIFY_WITH_TIMEOUT(ana.participant(u"web"_s)->publication(TrackSource::Camera)->muted,
                                 10000);
    }

    // The browser publishes a 1280x720 camera with the client's default simulcast: its offer
    // names the layers by rid only. The service answers with the best layer, so that the
    // CallRoom gets pictures larger than the lowest layer's 320x180 (the browser starts that
    // layer small and raises it as its bandwidth estimate grows), and the service stays up for
    // whoever joins next.
    void browserSimulcast()
    {
        if (QStandardPaths::findExecutable(u"chromium"_s).isEmpty())
            QSKIP("chromium is not installed");
        const QString room = u"sala-capas"_s;
        CallRoom ana;
        QVERIFY(ana.connectToRoom(m_url, token(u"ana"_s, room), {}));
        QTRY_VERIFY_WITH_TIMEOUT(ana.state() == CallRoom::State::Connected, 20000);
        int webFrames = 0;
        QSize webSize;
        connect(&ana, &CallRoom::participantChanged, &ana,
                [&ana] { ana.setVideoSink(u"web"_s, TrackSource::Camera, true); });
        connect(&ana, &CallRoom::videoFrame, &ana,
                [&](const QString &id, int, const QImage &image) {
                    if (id != u"web"_s)
                        return;
                    ++webFrames;
                    webSize = image.size();
                });

        JsPeer web;
        // Set up here rather than through startJsPeer, because the size of the camera is one more
        // variable that the helper does not take.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"KORVI_TEST_URL"_s, m_url);
        env.insert(u"KORVI_TEST_KEY"_s, m_key);
        env.insert(u"KORVI_TEST_SECRET"_s, m_secret);
        env.insert(u"KORVI_TEST_ROOM"_s, room);
        env.insert(u"KORVI_TEST_CAMERA"_s, u"1280x720"_s);
        if (!web.start(u"browser-peer.mjs"_s, env))
            QSKIP("node or the official peers (meet/tests/js, npm ci in meet/) are missing");
        QTRY_VERIFY2_WITH_TIMEOUT(web.count(u"published"_s) == 1 || !web.errors().isEmpty(),
                                  "the browser joins", 60000);
        QVERIFY2(web.errors().isEmpty(), qPrintable(web.errors()));
        // The browser states the number of layers in its "published" event. If the field is
        // missing, the value is 0 and the check below fails, so the test cannot pass with a camera
        // that was sent without simulcast.
        int layers = 0;
        for (const auto &e : web.events) {
            if (e.value(u"ev").toString() == u"published")
                layers = e.value(u"layers").toInt();
        }
        QVERIFY2(layers >= 2, qPrintable(u"the browser offered %1 layers"_s.arg(layers)));

        QTRY_VERIFY_WITH_TIMEOUT(webFrames > 10, 30000);
        // Waits on the size of the latest picture, as the first ones may well be small. Both sides
        // must exceed the lowest layer, and the minute allowed covers the browser's slow climb.
        QTRY_VERIFY2_WITH_TIMEOUT(webSize.width() > 320 && webSize.height() > 180,
                                  qPrintable(u"%1x%2"_s.arg(webSize.width()).arg(webSize.height())),
                                  60000);
        qInfo("browser camera received at %dx%d", webSize.width(), webSize.height());
        // After the larger layer has come through, more than ten further pictures are required, so
        // that a stream that stalls after the switch is noticed.
        const int seen = webFrames;
        QTRY_VERIFY_WITH_TIMEOUT(webFrames > seen + 10, 30000);

        // The service is still there, and a CallRoom joining late gets pictures too: its first
        // key frame comes from a request to the browser under the browser's own SSRC.
        QVERIFY(m_meet.state() == QProcess::Running);
        QCOMPARE(ana.state(), CallRoom::State::Connected);
        CallRoom bea;
        int beaFrames = 0;
        // Connected before Bea joins, because the browser's camera is already published and may be
        // reported as early as her joining.
        connect(&bea, &CallRoom::participantChanged, &bea,
                [&bea] { bea.setVideoSink(u"web"_s, TrackSource::Camera, true); });
        connect(&bea, &CallRoom::videoFrame, &bea, [&](const QString &id, int, const QImage &) {
            if (id == u"web"_s)
                ++beaFrames;
        });
        QVERIFY(bea.connectToRoom(m_url, token(u"bea"_s, room), {}));
        QTRY_VERIFY_WITH_TIMEOUT(bea.state() == CallRoom::State::Connected, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(beaFrames > 3, 30000);
    }

    // The browser, on a host of its own, loses a tenth of its UDP packets each way while it
    // sends its camera to a CallRoom and receives the CallRoom's. Pictures keep coming both ways
    // instead of freezing: the service asks the browser again for what it lost (the browser
    // counts NACKs and resends), and resends what the browser asks it for.
    void lossyLinkKeepsVideoFlowing()
    {
        if (QStandardPaths::findExecutable(u"chromium"_s).isEmpty())
            QSKIP("chromium is not installed");
        // This names the network namespace in which the browser will run and in which the loss
        // rules are loaded.
        const QString far = qEnvironmentVariable("KORVI_TEST_FAR_NS");
        if (far.isEmpty() || QStandardPaths::findExecutable(u"nft"_s).isEmpty())
            QSKIP("needs the second host of netns-run.sh and nftables");
        const QString room = u"sala-perdidas"_s;
        CallRoom ana;
        QVERIFY(ana.connectToRoom(m_url, token(u"ana"_s, room), {}));
        QTRY_VERIFY_WITH_TIMEOUT(ana.state() == CallRoom::State::Connected, 20000);
        CallRoom::VideoPublishOptions opts;
        opts.size = QSize(320, 240);
        opts.maxBitrate = 300'000;
        // A single layer here: with simulcast the service could answer the loss by changing
        // layers, and the test is about packets being sent again.
        opts.simulcast = false;
        QVERIFY(ana.publishVideo(opts));
        // A picture that changes every frame, so that every frame costs packets.
        QImage frame(320, 240, QImage::Format_RGBA8888);
        qint64 ts = 0;
        QTimer feed;
        connect(&feed, &QTimer::timeout, &feed, [&] {
            ts += 33'333;
            // Turns the timestamp back into a frame number and moves the hue by 7 degrees a frame:
            // frame 1 gives 7, and frame 52 gives 364, which wraps to 4.
            frame.fill(QColor::fromHsv(int(ts / 33'333 * 7 % 360), 200, 220));
            ana.pushVideoFrame(TrackSource::Camera, frame, ts);
        });
        feed.start(33);
        int webFrames = 0;
        connect(&ana, &CallRoom::participantChanged, &ana,
                [&ana] { ana.setVideoSink(u"web"_s, TrackSource::Camera, true); });
        connect(&ana, &CallRoom::videoFrame, &ana, [&](const QString &id, int, const QImage &) {
            if (id == u"web"_s)
                ++webFrames;
        });

        JsPeer web;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"KORVI_TEST_URL"_s, m_url);
        env.insert(u"KORVI_TEST_KEY"_s, m_key);
        env.insert(u"KORVI_TEST_SECRET"_s, m_secret);
        env.insert(u"KORVI_TEST_ROOM"_s, room);
        env.insert(u"KORVI_TEST_CAMERA"_s, u"640x360"_s);
        // The last argument makes JsPeer run node through `ip netns exec`, so all the browser's
        // traffic crosses the link between the two hosts.
        if (!web.start(u"browser-peer.mjs"_s, env, {}, far))
            QSKIP("node or the official peers (meet/tests/js, npm ci in meet/) are missing");
        // Starting a browser is slow on a loaded machine.
        QTRY_VERIFY2_WITH_TIMEOUT(web.count(u"published"_s) == 1 || !web.errors().isEmpty(),
                                  "the browser joins", 120000);
        QVERIFY2(web.errors().isEmpty(), qPrintable(web.errors()));
        // Both directions have to work on the clean link first. A failure after this point then
        // belongs to the loss and not to the setup.
        QTRY_VERIFY_WITH_TIMEOUT(webFrames > 10, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(web.count(u"video"_s, u"ana"_s) == 1, 30000);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile rules(dir.filePath(u"loss.nft"_s));
        QVERIFY(rules.open(QIODevice::WriteOnly));
        // The random number lies between 0 and 99, and below 10 the packet is counted and dropped,
        // which is one in ten. The second rule of each chain counts what got through, so the
        // listing at the end shows both numbers. Only UDP is matched; signalling over the
        // WebSocket runs on TCP and is not disturbed.
        rules.write("table inet korvi_loss {\n"
                    "  chain in { type filter hook input priority 0; meta l4proto udp "
                    "numgen random mod 100 < 10 counter drop; meta l4proto udp counter; }\n"
                    "  chain out { type filter hook output priority 0; meta l4proto udp "
                    "numgen random mod 100 < 10 counter drop; meta l4proto udp counter; }\n"
                    "}\n");
        // Closing writes out what QFile still buffers; nft opens the file by name right
        // afterwards.
        rules.close();
        QCOMPARE(QProcess::execute(
                     u"ip"_s, {u"netns"_s, u"exec"_s, far, u"nft"_s, u"-f"_s, rules.fileName()}),
                 0);
        // The starting point for the retransmission checks at the end, taken once the loss is in
        // effect.
        const QJsonObject before = browserStats(web);
        QVERIFY(!before.isEmpty());

        // Several rounds of fresh pictures both ways under loss.
        int decoded = before[u"in"_s][u"framesDecoded"_s].toInt();
        // Each round demands 20 more pictures on both sides than at its own start. A stream that
        // shows a burst and then freezes would pass one round but not the next. At 30 frames a
        // second that is under a second of video, and thirty are allowed, so short stalls are
        // tolerated.
        for (int round = 0; round < 5; ++round) {
            const int seen = webFrames;
            QTRY_VERIFY2_WITH_TIMEOUT(webFrames >= seen + 20,
                                      qPrintable(u"the CallRoom, round %1"_s.arg(round)), 30000);
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             const auto s = browserStats(web);
                             return s[u"in"_s][u"framesDecoded"_s].toInt() >= decoded + 20;
                         },
                         30000),
                     qPrintable(u"the browser, round %1"_s.arg(round)));
            // Read afresh so that the next round starts from what has been decoded by now, not
            // from the previous goal.
            decoded = browserStats(web)[u"in"_s][u"framesDecoded"_s].toInt();
        }

        // Lost packets were asked for and sent again on both hops of the lossy link.
        const auto grew = [&](const char *dir, const char *key) {
            const int was = before[QLatin1String(dir)][QLatin1String(key)].toInt();
            return QTest::qWaitFor(
                [&] {
                    return browserStats(web)[QLatin1String(dir)][QLatin1String(key)].toInt() > was;
                },
                30000);
        };
        // "out" is the camera the browser sends: it is asked for packets and sends them again.
        // "in" is Ana's camera as the browser receives it: there it does the asking and gets the
        // repeats.
        QVERIFY2(grew("out", "nackCount"), qPrintable(web.dump().right(600)));
        QVERIFY(grew("out", "retransmittedPacketsSent"));
        QVERIFY(grew("in", "nackCount"));
        QVERIFY2(grew("in", "retransmittedPacketsReceived"), qPrintable(web.dump().right(600)));
        qInfo("browser under loss: %s",
              QJsonDocument(browserStats(web)).toJson(QJsonDocument::Compact).constData());
        {
            // Read before the table is deleted, because the counters go with it. The output is for
            // the log only and is not checked.
            QProcess nft;
            nft.start(u"ip"_s, {u"netns"_s, u"exec"_s, far, u"nft"_s, u"list"_s, u"ruleset"_s});
            nft.waitForFinished(10000);
            qInfo("the lossy link's packet counts:\n%s", nft.readAllStandardOutput().constData());
        }
        // Lifts the loss from the far host.
        QProcess::execute(u"ip"_s, {u"netns"_s, u"exec"_s, far, u"nft"_s, u"delete"_s, u"table"_s,
                                    u"inet"_s, u"korvi_loss"_s});
    }

    // Official node peers beside a CallRoom, the server API driven by the official server SDK.
    void nodePeersAndServerApi()
    {
        using R = CallRoom::DisconnectReason;
        const QString room = u"sala-8"_s;
        CallRoom ana;
        QVERIFY(ana.connectToRoom(m_url, token(u"ana"_s, room), {}));
        QTRY_VERIFY_WITH_TIMEOUT(ana.state() == CallRoom::State::Connected, 20000);
        // Watches the whole test, so that Ana's single disconnect can be tied to the deletion of
        // the room at the end.
        QSignalSpy anaGone(&ana, &CallRoom::disconnected);
        JsPeer node;
        if (!startJsPeer(node, u"node-peer.mjs"_s, room))
            QSKIP("node or the official peers (meet/tests/js, npm ci in meet/) are missing");
        // Sends one command and waits for one more matching event than before. The difference
        // matters because "join dora" is sent twice, and the first "joined" would otherwise
        // satisfy the second wait. An empty `from` matches any sender, as for "done". Errors stay
        // in the list, so once one is reported every later step fails too.
        auto step = [&](const QByteArray &cmd, const QString &ev, const QString &from) {
            const int before = node.count(ev, from);
            node.send(cmd);
            return QTest::qWaitFor(
                       [&] { return node.count(ev, from) > before || !node.errors().isEmpty(); },
                       30000) &&
                   node.errors().isEmpty();
        };
        QVERIFY2(step("join carla", u"joined"_s, u"carla"_s), qPrintable(node.errors()));
        QVERIFY2(step("tone carla", u"published"_s, u"carla"_s), qPrintable(node.errors()));
        QVERIFY2(step("join dora", u"joined"_s, u"dora"_s), qPrintable(node.errors()));
        QTRY_VERIFY_WITH_TIMEOUT(
            ana.participant(u"carla"_s) &&
                ana.participant(u"carla"_s)->publication(TrackSource::Microphone),
            10000);
        QVERIFY(!ana.participant(u"carla"_s)->publication(TrackSource::Microphone)->muted);

        // Muted by the server: everyone else sees it (the owner's side: see browserPeer).
        QVERIFY2(step("mute carla", u"done"_s, {}), qPrintable(node.errors()));
        QTRY_VERIFY_WITH_TIMEOUT(
            ana.participant(u"carla"_s)->publication(TrackSource::Microphone)->muted, 10000);
        // The event must come from Dora's connection (`at`) about Carla's track (`from`), which
        // shows that the news reached another official client and not only Ana.
        QTRY_VERIFY_WITH_TIMEOUT(node.count(u"muted"_s, u"carla"_s, u"at"_s, u"dora"_s) == 1,
                                 10000);

        // A second connection of dora ends the first.
        QVERIFY2(step("join dora", u"joined"_s, u"dora"_s), qPrintable(node.errors()));
        QTRY_COMPARE_WITH_TIMEOUT(
            node.count(u"disconnected"_s, u"dora"_s, u"reason"_s, u"DUPLICATE_IDENTITY"_s), 1,
            10000);
        // One disconnect in total: the older connection has ended, and the newer one has not gone
        // with it.
        QCOMPARE(node.count(u"disconnected"_s, u"dora"_s), 1);

        QVERIFY2(step("remove carla", u"done"_s, {}), qPrintable(node.errors()));
        QTRY_COMPARE_WITH_TIMEOUT(
            node.count(u"disconnected"_s, u"carla"_s, u"reason"_s, u"PARTICIPANT_REMOVED"_s), 1,
            10000);
        QTRY_VERIFY_WITH_TIMEOUT(!ana.participant(u"carla"_s), 10000);

        QVERIFY2(step("delete", u"done"_s, {}), qPrintable(node.errors()));
        // Filtered by reason, because Dora already has one earlier disconnect in the list, for the
        // duplicate identity.
        QTRY_COMPARE_WITH_TIMEOUT(
            node.count(u"disconnected"_s, u"dora"_s, u"reason"_s, u"ROOM_DELETED"_s), 1, 10000);
        // The CallRoom in the same room must learn the same reason as the node peers.
        QTRY_COMPARE_WITH_TIMEOUT(anaGone.size(), 1, 10000);
        QCOMPARE(anaGone.first().first().value<R>(), R::RoomDeleted);
    }

    // The service keeps no sessions to resume: a resume attempt is told to reconnect in full,
    // and the call comes back by itself.
    void resumeBecomesFullReconnect()
    {
        CallRoom ana;
        CallRoom bea;
        QVERIFY(ana.connectToRoom(m_url, token(u"ana"_s, u"sala-3"_s), {}));
        QVERIFY(bea.connectToRoom(m_url, token(u"bea"_s, u"sala-3"_s), {}));
        QTRY_VERIFY_WITH_TIMEOUT(ana.state() == CallRoom::State::Connected &&
                                     bea.state() == CallRoom::State::Connected,
                                 20000);
        QSignalSpy reconnecting(&ana, &CallRoom::reconnecting);
        QSignalSpy reconnected(&ana, &CallRoom::reconnected);
        // Stays empty through the whole recovery: dropping the signalling must look like a
        // reconnection to the user of the room, not like the end of the call.
        QSignalSpy gone(&ana, &CallRoom::disconnected);
        QVERIFY(ana.simulate(0)); // signal reconnect
        QTRY_COMPARE_WITH_TIMEOUT(reconnected.size(), 1, 20000);
        // At least one, not exactly one, since the number of attempts before success is left open.
        QVERIFY(reconnecting.size() >= 1);
        QVERIFY(gone.isEmpty());
        // The message proves that the renewed connection carries data, beyond merely reporting its
        // state.
        QVERIFY(ana.sendChat(u"de vuelta"_s));
        QTRY_COMPARE_WITH_TIMEOUT(bea.chat().messages().size(), 1, 10000);
    }

    void serverEndsCallsWithReasons()
    {
        using R = CallRoom::DisconnectReason;
        const QString room = u"sala-4"_s;
        // `ana` and `ana2` will join with the same identity; `carla` comes in later, once the
        // first two have been ended.
        CallRoom ana, bea, ana2, carla;
        for (auto *r : {&ana, &bea})
            QVERIFY(r->connectToRoom(m_url, token(r == &ana ? u"ana"_s : u"bea"_s, room), {}));
        QTRY_VERIFY_WITH_TIMEOUT(ana.state() == CallRoom::State::Connected &&
                                     bea.state() == CallRoom::State::Connected,
                                 20000);
        QSignalSpy anaGone(&ana, &CallRoom::disconnected);
        QSignalSpy beaGone(&bea, &CallRoom::disconnected);

        // The same person on a second device ends the first call.
        QVERIFY(ana2.connectToRoom(m_url, token(u"ana"_s, room), {}));
        QTRY_COMPARE_WITH_TIMEOUT(anaGone.size(), 1, 10000);
        QCOMPARE(anaGone.first().first().value<R>(), R::DuplicateIdentity);
        // The newcomer has to survive the clash that ended the older connection.
        QTRY_VERIFY_WITH_TIMEOUT(ana2.state() == CallRoom::State::Connected, 20000);

        // The call must answer 200, and Bea must hear a reason of her own, different from that of
        // a duplicate or a deleted room.
        QCOMPARE(roomService(u"RemoveParticipant"_s, {{u"room"_s, room}, {u"identity"_s, u"bea"_s}},
                             room),
                 200);
        QTRY_COMPARE_WITH_TIMEOUT(beaGone.size(), 1, 10000);
        QCOMPARE(beaGone.first().first().value<R>(), R::ParticipantRemoved);

        // Carla joins so that two people are present when the room is deleted, and both have to be
        // told.
        QVERIFY(carla.connectToRoom(m_url, token(u"carla"_s, room), {}));
        QTRY_VERIFY_WITH_TIMEOUT(carla.state() == CallRoom::State::Connected, 20000);
        QSignalSpy ana2Gone(&ana2, &CallRoom::disconnected);
        QSignalSpy carlaGone(&carla, &CallRoom::disconnected);
        QCOMPARE(roomService(u"DeleteRoom"_s, {{u"room"_s, room}}, room), 200);
        QTRY_VERIFY_WITH_TIMEOUT(ana2Gone.size() == 1 && carlaGone.size() == 1, 10000);
        QCOMPARE(ana2Gone.first().first().value<R>(), R::RoomDeleted);
        QCOMPARE(carlaGone.first().first().value<R>(), R::RoomDeleted);
        // A second deletion finds nothing and is answered with 404, which shows that the first one
        // really removed the room.
        QCOMPARE(roomService(u"DeleteRoom"_s, {{u"room"_s, room}}, room), 404);
    }
};

// Runs with a QCoreApplication only, so the test program needs no display of its own; QImage works
// without a GUI application.
QTEST_GUILESS_MAIN(TestCallE2e)
#include "tst_call_e2e.moc"
