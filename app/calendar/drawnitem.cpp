/*
 * Gives the painted calendar views their common plumbing: following a model, repainting, and
 * telling QML about hover and accessibility. A new model and a changed layout take the same path,
 * which lets the subclass take the layout before any hover or target signal goes out, so that
 * bindings read the new state. Targets are announced only while accessibility is on or as it is
 * switched.
 */
#include "drawnitem.h"

#include "calendarmodel.h"
#include "theme.h"

#include <QAccessible>
#include <QCursor>
#include <QPainter>

namespace korvi::calendar {

class DrawnCalendarItem::ActivationObserver : public QAccessible::ActivationObserver
{
public:
    explicit ActivationObserver(DrawnCalendarItem *item) : m_item(item) {}
    void accessibilityActiveChanged(bool active) override
    {
        m_item->setAccessibilityActive(active);
    }

private:
    DrawnCalendarItem *m_item;
};

DrawnCalendarItem::DrawnCalendarItem(QQuickItem *parent)
    : QQuickPaintedItem(parent), m_accessible(QAccessible::isActive()),
      m_observer(std::make_unique<ActivationObserver>(this))
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    // The observer hears only later switches; the state at construction was read into m_accessible
    // above.
    QAccessible::installActivationObserver(m_observer.get());
    connect(ui::Theme::instance(), &ui::Theme::resolvedChanged, this, [this] { update(); });
}

DrawnCalendarItem::~DrawnCalendarItem()
{
    // Qt holds a bare pointer to the observer, so it has to be withdrawn before m_observer frees
    // it.
    QAccessible::removeActivationObserver(m_observer.get());
}

QFont DrawnCalendarItem::drawnFont(int pixelSize, QFont::Weight weight)
{
    QFont font(ui::Theme::instance()->fontFamily());
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setKerning(false);
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

void DrawnCalendarItem::drawFrame(QPainter *painter, const QRectF &rect, const QColor &tone,
                                  double tint, bool pending)
{
    QColor fill = tone;
    fill.setAlphaF(tint);
    QPen border(tone, 1);
    // Dash lengths count in pen widths: at width 1, 4 pixels drawn and 3 left out.
    if (pending)
        border.setDashPattern({4, 3});
    painter->setPen(border);
    painter->setBrush(fill);
    const double radius = ui::Theme::radiusSmall();
    // A line is centred on its path, so half a pixel inwards keeps the 1-pixel border inside the
    // rectangle.
    painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void DrawnCalendarItem::setModel(CalendarModel *model)
{
    if (m_model == model)
        return;
    // Drops both connections at once; otherwise the old model would go on triggering layout
    // changes here.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &CalendarModel::layoutChanged, this, &DrawnCalendarItem::layoutChanged);
        connect(m_model, &CalendarModel::rangeChanged, this, &DrawnCalendarItem::layoutChanged);
    }
    emit modelChanged();
    layoutChanged();
}

void DrawnCalendarItem::layoutChanged()
{
    takeLayout();
    unsetCursor();
    changed(true);
}

void DrawnCalendarItem::changed(bool targetsToo)
{
    emit hoverChanged();
    if (targetsToo && m_accessible)
        emit targetsChanged();
    update();
}

void DrawnCalendarItem::hoverMoved(bool onTarget)
{
    if (onTarget)
        setCursor(QCursor(Qt::PointingHandCursor));
    else
        unsetCursor();
    changed(false);
}

void DrawnCalendarItem::setAccessibilityActive(bool active)
{
    if (m_accessible == active)
        return;
    m_accessible = active;
    emit accessibilityActiveChanged();
    // Sent in both directions, because the list fills when accessibility starts and has to empty
    // when it ends.
    emit targetsChanged();
}

void DrawnCalendarItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size() && m_accessible)
        emit targetsChanged();
}

} // namespace korvi::calendar
