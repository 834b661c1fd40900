// Calls on the local meeting service, measured inside a network namespace of our own:
//  - join time of a CallRoom (token to connected, media transport up) against a bare signalling
//    join (websocket to the join answer) on the same service, in the same run, split into its
//    steps by the service's trace (KORVI_MEET_TRACE);
//  - join to the first remote frame and end-to-end video frame latency between two CallRooms,
//    beside two official JS clients in headless Chromium (browser-bench.mjs), in the same run;
//  - the service's CPU per forwarded stream with 2, 4, 8 and 16 CallRooms each sending a camera
//    to all the others, against the 2-participant figure (`--forwarding` runs only this);
//  - with the backend of app/meetings/tests/room-e2e.sh: "Unirme ahora" in the app (the meeting
//  room's join:
//    the token function's grant, then the call) to the host's first frame, beside the official JS
//    client in Chromium doing the same join in the same meeting, with each step's share.
#include "../../app/org/tests/peoplefixture.h"
#include "meetingaccess.h"
#include "meetingroom.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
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

// The service's trace of each join (KORVI_MEET_TRACE): participant sid -> step -> monotonic ms.
std::map<QString, std::map<QString, double>> g_trace;

double monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           1000.0;
}

// One CallRoom join, and where its time went by the service's trace: the signalling join, the
// service's first offer of the subscriber connection (the primary one), the core's answer, ICE
// and DTLS of that connection, the core's report of it.
struct JoinTrace
{
    double total = -1, signalling = -1, offer = -1, answer = -1, ice = -1, report = -1;
};

JoinTrace callJoin(const QString &room, int i)
{
    CallRoom r;
    JoinTrace out;
    const double start = monotonicMs();
    double connectedAt = -1;
    QObject::connect(&r, &CallRoom::stateChanged, &r, [&](CallRoom::State s) {
        if (s == CallRoom::State::Connected)
            connectedAt = monotonicMs();
    });
    r.connectToRoom(g_url, token(u"call-%1"_s.arg(i), room), {});
    for (int n = 0; n < 10000 && r.state() != CallRoom::State::Connected; ++n)
        QTest::qWait(1);
    if (connectedAt < 0)
        return out;
    out.total = connectedAt - start;
    QTest::qWait(20); // the trace's last line
    const auto &steps = g_trace[r.localSid()];
    auto at = [&](const char *step) {
        const auto it = steps.find(QString::fromLatin1(step));
        return it == steps.end() ? -1.0 : it->second;
    };
    const double joined = at("joined"), offer = at("subscriber-offer"),
                 answer = at("subscriber-answer"), up = at("subscriber-up");
    if (joined > 0 && offer > 0 && answer > 0 && up > 0) {
        out.signalling = joined - start;
        out.offer = offer - joined;
        out.answer = answer - offer;
        out.ice = up - answer;
        out.report = connectedAt - up;
    }
    r.disconnectFromRoom();
    QTest::qWait(50);
    return out;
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

// The service with n CallRooms each sending a camera to all the others: n·(n−1) streams
// forwarded. CPU of the service per forwarded stream over a steady stretch, and the packets the
// rooms received in it (so that a stream the service dropped shows).
struct ForwardFigures
{
    int streams = 0;
    double cpuMsPerS = 0;        // the service's, all cores
    double packetsPerStream = 0; // video packets received per stream per second
};

quint64 videoPacketsReceived(std::vector<std::unique_ptr<CallRoom>> &rooms)
{
    quint64 sum = 0;
    for (auto &r : rooms) {
        QSignalSpy stats(r.get(), &CallRoom::statsReady);
        r->requestStats();
        if (!stats.wait(10000))
            continue;
        for (const auto &t : stats.first().first().value<QList<CallTrackStats>>()) {
            for (const auto &st : t.streams) {
                if (!st.outbound && st.kind == u"video"_s)
                    sum += st.packetsReceived;
            }
        }
    }
    return sum;
}

ForwardFigures forwarding(qint64 pid, int n)
{
    constexpr int kWarmMs = 3000, kMeasureMs = 6000, kFrameMs = 66;
    const QString room = u"cpu-%1"_s.arg(n);
    std::vector<std::unique_ptr<CallRoom>> rooms;
    CallRoom::Options options;
    options.adaptiveStream = false; // nothing is drawn here: every stream is wanted as it is
    for (int i = 0; i < n; ++i) {
        rooms.push_back(std::make_unique<CallRoom>());
        rooms.back()->connectToRoom(g_url, token(u"p%1"_s.arg(i), room), options);
    }
    for (int w = 0; w < 30000; ++w) {
        if (std::all_of(rooms.begin(), rooms.end(),
                        [](auto &r) { return r->state() == CallRoom::State::Connected; }))
            break;
        QTest::qWait(1);
    }
    CallRoom::VideoPublishOptions opts;
    opts.size = QSize(320, 180);
    opts.maxBitrate = 300'000;
    opts.maxFramerate = 15;
    opts.simulcast = false;
    for (auto &r : rooms)
        r->publishVideo(opts);
    QImage frame(320, 180, QImage::Format_RGBA8888);
    int f = 0;
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, &feed, [&] {
        frame.fill(QColor::fromHsv((f * 13) % 360, 180, 200));
        for (auto &r : rooms)
            r->pushVideoFrame(TrackSource::Camera, frame, qint64(f) * kFrameMs * 1000);
        ++f;
    });
    feed.start(kFrameMs);
    // Every subscription made and the encoders settled before the stretch that counts.
    QTest::qWait(kWarmMs);
    const quint64 packets0 = videoPacketsReceived(rooms);
    const double before = cpuMs(pid);
    QElapsedTimer t;
    t.start();
    QTest::qWait(kMeasureMs);
    const double used = cpuMs(pid) - before;
    const double seconds = t.elapsed() / 1000.0;
    const quint64 packets1 = videoPacketsReceived(rooms);
    feed.stop();
    for (auto &r : rooms)
        r->disconnectFromRoom();
    QTest::qWait(500);
    ForwardFigures out;
    out.streams = n * (n - 1);
    out.cpuMsPerS = used / seconds;
    out.packetsPerStream = (packets1 - packets0) / seconds / out.streams;
    return out;
}

// Milliseconds from the click on "Unirme ahora" to each step of the join, -1 where not reached.
struct JoinSteps
{
    double grant = -1;      // the token function's answer
    double connect = -1;    // signalling and the primary (receiving) connection up
    double settled = -1;    // the app's own work on connecting done (the JS client has none)
    double subscribed = -1; // the host's camera subscribed (the receiving connection up)
    double frame = -1;      // its first decoded frame
};

JoinSteps medianSteps(const std::vector<JoinSteps> &runs)
{
    auto pick = [&](double JoinSteps::*field) {
        std::vector<double> v;
        for (const auto &r : runs)
            if (r.*field >= 0)
                v.push_back(r.*field);
        return v.empty() ? -1.0 : median(v);
    };
    return {pick(&JoinSteps::grant), pick(&JoinSteps::connect), pick(&JoinSteps::settled),
            pick(&JoinSteps::subscribed), pick(&JoinSteps::frame)};
}

void printSteps(const char *who, const JoinSteps &s)
{
    const double settled = s.settled >= 0 ? s.settled : s.connect;
    std::printf("  %-20s grant %6.1f | signalling+primary ICE/DTLS %6.1f | on-connect work %6.1f "
                "| subscribed at %6.1f | first frame %6.1f after it | total %6.1f ms\n",
                who, s.grant, s.connect - s.grant, settled - s.connect, s.subscribed,
                s.frame - s.subscribed, s.frame);
}

// The app's join against the real gateway, token function and korvi-meet of room-e2e.sh: Ana
// hosts with a camera (a CallRoom on her grant), Beto joins through the meeting room's controller
// as the app does, Carla through the official JS client in Chromium.
void appJoinFigures()
{
    namespace t = korvi::testing;
    using korvi::meetings::MeetingRoomController;
    auto env = t::BackendEnv::load();
    if (!env) {
        std::printf("app join: skipped (no backend: run through bench_meet)\n");
        return;
    }
    QTemporaryDir dir;
    const QString anaMail = t::BackendEnv::uniqueEmail(u"ana"_s);
    const QString betoMail = t::BackendEnv::uniqueEmail(u"beto"_s);
    const QString carlaMail = t::BackendEnv::uniqueEmail(u"carla"_s);
    const QString ana = env->createUser(anaMail, t::kPassword, u"Ana Díaz"_s);
    const QString beto = env->createUser(betoMail, t::kPassword, u"Beto Lagos"_s);
    const QString carla = env->createUser(carlaMail, t::kPassword, u"Carla Ruiz"_s);
    const QString org = t::createOrg(*env, ana, u"Aurora Textil"_s);
    t::addMember(*env, org, beto, u"worker"_s);
    t::addMember(*env, org, carla, u"worker"_s);
    t::Client host(*env, dir.filePath(u"ana.json"_s)), app(*env, dir.filePath(u"beto.json"_s)),
        web(*env, dir.filePath(u"carla.json"_s));
    if (!t::signIn(host, anaMail) || !t::signIn(app, betoMail) || !t::signIn(web, carlaMail)) {
        std::printf("app join: sign-in failed\n");
        return;
    }
    const QString id =
        t::sqlAs(*env, ana, u"select public.create_meeting('%1', 'Medición')"_s.arg(org));
    t::sqlAs(
        *env, ana,
        u"select public.invite_to_meeting('%1', array['%2', '%3']::uuid[])"_s.arg(id, beto, carla));

    const auto hostGrant = QCoro::waitFor(korvi::meetings::callTokenFunction(
        &host.backend, {{u"meeting_id"_s, id}, {u"action"_s, u"join"_s}}));
    const auto grant = korvi::meetings::grantFrom(hostGrant.data);
    CallRoom camera;
    camera.connectToRoom(grant.url, grant.token, {});
    for (int n = 0; n < 20000 && camera.state() != CallRoom::State::Connected; ++n)
        QTest::qWait(1);
    CallRoom::VideoPublishOptions opts;
    opts.size = QSize(320, 180);
    opts.maxBitrate = 300'000;
    opts.simulcast = false;
    camera.publishVideo(opts);
    QTimer feed;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&feed, &QTimer::timeout, &feed, [&] {
        camera.pushVideoFrame(TrackSource::Camera,
                              solid(QColor::fromHsv(int(clock.elapsed() / 10) % 360, 200, 200)),
                              clock.elapsed() * 1000);
    });
    feed.start(33);
    QTest::qWait(800);

    constexpr int kJoins = 3;
    std::vector<JoinSteps> ours;
    for (int i = 0; i < kJoins; ++i) {
        MeetingRoomController room(&app.account);
        room.setMeetingId(id);
        for (int n = 0; n < 10000 && room.screen() != u"lobby"_s; ++n)
            QTest::qWait(1);
        JoinSteps steps;
        QElapsedTimer t0;
        auto since = [&] { return t0.nsecsElapsed() / 1e6; };
        QObject::connect(&room, &MeetingRoomController::roomChanged, &room, [&] {
            CallRoom *r = room.room();
            if (!r || steps.grant >= 0)
                return;
            steps.grant = since();
            // The core's answer (state first), then the room's own work on it (audio, heartbeat).
            QObject::connect(r, &CallRoom::stateChanged, r, [&](CallRoom::State st) {
                if (st == CallRoom::State::Connected && steps.connect < 0)
                    steps.connect = since();
            });
            QObject::connect(r, &CallRoom::connected, r, [&] { steps.settled = since(); });
            QObject::connect(r, &CallRoom::participantChanged, r, [&, r](const QString &who) {
                const auto *p = r->participant(who);
                const auto *pub = p ? p->publication(TrackSource::Camera) : nullptr;
                if (who == ana && pub && pub->subscribed && steps.subscribed < 0) {
                    steps.subscribed = since();
                    r->setVideoSink(ana, TrackSource::Camera, true);
                }
            });
            QObject::connect(r, &CallRoom::videoFrameI420, r,
                             [&](const QString &who, int, const korvi::meetings::CallVideoFrame &) {
                                 if (who == ana && steps.frame < 0)
                                     steps.frame = since();
                             });
        });
        t0.start();
        room.join({{u"audio"_s, false}, {u"video"_s, false}});
        for (int n = 0; n < 20000 && steps.frame < 0; ++n)
            QTest::qWait(1);
        ours.push_back(steps);
        room.leave();
        QTest::qWait(500);
    }

    JoinSteps theirs;
    const QString node = QStandardPaths::findExecutable(u"node"_s);
    const QString script = qEnvironmentVariable("KORVI_MEET_BENCH_JOIN_JS");
    if (!node.isEmpty() && !script.isEmpty() &&
        !QStandardPaths::findExecutable(u"chromium"_s).isEmpty()) {
        QProcess p;
        auto penv = QProcessEnvironment::systemEnvironment();
        penv.insert(u"KORVI_TEST_API"_s, env->apiUrl);
        penv.insert(u"KORVI_TEST_ANON"_s, env->anonKey);
        penv.insert(u"KORVI_TEST_ACCESS"_s, web.backend.auth()->session().accessToken);
        penv.insert(u"KORVI_TEST_MEETING"_s, id);
        penv.insert(u"KORVI_BENCH_HOST"_s, ana);
        penv.insert(u"KORVI_BENCH_RUNS"_s, QString::number(kJoins));
        p.setProcessEnvironment(penv);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(node, {script});
        // The host's camera goes on while the browser joins.
        for (int n = 0; n < 120000 && !p.waitForFinished(1); ++n)
            QCoreApplication::processEvents();
        const auto o = QJsonDocument::fromJson(p.readAllStandardOutput().trimmed()).object();
        std::vector<JoinSteps> runs;
        for (const auto &v : o.value(u"runs"_s).toArray()) {
            const auto r = v.toObject();
            runs.push_back({r.value(u"grant"_s).toDouble(-1), r.value(u"connect"_s).toDouble(-1),
                            -1, r.value(u"subscribed"_s).toDouble(-1),
                            r.value(u"frame"_s).toDouble(-1)});
        }
        theirs = medianSteps(runs);
    }
    const JoinSteps mine = medianSteps(ours);
    std::printf("\"Unirme ahora\" to the host's first frame, median of %d: app %.1f ms, JS client "
                "in Chromium %.1f ms, ratio %.2f\n",
                kJoins, mine.frame, theirs.frame,
                mine.frame > 0 && theirs.frame > 0 ? mine.frame / theirs.frame : 0.0);
    printSteps("app (meeting room)", mine);
    printSteps("JS client", theirs);
}

// CPU per forwarded stream as the call grows; linear growth keeps the per-stream figure flat
// (the ratio to the two-participant call near 1).
void forwardingFigures(qint64 pid)
{
    std::printf("service CPU per forwarded stream, each participant sending 320x180@15 to all:\n");
    double base = 0;
    for (int n : {2, 4, 8, 16}) {
        const ForwardFigures f = forwarding(pid, n);
        const double perStream = f.streams > 0 ? f.cpuMsPerS / f.streams : 0;
        if (n == 2)
            base = perStream;
        std::printf("  %2d participants, %3d streams: %7.1f ms/s in all, %5.2f ms/s per stream, "
                    "ratio to 2: %.2f (packets received per stream %.0f/s)\n",
                    n, f.streams, f.cpuMsPerS, perStream, base > 0 ? perStream / base : 0,
                    f.packetsPerStream);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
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
    env.insert(u"KORVI_MEET_TRACE"_s, u"1"_s);
    meet.setProcessEnvironment(env);
    QByteArray errors; // the service's stderr, read a line at a time
    QObject::connect(&meet, &QProcess::readyReadStandardError, &meet, [&meet, &errors] {
        errors += meet.readAllStandardError();
        for (qsizetype nl; (nl = errors.indexOf('\n')) >= 0;) {
            const QByteArray line = errors.left(nl + 1);
            errors.remove(0, nl + 1);
            const auto f = line.trimmed().split(' ');
            if (f.size() == 4 && f[0] == "trace")
                g_trace[QString::fromLatin1(f[2])][QString::fromLatin1(f[3])] = f[1].toDouble();
            else
                std::fputs(line.constData(), stderr);
        }
    });
    meet.start(bin, {});
    if (!meet.waitForStarted(5000) || !meet.waitForReadyRead(5000))
        return 1;
    const auto m = QRegularExpression(u":(\\d+)\\s*$"_s).match(QString::fromUtf8(meet.readLine()));
    g_url = u"ws://%1:%2"_s.arg(host, m.captured(1));

    // `--forwarding`: only the service's cost per forwarded stream.
    if (app.arguments().contains(u"--forwarding"_s)) {
        forwardingFigures(meet.processId());
        meet.terminate();
        meet.waitForFinished(3000);
        return 0;
    }

    constexpr int kRuns = 7;
    std::vector<double> sig, call, signalling, offer, answer, ice, report;
    for (int i = 0; i < kRuns; ++i) {
        sig.push_back(signallingJoinMs(u"join-sig"_s, i));
        const JoinTrace j = callJoin(u"join-call"_s, i);
        call.push_back(j.total);
        if (j.signalling >= 0) {
            signalling.push_back(j.signalling);
            offer.push_back(j.offer);
            answer.push_back(j.answer);
            ice.push_back(j.ice);
            report.push_back(j.report);
        }
    }
    const double sigMs = median(sig), callMs = median(call);
    std::printf("join, median of %d: CallRoom %.1f ms, bare signalling %.1f ms, ratio %.2f\n",
                kRuns, callMs, sigMs, sigMs > 0 ? callMs / sigMs : 0);
    std::printf(
        "  CallRoom join by the service's trace (medians): signalling join %.1f | service's "
        "first subscriber offer %.1f | core's answer %.1f | ICE+DTLS %.1f | core's report "
        "%.1f ms\n",
        median(signalling), median(offer), median(answer), median(ice), median(report));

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

    appJoinFigures();

    forwardingFigures(meet.processId());
    meet.terminate();
    meet.waitForFinished(3000);
    return 0;
}
