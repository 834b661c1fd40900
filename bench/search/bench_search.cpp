// Global search over a company of 200,000 messages in 2,000 conversations: the real overlay
// (offscreen, software renderer, 1440x900) from the keystroke that completes a query to its
// results painted, with the three searches (roster, conversations, messages) the app runs;
// beside it, in the same run, the `messages` search request through the gateway against the
// same transaction sent straight over libpq. The company is written once and kept.
#include "globalsearch.h"
#include "peoplefixture.h"
#include "searchdirect.h"
#include "uitesting.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <qcoro/qcoroqml.h>

#include <algorithm>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_OrgPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_MessagingPlugin)

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

namespace {

const QString kField = u"Buscar personas, canales y mensajes…"_s;

// From common words to rare pairs, a phrase, an exclusion and a query that finds nothing.
const std::vector<std::string> kQueries = {
    "reunión",           "presupuesto",
    "informes cliente",  "migración servidor",
    "\"plan ventas\"",   "entrega -retraso",
    "factura pendiente", "siniestro póliza",
    "vacaciones",        "zzxq",
};

struct Stats
{
    double p50 = 0, p95 = 0;
};

// Sorts its own copy, so the caller's list keeps its order, and picks by index without
// interpolating. With 60 samples p50 is the element at 30 and p95 the one at 57; a single sample
// serves as both, and an empty list gives zeros.
Stats stats(QList<double> v)
{
    Stats s;
    if (v.isEmpty())
        return s;
    std::sort(v.begin(), v.end());
    s.p50 = v.at(v.size() / 2);
    s.p95 = v.at(std::min(v.size() - 1, v.size() * 95 / 100));
    return s;
}

const char *kHarness = R"(
import QtQuick
import Korvi.Ui
import Korvi.Org
import Korvi.Messaging
Rectangle {
    color: Theme.bg
    property alias search: search
    PeopleRoster { id: roster }
    property alias roster: roster
    GlobalSearch { id: search }
}
)";

} // namespace

int main(int argc, char **argv)
{
    // The platform is read when QGuiApplication is constructed, so it has to be in the environment
    // before that. A platform chosen by the caller is kept, while the software renderer below is
    // set regardless.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    QCoro::Qml::registerTypes();
    const auto env = testing::BackendEnv::load();
    const std::string envFile = qEnvironmentVariable("KORVI_TEST_ENV").toStdString();
    if (!env) {
        std::puts("bench_search: no backend (KORVI_TEST_ENV), skipped");
        return 0;
    }
    // An unset or non-numeric variable reads as 0, so these, like zero and negative values, fall
    // back to 6 rounds. With ten queries that makes 60 timed searches.
    const int rounds = qEnvironmentVariableIntValue("KORVI_BENCH_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("KORVI_BENCH_ROUNDS")
                           : 6;

    const QString mail = testing::BackendEnv::uniqueEmail(u"bench-busca"_s);
    const QString user = env->createUser(mail, testing::kPassword, u"Lucía Búsqueda"_s);
    if (user.isEmpty()) {
        std::puts("bench_search: could not create the user");
        return 1;
    }
    QElapsedTimer seedTime;
    seedTime.start();
    if (const std::string error = searchbench::seed(envFile, user.toStdString()); !error.empty()) {
        std::printf("bench_search: could not write the company: %s\n", error.c_str());
        return 1;
    }
    // The change feed decodes every seeded row; measure once it has caught up, so that the
    // gateway is not still busy with them.
    const QString lsn = env->sql(u"select pg_current_wal_lsn()"_s);
    // lsn was read after seeding, so a slot that has confirmed it is past the seeded rows.
    // bool_and over no rows is null, which coalesce turns into true: a server without logical
    // slots does not hold the run up.
    QuickHarness::waitFor(
        [&] {
            return env->sql(u"select coalesce(bool_and(confirmed_flush_lsn >= '%1'), true) from "
                            u"pg_replication_slots where slot_type = 'logical'"_s.arg(lsn)) ==
                   u"t"_s;
        },
        300000);
    std::printf("company ready in %.1f s\n", double(seedTime.elapsed()) / 1000.0);

    QTemporaryDir dir;
    testing::Client client(*env, dir.filePath(u"search.json"_s));
    // seed() has to come before this: it makes the new user a member of the company, and the
    // searches find the seeded messages only when that company is the current organization.
    if (!testing::signIn(client, mail) ||
        client.account.currentOrgId() != QString::fromLatin1(searchbench::kOrg)) {
        std::puts("bench_search: sign-in into the company failed");
        return 1;
    }
    // Set before the QML loads and taken back before client, a local of main, is destroyed.
    account::SessionProvider::setInstance(&client.account);
    QuickHarness h({1440, 900});
    if (!h.loadData(kHarness))
        return 1;
    auto *popup = h.root()->property("search").value<QObject *>();
    auto *roster = h.root()->property("roster").value<QObject *>();
    // seed() creates 40 colleagues, so a loaded roster has at least that many. Waiting here keeps
    // the loading out of the timed searches.
    QuickHarness::waitFor([&] { return roster->property("count").toInt() >= 40; }, 20000);
    QMetaObject::invokeMethod(popup, "open");
    QQuickItem *field = nullptr;
    QuickHarness::waitFor(
        [&] {
            field = h.find(kField);
            return field && field->hasActiveFocus();
        },
        5000);
    auto *state = popup->property("state").value<messaging::GlobalSearch *>();
    if (!field || !state) {
        std::puts("bench_search: the overlay did not open");
        return 1;
    }

    // One keystroke completes each query; the clock starts there. The 220 ms pause the overlay
    // waits before searching is by design and is counted apart.
    QElapsedTimer clock;
    clock.start();
    // -1 stands for "not yet". Both are offsets on the one clock that runs through all the
    // searches, so only differences between them mean anything.
    qint64 started = -1, arrived = -1;
    QObject::connect(state, &messaging::GlobalSearch::searchStarted, state,
                     [&] { started = clock.nsecsElapsed(); });
    // A change of entries while something is still pending is ignored; the time is taken once
    // nothing is outstanding.
    QObject::connect(state, &messaging::GlobalSearch::entriesChanged, state, [&] {
        if (state->searched() && !state->pending())
            arrived = clock.nsecsElapsed();
    });
    QList<double> shownMs, keyMs, callsMs, paintMs;
    int failed = 0;
    QString last;
    for (int r = -1; r < rounds; ++r) { // round -1 warms up
        for (const std::string &q : kQueries) {
            const QString query = QString::fromStdString(q);
            // The query minus its last character, left to settle, then the last keystroke.
            field->setProperty("text", query.chopped(1));
            // For "vacaciones" the field first holds "vacacione". Its search must finish before
            // the two marks are reset, or its late signals would be taken for those of the full
            // query.
            QuickHarness::waitFor([&] { return !state->pending(); }, 10000);
            started = arrived = -1;
            const qint64 key = clock.nsecsElapsed();
            field->setProperty("text", query);
            // The handlers that set arrived run inside processEvents. Each call is bounded to 1 ms
            // so that the ten-second limit keeps being checked.
            while (arrived < 0 && clock.nsecsElapsed() - key < 10'000'000'000LL)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            // A search that misses the limit leaves no sample in any of the four lists, which
            // keeps them the same length. The check comes before the warm-up test, so a failure in
            // round -1 counts too.
            if (arrived < 0 || started < 0) {
                ++failed;
                continue;
            }
            h.grabImage(); // the frame with the results
            const qint64 shown = clock.nsecsElapsed();
            if (r < 0)
                continue;
            // Example, in ms after the key: started 220, arrived 260 and shown 275 give 55 shown,
            // 275 from the key, 40 for the calls and 15 for painting. For each search calls and
            // paint add up to shown; their medians need not.
            shownMs << double(shown - started) / 1e6;
            keyMs << double(shown - key) / 1e6;
            callsMs << double(arrived - started) / 1e6;
            paintMs << double(shown - arrived) / 1e6;
        }
    }
    h.grab(u"bench-search-overlay"_s);
    account::SessionProvider::setInstance(nullptr);

    const int requests = qEnvironmentVariableIntValue("KORVI_BENCH_REQUESTS") > 0
                             ? qEnvironmentVariableIntValue("KORVI_BENCH_REQUESTS")
                             : 60;
    const auto rows = searchbench::compare(envFile, user.toStdString(), kQueries, requests);

    const Stats shown = stats(shownMs), key = stats(keyMs), calls = stats(callsMs),
                paint = stats(paintMs);
    std::printf("global search over %lld messages in %d conversations, %lld searches "
                "(%zu queries x %d rounds), software renderer 1440x900:\n",
                searchbench::kMessages, searchbench::kConversations,
                static_cast<long long>(shownMs.size()), kQueries.size(), rounds);
    std::printf(
        "  search start to results shown: p50 %.1f ms   p95 %.1f ms (target p50 < 100 ms)\n",
        shown.p50, shown.p95);
    std::printf("    of which the backend calls: p50 %.1f ms; entries to painted frame: p50 %.1f "
                "ms\n",
                calls.p50, paint.p50);
    std::printf("  keystroke to results shown, with the %d ms pause: p50 %.1f ms   p95 %.1f ms\n",
                messaging::GlobalSearch::kDebounceMs, key.p50, key.p95);
    if (failed > 0)
        std::printf("  searches without an answer within 10 s: %d\n", failed);

    std::printf("messages search request, %d sequential requests per query and side:\n", requests);
    QList<double> ratios;
    for (const auto &row : rows) {
        // A direct median of zero gives ratio 0 instead of a division by zero, and that 0 still
        // enters the median printed at the end.
        const double ratio = row.direct.median > 0 ? row.gateway.median / row.direct.median : 0;
        ratios << ratio;
        std::printf("  %-22s %7lld hits   direct libpq %7.2f ms (p95 %7.2f)   gateway %7.2f ms "
                    "(p95 %7.2f)   ratio %.2f\n",
                    ("«" + row.query + "»").c_str(), row.hits, row.direct.median, row.direct.p95,
                    row.gateway.median, row.gateway.p95, ratio);
        if (row.direct.failed || row.gateway.failed)
            std::printf("    failed requests: direct %d, gateway %d\n", row.direct.failed,
                        row.gateway.failed);
    }
    std::printf("  ratio gateway/direct, median over the queries: %.2f (target <= 1.30)\n",
                stats(ratios).p50);
    // Only overlay searches without an answer fail the run at this point; missed targets and
    // failed requests in the comparison are just printed.
    return failed > 0 ? 1 : 0;
}
