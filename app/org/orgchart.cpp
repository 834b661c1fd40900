/*
 * Turns the roster into a reporting forest and that forest into card rectangles and connector
 * lines. buildOrgChart links active people by index; layoutOrgChart then measures each tree from
 * the leaves up and places it from the top down, with the unconnected people in a grid below. The
 * result also holds index lists sorted by left edge, which cardsIn and connectorsIn use to pick
 * out what meets a viewport. defaultFolds and chartAncestors work on the forest alone, to decide
 * which branches start folded and which must be opened to show someone.
 */
#include "orgchart.h"

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace Qt::Literals::StringLiterals;

namespace korvi::org {

OrgChartForest buildOrgChart(const QList<QJsonObject> &roster)
{
    OrgChartForest f;
    for (const QJsonObject &p : roster) {
        // Inactive people never enter the index, so the reports of an inactive manager find no
        // boss below and become roots.
        if (p.value(u"status"_s).toString() != u"active")
            continue;
        const QString id = p.value(u"id"_s).toString();
        // Of several entries with the same id the first one counts; entries without an id are
        // dropped, as nothing could refer to them.
        if (id.isEmpty() || f.index.contains(id))
            continue;
        f.index.insert(id, int(f.people.size()));
        f.people.append(p);
    }
    const int n = int(f.people.size());
    f.children.resize(n);
    f.parent.fill(-1, n);
    QList<int> roots;
    for (int i = 0; i < n; ++i) {
        // This needs the finished index, because a manager may come later in the roster than the
        // report. Having no manager, an unknown one or oneself makes a person a root.
        const int boss = f.index.value(f.people.at(i).value(u"manager_user_id"_s).toString(), -1);
        if (boss < 0 || boss == i) {
            roots.append(i);
            continue;
        }
        f.parent[i] = boss;
        f.children[boss].append(i);
    }
    // The stable sort keeps people of equal rank in roster order.
    std::stable_sort(roots.begin(), roots.end(), [&](int a, int b) {
        return f.people.at(a).value(u"role_rank"_s).toDouble() >
               f.people.at(b).value(u"role_rank"_s).toDouble();
    });
    for (int r : roots)
        (f.children.at(r).isEmpty() ? f.loners : f.roots).append(r);
    // A loop has no root, so none of its people are reached from one; they keep their
    // parent link but no walk from the top ever gets to them.
    return f;
}

// The pill straddles the lower edge of the card: with the bottom at 88 it covers 78 to 98, so 10
// pixels hang outside `rect`.
QRectF OrgChartCard::toggleRect() const
{
    const double w = 40, h = 20;
    return {rect.center().x() - w / 2, rect.bottom() - h / 2, w, h};
}

namespace {

// Lays out one chart for one fixed set of folds. The width memo is keyed by person alone, which
// works because a person has one parent and therefore one depth; it must not be reused with other
// folds.
struct Builder
{
    const OrgChartForest &f;
    const QSet<QString> &collapsed;
    const OrgChartMetrics &m;
    OrgChartLayout out;

    // Whether the reports of `p` are drawn. At depth 12 a person still gets a card, but nothing
    // below it.
    bool open(int p, int depth) const
    {
        return depth < OrgChartForest::kMaxDepth && !f.children.at(p).isEmpty() &&
               !collapsed.contains(f.id(p));
    }
    // Reports drawn as a column: none of them has reports of their own.
    bool stacked(int p) const
    {
        const QList<int> &kids = f.children.at(p);
        if (kids.size() < m.stackFrom)
            return false;
        return std::none_of(kids.begin(), kids.end(),
                            [&](int k) { return !f.children.at(k).isEmpty(); });
    }
    // Width of the whole subtree. With the default sizes a leaf takes 188, a stacked team 28 + 188
    // = 216, and a manager over two branches of 188 each takes 188 + 16 + 188 = 392.
    double width(int p, int depth, QHash<int, double> &memo) const
    {
        if (auto it = memo.constFind(p); it != memo.constEnd())
            return *it;
        double w = m.cardWidth;
        if (open(p, depth)) {
            if (stacked(p)) {
                w = m.stackIndent + m.cardWidth;
            } else {
                double sum = 0;
                for (int k : f.children.at(p))
                    sum += width(k, depth + 1, memo);
                sum += m.siblingGap * double(f.children.at(p).size() - 1);
                w = std::max(w, sum);
            }
        }
        memo.insert(p, w);
        return w;
    }
    int addCard(int p, QRectF rect, int depth, bool loner)
    {
        OrgChartCard c;
        c.person = p;
        c.rect = rect;
        c.depth = depth;
        c.reports = int(f.children.at(p).size());
        c.loner = loner;
        // No pill at the depth limit, where unfolding would show nothing more.
        c.toggle = !loner && c.reports > 0 && depth < OrgChartForest::kMaxDepth;
        c.collapsed = c.toggle && collapsed.contains(f.id(p));
        out.cardOf.insert(p, int(out.cards.size()));
        out.cards.append(c);
        return int(out.cards.size()) - 1;
    }
    // Places the subtree of `p` in [left, left + its width) at `top`; returns its bottom.
    double place(int p, int depth, double left, double top, QHash<int, double> &memo)
    {
        const double w = width(p, depth, memo);
        // A card over a column sits at the left edge of its space, since the column is indented
        // from it. Any other card is centred: in a width of 392 it starts at (392 - 188) / 2 =
        // 102.
        const QRectF card(left + (stacked(p) && open(p, depth) ? 0 : (w - m.cardWidth) / 2), top,
                          m.cardWidth, m.cardHeight);
        addCard(p, card, depth, false);
        double bottom = card.bottom();
        if (!open(p, depth))
            return bottom;
        const QList<int> &kids = f.children.at(p);
        const double childTop = card.bottom() + m.levelGap;
        if (stacked(p)) {
            const double spine = card.left() + m.stackIndent / 2;
            // The column begins half a level gap below the card. With the card's bottom at 88 the
            // first report starts at 132 - 22 = 110 and the next at 110 + 64 + 10 = 184.
            double y = childTop - m.levelGap / 2;
            for (int k : kids) {
                const QRectF r(card.left() + m.stackIndent, y, m.cardWidth, m.cardHeight);
                addCard(k, r, depth + 1, false);
                out.connectors.append(
                    {QPointF(spine, r.center().y()), QPointF(r.left(), r.center().y())});
                y = r.bottom() + m.stackGap;
                bottom = r.bottom();
            }
            // The spine is added after the loop because it ends at the middle of the last report,
            // which is half a card above `bottom`.
            out.connectors.append(
                {QPointF(spine, card.bottom()), QPointF(spine, bottom - m.cardHeight / 2)});
            return bottom;
        }
        const double busY = card.bottom() + m.levelGap / 2;
        out.connectors.append(
            {QPointF(card.center().x(), card.bottom()), QPointF(card.center().x(), busY)});
        double x =
            left +
            (w - (std::accumulate(kids.begin(), kids.end(), 0.0,
                                  [&](double s, int k) { return s + width(k, depth + 1, memo); }) +
                  m.siblingGap * double(kids.size() - 1))) /
                2;
        double firstMid = -1, lastMid = -1;
        for (int k : kids) {
            const double kw = width(k, depth + 1, memo);
            const double b = place(k, depth + 1, x, childTop, memo);
            // Looked up after place() has returned, since the cards it appends may move the list's
            // storage and leave an earlier reference dangling.
            const QRectF &kr = out.cards.at(out.cardOf.value(k)).rect;
            out.connectors.append(
                {QPointF(kr.center().x(), busY), QPointF(kr.center().x(), kr.top())});
            if (firstMid < 0)
                firstMid = kr.center().x();
            lastMid = kr.center().x();
            bottom = std::max(bottom, b);
            x += kw + m.siblingGap;
        }
        // A single report has equal first and last centres and needs no horizontal bus; the two
        // vertical lines already meet.
        if (lastMid > firstMid)
            out.connectors.append({QPointF(firstMid, busY), QPointF(lastMid, busY)});
        return bottom;
    }
};

} // namespace

OrgChartLayout layoutOrgChart(const OrgChartForest &forest, const QSet<QString> &collapsed,
                              double wrapWidth, const OrgChartMetrics &m)
{
    Builder b{forest, collapsed, m, {}};
    QHash<int, double> memo;
    double x = m.margin;
    double bottom = m.margin;
    for (int r : forest.roots) {
        const double w = b.width(r, 0, memo);
        bottom = std::max(bottom, b.place(r, 0, x, m.margin, memo));
        x += w + m.treeGap;
    }
    // `x` stands one tree gap beyond the last tree, so that gap is taken off again.
    double right = forest.roots.isEmpty() ? m.margin : x - m.treeGap;
    if (!forest.loners.isEmpty()) {
        const double top = forest.roots.isEmpty() ? m.margin : bottom + m.treeGap;
        b.out.lonersTop = top;
        const double span = std::max(std::max(right, wrapWidth - m.margin) - m.margin, m.cardWidth);
        // The last card of a row needs no gap after it, hence the added siblingGap. A wrap width
        // of 1000 with narrower trees gives a span of 952 and int(968 / 204) = 4 cards per row;
        // one card is the minimum even in a narrow view.
        const int perRow = std::max(1, int((span + m.siblingGap) / (m.cardWidth + m.siblingGap)));
        for (int i = 0; i < forest.loners.size(); ++i) {
            const QRectF r(m.margin + (i % perRow) * (m.cardWidth + m.siblingGap),
                           top + m.lonersHeading + (i / perRow) * (m.cardHeight + m.siblingGap),
                           m.cardWidth, m.cardHeight);
            b.addCard(forest.loners.at(i), r, 0, true);
            right = std::max(right, r.right());
            bottom = r.bottom();
        }
        if (forest.roots.isEmpty() && bottom < top)
            bottom = top;
    }
    OrgChartLayout &out = b.out;
    out.size = QSizeF(right + m.margin, bottom + m.margin);
    // Indices are sorted instead of the cards, because cardOf and the lists returned to callers
    // refer to positions in `cards`.
    out.byLeft.resize(out.cards.size());
    std::iota(out.byLeft.begin(), out.byLeft.end(), 0);
    std::sort(out.byLeft.begin(), out.byLeft.end(), [&](int a, int c) {
        return out.cards.at(a).rect.left() < out.cards.at(c).rect.left();
    });
    out.linesByLeft.resize(out.connectors.size());
    std::iota(out.linesByLeft.begin(), out.linesByLeft.end(), 0);
    const auto lineLeft = [&](int i) {
        return std::min(out.connectors.at(i).x1(), out.connectors.at(i).x2());
    };
    std::sort(out.linesByLeft.begin(), out.linesByLeft.end(),
              [&](int a, int c) { return lineLeft(a) < lineLeft(c); });
    return out;
}

QList<int> OrgChartLayout::cardsIn(const QRectF &area) const
{
    // Cards share one width, so those starting before area.left() - width cannot reach in.
    QList<int> hits;
    if (cards.isEmpty())
        return hits;
    const double w = cards.first().rect.width();
    auto it = std::lower_bound(byLeft.begin(), byLeft.end(), area.left() - w,
                               [&](int i, double x) { return cards.at(i).rect.left() < x; });
    for (; it != byLeft.end() && cards.at(*it).rect.left() <= area.right(); ++it) {
        const OrgChartCard &c = cards.at(*it);
        // The box is extended by 12 for cards with a pill, which hangs 10 pixels below the card
        // and has to be found even when just that part is in view.
        if (c.rect.adjusted(0, 0, 0, c.toggle ? 12 : 0).intersects(area))
            hits.append(*it);
    }
    return hits;
}

QList<int> OrgChartLayout::connectorsIn(const QRectF &area) const
{
    // Horizontal bus lines can be long: those are checked whatever their start.
    QList<int> hits;
    for (int i : linesByLeft) {
        const QLineF &l = connectors.at(i);
        // Straight lines have a box without width or height, and QRectF never reports such a box
        // as intersecting, so it grows by one pixel on each side.
        const QRectF box = QRectF(l.p1(), l.p2()).normalized().adjusted(-1, -1, 1, 1);
        // The lines are ordered by left edge, so none of the following ones can reach the area.
        if (box.left() > area.right())
            break;
        if (box.intersects(area))
            hits.append(i);
    }
    return hits;
}

QSet<QString> defaultFolds(const OrgChartForest &forest, int above, int fromDepth)
{
    QSet<QString> folds;
    int inTrees = 0;
    QList<std::pair<int, int>> stack;
    for (int r : forest.roots)
        stack.append({r, 0});
    while (!stack.isEmpty()) {
        const auto [p, depth] = stack.takeLast();
        ++inTrees;
        const QList<int> &kids = forest.children.at(p);
        if (depth >= fromDepth && !kids.isEmpty())
            folds.insert(forest.id(p));
        // The same depth limit as in the layout, so people who are not drawn do not count towards
        // `above`.
        if (depth < OrgChartForest::kMaxDepth)
            for (int k : kids)
                stack.append({k, depth + 1});
    }
    // The folds are collected before the total is known and dropped for a small chart: exactly 300
    // people still open unfolded, 301 do not.
    return inTrees > above ? folds : QSet<QString>{};
}

QList<int> chartAncestors(const OrgChartForest &forest, int person)
{
    QList<int> up;
    int p = person >= 0 && person < forest.parent.size() ? forest.parent.at(person) : -1;
    // People on a reporting loop keep their parent links, so the walk could circle forever; it
    // stops at the first person already listed. An index outside the forest gives an empty list.
    while (p >= 0 && up.size() <= OrgChartForest::kMaxDepth && !up.contains(p)) {
        up.append(p);
        p = forest.parent.at(p);
    }
    return up;
}

} // namespace korvi::org
