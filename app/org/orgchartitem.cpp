/*
 * Paints the organisation chart for QML and handles its scrolling, zoom, folding, search and
 * clicks. New people become a forest through setPeople, and relayout turns forest and folds into a
 * layout in zoom 1 units; painting, hit testing and accessibility targets all read that layout.
 * Anything that changes the folds has to go through relayout before positions are read again.
 * Scrolling and zooming keep the layout and change the mapping between its units and the item's
 * pixels, which visibleArea, targets, hitAt and paint must agree on.
 */
#include "orgchartitem.h"

#include "format.h"
#include "peopleroster.h"
#include "theme.h"
#include "unitstyle.h"

#include <QAccessible>
#include <QCursor>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::Literals::StringLiterals;
using korvi::ui::Format;
using korvi::ui::Theme;

namespace korvi::org {

namespace {

QFont chartFont(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font(Theme::instance()->fontFamily());
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setKerning(false);
    // Latin names need no shaping; skipping it is most of the cost of many short labels.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// Reads a theme colour by property name, for names known at run time such as the one for a
// presence state. A name the theme lacks gives an invalid colour.
QColor token(const QString &name)
{
    return Theme::instance()->property(name.toUtf8().constData()).value<QColor>();
}

QString subtitleOf(const QJsonObject &p)
{
    const QString title = p.value(u"job_title"_s).toString();
    return title.isEmpty() ? p.value(u"role_name"_s).toString() : title;
}

constexpr double kAvatar = 42;
constexpr double kPad = 12;

} // namespace

// Forwards Qt's notice that assistive technology was switched on or off. It holds a bare pointer
// to the item, which owns it and outlives it.
class OrgChartItem::ActivationObserver : public QAccessible::ActivationObserver
{
public:
    explicit ActivationObserver(OrgChartItem *item) : m_item(item) {}
    void accessibilityActiveChanged(bool active) override
    {
        m_item->setAccessibilityActive(active);
    }

private:
    OrgChartItem *m_item;
};

// The current accessibility state is read here because the observer reports changes, not the state
// at the time it is installed.
OrgChartItem::OrgChartItem(QQuickItem *parent)
    : QQuickPaintedItem(parent), m_accessible(QAccessible::isActive()),
      m_observer(std::make_unique<ActivationObserver>(this))
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    QAccessible::installActivationObserver(m_observer.get());
    connect(Theme::instance(), &Theme::resolvedChanged, this, [this] { update(); });
}

OrgChartItem::~OrgChartItem()
{
    // Has to happen in the destructor body: the observer is freed with the members right
    // afterwards, and Qt would keep a dangling pointer to it.
    QAccessible::removeActivationObserver(m_observer.get());
}

void OrgChartItem::setRoster(PeopleRoster *roster)
{
    if (m_roster == roster)
        return;
    // Without this the previous roster would go on triggering rebuilds and repaints of this item.
    if (m_roster)
        disconnect(m_roster, nullptr, this, nullptr);
    m_roster = roster;
    if (m_roster) {
        connect(m_roster, &PeopleRoster::peopleChanged, this, &OrgChartItem::rebuild);
        // Presence only recolours dots.
        connect(m_roster, &PeopleRoster::presenceChanged, this, [this] { update(); });
    }
    emit rosterChanged();
    rebuild();
}

void OrgChartItem::setPeople(const QList<QJsonObject> &people)
{
    m_forest = buildOrgChart(people);
    // Later reloads keep what the user folded or unfolded.
    if (!m_foldsApplied && !m_forest.roots.isEmpty()) {
        // The default folds are applied once, and not before the first roster that has trees. An
        // empty roster during loading thus does not use up that one chance.
        m_collapsed = defaultFolds(m_forest);
        m_foldsApplied = true;
    }
    relayout();
}

void OrgChartItem::rebuild()
{
    setPeople(m_roster ? m_roster->entries() : QList<QJsonObject>{});
}

void OrgChartItem::relayout()
{
    // Positions change here, so the chart signal goes out after the new layout is stored and
    // listeners can read it at once. The targets are announced just while accessibility is on, as
    // targets() is empty otherwise.
    m_layout = layoutOrgChart(m_forest, m_collapsed, m_wrapWidth);
    emit chartChanged();
    if (m_accessible)
        emit targetsChanged();
    update();
}

void OrgChartItem::setViewX(qreal x)
{
    if (qFuzzyCompare(m_viewX, x))
        return;
    m_viewX = x;
    emit viewChanged();
    if (m_accessible)
        emit targetsChanged();
    update();
}

void OrgChartItem::setViewY(qreal y)
{
    if (qFuzzyCompare(m_viewY, y))
        return;
    m_viewY = y;
    emit viewChanged();
    if (m_accessible)
        emit targetsChanged();
    update();
}

void OrgChartItem::setZoom(qreal zoom)
{
    // Clamping comes before the comparison, so zooming further at a limit neither emits signals
    // nor repaints.
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (qFuzzyCompare(m_zoom, zoom))
        return;
    m_zoom = zoom;
    emit zoomChanged();
    // The layout itself is unchanged, but rectangles from cardRect scale with the zoom and have to
    // be read again.
    emit chartChanged();
    if (m_accessible)
        emit targetsChanged();
    update();
}

void OrgChartItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // The loose cards wrap at the view's width.
    const double wrap = std::floor(newGeometry.width() / m_zoom);
    // The trees do not depend on the wrap width, so a new layout is worth its cost just when there
    // are loose cards. The other branch still stores the width for a later layout, and announces
    // the targets itself because relayout does not run.
    if (std::abs(wrap - m_wrapWidth) >= 1 && !m_forest.loners.isEmpty()) {
        m_wrapWidth = wrap;
        relayout();
    } else {
        m_wrapWidth = wrap;
        if (m_accessible)
            emit targetsChanged();
    }
}

void OrgChartItem::setAccessibilityActive(bool active)
{
    if (m_accessible == active)
        return;
    m_accessible = active;
    emit accessibilityActiveChanged();
    // Needed in both directions: switching off makes targets() empty, and listeners have to drop
    // the old ones.
    emit targetsChanged();
}

// The view offset is in zoomed pixels, so it is divided by the zoom along with the size: an offset
// of 300 at zoom 0.5 starts at 600 in the layout.
QRectF OrgChartItem::visibleArea() const
{
    return {m_viewX / m_zoom, m_viewY / m_zoom, width() / m_zoom, height() / m_zoom};
}

// Describes the visible cards and pills for assistive technology, which cannot see into a painted
// item. A card with a pill gives two entries, the card first.
QVariantList OrgChartItem::targets() const
{
    QVariantList out;
    if (!m_accessible)
        return out;
    for (int i : m_layout.cardsIn(visibleArea())) {
        const OrgChartCard &c = m_layout.cards.at(i);
        const QJsonObject &p = m_forest.people.at(c.person);
        const QString id = p.value(u"id"_s).toString();
        const QString name = p.value(u"full_name"_s).toString();
        // The inverse of visibleArea: layout units to pixels relative to the item, with the scroll
        // offset taken off.
        const auto toItem = [&](const QRectF &r) {
            return QRectF(r.x() * m_zoom - m_viewX, r.y() * m_zoom - m_viewY, r.width() * m_zoom,
                          r.height() * m_zoom);
        };
        const QString sub = subtitleOf(p);
        out.append(QVariantMap{{u"kind"_s, u"card"_s},
                               {u"id"_s, id},
                               {u"name"_s, sub.isEmpty() ? name : name + u", "_s + sub},
                               {u"rect"_s, toItem(c.rect)}});
        if (c.toggle)
            out.append(QVariantMap{
                {u"kind"_s, u"toggle"_s},
                {u"id"_s, id},
                {u"name"_s,
                 (c.collapsed ? u"Mostrar equipo de "_s : u"Ocultar equipo de "_s) + name},
                {u"rect"_s, toItem(c.toggleRect())}});
    }
    return out;
}

// The rectangle is scaled but not shifted by the view offset, so it is a position in the whole
// chart. An unknown person, or one hidden in a fold, has no card and gives an empty rectangle.
QRectF OrgChartItem::cardRect(const QString &userId) const
{
    const int person = m_forest.index.value(userId, -1);
    const int card = m_layout.cardOf.value(person, -1);
    if (card < 0)
        return {};
    const QRectF r = m_layout.cards.at(card).rect;
    return {r.x() * m_zoom, r.y() * m_zoom, r.width() * m_zoom, r.height() * m_zoom};
}

// Selects the next match after the highlighted person, so repeated calls with the same text step
// through all matches. Folded people are searched too and their branch is opened. Without a match
// the highlight stays as it was and the result is empty.
QString OrgChartItem::find(const QString &text)
{
    const QString needle = text.trimmed().toLower();
    if (needle.isEmpty())
        return {};
    // Only people the chart holds: loops are on no tree and no list.
    QList<int> shown;
    for (int r : m_forest.roots) {
        // Two stacks that move in step, a person and that person's depth; one must not be pushed
        // or popped without the other.
        QList<int> stack{r};
        QList<int> depth{0};
        while (!stack.isEmpty()) {
            const int p = stack.takeLast();
            const int d = depth.takeLast();
            shown.append(p);
            if (d >= OrgChartForest::kMaxDepth)
                continue;
            const QList<int> &kids = m_forest.children.at(p);
            // Pushed in reverse so that the first report is popped first, which visits people from
            // the top down and from left to right as drawn.
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
                stack.append(*it);
                depth.append(d + 1);
            }
        }
    }
    shown.append(m_forest.loners);
    const int current = shown.indexOf(m_forest.index.value(m_highlighted, -1));
    for (int step = 1; step <= shown.size(); ++step) {
        // With nobody highlighted `current` is -1 and the first step looks at index 0. From index
        // 4 of 5 the first step wraps to (4 + 1 + 5) % 5 = 0, and the last one returns to the
        // person already highlighted, so a sole match is found again.
        const int p = shown.at((current + step + shown.size()) % shown.size());
        const QJsonObject &person = m_forest.people.at(p);
        const QString hay = (person.value(u"full_name"_s).toString() + u' ' +
                             person.value(u"email"_s).toString() + u' ' + subtitleOf(person))
                                .toLower();
        if (!hay.contains(needle))
            continue;
        bool unfolded = false;
        // The `|=` keeps the loop going through all ancestors; stopping at the first opened fold
        // could leave the person hidden by another one higher up.
        for (int up : chartAncestors(m_forest, p))
            unfolded |= m_collapsed.remove(m_forest.id(up));
        // The layout has to be renewed before the highlight is announced, so that a listener
        // asking cardRect for this person gets the new card.
        if (unfolded)
            relayout();
        m_highlighted = m_forest.id(p);
        emit highlightChanged();
        update();
        return m_highlighted;
    }
    return {};
}

void OrgChartItem::toggle(const QString &userId)
{
    // Removing reports whether the id was there, so one test covers both directions: a folded id
    // is opened, any other is folded.
    if (!m_collapsed.remove(userId))
        m_collapsed.insert(userId);
    relayout();
}

void OrgChartItem::expandAll()
{
    if (m_collapsed.isEmpty())
        return;
    m_collapsed.clear();
    relayout();
}

// Answers what lies under a point of the item, as a map of `kind` and `id`. A miss gives the same
// keys with empty text, which lets callers test `kind` and compare two hits directly.
QVariantMap OrgChartItem::hitAt(qreal x, qreal y) const
{
    const QPointF at((x + m_viewX) / m_zoom, (y + m_viewY) / m_zoom);
    // A tiny rectangle instead of a point, since an area without size would intersect no card.
    const QRectF probe(at, QSizeF(0.01, 0.01));
    // Pills are tested in a pass of their own before the cards, because the upper half of a pill
    // lies on its card and would otherwise open the person.
    for (int i : m_layout.cardsIn(probe)) {
        const OrgChartCard &c = m_layout.cards.at(i);
        if (c.toggle && c.toggleRect().contains(at))
            return {{u"kind"_s, u"toggle"_s}, {u"id"_s, m_forest.id(c.person)}};
    }
    for (int i : m_layout.cardsIn(probe)) {
        const OrgChartCard &c = m_layout.cards.at(i);
        if (c.rect.contains(at))
            return {{u"kind"_s, u"card"_s}, {u"id"_s, m_forest.id(c.person)}};
    }
    return {{u"kind"_s, QString()}, {u"id"_s, QString()}};
}

void OrgChartItem::mousePressEvent(QMouseEvent *event)
{
    m_pressed = hitAt(event->position().x(), event->position().y());
    if (m_pressed.value(u"kind"_s).toString().isEmpty())
        event->ignore(); // an empty spot starts a drag of the Flickable
}

void OrgChartItem::mouseReleaseEvent(QMouseEvent *event)
{
    const QVariantMap hit = hitAt(event->position().x(), event->position().y());
    // A click counts when press and release hit the same target. Pressing a pill and letting go on
    // its card, or on another person's pill, does nothing.
    if (hit != m_pressed || hit.value(u"kind"_s).toString().isEmpty())
        return;
    m_pressed.clear();
    const QString id = hit.value(u"id"_s).toString();
    if (hit.value(u"kind"_s) == u"toggle"_s)
        toggle(id);
    else
        emit personActivated(id);
}

void OrgChartItem::hoverMoveEvent(QHoverEvent *event)
{
    const QVariantMap hit = hitAt(event->position().x(), event->position().y());
    if (hit.value(u"kind"_s).toString().isEmpty())
        unsetCursor();
    else
        setCursor(QCursor(Qt::PointingHandCursor));
}

void OrgChartItem::paint(QPainter *painter)
{
    const QRectF area = visibleArea();
    painter->save();
    // Translate comes before scale, so a point maps to x * zoom - viewX, as in targets(). In the
    // other order the offset would be scaled as well and the picture would drift away from the
    // click areas.
    painter->translate(-m_viewX, -m_viewY);
    painter->scale(m_zoom, m_zoom);
    painter->setRenderHint(QPainter::Antialiasing, true);

    Theme *theme = Theme::instance();
    QColor line = theme->muted();
    line.setAlphaF(0.55);
    painter->setPen(QPen(line, 1.5));
    // Lines go first, so that cards and pills cover the ends that touch them.
    for (int i : m_layout.connectorsIn(area))
        painter->drawLine(m_layout.connectors.at(i));

    if (m_layout.lonersTop >= 0) {
        // Uses the default metrics, as relayout does; passing other metrics there would put this
        // heading out of line with the loose cards.
        const QRectF heading(OrgChartMetrics{}.margin, m_layout.lonersTop, 600, 24);
        if (heading.intersects(area)) {
            painter->setFont(chartFont(Theme::fontLarge(), QFont::DemiBold));
            painter->setPen(theme->text());
            painter->drawText(heading, Qt::AlignLeft | Qt::AlignVCenter,
                              u"Sin relación de reporte ("_s +
                                  QString::number(m_forest.loners.size()) + u')');
        }
    }
    for (int i : m_layout.cardsIn(area))
        drawCard(painter, m_layout.cards.at(i));
    painter->restore();
}

void OrgChartItem::drawCard(QPainter *painter, const OrgChartCard &card) const
{
    Theme *theme = Theme::instance();
    const QJsonObject &p = m_forest.people.at(card.person);
    const QString id = p.value(u"id"_s).toString();
    const QString name = p.value(u"full_name"_s).toString();
    const bool highlighted = id == m_highlighted;
    const QRectF r = card.rect;
    const double radius = Theme::radiusPopup();

    painter->setPen(highlighted ? QPen(theme->primary(), 2) : QPen(theme->border(), 1));
    painter->setBrush(theme->surface());
    // Pulled in by half a pixel because a pen is centred on the path: a 1 pixel outline then stays
    // inside the card.
    painter->drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    // Initials on the person's colour, as the app's avatar shows them.
    const QRectF avatar(r.left() + kPad, r.center().y() - kAvatar / 2, kAvatar, kAvatar);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Format::avatarColor(name));
    painter->drawEllipse(avatar);
    // 42 * 0.38 is 15.96, which the cast cuts to a 15 pixel font.
    painter->setFont(chartFont(int(kAvatar * 0.38), QFont::DemiBold));
    painter->setPen(ui::UnitStyle::glyphColor());
    painter->drawText(avatar, Qt::AlignCenter, Format::initials(name));
    if (m_roster) {
        const QString dot = Format::presenceToken(m_roster->presenceOf(id));
        if (!dot.isEmpty()) {
            // The presence dot is 12.6 pixels wide in the lower right corner of the avatar; its
            // outline in the card's colour sets it apart from the circle behind it.
            const double d = kAvatar * 0.3;
            const QRectF dr(avatar.right() - d, avatar.bottom() - d, d, d);
            painter->setBrush(token(dot));
            painter->setPen(QPen(theme->surface(), 2));
            painter->drawEllipse(dr);
        }
    }

    const double textLeft = avatar.right() + 10;
    // On a 188 pixel card the text starts at 12 + 42 + 10 = 64 and ends 12 before the right edge,
    // which leaves 112 pixels. Longer names and subtitles are cut with an ellipsis to that width.
    const double textWidth = r.right() - kPad - textLeft;
    const QFont nameFont = chartFont(Theme::fontCaption(), QFont::DemiBold);
    const QFont subFont = chartFont(Theme::fontSmall());
    painter->setFont(nameFont);
    painter->setPen(theme->text());
    painter->drawText(QRectF(textLeft, r.top() + 13, textWidth, 18),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(nameFont).elidedText(name, Qt::ElideRight, textWidth));
    painter->setFont(subFont);
    painter->setPen(theme->muted());
    painter->drawText(QRectF(textLeft, r.top() + 33, textWidth, 18),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(subFont).elidedText(subtitleOf(p), Qt::ElideRight, textWidth));

    if (card.toggle) {
        const QRectF t = card.toggleRect();
        painter->setPen(QPen(card.collapsed ? theme->primary() : theme->border(), 1));
        painter->setBrush(card.collapsed ? theme->primarySoft() : theme->surface());
        painter->drawRoundedRect(t, t.height() / 2, t.height() / 2);
        painter->setFont(chartFont(Theme::fontTiny(), QFont::DemiBold));
        painter->setPen(card.collapsed ? theme->primary() : theme->muted());
        // A folded pill shows the number of direct reports, not of everybody hidden below: a
        // manager of 3 whose reports lead 10 more shows +3.
        painter->drawText(t, Qt::AlignCenter,
                          card.collapsed ? u"+"_s + QString::number(card.reports) : u"−"_s);
    }
}

} // namespace korvi::org
