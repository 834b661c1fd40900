#pragma once

#include <QFont>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace korvi::calendar {

class CalendarModel;

// What the calendar's drawn views share: one painted item over a CalendarModel's layout
// instead of an object per occurrence, a hovered occurrence for the tooltip, and, while an
// assistive technology is active, `targets` (one entry per occurrence with its rectangle) so
// that the QML view can give each an accessible stand-in.
class DrawnCalendarItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(korvi::calendar::CalendarModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString hoveredTitle READ hoveredTitle NOTIFY hoverChanged)
    Q_PROPERTY(QRectF hoveredRect READ hoveredRect NOTIFY hoverChanged)
    Q_PROPERTY(bool accessibilityActive READ accessibilityActive NOTIFY accessibilityActiveChanged)
    Q_PROPERTY(QVariantList targets READ targets NOTIFY targetsChanged)

public:
    ~DrawnCalendarItem() override;

    CalendarModel *model() const { return m_model; }
    void setModel(CalendarModel *model);
    bool accessibilityActive() const { return m_accessible; }
    virtual QString hoveredTitle() const = 0;
    virtual QRectF hoveredRect() const = 0;
    // Empty unless an assistive technology is active.
    virtual QVariantList targets() const = 0;

    // The interface font for drawn text. Latin text needs no shaping, and skipping it is most
    // of the cost of many short labels.
    static QFont drawnFont(int pixelSize, QFont::Weight weight = QFont::Normal);
    // An occurrence's frame: `tone` border (dashed while my answer is pending) over a `tint`
    // of it.
    static void drawFrame(QPainter *painter, const QRectF &rect, const QColor &tone, double tint,
                          bool pending);

signals:
    void modelChanged();
    void hoverChanged();
    void accessibilityActiveChanged();
    void targetsChanged();

protected:
    explicit DrawnCalendarItem(QQuickItem *parent);
    // The model's layout changed (or the model itself): take the new one, forget the hover.
    virtual void takeLayout() = 0;
    // After a change of what is drawn or hovered: notify and repaint.
    void changed(bool targetsToo);
    // The hover moved (on or off an occurrence): cursor, notification, repaint.
    void hoverMoved(bool onTarget);
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    class ActivationObserver;
    void layoutChanged();
    void setAccessibilityActive(bool active);

    QPointer<CalendarModel> m_model;
    bool m_accessible = false;
    std::unique_ptr<ActivationObserver> m_observer;
};

} // namespace korvi::calendar
