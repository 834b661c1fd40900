/*
 * Lays out, paints and hit-tests a month of day cells as one painted item. The model's
 * monthLayout() gives the cells, seven to a row, and the rect functions turn a cell or chip index
 * into pixels. Painting, hit testing, hover and the accessible targets share those functions, so a
 * change to the geometry reaches them together. Mouse and hover positions go through hitAt(),
 * whose result holds indices into the current layout, and clicks leave as signals carrying an
 * occurrence key or an ISO date.
 */
#include "monthgrid.h"

#include "calendarmodel.h"
#include "theme.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace korvi::calendar {

namespace {
constexpr double kBadgeInset = 6;
constexpr double kBadgeSize = 24;
constexpr double kMoreHeight = 16;
constexpr double kTint = 0.16;
constexpr double kHoverTint = 0.26;

} // namespace

MonthGrid::MonthGrid(QQuickItem *parent) : DrawnCalendarItem(parent) {}

// Hover and press are indices into monthLayout(), so after a layout change they could name another
// chip. With the press cleared, a release that follows matches nothing and emits no click.
void MonthGrid::takeLayout()
{
    m_hover = {};
    m_pressed = {};
}

int MonthGrid::rows() const
{
    // Five rows stand in while there is no model. The lower bound of 1 keeps cellRect() from
    // dividing by zero and gives hitAt() a valid row range.
    return model() ? qMax(1, model()->monthRows()) : 5;
}

QRectF MonthGrid::cellRect(int cell) const
{
    // Whole pixels, so that hairlines stay sharp and neighbours meet exactly.
    const int col = cell % 7;
    const int row = cell / 7;
    const double cellHeight = (height() - kHeaderHeight) / rows();
    // Both edges come from the same formula, so a column ends exactly where the next begins, and
    // widths may differ by a pixel. At width 1000, column 0 spans 0 to 143 and column 3 spans 429
    // to 571.
    const double x0 = std::round(col * width() / 7), x1 = std::round((col + 1) * width() / 7);
    const double y0 = std::round(kHeaderHeight + row * cellHeight);
    const double y1 = std::round(kHeaderHeight + (row + 1) * cellHeight);
    return {x0, y0, x1 - x0, y1 - y0};
}

QRectF MonthGrid::chipRect(int cell, int chip) const
{
    const QRectF r = cellRect(cell);
    // Chips stack in steps of 24: the first three start 32, 56 and 80 below the top of the cell.
    return {r.x() + kCellPadding, r.y() + kChipsTop + chip * (kChipHeight + kChipSpacing),
            r.width() - 2 * kCellPadding, kChipHeight};
}

QRectF MonthGrid::moreRect(int cell) const
{
    const QRectF r = cellRect(cell);
    // value() gives an empty cell for an index outside the layout, so the label then sits where
    // the first chip would.
    const MonthCell c = model() ? model()->monthLayout().value(cell) : MonthCell{};
    // The label takes the slot after the last chip, so with three chips it starts 32 + 3 * 24 =
    // 104 below the top of the cell.
    const double top = r.y() + kChipsTop + double(c.chips.size()) * (kChipHeight + kChipSpacing);
    // Must be the font paint() uses for this label, or the clickable width no longer fits the
    // text. The extra 12 covers the 6 pixel indent used there and as much again on the right.
    const QFontMetricsF metrics(drawnFont(ui::Theme::fontTiny(), QFont::DemiBold));
    const QString label = moreLabel(c.hidden);
    return {r.x() + kCellPadding, top, metrics.horizontalAdvance(label) + 12, kMoreHeight};
}

MonthGrid::Hit MonthGrid::hitAt(QPointF point) const
{
    Hit hit;
    if (!model() || point.y() < kHeaderHeight || width() <= 0)
        return hit;
    const QList<MonthCell> &cells = model()->monthLayout();
    // The bound catches x equal to the width, which would give column 7.
    const int col = qBound(0, int(point.x() * 7 / width()), 6);
    const int row = qBound(
        0, int((point.y() - kHeaderHeight) * rows() / (height() - kHeaderHeight)), rows() - 1);
    int cell = row * 7 + col;
    // Rounded edges can put a point one pixel into the neighbour.
    if (!cellRect(cell).contains(point)) {
        // At width 1000, x = 142.9 computes to column 1, yet column 0 is drawn up to 143, so the
        // point moves back one cell. Index neighbours across a row end are harmless, as their
        // rectangles do not contain the point.
        for (int c : {cell - 1, cell + 1, cell - 7, cell + 7}) {
            if (c >= 0 && c < cells.size() && cellRect(c).contains(point))
                cell = c;
        }
    }
    if (cell < 0 || cell >= cells.size())
        return hit;
    hit.cell = cell;
    const MonthCell &c = cells[cell];
    // Chips are tried first and return at once, so a hit never has both a chip and `more`. A hit
    // with neither is the empty part of the day, which double clicks use.
    for (int k = 0; k < c.chips.size(); ++k) {
        if (chipRect(cell, k).contains(point)) {
            hit.chip = k;
            return hit;
        }
    }
    hit.more = c.hidden > 0 && moreRect(cell).contains(point);
    return hit;
}

QString MonthGrid::hoveredTitle() const
{
    if (!model() || m_hover.chip < 0)
        return {};
    // value() at each step turns an index that no longer exists into an empty title.
    return model()->monthLayout().value(m_hover.cell).chips.value(m_hover.chip).title;
}

QRectF MonthGrid::hoveredRect() const
{
    if (m_hover.chip >= 0)
        return chipRect(m_hover.cell, m_hover.chip);
    if (m_hover.more)
        return moreRect(m_hover.cell);
    return {};
}

QVariantList MonthGrid::targets() const
{
    QVariantList out;
    // The list stays empty until accessibility is active, so without it no map is built per chip.
    if (!accessibilityActive() || !model())
        return out;
    const QList<MonthCell> &cells = model()->monthLayout();
    const auto rect = [](QVariantMap &m, const QRectF &r) {
        m.insert(u"x"_s, r.x());
        m.insert(u"y"_s, r.y());
        m.insert(u"width"_s, r.width());
        m.insert(u"height"_s, r.height());
    };
    for (int i = 0; i < cells.size(); ++i) {
        for (int k = 0; k < cells[i].chips.size(); ++k) {
            QVariantMap m{{u"kind"_s, u"chip"_s},
                          {u"key"_s, cells[i].chips[k].key},
                          {u"name"_s, cells[i].chips[k].title}};
            rect(m, chipRect(i, k));
            out.append(m);
        }
        if (cells[i].hidden > 0) {
            // The key is the ISO date that moreClicked() carries, just as a chip's key is the one
            // occurrenceClicked() carries.
            QVariantMap m{{u"kind"_s, u"more"_s},
                          {u"key"_s, cells[i].date.toString(Qt::ISODate)},
                          {u"name"_s, moreLabel(cells[i].hidden)}};
            rect(m, moreRect(i));
            out.append(m);
        }
    }
    return out;
}

void MonthGrid::paint(QPainter *p)
{
    const ui::Theme *theme = ui::Theme::instance();
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setRenderHint(QPainter::TextAntialiasing, true);
    // The header is left unfilled: the calendar's rounded card shows through it.

    const QFont header = drawnFont(ui::Theme::fontSmall(), QFont::DemiBold);
    p->setFont(header);
    p->setPen(theme->muted());
    const QStringList labels = monthHeaderLabels();
    for (int i = 0; i < 7 && i < labels.size(); ++i) {
        // Same rounding as in cellRect(), so each label is centred over its column.
        const double x0 = std::round(i * width() / 7), x1 = std::round((i + 1) * width() / 7);
        p->drawText(QRectF(x0, 0, x1 - x0, kHeaderHeight), Qt::AlignCenter, labels[i]);
    }
    if (!model())
        return;

    const QFont day = drawnFont(ui::Theme::fontSmall());
    const QFont today = drawnFont(ui::Theme::fontSmall(), QFont::Bold);
    QFont title = drawnFont(ui::Theme::fontTiny());
    QFont time = drawnFont(ui::Theme::fontTiny(), QFont::Bold);
    QFont struckTitle = title, struckTime = time;
    struckTitle.setStrikeOut(true);
    struckTime.setStrikeOut(true);
    // Striking out does not change how far the text advances, so the plain fonts are measured for
    // declined chips too.
    const QFontMetricsF titleMetrics(title), timeMetrics(time);
    const QFont more = drawnFont(ui::Theme::fontTiny(), QFont::DemiBold);

    const QList<MonthCell> &cells = model()->monthLayout();
    for (int i = 0; i < cells.size(); ++i) {
        const MonthCell &c = cells[i];
        const QRectF r = cellRect(i);
        p->fillRect(r, c.inMonth ? theme->surface() : theme->surface2());
        // Hairlines on the right and bottom only, so neighbours do not double them.
        p->fillRect(QRectF(r.right() - 1, r.top(), 1, r.height()), theme->border());
        p->fillRect(QRectF(r.left(), r.bottom() - 1, r.width(), 1), theme->border());
        p->save();
        // The clip leaves out the right and bottom pixel, so chips and text cannot cover the
        // hairlines. It lasts until restore() at the end of the cell.
        p->setClipRect(r.adjusted(0, 0, -1, -1));

        const QRectF badge(r.x() + kBadgeInset, r.y() + kBadgeInset, kBadgeSize, kBadgeSize);
        if (c.today) {
            p->setPen(Qt::NoPen);
            p->setBrush(theme->primary());
            p->drawEllipse(badge);
        }
        p->setFont(c.today ? today : day);
        p->setPen(c.today ? theme->primaryContrast()
                          : (c.inMonth ? theme->text() : theme->muted()));
        p->drawText(badge, Qt::AlignCenter, QString::number(c.date.day()));

        for (int k = 0; k < c.chips.size(); ++k) {
            const MonthChip &chip = c.chips[k];
            const QRectF cr = chipRect(i, k);
            const QColor tone = chip.color.isEmpty() ? theme->primary() : QColor(chip.color);
            const bool hovered = m_hover.cell == i && m_hover.chip == k;
            p->setOpacity(chip.declined ? 0.5 : 1);
            drawFrame(p, cr, tone, hovered ? kHoverTint : kTint, chip.pending);

            // An untimed chip's text starts at 10. A timed one has a dot from 6 to 12 and starts
            // its text at 16.
            double x = cr.x() + 10;
            if (chip.timed) {
                p->setPen(Qt::NoPen);
                p->setBrush(tone);
                p->drawEllipse(QRectF(cr.x() + 6, cr.center().y() - 3, 6, 6));
                x = cr.x() + 16;
            }
            const double right = cr.right() - 4;
            p->setPen(theme->text());
            if (chip.timed && !chip.time.isEmpty()) {
                p->setFont(chip.declined ? struckTime : time);
                const QString t = chip.time + u' ';
                p->drawText(QRectF(x, cr.y(), right - x, cr.height()),
                            Qt::AlignLeft | Qt::AlignVCenter, t);
                x += timeMetrics.horizontalAdvance(t);
            }
            // The title gets what the time leaves over, and is skipped when nothing is left. With
            // x at 50 and right at 92, it is elided to 42 pixels.
            if (x < right) {
                p->setFont(chip.declined ? struckTitle : title);
                p->drawText(QRectF(x, cr.y(), right - x, cr.height()),
                            Qt::AlignLeft | Qt::AlignVCenter,
                            titleMetrics.elidedText(chip.title, Qt::ElideRight, right - x));
            }
            // Opacity belongs to the painter, so a declined chip would otherwise fade the chips
            // and the label after it.
            p->setOpacity(1);
        }
        if (c.hidden > 0) {
            const QRectF mr = moreRect(i);
            p->setFont(more);
            p->setPen(m_hover.cell == i && m_hover.more ? theme->text() : theme->muted());
            p->drawText(mr.adjusted(6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                        moreLabel(c.hidden));
        }
        p->restore();
    }
}

void MonthGrid::setHover(Hit hit)
{
    // Moves within the same chip or the same empty area end here, so hoverMoved() runs only when
    // the target changes.
    if (hit == m_hover)
        return;
    m_hover = hit;
    hoverMoved(hit.chip >= 0 || hit.more);
}

void MonthGrid::mousePressEvent(QMouseEvent *event)
{
    m_pressed = hitAt(event->position());
    // Accepting the press makes this item the one that receives the release.
    event->accept();
}

void MonthGrid::mouseReleaseEvent(QMouseEvent *event)
{
    const Hit hit = hitAt(event->position());
    // The press is used up whatever follows, so it can match one release at most.
    const Hit pressed = std::exchange(m_pressed, Hit{});
    event->accept();
    // A click counts only if press and release hit the same target; dragging from one chip to
    // another does nothing.
    if (!model() || hit != pressed || hit.cell < 0)
        return;
    const MonthCell &c = model()->monthLayout().at(hit.cell);
    if (hit.chip >= 0)
        emit occurrenceClicked(c.chips.at(hit.chip).key);
    else if (hit.more)
        emit moreClicked(c.date.toString(Qt::ISODate));
}

void MonthGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    const Hit hit = hitAt(event->position());
    event->accept();
    // Only the empty part of a day creates an event, as chips and the label already answer to the
    // release.
    if (!model() || hit.cell < 0 || hit.chip >= 0 || hit.more)
        return;
    emit createAt(
        model()->dayStart(model()->monthLayout().at(hit.cell).date.toString(Qt::ISODate)));
}

void MonthGrid::hoverMoveEvent(QHoverEvent *event)
{
    setHover(hitAt(event->position()));
}

void MonthGrid::hoverLeaveEvent(QHoverEvent *)
{
    setHover({});
}

} // namespace korvi::calendar
