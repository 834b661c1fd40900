#pragma once

#include "orgchart.h"
#include "peopleroster.h"

#include <QPointer>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace korvi::org {

// The organisation chart drawn as one item: cards joined by connector lines, a pill to fold
// or unfold a branch, and the people without a reporting line below. It covers only the
// viewport of its Flickable and draws the part at (viewX, viewY) of the chart scaled by
// `zoom`, so 2,000 people cost what the visible few dozen cards cost. While an assistive
// technology is active, `targets` lists the visible cards for accessible stand-ins.
class OrgChartItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_NAMED_ELEMENT(OrgChart)
    Q_PROPERTY(korvi::org::PeopleRoster *roster READ roster WRITE setRoster NOTIFY rosterChanged)
    Q_PROPERTY(qreal viewX READ viewX WRITE setViewX NOTIFY viewChanged)
    Q_PROPERTY(qreal viewY READ viewY WRITE setViewY NOTIFY viewChanged)
    Q_PROPERTY(qreal zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
    Q_PROPERTY(qreal contentWidth READ contentWidth NOTIFY chartChanged)
    Q_PROPERTY(qreal contentHeight READ contentHeight NOTIFY chartChanged)
    Q_PROPERTY(bool showNote READ showNote NOTIFY chartChanged)
    Q_PROPERTY(int lonerCount READ lonerCount NOTIFY chartChanged)
    Q_PROPERTY(int cardCount READ cardCount NOTIFY chartChanged)
    Q_PROPERTY(QString highlightedId READ highlightedId NOTIFY highlightChanged)
    Q_PROPERTY(bool accessibilityActive READ accessibilityActive NOTIFY accessibilityActiveChanged)
    Q_PROPERTY(QVariantList targets READ targets NOTIFY targetsChanged)

public:
    static constexpr double kMinZoom = 0.3;
    static constexpr double kMaxZoom = 2.0;

    explicit OrgChartItem(QQuickItem *parent = nullptr);
    ~OrgChartItem() override;

    PeopleRoster *roster() const { return m_roster; }
    void setRoster(PeopleRoster *roster);
    // Tests and the benchmark hand the people over directly.
    void setPeople(const QList<QJsonObject> &people);

    qreal viewX() const { return m_viewX; }
    qreal viewY() const { return m_viewY; }
    void setViewX(qreal x);
    void setViewY(qreal y);
    qreal zoom() const { return m_zoom; }
    void setZoom(qreal zoom);
    qreal contentWidth() const { return m_layout.size.width() * m_zoom; }
    qreal contentHeight() const { return m_layout.size.height() * m_zoom; }
    bool showNote() const { return m_forest.showNote(); }
    int lonerCount() const { return int(m_forest.loners.size()); }
    int cardCount() const { return int(m_layout.cards.size()); }
    QString highlightedId() const { return m_highlighted; }
    bool accessibilityActive() const { return m_accessible; }
    QVariantList targets() const;

    const OrgChartForest &forest() const { return m_forest; }
    const OrgChartLayout &chartLayout() const { return m_layout; }

    // A card's rectangle in content coordinates (zoom applied); empty when not drawn.
    Q_INVOKABLE QRectF cardRect(const QString &userId) const;
    // The next person after the highlighted one whose name, e-mail or title contains the
    // text; unfolds the branches above them and highlights them. Empty when nobody matches.
    Q_INVOKABLE QString find(const QString &text);
    Q_INVOKABLE void toggle(const QString &userId);
    // The first tree's top person (where the view opens), else empty.
    Q_INVOKABLE QString firstRootId() const
    {
        return m_forest.roots.isEmpty() ? QString() : m_forest.id(m_forest.roots.first());
    }
    Q_INVOKABLE bool isCollapsed(const QString &userId) const
    {
        return m_collapsed.contains(userId);
    }
    Q_INVOKABLE void expandAll();
    // What a press at an item point hits: {kind: "card"|"toggle"|"", id}.
    Q_INVOKABLE QVariantMap hitAt(qreal x, qreal y) const;

    void paint(QPainter *painter) override;

signals:
    void rosterChanged();
    void viewChanged();
    void zoomChanged();
    void chartChanged();
    void highlightChanged();
    void accessibilityActiveChanged();
    void targetsChanged();
    void personActivated(const QString &userId);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    class ActivationObserver;
    void rebuild();
    void relayout();
    void setAccessibilityActive(bool active);
    QRectF visibleArea() const;
    void drawCard(QPainter *painter, const OrgChartCard &card) const;

    QPointer<PeopleRoster> m_roster;
    OrgChartForest m_forest;
    OrgChartLayout m_layout;
    QSet<QString> m_collapsed;
    bool m_foldsApplied = false; // the default folds of a big chart, once per item
    QString m_highlighted;
    qreal m_viewX = 0;
    qreal m_viewY = 0;
    qreal m_zoom = 1;
    double m_wrapWidth = 0;
    QVariantMap m_pressed;
    bool m_accessible = false;
    std::unique_ptr<ActivationObserver> m_observer;
};

} // namespace korvi::org
