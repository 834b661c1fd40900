/*
 * Paints the blocks of all shown days in one pass and turns mouse positions back into a block or
 * free time. Layout data is copied from the model into one list per day, and painting, hit
 * testing, hover and accessibility all get their rectangles from the same function, so what is
 * drawn and what reacts agree. Horizontal places are fractions scaled by the current width, so a
 * resize needs no new layout; vertical ones are used as stored. Hover and press are kept as
 * indexes into those lists and are therefore dropped whenever the lists are refilled.
 */
#include "timegridblocks.h"

#include "calendarmodel.h"
#include "icons.h"
#include "theme.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickWindow>
#include <QtMath>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvi::calendar {

namespace {
constexpr double kTint = 0.18;
constexpr double kHoverTint = 0.28;
} // namespace

TimeGridBlocks::TimeGridBlocks(QQuickItem *parent) : DrawnCalendarItem(parent) {}

void TimeGridBlocks::takeLayout()
{
    m_columns.clear();
    if (model()) {
        const QVariantList days = model()->gridDays();
        m_columns.reserve(days.size());
        for (const QVariant &day : days) {
            QList<Block> blocks;
            for (const QVariant &v : day.toMap().value(u"blocks"_s).toList()) {
                const QVariantMap m = v.toMap();
                // The values are matched to the fields of Block by position, so both orders must
                // change together; swapped booleans would still compile. A key absent from the map
                // gives an empty string, 0 or false, not the default written in Block.
                blocks.append({m.value(u"key"_s).toString(), m.value(u"title"_s).toString(),
                               m.value(u"timeText"_s).toString(), m.value(u"color"_s).toString(),
                               m.value(u"top"_s).toDouble(), m.value(u"height"_s).toDouble(),
                               m.value(u"leftFraction"_s).toDouble(),
                               m.value(u"widthFraction"_s).toDouble(),
                               m.value(u"showTimes"_s).toBool(), m.value(u"video"_s).toBool(),
                               m.value(u"recurring"_s).toBool(), m.value(u"declined"_s).toBool(),
                               m.value(u"pending"_s).toBool()});
            }
            m_columns.append(std::move(blocks));
        }
    }
    // Old indexes could point past the end of the new lists.
    m_hover = {};
    m_pressed = {};
}

double TimeGridBlocks::columnWidth() const
{
    // Zero stands for "no days" and avoids a division by zero; hitAt tests for it before dividing
    // by the width.
    return m_columns.isEmpty() ? 0 : width() / double(m_columns.size());
}

// Leaves 2 units free on each side. With columns 100 wide, a block in column 1 with both fractions
// 0.5 starts at 100 + 50 + 2 = 152 and is 46 wide, ending 2 short of the next day. Both indexes
// must be valid.
QRectF TimeGridBlocks::blockRect(int column, int block) const
{
    const Block &b = m_columns.at(column).at(block);
    const double w = columnWidth();
    return {column * w + b.leftFraction * w + 2, b.top, b.widthFraction * w - 4, b.height};
}

// Gives one of three answers: column −1 outside the grid, a column with block −1 on free time, or
// both set on a block.
TimeGridBlocks::Hit TimeGridBlocks::hitAt(QPointF point) const
{
    Hit hit;
    const double w = columnWidth();
    if (w <= 0 || point.x() < 0 || point.y() < 0 || point.y() >= height())
        return hit;
    // A point on or beyond the right edge counts as the last day: in 7 columns of 100, x = 700
    // gives 7 and is held to 6.
    hit.column = qBound(0, int(point.x() / w), int(m_columns.size()) - 1);
    const QList<Block> &blocks = m_columns.at(hit.column);
    // Later blocks are drawn over earlier ones: the topmost one wins.
    for (int k = int(blocks.size()) - 1; k >= 0; --k) {
        if (blockRect(hit.column, k).contains(point)) {
            hit.block = k;
            break;
        }
    }
    return hit;
}

QString TimeGridBlocks::hoveredTitle() const
{
    // A block index is only set together with its column, so testing the block is enough.
    if (m_hover.block < 0)
        return {};
    return m_columns.at(m_hover.column).at(m_hover.block).title;
}

QRectF TimeGridBlocks::hoveredRect() const
{
    return m_hover.block < 0 ? QRectF() : blockRect(m_hover.column, m_hover.block);
}

QVariantList TimeGridBlocks::targets() const
{
    QVariantList out;
    // Skips building a map for each block when no assistive tool is listening.
    if (!accessibilityActive())
        return out;
    for (int c = 0; c < m_columns.size(); ++c) {
        for (int k = 0; k < m_columns[c].size(); ++k) {
            const QRectF r = blockRect(c, k);
            out.append(QVariantMap{{u"key"_s, m_columns[c][k].key},
                                   {u"name"_s, m_columns[c][k].title},
                                   {u"x"_s, r.x()},
                                   {u"y"_s, r.y()},
                                   {u"width"_s, r.width()},
                                   {u"height"_s, r.height()}});
        }
    }
    return out;
}

QImage TimeGridBlocks::icon(const QString &name, const QColor &color, int size)
{
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounded up to whole device pixels: 11 units at a ratio of 1.25 are 13.75, so 14 pixels are
    // requested.
    const int px = qCeil(size * dpr);
    const QRgb c = color.rgba();
    // QRgb keeps alpha in the top byte, while the id wants it last. Padding to 8 digits restores a
    // leading zero: opaque #0FB5A0 prints as fb5a0ff and becomes 0fb5a0ff.
    const quint32 rrggbbaa = (quint32(qRed(c)) << 24) | (quint32(qGreen(c)) << 16) |
                             (quint32(qBlue(c)) << 8) | qAlpha(c);
    // The icon provider's id (name/rrggbbaa), and the size: the cache key.
    const QString id = name + u'/' + QString::number(rrggbbaa, 16).rightJustified(8, u'0');
    const QString key = id + u'@' + QString::number(px);
    auto it = m_icons.constFind(key);
    if (it != m_icons.constEnd())
        return it.value();
    ui::IconProvider provider;
    QImage image = provider.requestImage(id, nullptr, QSize(px, px));
    // Set before caching, so that later hits return an image with the ratio already in place.
    image.setDevicePixelRatio(dpr);
    m_icons.insert(key, image);
    return image;
}

void TimeGridBlocks::paint(QPainter *p)
{
    const ui::Theme *theme = ui::Theme::instance();
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setRenderHint(QPainter::TextAntialiasing, true);
    p->setRenderHint(QPainter::SmoothPixmapTransform, true);
    QFont title = drawnFont(ui::Theme::fontSmall(), QFont::DemiBold);
    QFont struck = title;
    struck.setStrikeOut(true);
    const QFont time = drawnFont(ui::Theme::fontTiny());
    // Short blocks (15 minutes) take the title a size down, centred, so it is not cut.
    QFont shortTitle = drawnFont(ui::Theme::fontTiny(), QFont::DemiBold);
    QFont shortStruck = shortTitle;
    shortStruck.setStrikeOut(true);
    const QFontMetricsF titleMetrics(title), timeMetrics(time), shortMetrics(shortTitle);
    // An empty clip is taken as no clip, and the whole item is painted.
    const QRectF visible = p->clipBoundingRect().isEmpty() ? boundingRect() : p->clipBoundingRect();

    for (int c = 0; c < m_columns.size(); ++c) {
        for (int k = 0; k < m_columns[c].size(); ++k) {
            const Block &b = m_columns[c][k];
            const QRectF r = blockRect(c, k);
            // The side gaps can push the width of a very narrow block to zero or below, and such a
            // block is left out.
            if (!r.intersects(visible) || r.width() <= 0 || r.height() <= 0)
                continue;
            const QColor tone = b.color.isEmpty() ? theme->primary() : QColor(b.color);
            const bool hovered = m_hover.column == c && m_hover.block == k;
            // Opacity and clip are set per block; without the matching restore they would carry
            // over to the next one.
            p->save();
            p->setOpacity(b.declined ? 0.5 : 1);
            drawFrame(p, r, tone, hovered ? kHoverTint : kTint, b.pending);
            // Applied after the frame, so the border stays whole while marks and text are kept
            // inside it. Intersecting preserves the clip already in force.
            p->setClipRect(r.adjusted(1, 1, -1, -1), Qt::IntersectClip);

            const double left = r.x() + 6, right = r.right() - 4;
            double x = left;
            // Tight means that the title line with 4 units above and below does not fit. The small
            // font is then centred, at least 1 unit from the top.
            const bool tight = r.height() < titleMetrics.height() + 8;
            const QFontMetricsF &metrics = tight ? shortMetrics : titleMetrics;
            const double lineHeight = metrics.height();
            const double lineTop =
                tight ? r.y() + std::max(1.0, (r.height() - lineHeight) / 2) : r.y() + 4;
            if (b.video) {
                p->drawImage(QRectF(x, lineTop + (lineHeight - 12) / 2, 12, 12),
                             icon(u"video"_s, tone, 12));
                x += 15;
            }
            if (b.recurring) {
                p->drawImage(QRectF(x, lineTop + (lineHeight - 11) / 2, 11, 11),
                             icon(u"refresh-cw"_s, tone, 11));
                x += 14;
            }
            p->setPen(theme->text());
            // Marks can use up the whole line: in a block 24 wide the text area runs from 6 to 20,
            // and the video mark alone moves x to 21, so no title is drawn.
            if (x < right) {
                p->setFont(tight ? (b.declined ? shortStruck : shortTitle)
                                 : (b.declined ? struck : title));
                p->drawText(QRectF(x, lineTop, right - x, lineHeight),
                            Qt::AlignLeft | Qt::AlignVCenter,
                            metrics.elidedText(b.title, Qt::ElideRight, right - x));
            }
            if (b.showTimes && !b.timeText.isEmpty()) {
                p->setFont(time);
                p->setPen(theme->muted());
                p->drawText(
                    QRectF(left, lineTop + lineHeight + 1, right - left, timeMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    timeMetrics.elidedText(b.timeText, Qt::ElideRight, right - left));
            }
            p->restore();
        }
    }
}

void TimeGridBlocks::setHover(Hit hit)
{
    if (hit.block < 0)
        hit = {}; // free time is not a hover target
    // Moving over free time keeps comparing equal to the empty hit, so hoverMoved runs only when
    // the hovered block changes.
    if (hit == m_hover)
        return;
    m_hover = hit;
    hoverMoved(hit.block >= 0);
}

void TimeGridBlocks::mousePressEvent(QMouseEvent *event)
{
    m_pressed = hitAt(event->position());
    // Accepting the press makes this item receive the matching release.
    event->accept();
}

void TimeGridBlocks::mouseReleaseEvent(QMouseEvent *event)
{
    const QPointF at = event->position();
    const Hit hit = hitAt(at);
    const Hit pressed = std::exchange(m_pressed, Hit{});
    event->accept();
    // A click needs press and release on the same target. Two points outside the grid also compare
    // equal, hence the column test. On free time any height in the same day matches, and the
    // height of the release is reported.
    if (hit.column < 0 || hit != pressed)
        return;
    if (hit.block >= 0)
        emit occurrenceClicked(m_columns.at(hit.column).at(hit.block).key);
    else
        emit freeClicked(hit.column, at.y());
}

void TimeGridBlocks::hoverMoveEvent(QHoverEvent *event)
{
    setHover(hitAt(event->position()));
}

void TimeGridBlocks::hoverLeaveEvent(QHoverEvent *)
{
    setHover({});
}

} // namespace korvi::calendar
