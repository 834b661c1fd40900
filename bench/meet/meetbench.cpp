// Calls on the local meeting service, measured inside a network namespace of our own:
//  - join time of a CallRoom (token to connected, media transport up) against a bare signalling
//    join (websocket to the join answer) on the same service, in the same run;
//  - join to the first remote frame and end-to-end video frame latency between two CallRooms,
//    beside two official JS clients in headless Chromium (browser-bench.mjs), in the same run;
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
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

#include "bench.h"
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
    const QByteArray input = b64url(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                             b64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return QString::fromLatin1(input + '.' +
                               b64url(QMessageAuthenticationCode::hash(
                                   input, g_secret.toUtf8(), QCryptographicHash::Sha256)));
}

using korvi::bench::median;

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
    QObject::connect(&ws, &QWebSocket::binaryMessageReceived, &ws,
                     [&](const QByteArray &) { got = true; });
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

QImage solid(QColor c)
{
    QImage f(320, 180, QImage::Format_RGBA8888);
    f.fill(c);
    return f;
}

// Two CallRooms: ana's camera flips between dark and bright every 400 ms; the time from a flip
// to bea's first frame showing it is one latency sample. Also the time from bea's connect call
// to her first frame of ana (join with media flowing).
struct CallFigures
{
    double joinMs = -1;
    double latencyMs = -1;
    double serviceCpu = -1; // ms of the service's CPU per second per participant, over the run
};

CallFigures callFigures(const QString &room, qint64 pid)
{
    CallFigures out;
    const double cpu0 = cpuMs(pid);
    QElapsedTimer wall;
    wall.start();
    CallRoom ana, bea;
    ana.connectToRoom(g_url, token(u"ana"_s, room), {});
    for (int n = 0; n < 10000 && ana.state() != CallRoom::State::Connected; ++n)
        QTest::qWait(1);
    CallRoom::VideoPublishOptions opts;
    opts.size = QSize(320, 180);
    opts.maxBitrate = 300'000;
    opts.simulcast = false;
    ana.publishVideo(opts);
    const QImage dark = solid(QColor(20, 20, 20)), bright = solid(QColor(235, 235, 235));
    bool isBright = false;
    QElapsedTimer clock;
    clock.start();
    qint64 flippedAt = 0;
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, &feed, [&] {
        const qint64 now = clock.elapsed();
        if (now - flippedAt >= 400) {
            isBright = !isBright;
            flippedAt = now;
        }
        ana.pushVideoFrame(TrackSource::Camera, isBright ? bright : dark, now * 1000);
    });
    feed.start(16);
    QTest::qWait(500);

    std::vector<double> samples;
    qint64 joinStart = clock.elapsed();
    int seen = -1; // brightness bea saw last
    QObject::connect(&bea, &CallRoom::participantChanged, &bea,
                     [&] { bea.setVideoSink(u"ana"_s, TrackSource::Camera, true); });
    QObject::connect(&bea, &CallRoom::videoFrame, &bea, [&](const QString &, int, const QImage &f) {
        const qint64 now = clock.elapsed();
        if (out.joinMs < 0)
            out.joinMs = double(now - joinStart);
        const int b = qGray(f.pixel(f.width() / 2, f.height() / 2)) > 128 ? 1 : 0;
        if (seen >= 0 && b != seen && b == int(isBright))
            samples.push_back(double(now - flippedAt));
        seen = b;
    });
    bea.connectToRoom(g_url, token(u"bea"_s, room), {});
    for (int n = 0; n < 20000 && samples.size() < 15; ++n)
        QTest::qWait(1);
    out.latencyMs = median(samples);
    out.serviceCpu = (cpuMs(pid) - cpu0) / (wall.elapsed() / 1000.0) / 2;
    bea.disconnectFromRoom();
    ana.disconnectFromRoom();
    QTest::qWait(200);
    return out;
}

// The same figures for two official JS clients in Chromium (bench/meet/browser-bench.mjs).
CallFigures browserFigures(const QString &room, qint64 pid)
{
    CallFigures out;
    const double cpu0 = cpuMs(pid);
    QElapsedTimer wall;
    wall.start();
    const QString node = QStandardPaths::findExecutable(u"node"_s);
    const QString script = qEnvironmentVariable("KORVI_MEET_BENCH_JS");
    if (node.isEmpty() || script.isEmpty() ||
        QStandardPaths::findExecutable(u"chromium"_s).isEmpty())
        return out;
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(u"KORVI_TEST_URL"_s, g_url);
    env.insert(u"KORVI_TEST_KEY"_s, g_key);
    env.insert(u"KORVI_TEST_SECRET"_s, g_secret);
    env.insert(u"KORVI_TEST_ROOM"_s, room);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(node, {script});
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(3000);
        return out;
    }
    const auto o =
        QJsonDocument::fromJson(p.readAllStandardOutput().trimmed().split('\n').last()).object();
    out.joinMs = o.value(u"joinMs"_s).toDouble(-1);
    out.latencyMs = o.value(u"latencyMs"_s).toDouble(-1);
    out.serviceCpu = (cpuMs(pid) - cpu0) / (wall.elapsed() / 1000.0) / 2;
    return out;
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
        if (std::all_of(rooms.begin(), rooms.end(),
                        [](auto &r) { return r->state() == CallRoom::State::Connected; }))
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
        std::printf(
            "bench_meet: needs the network namespace runner, korvi-meet and the core (%s)\n",
            error.c_str());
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
    std::printf("join, median of %d: CallRoom %.1f ms, bare signalling %.1f ms, ratio %.2f\n",
                kRuns, callMs, sigMs, sigMs > 0 ? callMs / sigMs : 0);

    const CallFigures ours = callFigures(u"latency-call"_s, meet.processId());
    const CallFigures web = browserFigures(u"latency-web"_s, meet.processId());
    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    std::printf(
        "join to first remote frame: CallRoom %.1f ms, JS client in Chromium %.1f ms, ratio %.2f\n",
        ours.joinMs, web.joinMs, ratio(ours.joinMs, web.joinMs));
    std::printf("video frame latency, median: CallRoom %.1f ms, JS client in Chromium %.1f ms, "
                "ratio %.2f\n",
                ours.latencyMs, web.latencyMs, ratio(ours.latencyMs, web.latencyMs));
    std::printf("service CPU over those runs, two peers: CallRooms %.1f ms/s per participant, JS "
                "clients %.1f, ratio %.2f\n",
                ours.serviceCpu, web.serviceCpu, ratio(ours.serviceCpu, web.serviceCpu));

    const double base = cpuPerParticipant(meet.processId(), 2);
    for (int n : {2, 4, 8}) {
        const double v = n == 2 ? base : cpuPerParticipant(meet.processId(), n);
        std::printf("service CPU with %d participants sending 320x180@15: %.1f ms/s per "
                    "participant, ratio to 2: %.2f\n",
                    n, v, base > 0 ? v / base : 0);
    }
    meet.terminate();
    meet.waitForFinished(3000);
    return 0;
}
