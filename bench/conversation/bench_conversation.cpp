// Send-to-display latency: one process sends through its conversation view, a second process
// (this program started again with --receiver) shows the message in its own view. Beside it,
// in the same run: a row committed straight into the database until the receiver's websocket
// delivers it (no view, no HTTP), the floor the view's path stands on. Times are taken with
// the monotonic clock, which both processes share.
#include "bench.h"
#include "conversationtimeline.h"
#include "peoplefixture.h"
#include "realtimechannel.h"
#include "realtimeclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;

namespace {

// Measures message delivery between two processes. The parent prepares two users and two
// conversations, starts the receiver, then alternates a direct database insert with a send through
// its own ConversationTimeline. The receiver prints one line per arrival with the path, the body
// and its clock reading; the parent parses these into a map and subtracts the start time it noted
// itself. Sending must not begin before the receiver has reported ready and the parent's own view
// has joined its channel. Delivered samples end up in two lists, summarised as percentiles.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Handles pending events between checks, since the replies and pipe output that make done() true
// arrive through this same event loop. The condition is tested before the clock, so one that
// already holds returns true at once, even with a timeout of 0.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks by default; without the flush the parent would see
    // "ready" and the arrivals late or not at all.
    std::fflush(stdout);
}

// Expects the arguments in the order --receiver, e-mail, conversation for the view, conversation
// for the raw rows. Exit codes tell the failures apart: 2 for a missing environment or argument, 3
// for a failed sign-in, 4 when the channels have not joined within 15 s.
int receiver(const QStringList &args)
{
    const auto env = testing::BackendEnv::load();
    if (!env || args.size() < 5)
        return 2;
    QTemporaryDir dir;
    testing::Client client(*env, dir.filePath(u"receiver.json"_s));
    if (!testing::signIn(client, args.at(2)))
        return 3;
    messaging::ConversationTimeline view(&client.account, nullptr);
    // Connected before the conversation is set, so that no row can enter the view unreported.
    QObject::connect(&view, &QAbstractItemModel::rowsInserted, &view,
                     [&view](const QModelIndex &, int first, int last) {
                         // Read once before any formatting or printing, so output costs stay out
                         // of the latency; rows inserted together share this time.
                         const qint64 at = nowNs();
                         for (int i = first; i <= last; ++i)
                             say("view " +
                                 view.messages().at(i).value(u"body"_s).toString().toUtf8() + ' ' +
                                 QByteArray::number(at));
                     });
    view.setConversationId(args.at(3));
    // The baseline listens on a second conversation, so its rows do not pass through the view and
    // the view's messages do not reach this handler.
    auto *raw = client.backend.realtime()->channel(u"benchraw:"_s + args.at(4), {}, &view);
    raw->onPostgresChanges(backend::ChangeEvent::Insert, u"messages"_s,
                           u"conversation_id=eq."_s + args.at(4),
                           [](const backend::PostgresChange &c) {
                               say("raw " + c.newRecord.value(u"body"_s).toString().toUtf8() + ' ' +
                                   QByteArray::number(nowNs()));
                           });
    raw->subscribe();
    // A null channel counts as not joined, so the check can run while the view has none yet.
    const auto joined = [](const backend::RealtimeChannel *c) {
        return c && c->state() == backend::RealtimeChannel::State::Joined;
    };
    // Both paths must be listening before "ready" is printed, or the first messages could be sent
    // with nobody subscribed and be counted as missed.
    if (!waitFor([&] { return !view.loading() && joined(view.channel()) && joined(raw); }, 15000))
        return 4;
    say("ready");
    return QCoreApplication::exec(); // until the parent ends it
}

// Summary of one path, in milliseconds. n counts delivered messages only, because a missed one
// adds no sample.
struct Stats
{
    double p50 = 0, p99 = 0;
    qsizetype n = 0;
};

Stats stats(QList<double> v)
{
    Stats s;
    s.n = v.size();
    s.p50 = korvi::bench::percentile(v, 0.5);
    s.p99 = korvi::bench::percentile(v, 0.99);
    return s;
}

} // namespace

// Returns 0 when there is no backend or when every message arrived, and 1 after a failed setup or
// a single missed delivery, even though the figures are still printed in that last case.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args.at(1) == u"--receiver")
        return receiver(args);

    const auto env = testing::BackendEnv::load();
    if (!env) {
        std::puts("bench_conversation: no backend (KORVI_TEST_ENV), skipped");
        return 0;
    }
    // Unset, non-numeric, zero and negative values all fall back to 500. Each step of the loop
    // sends one message by each path, so 500 means 1,000 messages in total.
    const int count = qEnvironmentVariableIntValue("KORVI_BENCH_MESSAGES") > 0
                          ? qEnvironmentVariableIntValue("KORVI_BENCH_MESSAGES")
                          : 500;
    const QString anaMail = testing::BackendEnv::uniqueEmail(u"bench-ana"_s);
    const QString betoMail = testing::BackendEnv::uniqueEmail(u"bench-beto"_s);
    const QString ana = env->createUser(anaMail, testing::kPassword, u"Ana Díaz"_s);
    const QString beto = env->createUser(betoMail, testing::kPassword, u"Beto Lagos"_s);
    const QString org = testing::createOrg(*env, ana, u"Banco de Pruebas"_s);
    testing::addMember(*env, org, beto, u"worker"_s);
    const auto channel = [&](const QString &name) {
        return testing::sqlAs(
            *env, ana,
            u"select public.create_conversation('%1', 'public', '%2', array['%3']::uuid[])"_s.arg(
                org, name, beto));
    };
    const QString conv = channel(u"latencia"_s);
    const QString rawConv = channel(u"latencia-base"_s);
    if (ana.isEmpty() || beto.isEmpty() || conv.isEmpty() || rawConv.isEmpty()) {
        std::puts("bench_conversation: could not prepare the company");
        return 1;
    }

    QProcess peer;
    std::map<QByteArray, qint64> seen; // "view v12" / "raw r12" -> arrival
    // Holds the bytes after the last newline, because one read from the pipe can end in the middle
    // of a line or bring several at once.
    QByteArray pending;
    bool ready = false;
    QObject::connect(&peer, &QProcess::readyReadStandardOutput, &peer, [&] {
        pending += peer.readAllStandardOutput();
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            if (line == "ready") {
                ready = true;
                continue;
            }
            // The key itself contains a space, so the split is at the last one: "view v12 81234"
            // gives the key "view v12" and the time 81234.
            const auto sp = line.lastIndexOf(' ');
            if (sp > 0)
                seen[line.left(sp)] = line.mid(sp + 1).toLongLong();
        }
    });
    // The receiver's error output goes straight to this process's own, which leaves its standard
    // output to the arrival lines.
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Started before this process signs in, so that both get ready side by side.
    peer.start(app.applicationFilePath(), {u"--receiver"_s, betoMail, conv, rawConv});
    QTemporaryDir dir;
    testing::Client sender(*env, dir.filePath(u"sender.json"_s));
    if (!testing::signIn(sender, anaMail)) {
        std::puts("bench_conversation: sign-in failed");
        return 1;
    }
    messaging::ConversationTimeline view(&sender.account, nullptr);
    view.setConversationId(conv);
    const auto viewJoined = [&] {
        return !view.loading() && view.channel() &&
               view.channel()->state() == backend::RealtimeChannel::State::Joined;
    };
    // The limit is twice the receiver's own 15 s wait for its channels, leaving room for its start
    // and sign-in.
    if (!waitFor([&] { return ready && viewJoined(); }, 30000)) {
        std::puts("bench_conversation: the receiving process did not get ready");
        peer.kill();
        return 1;
    }

    // One connection is opened ahead of the loop, so connecting is not part of the baseline times.
    PGconn *db = PQconnectdb(env->dbUrl.toUtf8().constData());
    if (PQstatus(db) != CONNECTION_OK) {
        std::printf("bench_conversation: %s\n", PQerrorMessage(db));
        return 1;
    }
    // Named copies are needed because params holds bare pointers into them; they have to outlive
    // each PQexecParams call.
    const QByteArray orgB = org.toUtf8(), rawB = rawConv.toUtf8(), anaB = ana.toUtf8();

    QList<double> viewMs, rawMs;
    int missed = 0;
    // Interleaved, so that both paths see the same load on the machine.
    for (int i = 0; i < count; ++i) {
        // The index makes every body unique, which is how an arrival is matched to its send: i =
        // 12 gives the body "r12" and the key "raw r12".
        const QByteArray rawBody = "r" + QByteArray::number(i);
        const char *params[] = {orgB.constData(), rawB.constData(), anaB.constData(),
                                rawBody.constData()};
        // Taken before the insert, so the baseline covers running and committing the statement as
        // well as the delivery. Outside a transaction block the statement commits by itself.
        const qint64 r0 = nowNs();
        PGresult *res =
            PQexecParams(db,
                         "insert into public.messages (org_id, conversation_id, sender_id, body) "
                         "values ($1, $2, $3, $4)",
                         4, nullptr, params, nullptr, nullptr, 0);
        PQclear(res);
        const QByteArray rawKey = "raw " + rawBody;
        // seen is filled while waitFor runs the event loop. The stored time is the receiver's, so
        // delay in the pipe or in this polling does not count: a difference of 12,500,000 ns
        // becomes 12.5 ms. Waiting here also keeps a single message under way at a time.
        if (waitFor([&] { return seen.count(rawKey) > 0; }, 5000))
            rawMs << double(seen[rawKey] - r0) / 1e6;
        else
            ++missed;

        const QString body = u"v"_s + QString::number(i);
        // Taken before send(), so the sending view's own work is part of the measured path.
        const qint64 v0 = nowNs();
        view.send({{u"body"_s, body},
                   {u"mentions"_s, QVariantList()},
                   {u"attachments"_s, QVariantList()}});
        const QByteArray viewKey = "view " + body.toUtf8();
        if (waitFor([&] { return seen.count(viewKey) > 0; }, 5000))
            viewMs << double(seen[viewKey] - v0) / 1e6;
        else
            ++missed;
    }
    PQfinish(db);
    peer.closeWriteChannel();
    // The receiver stays in its event loop until it is ended from here.
    peer.kill();
    peer.waitForFinished(3000);

    const Stats v = stats(viewMs), r = stats(rawMs);
    std::printf("conversation view, send to display in a second process (%lld messages):\n",
                static_cast<long long>(v.n));
    std::printf("  p50 %.2f ms   p99 %.2f ms\n", v.p50, v.p99);
    std::printf("backend baseline, commit to websocket frame (%lld rows):\n",
                static_cast<long long>(r.n));
    std::printf("  p50 %.2f ms   p99 %.2f ms\n", r.p50, r.p99);
    // Guards the divisions; 30 ms against a baseline of 20 ms prints as 1.50x.
    if (r.p50 > 0 && r.p99 > 0)
        std::printf("ratio view / baseline: p50 %.2fx   p99 %.2fx\n", v.p50 / r.p50, v.p99 / r.p99);
    if (missed > 0)
        std::printf("missed (no delivery within 5 s): %d\n", missed);
    return missed > 0 ? 1 : 0;
}
