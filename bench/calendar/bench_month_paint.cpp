// The month view's first paint once a full load arrives (2,000 events, 300 series): from the
// answer to a rendered frame, beside the same view painted over an empty load in the same run.
#include "bench.h"
#include "calendarload.h"
#include "calendarmodel.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_CalendarPlugin)

using namespace korvi::calendar;
using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kRuns = 15;
const QString kZone = u"Europe/Madrid"_s;

using korvi::bench::median;

struct Painter
{
    QQmlEngine engine;
    QQuickWindow window;
    QQmlComponent component{&engine};
    QDateTime now;
    double layoutMs = 0; // of the last paint: answer to layouts ready
    double createMs = 0; // ... to the view's items created
    QImage lastFrame;    // of the last paint with the load

    QString view;

    explicit Painter(const QString &viewName) : view(viewName)
    {
        engine.addImportPath(u"qrc:/qt/qml"_s);
        const QByteArray type = view == u"month" ? "MonthView" : "TimeGridView";
        component.setData("import QtQuick\nimport Korvi.Calendar\n" + type +
                              " { width: 1176; height: 760 }",
                          QUrl(u"qrc:/bench-"_s + view + u".qml"_s));
        window.resize(1176, 760);
        window.show();
    }

    // Answer arrives -> model laid out -> view created -> frame rendered.
    double paint(const QJsonArray &rows)
    {
        CalendarModel model(
            nullptr, nullptr, [this] { return now; }, kZone);
        model.setView(view);
        const auto t0 = std::chrono::steady_clock::now();
        model.applyLoad(rows, {});
        layoutMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                       .count();
        std::unique_ptr<QObject> view(
            component.createWithInitialProperties({{u"model"_s, QVariant::fromValue(&model)}}));
        auto *item = qobject_cast<QQuickItem *>(view.get());
        if (!item) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return -1;
        }
        item->setParentItem(window.contentItem());
        createMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                       .count();
        const QImage frame = window.grabWindow();
        const auto t1 = std::chrono::steady_clock::now();
        if (frame.isNull())
            return -1;
        if (!rows.isEmpty())
            lastFrame = frame;
        return std::chrono::duration<double, std::milli>(t1 - t0).count();
    }
};
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software"); // as the other screen benchmarks and tests
    QGuiApplication app(argc, argv);

    // `--view week` or `--view day` paints the time grid over the same load instead.
    const QStringList args = app.arguments();
    QString view = u"month"_s;
    if (const qsizetype at = args.indexOf(u"--view"_s); at > 0 && at + 1 < args.size())
        view = args[at + 1];
    if (view != u"month" && view != u"week" && view != u"day") {
        std::fprintf(stderr, "--view: month, week or day\n");
        return 2;
    }
    Painter painter(view);
    painter.now = wallTimeToInstant(QDate(2025, 3, 15), QTime(12, 0), kZone);
    const TimeRange range = calendarRange(CalendarView::Month, painter.now, kZone);
    QJsonArray rows;
    for (const CalendarEvent &e : bench::makeLoad(range))
        rows.append(e.row);

    if (painter.paint(rows) < 0 || painter.paint({}) < 0) // warm up: first component compile
        return 1;
    // The layout's two biggest parts on their own: reading the rows, expanding them.
    std::vector<double> parse, expand;
    for (int r = 0; r < kRuns; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const QList<CalendarEvent> events = eventsFromJson(rows);
        const auto t1 = std::chrono::steady_clock::now();
        const QList<Occurrence> occurrences = expandEvents(events, range.from, range.to);
        const auto t2 = std::chrono::steady_clock::now();
        parse.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        expand.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::vector<double> full, empty, layout, create;
    // Empty paints run after a warm-up of their own: a paint that follows a full one would
    // also pay for what the full view left to delete.
    for (int r = 0; r < kRuns; ++r) {
        full.push_back(painter.paint(rows));
        layout.push_back(painter.layoutMs);
        create.push_back(painter.createMs);
    }
    painter.paint({});
    for (int r = 0; r < kRuns; ++r)
        empty.push_back(painter.paint({}));
    const double f = median(full);
    const double e = median(empty);
    std::printf("%s view first paint: %d events (%d series) in the month\n", qPrintable(view),
                bench::kEvents, bench::kSeries);
    std::printf("with the load        median %8.2f ms (target 100 ms for the month)\n", f);
    std::printf("  of which layout    median %8.2f ms (expansion and cells or columns)\n",
                median(layout));
    std::printf("    reading the rows median %8.2f ms\n", median(parse));
    std::printf("    month expansion  median %8.2f ms\n", median(expand));
    std::printf("  items created at   median %8.2f ms\n", median(create));
    std::printf("empty grid baseline  median %8.2f ms\n", e);
    std::printf("ratio load / empty   %8.2f\n", e > 0 ? f / e : 0.0);
    std::printf("within target        %s\n", f <= 100 ? "yes" : "no");
    // `--png FILE` keeps the last frame with the load, to look at.
    if (const qsizetype at = args.indexOf(u"--png"_s); at > 0 && at + 1 < args.size())
        painter.lastFrame.save(args[at + 1]);
    return 0;
}
