// The console's first paint after its data: a page created, its answer applied and a frame
// rendered, for the overview (four meters, 50 alerts) and the company list (500 companies,
// the most `platform_orgs` returns), each beside the same page over an empty answer.
#include "backendclient.h"
#include "bench.h"
#include "platformdata.h"
#include "router.h"
#include "sessionprovider.h"
#include "sessionstore.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

// The QML modules are linked statically. These macros reference their plugins, so the linker keeps
// them and the engine can resolve the imports.
Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_RouterPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_ConsolePlugin)

using namespace korvi;
using namespace Qt::Literals::StringLiterals;

namespace {
// An odd count makes the median one of the measured values, the eighth of fifteen.
constexpr int kRuns = 15;
constexpr double kTargetMs = 300;

using korvi::bench::median;

// Whole seconds in UTC with a trailing Z, such as 2026-02-01T09:30:00Z.
QString iso(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODate);
}

// The empty answer has the same keys and the same budgets, with zero figures and no alerts, so the
// two cases differ in data and not in shape.
QJsonObject overview(bool full, const QDateTime &now)
{
    QJsonArray alerts;
    // The flag in the condition leaves the list empty for the empty answer. Thresholds cycle
    // through 100, 95 and 80, and months wrap after twelve: i = 13 gives threshold 95 and month
    // 2026-02-01.
    for (int i = 0; full && i < 50; ++i)
        alerts.append(QJsonObject{{u"threshold"_s, (i % 3 == 0)   ? 100
                                                   : (i % 3 == 1) ? 95
                                                                  : 80},
                                  {u"kind"_s, i % 2 ? u"video"_s : u"egress"_s},
                                  {u"month"_s, u"2026-%1-01"_s.arg(1 + i % 12, 2, 10, QChar(u'0'))},
                                  {u"created_at"_s, iso(now.addDays(-i))}});
    return {{u"orgs_active"_s, full ? 2000 : 0},
            {u"orgs_suspended"_s, full ? 12 : 0},
            {u"users"_s, full ? 100000 : 0},
            {u"users_30d"_s, full ? 840 : 0},
            {u"members_active"_s, full ? 98000 : 0},
            {u"tickets_open"_s, full ? 31 : 0},
            {u"requests_new"_s, full ? 7 : 0},
            {u"video"_s, QJsonObject{{u"provider"_s, u"livekit_cloud"_s},
                                     {u"minutes"_s, full ? u"4123.5"_s : u"0"_s},
                                     {u"minutes_budget"_s, 5000},
                                     {u"est_gb"_s, full ? 55.6 : 0.0},
                                     {u"gb_budget"_s, 50}}},
            {u"storage"_s, QJsonObject{{u"used"_s, full ? u"900000000"_s : u"0"_s},
                                       {u"budget"_s, 1073741824},
                                       {u"egress_month"_s, full ? 4000000000.0 : 0.0},
                                       {u"egress_budget"_s, 5368709120.0}}},
            {u"alerts"_s, alerts}};
}

// Rows depend only on i and now, so every run paints the same list. Odd rows have a limit of 100
// members, even ones a null limit. Each fortieth row from 0 is suspended with a reason, which
// makes 13 of 500.
QJsonArray companies(int n, const QDateTime &now)
{
    QJsonArray rows;
    for (int i = 0; i < n; ++i)
        rows.append(
            QJsonObject{{u"id"_s, u"00000000-0000-0000-0000-%1"_s.arg(i, 12, 10, QChar(u'0'))},
                        {u"trade_name"_s, u"Empresa de prueba número %1"_s.arg(i)},
                        {u"slug"_s, u"empresa-%1"_s.arg(i)},
                        {u"owner_email"_s, u"propietaria.%1@empresa%1.example"_s.arg(i)},
                        {u"created_at"_s, iso(now.addDays(-i))},
                        {u"members"_s, 50},
                        {u"max_members"_s, i % 2 ? QJsonValue(100) : QJsonValue()},
                        {u"storage_bytes"_s, u"%1"_s.arg(qint64(i) * 1048576 * 3)},
                        {u"last_activity"_s, iso(now.addSecs(-60 * i))},
                        {u"plan_id"_s, i % 2 ? u"equipo"_s : u"ilimitado"_s},
                        {u"status"_s, i % 40 ? u"active"_s : u"suspended"_s},
                        {u"suspended_reason"_s, i % 40 ? QJsonValue() : QJsonValue(u"Impago"_s)}});
    return rows;
}

// Covers both plan ids that the companies use. The last plan has a null max_members, like the
// companies that are on it.
const QJsonArray kPlans{
    QJsonObject{{u"id"_s, u"inicial"_s}, {u"name"_s, u"Inicial"_s}, {u"max_members"_s, 10}},
    QJsonObject{{u"id"_s, u"equipo"_s}, {u"name"_s, u"Equipo"_s}, {u"max_members"_s, 100}},
    QJsonObject{{u"id"_s, u"empresa"_s}, {u"name"_s, u"Empresa"_s}, {u"max_members"_s, 1000}},
    QJsonObject{
        {u"id"_s, u"ilimitado"_s}, {u"name"_s, u"Ilimitado"_s}, {u"max_members"_s, QJsonValue()}}};

// One engine and one window serve all the paints, so what the engine compiled for a page in the
// warm-up is there for the measured runs. The engine is declared first and therefore outlives the
// window and the router.
struct Painter
{
    QQmlEngine engine;
    QQuickWindow window;
    core::Router router;

    Painter()
    {
        engine.addImportPath(u"qrc:/qt/qml"_s);
        window.resize(1440 - 104, 900 - 72); // the frame's main area
        window.show();
    }

    // Page created -> answer applied -> settled frame rendered.
    double paint(const QString &page, const std::function<void(QQuickItem *)> &apply)
    {
        // The component is loaded before the clock starts, so the time covers creating the page,
        // applying the answer and rendering, but not loading its QML.
        QQmlComponent component(&engine, QUrl(u"qrc:/qt/qml/Korvi/Console/qml/"_s + page));
        const auto t0 = std::chrono::steady_clock::now();
        // setParentItem below sets only the visual parent, so this pointer stays the owner. The
        // page is destroyed when paint returns and the next one starts in an empty window.
        std::unique_ptr<QObject> screen(
            component.createWithInitialProperties({{u"router"_s, QVariant::fromValue(&router)}}));
        auto *item = qobject_cast<QQuickItem *>(screen.get());
        // Null when creation failed and also when the root object is not an item; both count as a
        // failed paint.
        if (!item) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return -1;
        }
        item->setParentItem(window.contentItem());
        item->setSize(window.size());
        apply(item);
        window.grabWindow(); // nested layouts settle over a second polish pass
        // grabWindow returns once the frame is rendered and copied into an image, so the end time
        // needs no wait for a signal but does include that copy.
        const QImage frame = window.grabWindow();
        const auto t1 = std::chrono::steady_clock::now();
        return frame.isNull() ? -1 : std::chrono::duration<double, std::milli>(t1 - t0).count();
    }
};

struct Figures
{
    double full = 0, empty = 0;
};

// Returns the two medians, or -1 in both fields if either warm-up paint fails.
Figures measure(Painter &painter, const QString &page,
                const std::function<void(QQuickItem *, bool)> &apply)
{
    auto full = [&](QQuickItem *item) { apply(item, true); };
    auto empty = [&](QQuickItem *item) { apply(item, false); };
    if (painter.paint(page, full) < 0 || painter.paint(page, empty) < 0) // warm up: compile
        return {-1, -1};
    std::vector<double> withData, without;
    // Full and empty paints alternate, so a change in machine load affects both sides of the
    // ratio.
    for (int r = 0; r < kRuns; ++r) {
        withData.push_back(painter.paint(page, full));
        without.push_back(painter.paint(page, empty));
    }
    return {median(withData), median(without)};
}

// The verdict is only printed and leaves the exit code alone. The ratio falls back to 0 when the
// empty median is not positive.
void report(const char *what, const Figures &f)
{
    std::printf("%s\n", what);
    std::printf("  with the answer      median %8.2f ms (target %.0f ms)\n", f.full, kTargetMs);
    std::printf("  empty answer         median %8.2f ms\n", f.empty);
    std::printf("  ratio full / empty   %8.2f\n", f.empty > 0 ? f.full / f.empty : 0.0);
    std::printf("  within target        %s\n", f.full <= kTargetMs ? "yes" : "no");
}
} // namespace

int main(int argc, char **argv)
{
    // QGuiApplication loads the platform plugin in its constructor, so this must be set before it.
    // A value already in the environment is kept, which allows a run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software"); // as the other screen benchmarks and tests
    QGuiApplication app(argc, argv);

    // An account context with no session: the pages' own reads go nowhere; answers are applied.
    QTemporaryDir dir;
    shell::SessionStore store(dir.filePath(u"session.json"_s));
    backend::BackendClient client(QUrl(u"http://127.0.0.1:9"_s), u"bench"_s, &store);
    account::SessionProvider account(&client);
    account::SessionProvider::setInstance(&account);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Built once, so making the 500 rows stays outside the timed part.
    const QJsonArray many = companies(500, now);
    Painter painter;
    const Figures overviewFigures =
        measure(painter, u"OverviewPage.qml"_s, [&](QQuickItem *item, bool full) {
            // The page exposes its data object as a property, so the answer is applied to it
            // directly, with no network involved.
            if (auto *o = item->property("overview").value<console::PlatformOverview *>())
                o->apply(overview(full, now));
        });
    const Figures companyFigures =
        measure(painter, u"CompaniesPage.qml"_s, [&](QQuickItem *item, bool full) {
            if (auto *d = item->property("directory").value<console::CompanyDirectory *>()) {
                // Applied in the empty case too, so only the companies differ between the two
                // paints.
                d->applyPlans(kPlans);
                d->applyCompanies(full ? many : QJsonArray());
            }
        });
    // Checking one field is enough, because a failed warm-up sets both to -1.
    if (overviewFigures.full < 0 || companyFigures.full < 0)
        return 1;
    report("console overview first paint: 2,000 companies' figures, four meters, 50 alerts",
           overviewFigures);
    report("console company list first paint: 500 companies, four plans", companyFigures);
    // The provider is a local of main, so the global pointer is cleared before the object goes.
    account::SessionProvider::setInstance(nullptr);
    return 0;
}
