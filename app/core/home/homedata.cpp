/*
 * Loads and holds the rows behind the cards of the home screen for the current company. An account
 * change arrives in follow(), which calls reload() when the company differs; that raises the
 * generation, empties the rows and starts one read each for meetings, teams, agenda and messages.
 * Each read drops its answer if a newer reload has begun, otherwise fills its rows and ends the
 * card's placeholder through done(). Activity has no read here: it mirrors the notification
 * centre. The choice of cards travels separately, read from the membership and written back by
 * saveCards().
 */
#include "homedata.h"

#include "backendclient.h"
#include "errormessages.h"
#include "format.h"
#include "homerules.h"
#include "loadguard.h"
#include "notificationcentre.h"
#include "notificationroute.h"
#include "querybuilder.h"
#include "sessionprovider.h"

#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace korvi::home {
namespace {

// Converting to UTC first makes the filters independent of the machine's zone: 12:00 at UTC+2 is
// sent as 10:00:00.000Z.
QString iso(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

// Built outside the coroutines: GCC cannot keep an initializer list in a coroutine frame.
QStringList activeStatuses()
{
    return {u"scheduled"_s, u"live"_s};
}

// Filled by insert() so that the coroutines calling it need no initializer list either.
QJsonObject oneValue(const QString &key, const QJsonValue &value)
{
    QJsonObject o;
    o.insert(key, value);
    return o;
}

// The result a save hands to QML: an empty error means success.
QVariantMap answer(const QString &error)
{
    return {{u"error"_s, error}};
}

// Maps profile id to full name; if an id came twice, the later row would win.
QHash<QString, QString> namesOf(const QJsonArray &profiles)
{
    QHash<QString, QString> names;
    for (const auto &v : profiles)
        names.insert(v[u"id"].toString(), v[u"full_name"].toString());
    return names;
}

} // namespace

// The constructor for QML takes the shared account and only prepares the object; loading begins in
// componentComplete().
HomeData::HomeData(QObject *parent) : HomeData(account::SessionProvider::instance(), true, parent)
{
}

// Objects made in C++ get no componentComplete() call from the QML engine, so this one starts
// loading right away.
HomeData::HomeData(account::SessionProvider *account, QObject *parent)
    : HomeData(account, false, parent)
{
}

// Created from QML, the loads wait for the properties (the frame's centre) to be set.
HomeData::HomeData(account::SessionProvider *account, bool fromQml, QObject *parent)
    : QObject(parent), m_account(account), m_cards(home::allCards())
{
    if (!m_account)
        return;
    connect(m_account, &account::SessionProvider::currentChanged, this, &HomeData::follow);
    connect(m_account, &account::SessionProvider::sessionChanged, this, &HomeData::follow);
    // A profile change can alter the greeting but not the company, so it only notifies and reloads
    // nothing.
    connect(m_account, &account::SessionProvider::profileChanged, this, &HomeData::accountChanged);
    // A refreshed account carries the stored choice.
    connect(m_account, &account::SessionProvider::orgsChanged, this, &HomeData::readChoice);
    // Read before any load, so the first layout already uses the stored choice of cards.
    readChoice();
    if (!fromQml)
        start();
}

HomeData::~HomeData() = default;

// The QML engine calls this once the initial properties are set, so start() can tell whether a
// centre was supplied.
void HomeData::componentComplete()
{
    start();
}

// Runs once. Without a supplied centre it creates its own, and it attaches that before follow(),
// because the reload started there looks at m_centre.
void HomeData::start()
{
    if (m_started || !m_account)
        return;
    m_started = true;
    if (!m_centre) {
        m_ownCentre = new notifications::NotificationCentre(m_account, this);
        attachCentre(m_ownCentre);
    }
    follow();
}

notifications::NotificationCentre *HomeData::notifications() const
{
    return m_centre;
}

// Null is ignored, so a binding that has no value yet does not take away the centre in use.
void HomeData::setNotifications(notifications::NotificationCentre *centre)
{
    if (centre == m_centre || !centre)
        return;
    attachCentre(centre);
    if (m_ownCentre && m_ownCentre != centre) {
        // Deleted only after attachCentre(), which still had to disconnect from it through
        // m_centre.
        delete m_ownCentre;
        m_ownCentre = nullptr;
    }
    emit notificationsChanged();
    // Before the start there is nothing to show yet; the first reload fills the activity from
    // whichever centre is set by then.
    if (m_started)
        applyActivity();
}

// The centre is live: every change of its list reshapes the card, and its loads end the
// card's placeholders.
void HomeData::attachCentre(notifications::NotificationCentre *centre)
{
    if (m_centre)
        disconnect(m_centre, nullptr, this, nullptr);
    m_centre = centre;
    auto *items = centre->items();
    const auto changed = [this] { applyActivity(); };
    connect(items, &QAbstractItemModel::modelReset, this, changed);
    connect(items, &QAbstractItemModel::rowsInserted, this, changed);
    connect(items, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(items, &QAbstractItemModel::dataChanged, this, changed);
    connect(centre, &notifications::NotificationCentre::loaded, this,
            [this] { done(u"activity"_s); });
}

QString HomeData::greeting() const
{
    return home::greeting(m_account ? m_account->profile().value(u"full_name").toString()
                                    : QString());
}

QString HomeData::welcomeText() const
{
    return home::welcomeText(m_account ? m_account->currentEntry().org.trade_name : QString());
}

QStringList HomeData::leftCards() const
{
    return columnCards(m_cards, true);
}

QStringList HomeData::rightCards() const
{
    return columnCards(m_cards, false);
}

QStringList HomeData::allCards()
{
    return home::allCards();
}

QString HomeData::cardLabel(const QString &key) const
{
    return home::cardLabel(key);
}

QStringList HomeData::toggled(const QStringList &keys, const QString &key, bool on) const
{
    return toggledCard(keys, key, on);
}

// Without an account or a stored value, chosenCards() decides from an undefined value. The signal
// is held back when the list is unchanged, so an account refresh does not rebuild the cards for
// nothing.
void HomeData::readChoice()
{
    const QJsonObject membership =
        m_account ? m_account->current().value(u"membership").toObject() : QJsonObject();
    const QStringList cards = chosenCards(membership.value(u"dashboard"));
    if (cards == m_cards)
        return;
    m_cards = cards;
    emit cardsChanged();
}

void HomeData::follow()
{
    emit accountChanged();
    readChoice();
    const QString org = m_account->currentOrgId();
    // Account signals also come for changes within the same company, and those must not empty the
    // cards. A generation of 0 means nothing was ever loaded, so the first call goes through even
    // if both ids are empty.
    if (org == m_orgId && m_generation > 0)
        return;
    m_orgId = org;
    reload();
}

void HomeData::reload()
{
    // Makes earlier loads stale: a read started with ticket 3 finds generation 4 when its answer
    // arrives after a company switch, and is dropped instead of filling the new company's cards.
    const quint64 ticket = ++m_generation;
    m_meetings.clear();
    m_teams.clear();
    m_agenda.clear();
    m_activity.clear();
    m_messages.clear();
    const QString user = m_account ? m_account->userId() : QString();
    // Without a session or a company no read will answer, so the placeholders are removed here and
    // the cards stay empty.
    if (!m_account || !m_account->client() || m_orgId.isEmpty() || user.isEmpty()) {
        m_loading.clear();
        emit rowsChanged();
        return;
    }
    m_loading = home::allCards();
    // This card has no read behind it, so no done() would ever end its placeholder.
    m_loading.removeAll(u"quick_actions"_s);
    // A centre that already holds rows is current (it follows its feed); an empty one may not
    // have answered yet, so it is asked again and its answer ends the placeholders.
    if (m_centre && m_centre->items()->rowCount() > 0)
        m_loading.removeAll(u"activity"_s);
    else if (m_centre)
        m_centre->reload();
    // Also emits rowsChanged, which publishes the emptied lists and the placeholders before the
    // first answer arrives.
    applyActivity();
    loadMeetings(ticket, m_orgId);
    loadTeams(ticket, m_orgId, user);
    loadAgenda(ticket, m_orgId);
    loadMessages(ticket, m_orgId);
}

// The common end of the loads, after empty or failed answers too; without it the card would stay
// on its placeholder.
void HomeData::done(const QString &card)
{
    m_loading.removeAll(card);
    emit rowsChanged();
}

// A failed read of any card leaves it empty.
QCoro::Task<> HomeData::loadMeetings(quint64 ticket, QString org)
{
    // Taken before the wait and asked right after it, before any member is touched, since the
    // company may have changed meanwhile. The parameters are passed by value so that the coroutine
    // keeps its own copies across the wait.
    const LoadGuard guard(this, m_generation, ticket);
    auto result =
        co_await m_account->client()
            ->from(u"meetings"_s)
            .select(u"id,title,scheduled_start,scheduled_end,status,invite_code,description,"
                    u"host:profiles!meetings_host_pfk(full_name)"_s)
            .eq(u"org_id"_s, org)
            .in(u"status"_s, activeStatuses())
            .gte(u"scheduled_end"_s, iso(QDateTime::currentDateTimeUtc()))
            .order(u"scheduled_start"_s)
            .limit(4)
            .exec();
    if (guard.stale())
        co_return;
    applyMeetings(result ? result->toArray() : QJsonArray());
}

void HomeData::applyMeetings(const QJsonArray &rows)
{
    m_meetings.clear();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    for (const auto &v : rows) {
        const MeetingCardRow r = meetingCardRow(v.toObject(), zone);
        m_meetings << HomeMeeting{r.id, r.title, r.weekday, r.day, r.time, r.live, r.inviteCode};
    }
    done(u"meetings"_s);
}

QCoro::Task<> HomeData::loadTeams(quint64 ticket, QString org, QString user)
{
    const LoadGuard guard(this, m_generation, ticket);
    // The inner join lets the archive filter remove the membership row itself; with a plain embed
    // the row would come back with an empty unit.
    auto result = co_await m_account->client()
                      ->from(u"org_unit_members"_s)
                      .select(u"unit:org_units!inner(*)"_s)
                      .eq(u"org_id"_s, org)
                      .eq(u"user_id"_s, user)
                      .eq(u"unit.is_archived"_s, false)
                      .exec();
    if (guard.stale())
        co_return;
    applyTeams(result ? result->toArray() : QJsonArray());
}

void HomeData::applyTeams(const QJsonArray &memberRows)
{
    m_teams.clear();
    for (const auto &v : teamTiles(memberRows))
        m_teams << HomeTeam::fromJson(v.toObject());
    done(u"teams"_s);
}

QCoro::Task<> HomeData::loadAgenda(quint64 ticket, QString org)
{
    const LoadGuard guard(this, m_generation, ticket);
    // Fixed before the read and passed on to applyAgenda(), so the query and the rows use the same
    // day even if midnight passes during the wait.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const DayWindow day = dayWindow(now, QTimeZone::systemTimeZone());
    // Single events match when they overlap the day: one from 23:00 yesterday to 01:00 today does,
    // one ending exactly at the day's start does not. Repeating events are fetched whatever their
    // dates, as an occurrence today can belong to a series stored with a much earlier start.
    auto result = co_await m_account->client()
                      ->from(u"calendar_events"_s)
                      .select()
                      .eq(u"org_id"_s, org)
                      .eq(u"status"_s, u"confirmed"_s)
                      .or_(u"rrule.not.is.null,and(starts_at.lt."_s + iso(day.to) +
                           u",ends_at.gt."_s + iso(day.from) + u')')
                      .limit(500)
                      .exec();
    if (guard.stale())
        co_return;
    applyAgenda(result ? result->toArray() : QJsonArray(), now);
}

void HomeData::applyAgenda(const QJsonArray &rows, const QDateTime &now)
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const DayWindow day = dayWindow(now, zone);
    const auto events = calendar::eventsFromJson(rows);
    m_agenda.clear();
    for (const AgendaRow &r : agendaRows(events, day, zone))
        m_agenda << AgendaEntry{r.eventId, r.title, r.time, r.org};
    done(u"calendar"_s);
}

// Copies at most kActivityRows entries from the centre, or none without one. It leaves m_loading
// alone: a change in the list is not yet the end of a load.
void HomeData::applyActivity()
{
    m_activity.clear();
    const auto &rows = m_centre ? m_centre->items()->rows() : QList<notifications::Notification>();
    for (qsizetype i = 0; i < rows.size() && i < kActivityRows; ++i) {
        const notifications::Notification &n = rows[i];
        m_activity << ActivityEntry{n.id,
                                    n.title,
                                    n.body,
                                    n.createdAt,
                                    notificationIcon(n.kind),
                                    n.unread(),
                                    notifications::notificationRoute(n.link)};
    }
    emit rowsChanged();
}

QCoro::Task<> HomeData::loadMessages(quint64 ticket, QString org)
{
    const LoadGuard guard(this, m_generation, ticket);
    auto *client = m_account->client();
    auto result = co_await client->rpc(u"my_conversations"_s, oneValue(u"p_org"_s, org)).exec();
    if (guard.stale())
        co_return;
    const QJsonArray pending = pendingConversations(result ? result->toArray() : QJsonArray());
    QHash<QString, QString> names;
    const QStringList partners = directPartners(pending);
    // Only direct conversations need a partner's name, so without any the second request is saved.
    if (!partners.isEmpty()) {
        auto people = co_await m_account->client()
                          ->from(u"profiles"_s)
                          .select(u"id,full_name"_s)
                          .in(u"id"_s, partners)
                          .exec();
        // The second wait needs its own check; the company may have changed since the first.
        if (guard.stale())
            co_return;
        // An unreadable profile leaves the partner unnamed.
        names = namesOf(people ? people->toArray() : QJsonArray());
    }
    applyMessages(pending, names);
}

void HomeData::applyMessages(const QJsonArray &pending, const QHash<QString, QString> &names)
{
    m_messages.clear();
    for (const auto &v : pending) {
        const QJsonObject row = v.toObject();
        m_messages << PendingConversation{row.value(u"id").toString(), pendingName(row, names),
                                          unreadOf(row)};
    }
    done(u"messages"_s);
}

// Shows the choice at once and saves it afterwards. The keys pass through the stored form and
// back, so the screen shows what a later read would give. The membership id is taken now, so a
// company switch during the save cannot redirect it.
QCoro::QmlTask HomeData::saveCards(const QStringList &keys)
{
    m_cards = chosenCards(dashboardValue(keys));
    emit cardsChanged();
    const QString membership =
        m_account ? m_account->current().value(u"membership").toObject().value(u"id").toString()
                  : QString();
    return runSave(membership, m_cards);
}

QCoro::Task<QVariantMap> HomeData::runSave(QString membershipId, QStringList keys)
{
    // Without a ticket the guard follows only the object's lifetime: a save stays valid when the
    // cards are reloaded meanwhile.
    const LoadGuard guard(this);
    auto *client = m_account ? m_account->client() : nullptr;
    if (!client || membershipId.isEmpty())
        co_return answer(u"Sin conexión con el servidor. Revisa tu conexión a internet."_s);
    auto result = co_await client->from(u"memberships"_s)
                      .update(oneValue(u"dashboard"_s, dashboardValue(keys)))
                      .eq(u"id"_s, membershipId)
                      .exec();
    if (!result) {
        // The code stands in when the server sent no message, so the error shown still has
        // something to go by.
        const auto &e = result.error();
        co_return answer(account::errorMessage(e.message.isEmpty() ? e.code : e.message));
    }
    // The refreshed account comes back through readChoice(). If this object is gone by then, its
    // members must not be touched, but the save itself still counts as done.
    if (guard.alive() && m_account)
        m_account->refresh();
    co_return answer({});
}

HomeTeam HomeTeam::fromJson(const QJsonObject &o)
{
    return {o.value(u"id").toString(), o.value(u"name").toString(), o.value(u"kind").toString(),
            o.value(u"color").toString(), o.value(u"icon").toString()};
}

QString HomeData::openActivity(const QString &id)
{
    for (const ActivityEntry &row : std::as_const(m_activity)) {
        if (row.id != id)
            continue;
        // The centre marks it read at the server and patches its row (the bell follows).
        if (row.unread && m_centre)
            m_centre->markRead(id);
        return row.route;
    }
    // An id that is not among the shown entries leads home.
    return u"/"_s;
}

// Rows keep the raw time and the relative text is worked out at each call, so it does not freeze
// at the moment of loading.
QString HomeData::activityLine(const QString &body, const QVariant &createdAt) const
{
    return activitySecondLine(body, ui::Format::relativeTime(createdAt));
}

} // namespace korvi::home
