// The organisation chart and the directory with a company of 2,000 people in 150 units and a
// 7-level reporting tree.
//  - chart layout: forest and card positions from the roster;
//  - first paint: people handed to the chart item -> first rendered frame, beside a frame of
//    the same window with an empty chart;
//  - scrolling: one frame per scroll step across the chart, beside an unchanged frame;
//  - directory: one keystroke of a typed search, beside a bare substring scan of the same
//    texts.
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
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kPeople = 2000;
constexpr int kUnits = 150;
constexpr int kLevels = 7;
constexpr int kRuns = 15;

using Clock = std::chrono::steady_clock;
double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}
double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + qsizetype(v.size() / 2), v.end());
    return v[v.size() / 2];
}

const QStringList kFirst{u"Ana"_s,    u"Bruno"_s,  u"Carla"_s, u"Diego"_s,  u"Elena"_s, u"Fabián"_s,
                         u"Gloria"_s, u"Héctor"_s, u"Inés"_s,  u"Javier"_s, u"Lucía"_s, u"Martín"_s,
                         u"Núria"_s,  u"Óscar"_s,  u"Paula"_s, u"Raúl"_s,   u"Sofía"_s, u"Tomás"_s};
const QStringList kLast{u"Álvarez"_s, u"Benítez"_s,  u"Castro"_s,  u"Díaz"_s,   u"Espinoza"_s,
                        u"Fuentes"_s, u"González"_s, u"Herrera"_s, u"Muñoz"_s,  u"Núñez"_s,
                        u"Pérez"_s,   u"Rojas"_s,    u"Sánchez"_s, u"Torres"_s, u"Vargas"_s};
const QStringList kTitles{u"Gerente General"_s,     u"Directora de Área"_s,
                          u"Jefe de Operaciones"_s, u"Coordinadora"_s,
                          u"Supervisor"_s,          u"Analista"_s,
                          u"Ejecutiva Comercial"_s, u"Técnico de Soporte"_s};

struct Company
{
    QList<QJsonObject> people;
    QHash<QString, QJsonObject> units;
    MemberIndex members;
};

// Level sizes 1, 6, 30, 120, 343, 600, 900 (2,000 in all): each person reports to someone
// on the level above, spread evenly.
Company makeCompany()
{
    std::mt19937 rng(7);
    Company c;
    const int sizes[kLevels] = {1, 6, 30, 120, 343, 600, 900};
    QList<QStringList> levels;
    int n = 0;
    for (int level = 0; level < kLevels; ++level) {
        QStringList ids;
        for (int i = 0; i < sizes[level]; ++i, ++n) {
            const QString id = u"p%1"_s.arg(n, 4, 10, QLatin1Char('0'));
            const QString boss =
                level == 0 ? QString() : levels.last().at(i % levels.last().size());
            const QString name =
                kFirst.at(rng() % kFirst.size()) + u' ' + kLast.at(rng() % kLast.size());
            c.people.append({{u"id"_s, id},
                             {u"full_name"_s, name},
                             {u"email"_s, id + u"@empresa.cl"_s},
                             {u"job_title"_s, kTitles.at(std::min(level, int(kTitles.size()) - 1))},
                             {u"role_name"_s, u"Colaborador"_s},
                             {u"role_id"_s, u"r"_s + QString::number(rng() % 4)},
                             {u"role_rank"_s, level == 0 ? 100 : 20},
                             {u"unit_id"_s, u"u"_s + QString::number(n % kUnits)},
                             {u"manager_user_id"_s,
                              boss.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(boss)},
                             {u"status"_s, rng() % 50 == 0 ? u"suspended"_s : u"active"_s}});
            ids.append(id);
        }
        levels.append(ids);
    }
    std::sort(c.people.begin(), c.people.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(u"full_name"_s)
                   .toString()
                   .localeAwareCompare(b.value(u"full_name"_s).toString()) < 0;
    });
    QJsonArray memberRows;
    for (int u = 0; u < kUnits; ++u) {
        const QString id = u"u"_s + QString::number(u);
        c.units.insert(id, {{u"id"_s, id},
                            {u"name"_s, u"Unidad "_s + QString::number(u)},
                            {u"is_archived"_s, false}});
    }
    for (int i = 0; i < kPeople; ++i)
        memberRows.append(QJsonObject{{u"unit_id"_s, u"u"_s + QString::number(rng() % kUnits)},
                                      {u"user_id"_s, u"p%1"_s.arg(i, 4, 10, QLatin1Char('0'))}});
    c.members = indexMembers(memberRows);
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software"); // the renderer the target names
    QGuiApplication app(argc, argv);
    const Company company = makeCompany();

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
