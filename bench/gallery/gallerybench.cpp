// A call of nine on the local meeting service, inside a network namespace of our own: eight
// synthetic peers (a child process of this program, each sending 640×360 at 20 fps) and one
// viewer receiving every camera. The viewer is, in turn, a CallRoom taking each picture as the
// app's renderer does (I420 planes, no conversion), and the official JS client in headless
// Chromium showing the eight in <video> elements (gallery-browser.mjs), in the same run: CPU and
// resident memory of each viewer's processes and the frames per second they receive.
//
// Scaffolding: the CallRoom side has no scene graph (the app's gallery adds its drawing), so
// its figures are a floor for the app's, not the app's.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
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

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

#include "callroom.h"

using namespace Qt::Literals::StringLiterals;
using namespace korvi::meetings;

namespace {

constexpr int kPeers = 8;
constexpr int kMeasureMs = 10000;

QByteArray b64url(const QByteArray &b)
{
    return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString token(const QString &key, const QString &secret, const QString &identity,
              const QString &room)
{
    const QJsonObject claims{{u"iss"_s, key},
                             {u"sub"_s, identity},
                             {u"name"_s, identity},
                             {u"exp"_s, QDateTime::currentSecsSinceEpoch() + 600},
                             {u"video"_s, QJsonObject{{u"room"_s, room}, {u"roomJoin"_s, true}}}};
    const QByteArray input = b64url(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                             b64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return QString::fromLatin1(input + '.' +
                               b64url(QMessageAuthenticationCode::hash(
                                   input, secret.toUtf8(), QCryptographicHash::Sha256)));
}

// CPU time (user + system) of a process in milliseconds.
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

// Proportional set size: shared pages split among the processes that map them, so that a
// browser's processes summed are not counted many times over (resident size otherwise).
qint64 memoryBytes(qint64 pid)
{
    QFile rollup(u"/proc/%1/smaps_rollup"_s.arg(pid));
    if (rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : rollup.readAll().split('\n')) {
            if (line.startsWith("Pss:"))
                return line.mid(4).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    QFile f(u"/proc/%1/statm"_s.arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// The process and everything it started (Chromium's renderer, GPU and utility processes).
std::vector<qint64> tree(qint64 root)
{
    std::map<qint64, std::vector<qint64>> children;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile f(u"/proc/%1/stat"_s.arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = f.readAll();
        children[s.mid(s.lastIndexOf(')') + 2).split(' ').value(1).toLongLong()].push_back(pid);
    }
    std::vector<qint64> out{root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (qint64 c : children[out[i]])
            out.push_back(c);
    }
    return out;
}

struct Usage
{
    double cpuMsPerS = -1; // all cores together
    double rssMb = -1;
    double fps = -1; // frames received per second, all cameras together
};

// Samples the processes' CPU over kMeasureMs (the event loop runs meanwhile) and their memory
// at the end.
template <typename Pids> Usage measure(Pids pids)
{
    const auto cpuOf = [](const std::vector<qint64> &list) {
        double sum = 0;
        for (qint64 p : list)
            sum += cpuMs(p);
        return sum;
    };
    const auto before = pids();
    const double cpu0 = cpuOf(before);
    QElapsedTimer t;
    t.start();
    QTest::qWait(kMeasureMs);
    const auto after = pids();
    Usage u;
    // Processes that came and went in between are missed: a floor, in the browser's favour.
    u.cpuMsPerS = (cpuOf(after) - cpu0) / (t.elapsed() / 1000.0);
    qint64 rss = 0;
    for (qint64 p : after)
        rss += memoryBytes(p);
    u.rssMb = rss / 1048576.0;
    return u;
}

// The eight peers, in a process of their own so that their encoding is not counted.
int runPeers()
{
    const QString url = qEnvironmentVariable("KORVI_TEST_URL");
    const QString key = qEnvironmentVariable("KORVI_TEST_KEY");
    const QString secret = qEnvironmentVariable("KORVI_TEST_SECRET");
    const QString room = qEnvironmentVariable("KORVI_TEST_ROOM");
    std::vector<std::unique_ptr<CallRoom>> rooms;
    for (int i = 0; i < kPeers; ++i) {
        rooms.push_back(std::make_unique<CallRoom>());
        rooms.back()->connectToRoom(url, token(key, secret, u"peer-%1"_s.arg(i), room), {});
    }
    for (int w = 0; w < 20000; ++w) {
        if (std::all_of(rooms.begin(), rooms.end(),
                        [](auto &r) { return r->state() == CallRoom::State::Connected; }))
            break;
        QTest::qWait(1);
    }
    CallRoom::VideoPublishOptions opts;
    opts.size = QSize(640, 360);
    opts.maxBitrate = 600'000;
    opts.maxFramerate = 20;
    opts.simulcast = false;
    for (auto &r : rooms)
        r->publishVideo(opts);
    std::vector<QImage> frames;
    for (int i = 0; i < kPeers; ++i) {
        frames.emplace_back(640, 360, QImage::Format_RGBA8888);
    }
    QElapsedTimer clock;
    clock.start();
    QTimer feed;
    int n = 0;
    QObject::connect(&feed, &QTimer::timeout, &feed, [&] {
        ++n;
        for (int i = 0; i < kPeers; ++i) {
            // A moving band keeps every frame different, as a camera's would be.
            QImage &f = frames[static_cast<std::size_t>(i)];
            f.fill(QColor::fromHsv((i * 45) % 360, 160, 180));
            const int x = (n * 8) % 640;
            for (int y = 0; y < 360; ++y)
                std::memset(f.scanLine(y) + x * 4, 0xee, std::min(64, 640 - x) * 4);
            rooms[static_cast<std::size_t>(i)]->pushVideoFrame(TrackSource::Camera, f,
                                                               clock.nsecsElapsed() / 1000);
        }
    });
    feed.start(50);
    std::printf("ready\n");
    std::fflush(stdout);
    // Until the parent ends us (or itself goes away).
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        if (getppid() == 1)
            QCoreApplication::quit();
    });
    watch.start(500);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray lib = qgetenv("KORVI_FFI_LIB_DIR");
    std::string error;
    if (!FfiRuntime::load(lib.toStdString(), &error)) {
        std::printf("bench_gallery: the core does not load (%s)\n", error.c_str());
        return 1;
    }
    if (app.arguments().contains(u"--peers"_s))
        return runPeers();

    const QString host = qEnvironmentVariable("KORVI_TEST_HOST_ADDR");
    const QString bin = qEnvironmentVariable("KORVI_MEET_BIN");
    if (host.isEmpty() || bin.isEmpty()) {
        std::printf("bench_gallery: needs the network namespace runner and korvi-meet\n");
        return 1;
    }
    QByteArray raw(32, Qt::Uninitialized);
    for (auto &c : raw)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    const QString key = u"bench"_s, secret = QString::fromLatin1(raw.toHex());
    const QString room = u"galeria"_s;

    QProcess meet;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(u"KORVI_MEET_API_KEY"_s, key);
    env.insert(u"KORVI_MEET_API_SECRET"_s, secret);
    env.insert(u"KORVI_MEET_BIND"_s, host);
    env.insert(u"KORVI_MEET_PORT"_s, u"0"_s);
    meet.setProcessEnvironment(env);
    meet.start(bin, {});
    if (!meet.waitForStarted(5000) || !meet.waitForReadyRead(5000))
        return 1;
    const auto m = QRegularExpression(u":(\\d+)\\s*$"_s).match(QString::fromUtf8(meet.readLine()));
    const QString url = u"ws://%1:%2"_s.arg(host, m.captured(1));

    auto peerEnv = QProcessEnvironment::systemEnvironment();
    peerEnv.insert(u"KORVI_TEST_URL"_s, url);
    peerEnv.insert(u"KORVI_TEST_KEY"_s, key);
    peerEnv.insert(u"KORVI_TEST_SECRET"_s, secret);
    peerEnv.insert(u"KORVI_TEST_ROOM"_s, room);
    peerEnv.insert(u"KORVI_PEERS"_s, QString::number(kPeers));
    QProcess peers;
    peers.setProcessEnvironment(peerEnv);
    peers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peers.start(QCoreApplication::applicationFilePath(), {u"--peers"_s});
    if (!peers.waitForReadyRead(60000)) {
        std::printf("bench_gallery: the peers did not start\n");
        return 1;
    }

    // The CallRoom viewer.
    Usage ours;
    {
        CallRoom viewer;
        int frames = 0;
        QObject::connect(
            &viewer, &CallRoom::participantChanged, &viewer, [&viewer](const QString &identity) {
                if (viewer.setVideoSink(identity, TrackSource::Camera, true))
                    viewer.setVideoDimension(identity, TrackSource::Camera, QSize(320, 180));
            });
        QObject::connect(&viewer, &CallRoom::videoFrameI420, &viewer,
                         [&frames](const QString &, int, const CallVideoFrame &) { ++frames; });
        viewer.connectToRoom(url, token(key, secret, u"viewer"_s, room), {});
        QTest::qWait(5000); // every camera subscribed and flowing
        const int frames0 = frames;
        QElapsedTimer t;
        t.start();
        ours = measure([] { return std::vector<qint64>{QCoreApplication::applicationPid()}; });
        ours.fps = (frames - frames0) / (t.elapsed() / 1000.0);
        viewer.disconnectFromRoom();
        QTest::qWait(500);
    }

    // The JS client in Chromium.
    Usage web;
    const QString node = QStandardPaths::findExecutable(u"node"_s);
    const QString script = qEnvironmentVariable("KORVI_GALLERY_BENCH_JS");
    if (!node.isEmpty() && !script.isEmpty() &&
        !QStandardPaths::findExecutable(u"chromium"_s).isEmpty()) {
        QProcess browser;
        browser.setProcessEnvironment(peerEnv);
        browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        browser.start(node, {script});
        if (browser.waitForStarted(10000) && browser.waitForReadyRead(90000)) {
            browser.readAll();
            QTest::qWait(2000);
            const qint64 pid = browser.processId();
            web = measure([pid] { return tree(pid); });
            browser.write("report\n");
            if (browser.waitForReadyRead(10000))
                web.fps = QJsonDocument::fromJson(browser.readAll().trimmed())
                              .object()
                              .value(u"fps"_s)
                              .toDouble(-1);
            browser.write("quit\n");
        }
        if (!browser.waitForFinished(15000)) {
            browser.kill();
            browser.waitForFinished(3000);
        }
    }
    peers.terminate();
    peers.waitForFinished(10000);
    meet.terminate();
    meet.waitForFinished(3000);

    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    std::printf("gallery of %d peers at 640x360@20, viewer's CPU: CallRoom %.0f ms/s, JS client in "
                "Chromium %.0f ms/s, ratio %.2f (target <= 0.5)\n",
                kPeers, ours.cpuMsPerS, web.cpuMsPerS, ratio(ours.cpuMsPerS, web.cpuMsPerS));
    std::printf("viewer's memory (proportional set size): CallRoom %.0f MB, Chromium %.0f MB, "
                "ratio %.2f\n",
                ours.rssMb, web.rssMb, ratio(ours.rssMb, web.rssMb));
    std::printf("frames received: CallRoom %.0f/s, Chromium %.0f/s (of %d sent)\n", ours.fps,
                web.fps, kPeers * 20);
    std::printf("(the CallRoom viewer draws nothing: a floor for the app's gallery)\n");
    return 0;
}
