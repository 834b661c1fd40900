#pragma once

#include <QHash>
#include <QJsonObject>
#include <QLineF>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>

namespace korvi::org {

// Who reports to whom among the active people, as the organisation chart draws it. Indices
// point into `people` (the active roster entries, in roster order).
struct OrgChartForest
{
    static constexpr int kMaxDepth = 12; // reports below this depth are not drawn

    QList<QJsonObject> people;
    QList<QList<int>> children; // per person, in roster order
    QList<int> roots;           // roots with reports, highest role rank first
    QList<int> loners;          // roots without reports ("Sin relación de reporte")
    QHash<QString, int> index;  // user id -> person
    QList<int> parent;          // -1 for roots and for people on a reporting loop
    // No root has reports: the page explains how the chart is built.
    bool showNote() const { return roots.isEmpty(); }
    QString id(int person) const
    {
        return people.at(person).value(QStringLiteral("id")).toString();
    }
};
OrgChartForest buildOrgChart(const QList<QJsonObject> &roster);

// Card geometry; all sizes in pixels at zoom 1.
struct OrgChartMetrics
{
    double cardWidth = 188;
    double cardHeight = 64;
    double siblingGap = 16;
    double levelGap = 44;
    double treeGap = 56;
    double margin = 24;
    // A person whose reports all have none of their own gets them in a column below, which
    // keeps wide teams from stretching the chart sideways.
    int stackFrom = 2;
    double stackIndent = 28;
    double stackGap = 10;
    double togglePill = 20;
    double lonersHeading = 40;
};

struct OrgChartCard
{
    int person = -1;
    QRectF rect;
    int depth = 0;
    int reports = 0;        // direct reports in the data, drawn or not
    bool collapsed = false; // reports hidden by the user
    bool toggle = false;    // has the collapse/expand pill
    bool loner = false;
    QRectF toggleRect() const;
};

struct OrgChartLayout
{
    QList<OrgChartCard> cards;
    QList<QLineF> connectors;
    QHash<int, int> cardOf; // person -> card
    double lonersTop = -1;  // heading position; -1 without loners
    QSizeF size;
    // Cards and lines that meet a rectangle (layout coordinates), for painting a viewport.
    QList<int> cardsIn(const QRectF &area) const;
    QList<int> connectorsIn(const QRectF &area) const;
    // Built by layoutOrgChart: card indices sorted by left edge, and their widest extent.
    QList<int> byLeft;
    QList<int> linesByLeft;
};
// `collapsed` holds user ids; `wrapWidth` is the width the loose cards wrap at (the view's).
OrgChartLayout layoutOrgChart(const OrgChartForest &forest, const QSet<QString> &collapsed,
                              double wrapWidth, const OrgChartMetrics &m = {});

// The people above `person`, nearest first (to expand the branches hiding them).
QList<int> chartAncestors(const OrgChartForest &forest, int person);

// A big chart opens folded below the top levels, so that it fits a few screens instead of a
// hundred; the user unfolds branches, and a search unfolds the way to whom it finds. Returns
// the ids to fold: people at `fromDepth` or deeper who have reports, when the trees hold more
// than `above` people, else none.
QSet<QString> defaultFolds(const OrgChartForest &forest, int above = 300, int fromDepth = 2);

} // namespace korvi::org
