// Calls on the local meeting service, measured inside a network namespace of our own:
//  - join time of a CallRoom (token to connected, media transport up) against a bare signalling
//    join (websocket to the join answer) on the same service, in the same run;
//  - the service's CPU per participant with 2, 4 and 8 CallRooms sending a camera, against the
//    2-participant figure.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

#include "callroom.h"

using namespace Qt::Literals::StringLiterals;
using namespace korvi::meetings;

namespace {

QString g_key = u"bench"_s;
QString g_secret;
QString g_url;

QByteArray b64url(const QByteArray &b)
{
    return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString token(const QString &identity, const QString &room)
{
    const QJsonObject claims{{u"iss"_s, g_key},
                             {u"sub"_s, identity},
                             {u"exp"_s, QDateTime::currentSecsSinceEpoch() + 600},
                             {u"video"_s, QJsonObject{{u"room"_s, room}, {u"roomJoin"_s, true}}}};
    const QByteArray input =
        b64url(R"({"alg":"HS256","typ":"JWT"})") + '.' + b64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return QString::fromLatin1(input + '.' + b64url(QMessageAuthenticationCode::hash(input, g_secret.toUtf8(), QCryptographicHash::Sha256)));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// CPU time (user + system) of a process, in milliseconds.
double cpuMs(qint64 pid)
{
    QFile f(u"/proc/%1/stat"_s.arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray s = f.readAll();
    const auto fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double signallingJoinMs(const QString &room, int i)
{
    QWebSocket ws;
    QElapsedTimer t;
    bool got = false;
    QObject::connect(&ws, &QWebSocket::binaryMessageReceived, &ws, [&](const QByteArray &) { got = true; });
    t.start();
    ws.open(QUrl(g_url + u"/rtc?access_token="_s + token(u"sig-%1"_s.arg(i), room)));
    for (int n = 0; n < 1000 && !got; ++n)
        QTest::qWait(2);
    const double ms = t.nsecsElapsed() / 1e6;
    ws.close();
    return got ? ms : -1;
}

double callJoinMs(const QString &room, int i)
{
    CallRoom r;
    QElapsedTimer t;
    t.start();
    r.connectToRoom(g_url, token(u"call-%1"_s.arg(i), room), {});
    for (int n = 0; n < 10000 && r.state() != CallRoom::State::Connected; ++n)
        QTest::qWait(1);
    const double ms = t.nsecsElapsed() / 1e6;
    const bool ok = r.state() == CallRoom::State::Connected;
    r.disconnectFromRoom();
    QTest::qWait(50);
    return ok ? ms : -1;
}

double cpuPerParticipant(qint64 pid, int n)
{
    const QString room = u"cpu-%1"_s.arg(n);
    std::vector<std::unique_ptr<CallRoom>> rooms;
    for (int i = 0; i < n; ++i) {
        rooms.push_back(std::make_unique<CallRoom>());
        rooms.back()->connectToRoom(g_url, token(u"p%1"_s.arg(i), room), {});
    }
    for (int w = 0; w < 10000; ++w) {
        if (std::all_of(rooms.begin(), rooms.end(), [](auto &r) { return r->state() == CallRoom::State::Connected; }))
            break;
        QTest::qWait(1);
    }
    CallRoom::VideoPublishOptions opts;
    opts.size = QSize(320, 180);
    opts.maxBitrate = 300'000;
    opts.simulcast = false;
    for (auto &r : rooms)
        r->publishVideo(opts);
    QImage frame(320, 180, QImage::Format_RGBA8888);
    const double before = cpuMs(pid);
    QElapsedTimer t;
    t.start();
    for (int f = 0; t.elapsed() < 3000; ++f) {
        frame.fill(QColor::fromHsv((f * 13) % 360, 180, 200));
        for (auto &r : rooms)
            r->pushVideoFrame(TrackSource::Camera, frame, f * 66'666);
        QTest::qWait(66);
    }
    const double used = cpuMs(pid) - before;
    const double seconds = t.elapsed() / 1000.0;
    for (auto &r : rooms)
        r->disconnectFromRoom();
    QTest::qWait(200);
    return used / seconds / n; // ms of CPU per second per participant
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString host = qEnvironmentVariable("KORVI_TEST_HOST_ADDR");
    const QString bin = qEnvironmentVariable("KORVI_MEET_BIN");
    const QByteArray lib = qgetenv("KORVI_FFI_LIB_DIR");
    std::string error;
    if (host.isEmpty() || bin.isEmpty() || !FfiRuntime::load(lib.toStdString(), &error)) {
        std::printf("bench_meet: needs the network namespace runner, korvi-meet and the core (%s)\n", error.c_str());
        return 1;
    }
    QByteArray raw(32, Qt::Uninitialized);
    for (auto &c : raw)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    g_secret = QString::fromLatin1(raw.toHex());

    QProcess meet;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(u"KORVI_MEET_API_KEY"_s, g_key);
    env.insert(u"KORVI_MEET_API_SECRET"_s, g_secret);
    env.insert(u"KORVI_MEET_BIND"_s, host);
    env.insert(u"KORVI_MEET_PORT"_s, u"0"_s);
    meet.setProcessEnvironment(env);
    meet.start(bin, {});
    if (!meet.waitForStarted(5000) || !meet.waitForReadyRead(5000))
        return 1;
    const auto m = QRegularExpression(u":(\\d+)\\s*$"_s).match(QString::fromUtf8(meet.readLine()));
    g_url = u"ws://%1:%2"_s.arg(host, m.captured(1));

    constexpr int kRuns = 7;
    std::vector<double> sig, call;
    for (int i = 0; i < kRuns; ++i) {
        sig.push_back(signallingJoinMs(u"join-sig"_s, i));
        call.push_back(callJoinMs(u"join-call"_s, i));
    }
    const double sigMs = median(sig), callMs = median(call);
    std::printf("join, median of %d: CallRoom %.1f ms, bare signalling %.1f ms, ratio %.2f\n", kRuns, callMs, sigMs,
                sigMs > 0 ? callMs / sigMs : 0);

    const double base = cpuPerParticipant(meet.processId(), 2);
    for (int n : {2, 4, 8}) {
        const double v = n == 2 ? base : cpuPerParticipant(meet.processId(), n);
        std::printf("service CPU with %d participants sending 320x180@15: %.1f ms/s per participant, ratio to 2: %.2f\n", n,
                    v, base > 0 ? v / base : 0);
    }
    meet.terminate();
    meet.waitForFinished(3000);
    return 0;
}
