#pragma once

#include "drawnitem.h"

namespace korvi::calendar {

// The month grid drawn as one item: weekday header, day cells, up to three chips and
// "+{n} más" per cell. A month holds over a hundred chips; as QML objects they made the
// view's first paint several times slower than the data it shows.
//
// Clicks, double clicks and hover are hit-tested here; `targets` also lists "+{n} más".
// Qualified so qmltyperegistrar can find the base class.
class MonthGrid : public korvi::calendar::DrawnCalendarItem
{
    Q_OBJECT
    QML_ELEMENT

public:
    static constexpr double kHeaderHeight = 32;
    static constexpr double kChipHeight = 22;
    static constexpr double kChipSpacing = 2;
    static constexpr double kChipsTop = 32; // below the day badge
    static constexpr double kCellPadding = 4;

    explicit MonthGrid(QQuickItem *parent = nullptr);

    QString hoveredTitle() const override;
    QRectF hoveredRect() const override;
    QVariantList targets() const override;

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
    void occurrenceClicked(const QString &key);
    void createAt(const QString &start);
    void moreClicked(const QString &date);

protected:
    void takeLayout() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;

private:
    void setHover(Hit hit);
    int rows() const;

    Hit m_hover;
    Hit m_pressed;
};

} // namespace korvi::calendar
