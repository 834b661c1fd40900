// A call of nine on the local meeting service, inside a network namespace with a backend of its
// own (app/meetings/tests/room-e2e.sh): eight synthetic peers (a child process of this program,
// each sending 640×360 at 20 fps) and one viewer showing every camera in the gallery. The viewer
// is, in turn, the app's call screen (the meeting room's QML, joined through "Unirme ahora", in a
// child process of its own), and the official JS client in headless Chromium showing the eight in
// <video> elements (gallery-browser.mjs), in the same run: CPU and memory of each viewer's
// processes and the frames per second their tiles receive.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

#include "../../app/org/tests/peoplefixture.h"
#include "bench.h"
#include "callroom.h"
#include "meetingroom.h"
#include "sessionprovider.h"
#include "theme.h"
#include "uitesting.h"

#include <QtQml/qqmlextensionplugin.h>
#include <qcoro/qcoroqml.h>

Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_RouterPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_OrgPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_MeetingsPlugin)

using namespace Qt::Literals::StringLiterals;
using namespace korvi::meetings;

namespace {

constexpr int kPeers = 8;
constexpr qint64 kSlotMs = 400;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 slotOf(qint64 ms)
{
    return ms / kSlotMs;
}

// A change to brightness b seen at `now`: late by the time since the last slot of that parity.
double latencyOf(qint64 now, int b)
{
    qint64 slot = slotOf(now);
    if (slot % 2 != b)
        --slot;
    return double(now - slot * kSlotMs);
}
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
    double fps = -1;       // frames received per second, all cameras together
    double latencyMs = -1; // median, peer-0's picture
    int latencySamples = 0;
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
            // peer-0 is dark or bright by the wall clock's 400 ms slot, for the frame latency.
            f.fill(i == 0 ? (slotOf(nowMs()) % 2 ? QColor(235, 235, 235) : QColor(20, 20, 20))
                          : QColor::fromHsv((i * 45) % 360, 160, 180));
            const int x = (n * 8) % 640;
            for (int y = 0; y < (i == 0 ? 40 : 360); ++y)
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

// Tiles of the call screen showing a remote picture, and the frames they took in all.
struct TileFrames
{
    int tiles = 0;
    qint64 frames = 0;
};

TileFrames tileFrames(QQuickItem *item)
{
    TileFrames out;
    const QVariant frames = item->property("frames");
    if (frames.isValid() && frames.toLongLong() > 0) {
        ++out.tiles;
        out.frames += frames.toLongLong();
    }
    for (QQuickItem *child : item->childItems()) {
        const TileFrames sub = tileFrames(child);
        out.tiles += sub.tiles;
        out.frames += sub.frames;
    }
    return out;
}

// The app's side: the meeting room's screen in a window of its own, hosting a new meeting. Prints
// "meeting <id>", then "joined" once in the call; answers "frames" on stdin with one JSON line of
// the tiles showing a picture and their frames, and ends on "quit".
int runViewer()
{
    namespace t = korvi::testing;
    QCoro::Qml::registerTypes();
    auto env = t::BackendEnv::load();
    if (!env) {
        std::printf("error no backend\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString mail = t::BackendEnv::uniqueEmail(u"ana"_s);
    const QString ana = env->createUser(mail, t::kPassword, u"Ana Díaz"_s);
    const QString org = t::createOrg(*env, ana, u"Aurora Textil"_s);
    t::Client client(*env, dir.filePath(u"ana.json"_s));
    if (!t::signIn(client, mail)) {
        std::printf("error sign-in\n");
        return 1;
    }
    korvi::account::SessionProvider::setInstance(&client.account);
    const QString id =
        t::sqlAs(*env, ana, u"select public.create_meeting('%1', 'Galería')"_s.arg(org));
    std::printf("meeting %s\n", qPrintable(id));
    std::fflush(stdout);

    korvi::ui::Theme::instance()->setAppearance(u"dark"_s);
    korvi::ui::testing::QuickHarness ui(QSize(1440, 900));
    if (!ui.load(QUrl(u"qrc:/gallery-bench/GalleryHarness.qml"_s)))
        return 1;
    ui.root()->setProperty("meetingId", id);
    if (!ui.waitFor([&] { return ui.find(u"Unirme ahora"_s); }, 20000) ||
        !ui.waitFor([&] { return !ui.find(u"Comprobando conexión…"_s); }, 20000))
        return 1;
    if (ui.find(u"Silenciar micrófono"_s))
        ui.click(u"Silenciar micrófono"_s);
    if (ui.find(u"Apagar cámara"_s))
        ui.click(u"Apagar cámara"_s);
    if (!ui.click(u"Unirme ahora"_s) ||
        !ui.waitFor([&] { return ui.find(u"Ana Díaz (tú)"_s); }, 30000)) {
        std::printf("error join\n");
        return 1;
    }
    // What draws the window here: an offscreen software scene graph has no video node (the tiles
    // take their frames but show none), a hardware one uploads each picture as textures.
    const auto api = ui.window()->rendererInterface()->graphicsApi();
    std::printf("joined %s\n", api == QSGRendererInterface::Software ? "software" : "hardware");
    std::fflush(stdout);

    // Frame latency, as a picture reaches the tiles: peer-0's centre turning dark or bright.
    std::vector<double> latency;
    int seen = -1;
    auto *controller = ui.root()->findChild<korvi::meetings::MeetingRoomController *>();
    if (controller && controller->room()) {
        QObject::connect(controller->room(), &CallRoom::videoFrameI420, controller->room(),
                         [&](const QString &who, int source, const CallVideoFrame &f) {
                             if (who != u"peer-0"_s ||
                                 source != static_cast<int>(TrackSource::Camera) || f.width <= 0)
                                 return;
                             const auto y = static_cast<unsigned char>(
                                 f.planes.at(qsizetype(f.height / 2) * f.width + f.width / 2));
                             const int b = y > 128 ? 1 : 0;
                             if (seen >= 0 && b != seen)
                                 latency.push_back(latencyOf(nowMs(), b));
                             seen = b;
                         });
    }

    QSocketNotifier input(0, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char buf[256];
        const auto n = ::read(0, buf, sizeof buf);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buf, n);
        for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0;) {
            const QByteArray cmd = pending.left(nl).trimmed();
            pending.remove(0, nl + 1);
            if (cmd == "quit") {
                QCoreApplication::quit();
            } else if (cmd == "frames") {
                const TileFrames f = tileFrames(ui.window()->contentItem());
                const double lat = latency.empty() ? -1 : korvi::bench::median(latency);
                std::printf("{\"tiles\":%d,\"frames\":%lld,\"latencyMs\":%.1f,"
                            "\"latencySamples\":%d}\n",
                            f.tiles, static_cast<long long>(f.frames), lat, int(latency.size()));
                std::fflush(stdout);
                latency.clear();
            }
        }
    });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    const bool viewer = argc > 1 && std::strcmp(argv[1], "--viewer") == 0;
    std::unique_ptr<QCoreApplication> app = viewer ? std::make_unique<QGuiApplication>(argc, argv)
                                                   : std::make_unique<QCoreApplication>(argc, argv);
    const QByteArray lib = qgetenv("KORVI_FFI_LIB_DIR");
    std::string error;
    if (!FfiRuntime::load(lib.toStdString(), &error)) {
        std::printf("bench_gallery: the core does not load (%s)\n", error.c_str());
        return 1;
    }
    if (viewer)
        return runViewer();
    if (app->arguments().contains(u"--peers"_s))
        return runPeers();

    // The backend's meeting service (room-e2e.sh started it): its address and keys.
    const auto conf = korvi::bench::readEnv(qEnvironmentVariable("KORVI_TEST_ENV").toStdString());
    const QString host = qEnvironmentVariable("KORVI_TEST_HOST_ADDR");
    const auto confValue = [&](const char *k) {
        const auto it = conf.find(k);
        return it == conf.end() ? QString() : QString::fromStdString(it->second);
    };
    const QString key = confValue("KORVI_MEET_API_KEY"),
                  secret = confValue("KORVI_MEET_API_SECRET");
    const QString port = confValue("KORVI_MEET_PORT");
    if (host.isEmpty() || key.isEmpty() || secret.isEmpty() || port.isEmpty()) {
        std::printf("bench_gallery: needs the network namespace runner and the meeting room's "
                    "backend (run it through bench_gallery)\n");
        return 1;
    }
    const QString url = u"ws://%1:%2"_s.arg(host, port);

    // The app's viewer: it hosts the meeting, whose room the peers then join.
    QProcess app9;
    app9.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app9.start(QCoreApplication::applicationFilePath(), {u"--viewer"_s});
    const auto line = [&](QProcess &p, int ms) {
        QDeadlineTimer deadline(ms);
        while (!p.canReadLine() && !deadline.hasExpired() && p.state() != QProcess::NotRunning)
            p.waitForReadyRead(100);
        return p.canReadLine() ? QString::fromUtf8(p.readLine()).trimmed() : QString();
    };
    const QString first = line(app9, 60000);
    if (!first.startsWith(u"meeting "_s)) {
        std::printf("bench_gallery: the app's viewer did not start (%s)\n", qPrintable(first));
        return 1;
    }
    const QString room = first.mid(8);
    const QString joined = line(app9, 90000);
    if (!joined.startsWith(u"joined"_s)) {
        std::printf("bench_gallery: the app's viewer did not join the call\n");
        return 1;
    }
    const QString renderer = joined.mid(7);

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

    // The app's gallery: every peer's tile showing pictures, then the measured stretch.
    QJsonObject last;
    const auto frames = [&]() -> std::pair<int, qint64> {
        app9.write("frames\n");
        last = QJsonDocument::fromJson(line(app9, 10000).toUtf8()).object();
        return {last.value(u"tiles"_s).toInt(-1), last.value(u"frames"_s).toInteger(-1)};
    };
    Usage ours;
    QElapsedTimer wait;
    wait.start();
    while (frames().first < kPeers && wait.elapsed() < 90000)
        QTest::qWait(500);
    const int tiles = frames().first;
    if (tiles >= kPeers) {
        QTest::qWait(2000);
        const auto start = frames();
        QElapsedTimer t;
        t.start();
        const qint64 pid = app9.processId();
        ours = measure([pid] { return tree(pid); });
        ours.fps = (frames().second - start.second) / (t.elapsed() / 1000.0);
        ours.latencyMs = last.value(u"latencyMs"_s).toDouble(-1);
        ours.latencySamples = last.value(u"latencySamples"_s).toInt();
    } else {
        std::printf("bench_gallery: the app shows %d of %d peers' pictures\n", tiles, kPeers);
    }
    app9.write("quit\n");
    if (!app9.waitForFinished(15000)) {
        app9.kill();
        app9.waitForFinished(3000);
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
            if (browser.waitForReadyRead(10000)) {
                const auto o = QJsonDocument::fromJson(browser.readAll().trimmed()).object();
                web.fps = o.value(u"fps"_s).toDouble(-1);
                web.latencyMs = o.value(u"latencyMs"_s).toDouble(-1);
                web.latencySamples = o.value(u"latencySamples"_s).toInt();
            }
            browser.write("quit\n");
        }
        if (!browser.waitForFinished(15000)) {
            browser.kill();
            browser.waitForFinished(3000);
        }
    }
    peers.terminate();
    peers.waitForFinished(10000);

    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    std::printf("gallery of %d peers at 640x360@20, viewer's CPU: app %.0f ms/s, JS client in "
                "Chromium %.0f ms/s, ratio %.2f (target <= 0.5)\n",
                kPeers, ours.cpuMsPerS, web.cpuMsPerS, ratio(ours.cpuMsPerS, web.cpuMsPerS));
    std::printf("viewer's memory (proportional set size): app %.0f MB (target < 250), Chromium "
                "%.0f MB, ratio %.2f\n",
                ours.rssMb, web.rssMb, ratio(ours.rssMb, web.rssMb));
    std::printf("app's scene graph: %s\n", qPrintable(renderer));
    std::printf("frames shown by the tiles: app %.0f/s, Chromium %.0f/s (of %d sent)\n", ours.fps,
                web.fps, kPeers * 20);
    // The browser may show fewer frames than it is sent: its CPU per frame shown, beside ours.
    const double ourPerFrame = ours.fps > 0 ? ours.cpuMsPerS / ours.fps : 0;
    const double webPerFrame = web.fps > 0 ? web.cpuMsPerS / web.fps : 0;
    std::printf("viewer's CPU per frame shown: app %.2f ms, Chromium %.2f ms, ratio %.2f\n",
                ourPerFrame, webPerFrame, ratio(ourPerFrame, webPerFrame));
    std::printf("frame latency (one peer's picture, median): app %.0f ms (%d samples), Chromium "
                "%.0f ms (%d samples), ratio %.2f (target <= 1)\n",
                ours.latencyMs, ours.latencySamples, web.latencyMs, web.latencySamples,
                ratio(ours.latencyMs, web.latencyMs));
    return 0;
}
