// A conversation of 20,000 messages in the real view (offscreen, software renderer): opening,
// paging back through 2,000 messages, and scrolling what is loaded, with frame times and
// resident memory. Baseline in the same run: the same model scrolled in a list whose rows are
// one plain text line, and the memory of the view before any message is loaded.
#include "bench.h"
#include "conversationtimeline.h"
#include "peoplefixture.h"
#include "uitesting.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <qcoro/qcoroqml.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

// Drives a ConversationView in a test window against a real backend. The steps build on each
// other: seed by SQL, wait for the change feed, open the conversation, page back through the list,
// time the page queries alone, then scroll the view and after it the plain list. Both lists draw
// on the view's one timeline model, so paging has to come first to give them rows to scroll.
// Memory is read before opening, after the first page and after paging. The QML modules are linked
// as static plugins, which have to be imported by name.
Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_RouterPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_OrgPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_FilesPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_MessagingPlugin)

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

namespace {

// The second field of statm is the resident set in pages, hence the factor: 25,600 pages of 4,096
// bytes are 100 MB. Returns 0 if the file cannot be opened or split.
double rssMb()
{
    QFile f(u"/proc/self/statm"_s);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? double(parts.at(1).toLongLong() * sysconf(_SC_PAGESIZE)) / 1048576.0
                            : 0;
}

using korvi::bench::median;

// Frame cost of scrolling `list` from top to bottom in 120-pixel steps: each step is one
// synchronous render of the window.
QList<double> scrollFrames(QuickHarness &h, QQuickItem *list, int maxFrames)
{
    QList<double> frames;
    // The top of a ListView is not always 0, since its origin can move when rows are added ahead
    // of the existing ones.
    const double origin = list->property("originY").toDouble();
    list->setProperty("contentY", origin);
    // An untimed frame, so the jump to the top is not counted as a scroll step.
    h.grabImage();
    for (int i = 0; i < maxFrames; ++i) {
        if (list->property("atYEnd").toBool())
            break;
        // Moved before the clock starts, so work the list does at once in the setter is left out
        // and the sample covers the render that follows.
        list->setProperty("contentY", list->property("contentY").toDouble() + 120);
        QElapsedTimer t;
        t.start();
        h.grabImage();
        frames << double(t.nsecsElapsed()) / 1e6;
    }
    return frames;
}

// The view is bound to be visible exactly when the plain list is not, so one property switches
// between the two measurements. The aliases let main reach the objects as properties of the root
// item.
const char *kHarness = R"(
import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Org
import Korvi.Messaging
Item {
    width: 1100; height: 800
    property alias router: router
    property alias view: view
    property alias plain: plain
    Router { id: router }
    PeopleRoster { }
    Rectangle { anchors.fill: parent; color: Theme.bg }
    ConversationView { id: view; anchors.fill: parent; router: router; visible: !plain.visible }
    ListView {
        id: plain
        visible: false
        anchors.fill: parent
        model: view.timeline
        reuseItems: true
        delegate: Text { required property string body; width: ListView.view.width; height: 22; text: body; color: Theme.text }
    }
}
)";

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QGuiApplication, which picks its platform when constructed. A platform
    // chosen by the caller is kept; the software renderer is set in any case.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    QCoro::Qml::registerTypes();
    const auto env = testing::BackendEnv::load();
    if (!env) {
        std::puts("bench_conversation_scroll: no backend (KORVI_TEST_ENV), skipped");
        return 0;
    }
    // The seed puts 90 s between rows, so 20,000 messages reach back almost 21 days. Its integer
    // division g / 3 changes the sender after runs of three, and (g * 7) % 40 repeats the filler
    // word between 1 and 40 times.
    const int total = 20000, pageBack = 2000;
    const QString mail = testing::BackendEnv::uniqueEmail(u"bench-scroll"_s);
    const QString beto = testing::BackendEnv::uniqueEmail(u"bench-scroll-b"_s);
    const QString ana = env->createUser(mail, testing::kPassword, u"Ana Díaz"_s);
    const QString betoId = env->createUser(beto, testing::kPassword, u"Beto Lagos"_s);
    const QString org = testing::createOrg(*env, ana, u"Banco de Pruebas"_s);
    testing::addMember(*env, org, betoId, u"worker"_s);
    const QString conv = testing::sqlAs(
        *env, ana,
        u"select public.create_conversation('%1', 'public', 'historia', array['%2']::uuid[])"_s.arg(
            org, betoId));
    // Two people taking turns in bursts, bodies of varying length, a day's gap now and then.
    env->sql(u"insert into public.messages (org_id, conversation_id, sender_id, body, created_at) "
             "select '%1', '%2', case when (g / 3) % 2 = 0 then '%3'::uuid else '%4'::uuid end, "
             "'Mensaje ' || g || ' ' || repeat('palabra ', 1 + (g * 7) % 40), "
             "now() - make_interval(secs => 90 * (%5 - g)) from generate_series(1, %5) g"_s
                 .arg(org, conv, ana, betoId)
                 .arg(total));
    // Wait until the change feed has decoded past the seed, so that the view opened next does
    // not receive those rows as live messages.
    const QString lsn = env->sql(u"select pg_current_wal_lsn()"_s);
    QuickHarness::waitFor(
        [&] {
            // confirmed_flush_lsn is how far a slot's consumer has acknowledged the log, and
            // bool_and asks that of all logical slots. With no such slot the aggregate is null,
            // which coalesce turns into true, so the wait ends at once. PostgreSQL writes a true
            // boolean as the text "t".
            return env->sql(u"select coalesce(bool_and(confirmed_flush_lsn >= '%1'), true) from "
                            u"pg_replication_slots "
                            "where slot_type = 'logical'"_s.arg(lsn)) == u"t"_s;
        },
        60000);

    QTemporaryDir dir;
    testing::Client client(*env, dir.filePath(u"scroll.json"_s));
    if (!testing::signIn(client, mail)) {
        std::puts("bench_conversation_scroll: sign-in failed");
        return 1;
    }
    // Set before the harness loads its QML, so the signed-in account is in place when the view is
    // created.
    account::SessionProvider::setInstance(&client.account);
    // Declared after client and so destroyed before it, which takes the view down while the
    // account and backend it uses still exist.
    QuickHarness h({1100, 800});
    if (!h.loadData(kHarness))
        return 1;
    auto *router = h.root()->property("router").value<QObject *>();
    auto *view = h.root()->property("view").value<QQuickItem *>();
    auto *plain = h.root()->property("plain").value<QQuickItem *>();
    auto *timeline = view->property("timeline").value<messaging::ConversationTimeline *>();
    // Read with the scene already loaded, so the engine, window and empty view are not charged to
    // the messages.
    const double rssEmpty = rssMb();

    QElapsedTimer t;
    t.start();
    QMetaObject::invokeMethod(router, "navigate", Q_ARG(QString, u"/chat/"_s + conv));
    view->setProperty("conversationId", conv);
    // Asking for a row as well keeps an idle, still empty timeline from passing as a loaded one.
    QuickHarness::waitFor([&] { return !timeline->loading() && timeline->rowCount() > 0; }, 20000);
    const double loadedMs = double(t.nsecsElapsed()) / 1e6;
    h.grabImage();
    // The clock has kept running, so this includes loadedMs: 180 ms to load and 25 ms to render
    // give 205 ms.
    const double openMs = double(t.nsecsElapsed()) / 1e6;
    const double rssOpen = rssMb();

    // May be null if no item matches; the paging and scrolling below check for that and are then
    // skipped.
    QQuickItem *list = h.find(u"Mensajes"_s);
    // The view settles at the end once its first page is in.
    QuickHarness::waitFor([&] { return list && list->property("atYEnd").toBool(); }, 5000);
    QList<double> pageMs;
    // The added 50 stands for the first page, which is already in. With pages of 50 the loop runs
    // 40 times, from 50 rows to 2,050, and ends sooner if there is nothing older.
    while (list && timeline->rowCount() < pageBack + 50 && timeline->hasOlder()) {
        const int before = timeline->rowCount();
        QElapsedTimer p;
        p.start();
        list->setProperty("contentY", list->property("originY")); // reaching the top loads more
        // A page is done once the row count has grown and the timeline has stopped loading. After
        // 10 s without that, paging ends and the unfinished page adds no sample.
        if (!QuickHarness::waitFor(
                [&] { return timeline->rowCount() > before && !timeline->loadingOlder(); }, 10000))
            break;
        // Rendered before the time is taken, so a page's figure includes showing it.
        h.grabImage();
        pageMs << double(p.nsecsElapsed()) / 1e6;
    }
    const int loaded = timeline->rowCount();
    const double rssPaged = rssMb();

    // Baseline for a page: the same older-page query and its reactions through the client
    // alone (HTTP, row security, JSON), no view.
    QList<double> queryMs;
    {
        // Finds the time of the newest message, from which the baseline pages back. This query is
        // not timed; if it fails the array is empty, before stays empty and the loop does not run.
        const QJsonArray newest = [&] {
            backend::OrderOptions desc;
            desc.ascending = false;
            auto q = client.backend.from(u"messages"_s)
                         .select(u"created_at"_s)
                         .eq(u"conversation_id"_s, conv)
                         .order(u"created_at"_s, desc)
                         .limit(1);
            const auto r = QCoro::waitFor(q.exec());
            return r ? r->toArray() : QJsonArray();
        }();
        QString before = newest.isEmpty()
                             ? QString()
                             : newest.first().toObject().value(u"created_at"_s).toString();
        // Asks for as many pages as the view loaded, so that both medians rest on a like number of
        // samples.
        for (int i = 0; i < pageMs.size() && !before.isEmpty(); ++i) {
            backend::OrderOptions desc;
            desc.ascending = false;
            QElapsedTimer q;
            q.start();
            auto page = client.backend.from(u"messages"_s)
                            .select()
                            .eq(u"conversation_id"_s, conv)
                            .lt(u"created_at"_s, before)
                            .order(u"created_at"_s, desc)
                            .limit(50);
            const auto rows = QCoro::waitFor(page.exec());
            if (!rows || rows->toArray().isEmpty())
                break;
            // The reactions are looked up by the ids of the page just read, so the two queries run
            // one after the other and the sample is their sum.
            QStringList ids;
            for (const auto &v : rows->toArray())
                ids << v.toObject().value(u"id"_s).toString();
            auto reactions = client.backend.from(u"message_reactions"_s)
                                 .select(u"message_id,user_id,emoji"_s)
                                 .in(u"message_id"_s, ids);
            const auto reacted = QCoro::waitFor(reactions.exec());
            Q_UNUSED(reacted);
            queryMs << double(q.nsecsElapsed()) / 1e6;
            // Rows come newest first, so the last one is the oldest and bounds the next page. The
            // strict comparison keeps it from being read twice, and since the seeded times all
            // differ, no seeded row sharing that time is skipped.
            before = rows->toArray().last().toObject().value(u"created_at"_s).toString();
        }
    }

    const QList<double> viewFrames = list ? scrollFrames(h, list, 4000) : QList<double>();
    // Also hides the conversation view through its binding, so these frames render only the text
    // rows.
    plain->setVisible(true);
    const QList<double> plainFrames = scrollFrames(h, plain, 4000);

    const double vf = median(viewFrames), pf = median(plainFrames);
    std::printf("conversation of %d messages, software renderer, 1100x800:\n", total);
    std::printf("  open: first page loaded %.1f ms, shown %.1f ms\n", loadedMs, openMs);
    std::printf(
        "  paging back: %lld pages to %d messages, median %.1f ms a page (target < 100 ms)\n",
        static_cast<long long>(pageMs.size()), loaded, median(pageMs));
    std::printf("  baseline, the page's two queries alone: median %.1f ms\n", median(queryMs));
    if (median(queryMs) > 0)
        std::printf("  ratio page / its queries: %.2fx\n", median(pageMs) / median(queryMs));
    // The frame rate is derived from the median: 12.5 ms a frame gives 80 fps. With no frames it
    // prints 0 rather than dividing by zero.
    std::printf(
        "  scrolling the loaded timeline: median frame %.2f ms (%.0f fps) over %lld frames\n", vf,
        vf > 0 ? 1000.0 / vf : 0.0, static_cast<long long>(viewFrames.size()));
    std::printf(
        "  baseline, same model in one-line text rows: median frame %.2f ms over %lld frames\n", pf,
        static_cast<long long>(plainFrames.size()));
    if (pf > 0)
        std::printf("  ratio view / baseline frame: %.2fx\n", vf / pf);
    // The cost of a message is the growth since the first page, spread over the rows beyond its
    // 50: 40 MB more at 2,050 rows is 40 * 1024 / 2000, about 20.5 KB.
    std::printf("  memory: %.1f MB before, %.1f MB with 50, %.1f MB with %d (%.1f KB a message)\n",
                rssEmpty, rssOpen, rssPaged, loaded,
                loaded > 50 ? (rssPaged - rssOpen) * 1024.0 / double(loaded - 50) : 0.0);
    // client is a local of main, so the shared pointer to its account is cleared before it goes
    // out of scope.
    account::SessionProvider::setInstance(nullptr);
    return 0;
}
