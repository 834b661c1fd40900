#pragma once

#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace korvi::calendar {

class CalendarModel;

// The month grid drawn as one item: weekday header, day cells, up to three chips and
// "+{n} más" per cell. A month holds over a hundred chips; as QML objects they made the
// view's first paint several times slower than the data it shows.
//
// Clicks, double clicks and hover are hit-tested here. While an assistive technology is
// active, `targets` lists every chip and "+{n} más" with its rectangle so that the view
// can give each an accessible stand-in.
class MonthGrid : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvi::calendar::CalendarModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString hoveredTitle READ hoveredTitle NOTIFY hoverChanged)
    Q_PROPERTY(QRectF hoveredRect READ hoveredRect NOTIFY hoverChanged)
    Q_PROPERTY(bool accessibilityActive READ accessibilityActive NOTIFY accessibilityActiveChanged)
    Q_PROPERTY(QVariantList targets READ targets NOTIFY targetsChanged)

public:
    static constexpr double kHeaderHeight = 32;
    static constexpr double kChipHeight = 22;
    static constexpr double kChipSpacing = 2;
    static constexpr double kChipsTop = 32; // below the day badge
    static constexpr double kCellPadding = 4;

    explicit MonthGrid(QQuickItem *parent = nullptr);
    ~MonthGrid() override;

    CalendarModel *model() const { return m_model; }
    void setModel(CalendarModel *model);
    QString hoveredTitle() const;
    QRectF hoveredRect() const;
    bool accessibilityActive() const { return m_accessible; }
    QVariantList targets() const;

    void paint(QPainter *painter) override;

    // What lies under a point of the item: a cell, and in it a chip or "+{n} más".
    struct Hit
    {
        int cell = -1;
        int chip = -1;
        bool more = false;
        bool operator==(const Hit &) const = default;
    };
    Hit hitAt(QPointF point) const;
    QRectF cellRect(int cell) const;
    QRectF chipRect(int cell, int chip) const;
    QRectF moreRect(int cell) const;

signals:
    void modelChanged();
    void hoverChanged();
    void accessibilityActiveChanged();
    void targetsChanged();
    void occurrenceClicked(const QString &key);
    void createAt(const QString &start);
    void moreClicked(const QString &date);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    class ActivationObserver;
    void layoutChanged();
    void setHover(Hit hit);
    void setAccessibilityActive(bool active);
    int rows() const;

    QPointer<CalendarModel> m_model;
    Hit m_hover;
    Hit m_pressed;
    bool m_accessible = false;
    std::unique_ptr<ActivationObserver> m_observer;
};

} // namespace korvi::calendar
