#pragma once

#include "drawnitem.h"

#include <QHash>
#include <QImage>

namespace korvi::calendar {

// The timed occurrences of the day and week views, drawn as one item over the hour grid: each
// block with its 18 % tint and border, video and repeat marks, title and (when tall enough)
// its time line. A busy week holds hundreds of blocks; as QML objects they took seconds.
//
// Clicks on a block report it; clicks on free time report the column and height, for the view
// to snap.
// Qualified so qmltyperegistrar can find the base class.
class TimeGridBlocks : public korvi::calendar::DrawnCalendarItem
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit TimeGridBlocks(QQuickItem *parent = nullptr);

    QString hoveredTitle() const override;
    QRectF hoveredRect() const override;
    QVariantList targets() const override;

    void paint(QPainter *painter) override;

    struct Hit
    {
        int column = -1;
        int block = -1;
        bool operator==(const Hit &) const = default;
    };
    Hit hitAt(QPointF point) const;
    QRectF blockRect(int column, int block) const;
    double columnWidth() const;

signals:
    void occurrenceClicked(const QString &key);
    void freeClicked(int column, double y);

protected:
    void takeLayout() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;

private:
    struct Block
    {
        QString key, title, timeText, color;
        double top = 0, height = 0, leftFraction = 0, widthFraction = 1;
        bool showTimes = false, video = false, recurring = false, declined = false, pending = false;
    };
    void setHover(Hit hit);
    QImage icon(const QString &name, const QColor &color, int size);

    QList<QList<Block>> m_columns;
    QHash<QString, QImage> m_icons;
    Hit m_hover;
    Hit m_pressed;
};

} // namespace korvi::calendar
