#include "homedata.h"

#include "backendclient.h"
#include "errormessages.h"
#include "format.h"
#include "homerules.h"
#include "loadguard.h"
#include "querybuilder.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "sessionprovider.h"

#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace korvi::home {
namespace {

QString iso(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QVariantList toList(const QJsonArray &rows)
{
    return rows.toVariantList();
}

// Built outside the coroutines: GCC cannot keep an initializer list in a coroutine frame.
QStringList activeStatuses()
{
    return {u"scheduled"_s, u"live"_s};
}

QJsonObject oneValue(const QString &key, const QJsonValue &value)
{
    QJsonObject o;
    o.insert(key, value);
    return o;
}

backend::OrderOptions newestFirst()
{
    backend::OrderOptions o;
    o.ascending = false;
    return o;
}

QVariantMap answer(const QString &error)
{
    return {{u"error"_s, error}};
}

QHash<QString, QString> namesOf(const QJsonArray &profiles)
{
    QHash<QString, QString> names;
    for (const auto &v : profiles)
        names.insert(v[u"id"].toString(), v[u"full_name"].toString());
    return names;
}

} // namespace

HomeData::HomeData(QObject *parent) : HomeData(account::SessionProvider::instance(), parent) {}

HomeData::HomeData(account::SessionProvider *account, QObject *parent)
    : QObject(parent), m_account(account), m_cards(home::allCards())
{
    if (!m_account)
        return;
    connect(m_account, &account::SessionProvider::currentChanged, this, &HomeData::follow);
    connect(m_account, &account::SessionProvider::sessionChanged, this, &HomeData::follow);
    connect(m_account, &account::SessionProvider::profileChanged, this, &HomeData::accountChanged);
    // A refreshed account carries the stored choice.
    connect(m_account, &account::SessionProvider::orgsChanged, this, &HomeData::readChoice);
    readChoice();
    follow();
}

HomeData::~HomeData()
{
    backend::RealtimeClient::removeChannel(m_channel);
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
    if (org == m_orgId && m_generation > 0)
        return;
    m_orgId = org;
    rebuildChannel();
    reload();
}

void HomeData::rebuildChannel()
{
    backend::RealtimeClient::removeChannel(m_channel);
    m_channel = nullptr;
    auto *client = m_account ? m_account->client() : nullptr;
    const QString user = m_account ? m_account->userId() : QString();
    if (m_orgId.isEmpty() || user.isEmpty() || !client)
        return;
    m_channel = client->realtime()->channel(u"home-activity:"_s + m_orgId, {}, this);
    m_channel->onPostgresChanges(backend::ChangeEvent::All, u"notifications"_s,
                                 u"user_id=eq."_s + user, [this](const backend::PostgresChange &) {
                                     loadActivity(++m_activityGeneration, m_orgId,
                                                  m_account ? m_account->userId() : QString());
                                 });
    m_channel->subscribe();
}

void HomeData::reload()
{
    const quint64 ticket = ++m_generation;
    m_meetings.clear();
    m_teams.clear();
    m_agenda.clear();
    m_activity.clear();
    m_messages.clear();
    const QString user = m_account ? m_account->userId() : QString();
    if (!m_account || !m_account->client() || m_orgId.isEmpty() || user.isEmpty()) {
        m_loading.clear();
        emit rowsChanged();
        return;
    }
    m_loading = home::allCards();
    m_loading.removeAll(u"quick_actions"_s);
    emit rowsChanged();
    loadMeetings(ticket, m_orgId);
    loadTeams(ticket, m_orgId, user);
    loadAgenda(ticket, m_orgId);
    loadActivity(++m_activityGeneration, m_orgId, user);
    loadMessages(ticket, m_orgId);
}

void HomeData::done(const QString &card)
{
    m_loading.removeAll(card);
    emit rowsChanged();
}

// A failed read of any card leaves it empty.
QCoro::Task<> HomeData::loadMeetings(quint64 ticket, QString org)
{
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
        m_meetings << QVariantMap{{u"id"_s, r.id},
                                  {u"title"_s, r.title},
                                  {u"weekday"_s, r.weekday},
                                  {u"day"_s, r.day},
                                  {u"time"_s, r.time},
                                  {u"live"_s, r.live},
                                  {u"invite_code"_s, r.inviteCode}};
    }
    done(u"meetings"_s);
}

QCoro::Task<> HomeData::loadTeams(quint64 ticket, QString org, QString user)
{
    const LoadGuard guard(this, m_generation, ticket);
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
    m_teams = toList(teamTiles(memberRows));
    done(u"teams"_s);
}

QCoro::Task<> HomeData::loadAgenda(quint64 ticket, QString org)
{
    const LoadGuard guard(this, m_generation, ticket);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const DayWindow day = dayWindow(now, QTimeZone::systemTimeZone());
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
        m_agenda << QVariantMap{{u"event_id"_s, r.eventId},
                                {u"title"_s, r.title},
                                {u"time"_s, r.time},
                                {u"org"_s, r.org}};
    done(u"calendar"_s);
}

QCoro::Task<> HomeData::loadActivity(quint64 ticket, QString org, QString user)
{
    const LoadGuard guard(this, m_activityGeneration, ticket);
    auto result = co_await m_account->client()
                      ->from(u"notifications"_s)
                      .select(u"id,kind,title,body,link,read_at,created_at"_s)
                      .eq(u"org_id"_s, org)
                      .eq(u"user_id"_s, user)
                      .order(u"created_at"_s, newestFirst())
                      .limit(kActivityRows)
                      .exec();
    if (guard.stale())
        co_return;
    applyActivity(result ? result->toArray() : QJsonArray());
}

void HomeData::applyActivity(const QJsonArray &rows)
{
    m_activity.clear();
    for (const auto &v : rows) {
        const QJsonObject n = v.toObject();
        QVariantMap row = n.toVariantMap();
        row.insert(u"icon"_s, notificationIcon(n.value(u"kind").toString()));
        row.insert(u"unread"_s, n.value(u"read_at").isNull());
        row.insert(u"route"_s, notificationRoute(n.value(u"link").toObject()));
        m_activity << row;
    }
    done(u"activity"_s);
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
    if (!partners.isEmpty()) {
        auto people = co_await m_account->client()
                          ->from(u"profiles"_s)
                          .select(u"id,full_name"_s)
                          .in(u"id"_s, partners)
                          .exec();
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
        m_messages << QVariantMap{{u"id"_s, row.value(u"id").toString()},
                                  {u"name"_s, pendingName(row, names)},
                                  {u"unread"_s, unreadOf(row)}};
    }
    done(u"messages"_s);
}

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
    const LoadGuard guard(this);
    auto *client = m_account ? m_account->client() : nullptr;
    if (!client || membershipId.isEmpty())
        co_return answer(u"Sin conexión con el servidor. Revisa tu conexión a internet."_s);
    auto result = co_await client->from(u"memberships"_s)
                      .update(oneValue(u"dashboard"_s, dashboardValue(keys)))
                      .eq(u"id"_s, membershipId)
                      .exec();
    if (!result) {
        const auto &e = result.error();
        co_return answer(account::errorMessage(e.message.isEmpty() ? e.code : e.message));
    }
    if (guard.alive() && m_account)
        m_account->refresh();
    co_return answer({});
}

QString HomeData::openActivity(const QString &id)
{
    for (QVariant &v : m_activity) {
        QVariantMap row = v.toMap();
        if (row.value(u"id"_s).toString() != id)
            continue;
        if (row.value(u"unread"_s).toBool()) {
            row.insert(u"unread"_s, false);
            v = row;
            emit rowsChanged();
            markRead(id);
        }
        return row.value(u"route"_s).toString();
    }
    return u"/"_s;
}

QString HomeData::activityLine(const QString &body, const QVariant &createdAt) const
{
    return activitySecondLine(body, ui::Format::relativeTime(createdAt));
}

QCoro::Task<> HomeData::markRead(QString id)
{
    auto *client = m_account ? m_account->client() : nullptr;
    if (!client)
        co_return;
    co_await client->from(u"notifications"_s)
        .update(oneValue(u"read_at"_s, iso(QDateTime::currentDateTimeUtc())))
        .eq(u"id"_s, id)
        .exec();
}

} // namespace korvi::home
