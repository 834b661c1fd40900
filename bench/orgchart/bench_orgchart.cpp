// The organisation chart and the directory with a company of 2,000 people in 150 units and a
// 7-level reporting tree.
//  - chart layout: forest and card positions from the roster;
//  - first paint: people handed to the chart item -> first rendered frame, beside a frame of
//    the same window with an empty chart;
//  - scrolling: one frame per scroll step across the chart, beside an unchanged frame;
//  - directory: one keystroke of a typed search, beside a bare substring scan of the same
//    texts.
#include "companyload.h"
#include "directorymodel.h"
#include "orgchart.h"
#include "orgchartitem.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using namespace korvi::org;
namespace bench = korvi::bench;
using namespace Qt::Literals::StringLiterals;

using bench::Clock;
using bench::kLevels;
using bench::kPeople;
using bench::kRuns;
using bench::kUnits;
using bench::median;
using bench::ms;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software"); // the renderer the target names
    QGuiApplication app(argc, argv);
    const bench::Company company = bench::makeCompany();

    // Layout alone.
    std::vector<double> forestMs, layoutMs;
    OrgChartForest forest;
    OrgChartLayout layout;
    for (int r = 0; r < kRuns; ++r) {
        const auto t0 = Clock::now();
        forest = buildOrgChart(company.people);
        const auto t1 = Clock::now();
        layout = layoutOrgChart(forest, {}, 1176);
        const auto t2 = Clock::now();
        forestMs.push_back(ms(t0, t1));
        layoutMs.push_back(ms(t1, t2));
    }

    // First paint and scrolling in a window the size of the page's chart area.
    QQuickWindow window;
    window.resize(1176, 700);
    OrgChartItem chart(window.contentItem());
    chart.setSize(QSizeF(1176, 700));
    window.show();
    window.grabWindow(); // warm-up: fonts, the scene graph
    std::vector<double> firstPaint, emptyPaint;
    for (int r = 0; r < kRuns; ++r) {
        chart.setPeople({});
        window.grabWindow();
        const auto t0 = Clock::now();
        chart.setPeople(company.people);
        const QImage frame = window.grabWindow();
        firstPaint.push_back(ms(t0, Clock::now()));
        if (frame.isNull())
            return 1;
        const auto t1 = Clock::now();
        chart.update();
        window.grabWindow();
        emptyPaint.push_back(ms(t1, Clock::now())); // baseline: a frame with nothing changed
    }
    chart.setPeople({});
    std::vector<double> blank;
    for (int r = 0; r < kRuns; ++r) {
        const auto t0 = Clock::now();
        chart.update();
        window.grabWindow();
        blank.push_back(ms(t0, Clock::now()));
    }
    chart.setPeople(company.people);
    const int foldedCards = chart.cardCount();
    // `--png FILE` keeps a frame of the chart as it opens, to look at.
    if (const qsizetype at = app.arguments().indexOf(u"--png"_s);
        at > 0 && at + 1 < app.arguments().size())
        window.grabWindow().save(app.arguments().at(at + 1));
    const double foldedWidth = chart.contentWidth(), foldedHeight = chart.contentHeight();
    // Everything unfolded is the worst case for scrolling: the widest level, at the bottom,
    // crossed in 40-pixel steps, one frame each.
    chart.expandAll();
    std::vector<double> scroll;
    const double maxX = std::max(0.0, chart.contentWidth() - chart.width());
    const double y = std::max(0.0, chart.contentHeight() - chart.height());
    chart.setViewY(y);
    for (int step = 0; step < 120; ++step) {
        chart.setViewX(std::fmod(step * 40.0, std::max(40.0, maxX)));
        const auto t0 = Clock::now();
        window.grabWindow();
        scroll.push_back(ms(t0, Clock::now()));
    }

    // Directory: typing "martín mu" one key at a time.
    DirectoryModel directory;
    directory.setSource(company.people, company.units, company.members);
    directory.setCanManageMembers(true);
    const QString typed = u"martín mu"_s;
    std::vector<double> keystroke, scan;
    for (int r = 0; r < kRuns; ++r) {
        directory.setSearch({});
        for (int k = 1; k <= typed.size(); ++k) {
            const auto t0 = Clock::now();
            directory.setSearch(typed.left(k));
            keystroke.push_back(ms(t0, Clock::now()));
        }
    }
    QStringList haystacks;
    for (const QJsonObject &p : company.people)
        haystacks.append(directoryHaystack(p));
    int hits = 0;
    for (int r = 0; r < kRuns; ++r)
        for (int k = 1; k <= typed.size(); ++k) {
            const QString needle = typed.left(k);
            const auto t0 = Clock::now();
            for (const QString &h : std::as_const(haystacks))
                hits += h.contains(needle) ? 1 : 0;
            scan.push_back(ms(t0, Clock::now()));
        }

    const double first = median(firstPaint), still = median(emptyPaint), none = median(blank);
    const double frame = median(scroll), key = median(keystroke), bare = median(scan);
    std::printf("organisation chart: %d people, %d units, %d reporting levels; %d cards drawn, "
                "chart %.0f x %.0f px\n",
                kPeople, kUnits, kLevels, int(layout.cards.size()), layout.size.width(),
                layout.size.height());
    std::printf("opens folded below level 2: %d cards, %.0f x %.0f px\n", foldedCards, foldedWidth,
                foldedHeight);
    std::printf("forest from roster       median %8.2f ms\n", median(forestMs));
    std::printf("card layout              median %8.2f ms\n", median(layoutMs));
    std::printf("first paint after data   median %8.2f ms (target 100 ms)\n", first);
    std::printf("unchanged frame          median %8.2f ms\n", still);
    std::printf("empty chart frame        median %8.2f ms (baseline)\n", none);
    std::printf("ratio first paint / empty frame  %8.2f\n", none > 0 ? first / none : 0.0);
    std::printf("scroll step frame        median %8.2f ms, worst %.2f ms (display rate 16.7 ms)\n",
                frame, *std::max_element(scroll.begin(), scroll.end()));
    std::printf("ratio scroll frame / empty frame %8.2f\n", none > 0 ? frame / none : 0.0);
    std::printf("directory keystroke      median %8.3f ms, worst %.3f ms (target 16 ms)\n", key,
                *std::max_element(keystroke.begin(), keystroke.end()));
    std::printf("bare substring scan      median %8.3f ms (baseline, %d hits)\n", bare, hits);
    std::printf("ratio keystroke / scan           %8.2f\n", bare > 0 ? key / bare : 0.0);
    std::printf("within targets           %s\n",
                first <= 100 && frame <= 16.7 && key <= 16 ? "yes" : "no");
    return 0;
}
