/*
 * Feeds a calendar screen with events laid out as month cells or as day columns. A load reads the
 * organisation's events and the user's own replies, and relayout() turns them into drawable data
 * for the current view, cursor and toggles. Realtime changes reach reload() through a debounce
 * timer, while the calendar bus and channel rejoins call it directly. Each load carries a ticket,
 * so only the newest one started may change the model. A link to an event waits in m_pendingEvento
 * until the first load is in.
 */
#include "calendarmodel.h"

#include "backendclient.h"
#include "calendarbus.h"
#include "caltime.h"
#include "expansion.h"
#include "querybuilder.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "router.h"
#include "sessionprovider.h"
#include "shellservices.h"

#include <QSettings>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using korvi::backend::ChangeEvent;
using korvi::backend::PostgresChange;
namespace cond = korvi::backend::cond;

namespace korvi::calendar {

namespace {
// Single events that overlap the range (series are always loaded).
QString inRange(const TimeRange &range)
{
    // Touching the start counts but touching the end does not. For a range from the 5th 00:00 to
    // the 12th 00:00, an event ending exactly on the 5th at 00:00 is fetched, and one starting on
    // the 12th at 00:00 is not.
    return cond::and_({cond::make(u"starts_at"_s, u"lt"_s, range.to),
                       cond::make(u"ends_at"_s, u"gte"_s, range.from)});
}
} // namespace

// Packs an occurrence for QML. occurrenceFromVariant() reads the same keys back, so the two must
// change together. Without an event the map is empty, which the reverse conversion turns into
// nullopt.
QVariantMap occurrenceToVariant(const Occurrence &occurrence)
{
    if (!occurrence.event)
        return {};
    return {{u"key"_s, occurrence.key},
            {u"event"_s, occurrence.event->row},
            {u"start"_s, formatTimestamp(occurrence.start)},
            {u"end"_s, formatTimestamp(occurrence.end)},
            {u"recurring"_s, occurrence.recurring}};
}

std::optional<Occurrence> occurrenceFromVariant(const QVariantMap &map)
{
    const QVariant row = map.value(u"event"_s);
    QJsonObject obj = row.toJsonObject();
    // A row that does not read as a JSON object gets a second try as a variant map. If both come
    // out empty there is no event to rebuild.
    if (obj.isEmpty())
        obj = QJsonObject::fromVariantMap(row.toMap());
    if (obj.isEmpty())
        return std::nullopt;
    Occurrence o;
    o.event = std::make_shared<const CalendarEvent>(CalendarEvent::fromJson(obj));
    o.key = map.value(u"key"_s).toString();
    o.start = parseTimestamp(map.value(u"start"_s).toString());
    o.end = parseTimestamp(map.value(u"end"_s).toString());
    o.recurring = map.value(u"recurring"_s).toBool();
    // The times travel as text, so one that fails to parse shows up only here and voids the whole
    // occurrence.
    if (!o.start.isValid() || !o.end.isValid())
        return std::nullopt;
    return o;
}

CalendarModel::CalendarModel(QObject *parent)
    : CalendarModel(account::SessionProvider::instance(), new QSettings(), {}, deviceZoneName(),
                    parent)
{
    // The settings object was created without a parent in the delegating call, and this ties its
    // lifetime to the model. The other constructor leaves ownership with its caller.
    m_prefs->setParent(this);
}

// The saved view must be read before the range is computed, since the range depends on it. The
// first relayout() has no events yet and just gives QML an empty grid. init() is queued, so
// following the account starts only once control is back in the event loop; until then m_orgId is
// empty and a bus signal makes reload() return at once.
CalendarModel::CalendarModel(account::SessionProvider *account, QSettings *prefs, Clock clock,
                             QString deviceZone, QObject *parent)
    : QObject(parent), m_account(account), m_prefs(prefs), m_clock(std::move(clock)),
      m_zone(std::move(deviceZone))
{
    if (m_prefs)
        m_view = viewFromString(m_prefs->value(QString::fromUtf16(kViewKey)).toString());
    m_cursor = now();
    m_range = calendarRange(m_view, m_cursor, m_zone);
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &CalendarModel::reload);
    connect(CalendarBus::instance(), &CalendarBus::changed, this, &CalendarModel::reload);
    relayout();
    QMetaObject::invokeMethod(this, &CalendarModel::init, Qt::QueuedConnection);
}

CalendarModel::~CalendarModel()
{
    teardownChannel();
}

QDateTime CalendarModel::now() const
{
    // A supplied clock replaces the system time everywhere in the model, including the today
    // marker and the pending count.
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

void CalendarModel::init()
{
    if (!m_account)
        return;
    connect(m_account, &account::SessionProvider::currentChanged, this, &CalendarModel::follow);
    connect(m_account, &account::SessionProvider::sessionChanged, this, &CalendarModel::follow);
    // The empty hint's wording depends on the meetings.create permission, so a permission change
    // has to refresh it even though nothing was loaded.
    connect(m_account, &account::SessionProvider::permsChanged, this,
            &CalendarModel::loadedChanged);
    follow();
}

// Runs on both account signals, so one switch may call it twice. The second call finds the same
// ids and a live channel and stops. Without a channel it goes on even for unchanged ids, which
// lets a later signal retry once a client exists. The ids are stored first because
// rebuildChannel() and reload() read them.
void CalendarModel::follow()
{
    const QString org = m_account->currentOrgId();
    const QString user = m_account->userId();
    if (org == m_orgId && user == m_userId && m_channel)
        return;
    m_orgId = org;
    m_userId = user;
    emit contextChanged();
    rebuildChannel();
    reload();
}

void CalendarModel::teardownChannel()
{
    // A change still waiting in the timer came from the channel being dropped, so it must not
    // trigger a reload afterwards.
    m_debounce.stop();
    backend::RealtimeClient::removeChannel(m_channel);
    m_channel = nullptr;
}

void CalendarModel::rebuildChannel()
{
    teardownChannel();
    if (m_orgId.isEmpty() || m_userId.isEmpty() || !m_account || !m_account->client())
        return;
    auto *rt = m_account->client()->realtime();
    // The topic joins both ids: organisation o1 and user u7 give calendar:o1:u7.
    m_channel = rt->channel(u"calendar:"_s + m_orgId + u':' + m_userId, {}, this);
    const auto changed = [this](const PostgresChange &) { changeArrived(); };
    m_channel->onPostgresChanges(ChangeEvent::All, u"calendar_events"_s, u"org_id=eq."_s + m_orgId,
                                 changed);
    m_channel->onPostgresChanges(ChangeEvent::All, u"event_attendees"_s,
                                 u"user_id=eq."_s + m_userId, changed);
    // Deletes carry only the primary key, which the org filter never matches: take them all
    // and keep those of loaded events (an attendee row names its event in its key).
    const auto deleted = [this](const PostgresChange &c) {
        const QString id =
            c.oldRecord.value(c.table == u"calendar_events" ? u"id" : u"event_id").toString();
        // The attendee subscription has no user filter, so another person's removed row also
        // causes a reload when its event is loaded here. Deletes of events that are not loaded are
        // ignored.
        if (holdsEvent(id))
            changeArrived();
    };
    m_channel->onPostgresChanges(ChangeEvent::Delete, u"calendar_events"_s, QString(), deleted);
    m_channel->onPostgresChanges(ChangeEvent::Delete, u"event_attendees"_s, QString(), deleted);
    // Changes made while the channel was down are not delivered through it, so a rejoin reads
    // everything again. Subscribing comes last, when all the handlers are in place.
    connect(m_channel, &backend::RealtimeChannel::rejoined, this, &CalendarModel::reload);
    m_channel->subscribe();
}

bool CalendarModel::holdsEvent(const QString &id) const
{
    return !id.isEmpty() && std::any_of(m_events.cbegin(), m_events.cend(),
                                        [&](const CalendarEvent &e) { return e.id == id; });
}

void CalendarModel::changeArrived()
{
    m_debounce.start(); // restarts: a burst gives one reload
}

void CalendarModel::setRouter(core::Router *router)
{
    if (m_router == router)
        return;
    // Drops every connection from the old router to this model, so its later navigation can no
    // longer open dialogs here.
    if (m_router)
        disconnect(m_router, nullptr, this, nullptr);
    m_router = router;
    if (m_router)
        connect(m_router, &core::Router::locationChanged, this, &CalendarModel::handleQuery);
    emit routerChanged();
    // Queued: the screen that owns this model connects its dialogs after setting the router.
    QMetaObject::invokeMethod(this, &CalendarModel::handleQuery, Qt::QueuedConnection);
}

// Turns one-shot query parameters into actions. Each is cleared before its action runs, so a
// further locationChanged finds it empty and does not open the dialog again. The value
// nuevo=reunion passes true to openEditor, and any other non-empty value passes false.
void CalendarModel::handleQuery()
{
    if (!m_router || m_router->section() != u"calendario")
        return;
    const QString nuevo = m_router->queryValue(u"nuevo"_s);
    if (!nuevo.isEmpty()) {
        m_router->setQueryValue(u"nuevo"_s, QString());
        emit openEditor(nextHalfHourStart(), nuevo == u"reunion");
    }
    const QString evento = m_router->queryValue(u"evento"_s);
    if (!evento.isEmpty()) {
        m_pendingEvento = evento;
        m_router->setQueryValue(u"evento"_s, QString());
        // Before the first load the id stays parked and applyLoad() opens it. The exchange empties
        // the member as it hands the id over, so a link is opened once.
        if (m_loaded)
            openLinked(std::exchange(m_pendingEvento, QString()));
    }
}

void CalendarModel::setView(const QString &view)
{
    const CalendarView v = viewFromString(view);
    // Saved even when the view stays the same, so the stored value is always the normalised form
    // of the last choice.
    if (m_prefs)
        m_prefs->setValue(QString::fromUtf16(kViewKey), viewToString(v));
    if (v == m_view)
        return;
    m_view = v;
    emit viewChanged();
    setCursor(m_cursor);
}

void CalendarModel::setCursor(const QDateTime &cursor)
{
    m_cursor = cursor;
    const TimeRange range = calendarRange(m_view, m_cursor, m_zone);
    const bool moved = range.from != m_range.from || range.to != m_range.to;
    m_range = range;
    // Emitted even when the bounds stay put, because the title is built from the cursor itself.
    emit rangeChanged();
    if (moved) {
        // Lays out what is already loaded for the new range first, so the screen moves at once;
        // the reload then fills in events that were outside the old range.
        relayout();
        reload();
    }
}

void CalendarModel::today()
{
    setCursor(now());
}

void CalendarModel::previous()
{
    setCursor(stepCursor(m_view, m_cursor, -1, m_zone));
}

void CalendarModel::next()
{
    setCursor(stepCursor(m_view, m_cursor, 1, m_zone));
}

QString CalendarModel::title() const
{
    return calendarTitle(m_view, m_cursor, m_zone);
}

bool CalendarModel::showEmptyHint() const
{
    // Looks at the loaded events, not the visible ones, so switching all the toggles off does not
    // bring up the hint.
    return m_loaded && m_events.isEmpty() && m_view != CalendarView::Month;
}

QString CalendarModel::emptyHint() const
{
    return calendar::emptyViewHint(m_account && m_account->can(u"meetings.create"_s));
}

// Like the other two toggles, this filters events already in memory, so it needs a new layout but
// no query.
void CalendarModel::setShowPersonal(bool on)
{
    if (on == m_toggles.personal)
        return;
    m_toggles.personal = on;
    emit togglesChanged();
    relayout();
}

void CalendarModel::setShowOrg(bool on)
{
    if (on == m_toggles.org)
        return;
    m_toggles.org = on;
    emit togglesChanged();
    relayout();
}

void CalendarModel::setShowInvited(bool on)
{
    if (on == m_toggles.invited)
        return;
    m_toggles.invited = on;
    emit togglesChanged();
    relayout();
}

QString CalendarModel::invitationsLabel() const
{
    return calendar::invitationsLabel(m_pending);
}

QString CalendarModel::orgCalendarLabel() const
{
    QString name;
    if (m_account) {
        const QJsonObject org = m_account->current().value(u"org").toObject();
        name = org.value(u"trade_name").toString();
        if (name.isEmpty())
            name = org.value(u"name").toString();
    }
    return u"Calendario de "_s + name;
}

// Must use the same row count as relayout(), which creates seven cells for each of these rows.
int CalendarModel::monthRows() const
{
    return monthGridRows(wallClockAt(m_cursor, m_zone).date);
}

int CalendarModel::todayColumn() const
{
    if (m_view == CalendarView::Month)
        return -1;
    const QDate today = wallClockAt(now(), m_zone).date;
    const QDate first = wallClockAt(m_range.from, m_zone).date;
    // Counted in calendar days of the model's zone. With a week starting on the 5th, the 8th gives
    // 3, while the 4th gives -1 and the 12th gives 7, both outside the columns and reported as -1.
    const qint64 index = first.daysTo(today);
    const int columns = m_view == CalendarView::Day ? 1 : 7;
    return index >= 0 && index < columns ? int(index) : -1;
}

double CalendarModel::nowLineY() const
{
    return calendar::nowLineY(wallClockAt(now(), m_zone).time);
}

namespace {
// Needs an occurrence with an event. A user with no attendee row gets an empty response, so the
// chip is neither declined nor pending.
QVariantMap chipFor(const Occurrence &o, const QString &zone,
                    const QHash<QString, QString> &responses)
{
    const CalendarEvent &e = *o.event;
    const QString response = responses.value(e.id);
    return {
        {u"key"_s, o.key},
        {u"title"_s, e.title},
        {u"titleHtml"_s, e.title.toHtmlEscaped()}, // chips draw time and title as one text
        {u"color"_s, eventColor(o, QString())},    // empty: the theme's primary
        {u"time"_s, e.all_day ? QString() : wallClockAt(o.start, zone).time.toString(u"HH:mm"_s)},
        {u"timed"_s, !e.all_day},
        {u"declined"_s, response == u"declined"},
        {u"pending"_s, response == u"pending"}};
}

// Holds the same values as chipFor() without the escaped title. The initialiser is positional, so
// its order must follow the fields of MonthChip.
MonthChip monthChipFor(const Occurrence &o, const QString &zone,
                       const QHash<QString, QString> &responses)
{
    const CalendarEvent &e = *o.event;
    const QString response = responses.value(e.id);
    return {o.key,
            e.title,
            eventColor(o, QString()),
            e.all_day ? QString() : wallClockAt(o.start, zone).time.toString(u"HH:mm"_s),
            !e.all_day,
            response == u"declined",
            response == u"pending"};
}
} // namespace

// Rebuilds all drawable data from the loaded events without any query. It must run after every
// change to events, responses, toggles or range. Only the list for the current view is filled; the
// other stays empty.
void CalendarModel::relayout()
{
    m_visible = m_events.isEmpty()
                    ? QList<Occurrence>{}
                    : expandEvents(visibleEvents(m_events, m_userId, m_responses, m_toggles),
                                   m_range.from, m_range.to);
    // Counted over all loaded events rather than the visible ones, so hiding a calendar does not
    // lower the invitation count.
    m_pending = pendingInvitationCount(m_events, m_userId, m_responses, now());
    m_month.clear();
    m_gridDays.clear();
    m_hasAllDay = false;
    const QDate today = wallClockAt(now(), m_zone).date;
    const QDate cursorDay = wallClockAt(m_cursor, m_zone).date;
    const QStringList weekdays = monthHeaderLabels();

    if (m_view == CalendarView::Month) {
        const QDate first = monthGridStart(cursorDay);
        const int cells = monthGridRows(cursorDay) * 7;
        // Holds positions in m_visible for each cell, so m_visible must not change until the cells
        // are built. Five grid rows would make 35 cells, with index 0 on the first grid day.
        const QList<QList<qsizetype>> byDay = occurrencesByDay(m_visible, first, cells, m_zone);
        m_month.reserve(cells);
        for (int i = 0; i < cells; ++i) {
            const QDate day = first.addDays(i);
            const QList<qsizetype> &on = byDay[i];
            MonthCell cell{day, day.month() == cursorDay.month(), day == today, {}, 0};
            for (qsizetype k = 0; k < on.size() && k < kMonthCellChips; ++k)
                cell.chips.append(monthChipFor(m_visible[on[k]], m_zone, m_responses));
            // The occurrences left without a chip; the floor at zero covers days with fewer than
            // the limit.
            cell.hidden = qMax(0, int(on.size()) - kMonthCellChips);
            m_month.append(std::move(cell));
        }
    } else {
        const QDate first = wallClockAt(m_range.from, m_zone).date;
        const int columns = m_view == CalendarView::Day ? 1 : 7;
        for (int i = 0; i < columns; ++i) {
            const QDate day = first.addDays(i);
            const QList<Occurrence> on = occurrencesOnDay(m_visible, day, m_zone);
            QVariantList allDay;
            QList<Occurrence> timed;
            for (const Occurrence &o : on) {
                if (inAllDayRow(o))
                    allDay.append(chipFor(o, m_zone, m_responses));
                else
                    timed.append(o);
            }
            m_hasAllDay = m_hasAllDay || !allDay.isEmpty();
            QVariantList blocks;
            for (const DayColumn &c : layoutDayColumns(timed, day, m_zone)) {
                // The index refers to this day's timed list, not to m_visible, because all-day
                // entries were taken out before the columns were laid out.
                const Occurrence &o = timed[c.index];
                const BlockGeometry g = timeGridBlock(o, day, m_zone, c.col, c.cols);
                QVariantMap block = chipFor(o, m_zone, m_responses);
                block.insert(u"top"_s, g.top);
                block.insert(u"height"_s, g.height);
                block.insert(u"leftFraction"_s, g.leftFraction);
                block.insert(u"widthFraction"_s, g.widthFraction);
                block.insert(u"showTimes"_s, g.showTimes);
                block.insert(u"timeText"_s, blockTimeText(o, m_zone));
                block.insert(u"video"_s, !o.event->meeting_id.isEmpty());
                block.insert(u"recurring"_s, o.recurring);
                blocks.append(block);
            }
            m_gridDays.append(QVariantMap{{u"date"_s, day.toString(Qt::ISODate)},
                                          {u"weekday"_s, weekdays.at(day.dayOfWeek() - 1)},
                                          {u"day"_s, day.day()},
                                          {u"today"_s, day == today},
                                          {u"allDay"_s, allDay},
                                          {u"blocks"_s, blocks}});
        }
    }
    emit layoutChanged();
    emit nowChanged();
}

void CalendarModel::reload()
{
    // This load also covers any change still waiting in the timer, so a second one would be
    // wasted.
    m_debounce.stop();
    if (!m_account || !m_account->client() || m_orgId.isEmpty()) {
        return;
    }
    load(++m_ticket, m_orgId, m_userId, m_range);
}

// The arguments are taken by value because the coroutine outlives the call, and the model's own
// ids and range may change while it waits.
QCoro::Task<> CalendarModel::load(quint64 ticket, QString orgId, QString userId, TimeRange range)
{
    QPointer self(this);
    backend::BackendClient *client = m_account->client();
    // Repeating series are fetched whatever their dates, since a series that began long ago can
    // still have an occurrence in the range. Single events must overlap it.
    const QStringList either{cond::not_(u"rrule"_s, u"is"_s, nullptr), inRange(range)};
    auto events = client->from(u"calendar_events"_s)
                      .select(u"*"_s)
                      .eq(u"org_id"_s, orgId)
                      .eq(u"status"_s, u"confirmed"_s)
                      .or_(either)
                      .limit(kMaxRows)
                      .exec();
    auto attendees = client->from(u"event_attendees"_s)
                         .select(u"event_id,response"_s)
                         .eq(u"user_id"_s, userId)
                         .eq(u"org_id"_s, orgId)
                         .exec();
    auto rows = co_await std::move(events);
    auto mine = co_await std::move(attendees);
    // The model may have been destroyed during the waits, so self is tested before m_ticket is
    // read. If load 4 answers after load 5 has started, the tickets differ and its rows are
    // dropped.
    if (!self || ticket != m_ticket)
        co_return;
    applyLoad(rows ? rows->toArray() : QJsonArray(), mine ? mine->toArray() : QJsonArray());
}

// Responses and events are both replaced before relayout(), which combines them. The parked link
// comes last, so openLinked() can search the fresh events.
void CalendarModel::applyLoad(const QJsonArray &events, const QJsonArray &myRows)
{
    m_events = eventsFromJson(events);
    m_responses.clear();
    for (const QJsonValue &v : myRows) {
        const QJsonObject r = v.toObject();
        m_responses.insert(r.value(u"event_id").toString(), r.value(u"response").toString());
    }
    m_loaded = true;
    relayout();
    emit loadedChanged(); // the empty hint follows every load
    emit reloaded();
    if (!m_pendingEvento.isEmpty())
        openLinked(std::exchange(m_pendingEvento, QString()));
}

// Looks among the loaded events first and asks the backend only when the id is not there, as for
// an event outside the range. An id that yields no event ends quietly with no dialog.
QCoro::Task<> CalendarModel::openLinked(QString eventId)
{
    QPointer self(this);
    std::optional<CalendarEvent> event;
    for (const CalendarEvent &e : std::as_const(m_events)) {
        if (e.id == eventId)
            event = e;
    }
    if (!event && m_account && m_account->client()) {
        auto row = co_await m_account->client()
                       ->from(u"calendar_events"_s)
                       .select(u"*"_s)
                       .eq(u"id"_s, eventId)
                       .maybeSingle()
                       .exec();
        if (!self)
            co_return;
        if (row && row->isObject())
            event = CalendarEvent::fromJson(row->toObject());
    }
    if (!event)
        co_return;
    const std::optional<Occurrence> occ = occurrenceForLink(*event, now());
    if (!occ)
        co_return;
    // Moves the calendar to the occurrence before the details open, so the screen behind them
    // shows the right period.
    setCursor(occ->start);
    emit openDetails(occurrenceToVariant(*occ));
}

// Searches only what the current layout shows, so a key from an earlier range or a hidden calendar
// gives an empty map.
QVariantMap CalendarModel::occurrence(const QString &key) const
{
    for (const Occurrence &o : m_visible) {
        if (o.key == key)
            return occurrenceToVariant(o);
    }
    return {};
}

QString CalendarModel::slotStart(int column, double y) const
{
    const QDate day = wallClockAt(m_range.from, m_zone).date.addDays(column);
    return formatTimestamp(slotAt(day, y, m_zone));
}

QString CalendarModel::dayStart(const QString &date) const
{
    return formatTimestamp(wallTimeToInstant(date, u"09:00"_s, m_zone));
}

void CalendarModel::showDay(const QString &date)
{
    const QDate day = QDate::fromString(date, Qt::ISODate);
    if (!day.isValid())
        return;
    // Noon keeps the cursor inside the day whatever the zone's changes do at midnight.
    const QDateTime at = wallTimeToInstant(day, QTime(12, 0), m_zone);
    if (m_view != CalendarView::Day) {
        // The cursor is set directly because setView() passes it on to setCursor(). The view and
        // the day thus change in one step, with a single range computed. This path also stores day
        // as the preferred view.
        m_cursor = at;
        setView(u"day"_s);
        return;
    }
    setCursor(at);
}

QString CalendarModel::nextHalfHourStart() const
{
    return formatTimestamp(nextHalfHour(now(), m_zone));
}

} // namespace korvi::calendar
