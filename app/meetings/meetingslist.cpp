/*
 * Loads meetings from the backend for the full list, the short list of coming meetings and the
 * details screen, and runs the actions a user takes on them. The three loaders share one scheme: a
 * new load raises m_ticket, and an answer is dropped if its object is gone or its ticket is no
 * longer the latest. In the full list, rows pass through listRow, splitTabs and display before
 * rowsChanged is emitted, and realtime changes start the same path again. Actions called from QML
 * answer with a map whose "error" is empty on success.
 */
#include "meetingslist.h"

#include <algorithm>

#include "backendclient.h"
#include "dialogservice.h"
#include "errormessages.h"
#include "guestlinks.h"
#include "meetingaccess.h"
#include "peopleroster.h"
#include "querybuilder.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "sessionprovider.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace korvi::meetings {
namespace {

const QString kNoClient = u"Sin conexión con el servidor. Revisa tu conexión a internet."_s;

QVariantMap failure(const QString &message)
{
    return {{u"error"_s, message}};
}

// Prefers the backend's message as the text to translate and falls back to the code when the
// message is empty.
QVariantMap mapped(const backend::BackendError &e)
{
    return failure(account::errorMessage(e.message.isEmpty() ? e.code : e.message));
}

// Empty when the id, the hub or its roster is missing. The list then leaves the host out, while
// participants() puts "Usuario" in its place.
QString hostName(const QString &id)
{
    auto *hub = org::PeopleHub::instance();
    if (id.isEmpty() || !hub || !hub->roster())
        return {};
    return hub->roster()->fullName(id);
}

// The cast fills only the MeetingValue part of the entry; the other fields come from the computed
// row. The label is fixed text made for `now`, so "Hoy" or "Mañana" changes only with the next
// load.
MeetingListEntry display(const MeetingListRow &r, const QDateTime &now)
{
    MeetingListEntry e;
    static_cast<MeetingValue &>(e) = MeetingValue::fromJson(r.row);
    e.recurring = r.recurring;
    e.active = r.active();
    e.whenLabel = whenLabel(r, now, QTimeZone::systemTimeZone(), hostName(e.host_id));
    return e;
}

backend::BackendClient *clientOf(account::SessionProvider *a)
{
    return a ? a->client() : nullptr;
}

} // namespace

MeetingsList::MeetingsList(QObject *parent)
    : MeetingsList(account::SessionProvider::instance(), parent)
{
}

// Both signals lead to follow(), which ignores those that leave the company unchanged. The direct
// call at the end does the first load; without an account nothing is connected and the list stays
// empty.
MeetingsList::MeetingsList(account::SessionProvider *account, QObject *parent)
    : QObject(parent), m_account(account)
{
    if (!m_account)
        return;
    connect(m_account, &account::SessionProvider::currentChanged, this, &MeetingsList::follow);
    connect(m_account, &account::SessionProvider::sessionChanged, this, &MeetingsList::follow);
    follow();
}

// The channel's callbacks capture `this`, so the channel is given up before the list goes.
MeetingsList::~MeetingsList()
{
    backend::RealtimeClient::removeChannel(m_channel);
}

void MeetingsList::follow()
{
    const QString org = m_account->currentOrgId();
    // A missing channel counts as a change even for the same company, so a list that had no client
    // earlier tries again on the next signal.
    if (org == m_orgId && m_channel)
        return;
    m_orgId = org;
    rebuildChannel();
    reload();
}

void MeetingsList::rebuildChannel()
{
    backend::RealtimeClient::removeChannel(m_channel);
    // Cleared before the early return, so that follow() does not take a removed channel for a
    // working one.
    m_channel = nullptr;
    auto *client = clientOf(m_account);
    if (m_orgId.isEmpty() || !client)
        return;
    m_channel = client->realtime()->channel(u"meetings:"_s + m_orgId, {}, this);
    m_channel->onPostgresChanges(backend::ChangeEvent::All, u"meetings"_s,
                                 u"org_id=eq."_s + m_orgId,
                                 [this](const backend::PostgresChange &) { reload(); });
    // A delete carries only the meeting id, which the company filter never matches: taken
    // unfiltered, and only a listed meeting counts.
    m_channel->onPostgresChanges(backend::ChangeEvent::Delete, u"meetings"_s, QString(),
                                 [this](const backend::PostgresChange &c) {
                                     if (lists(c.oldRecord.value(u"id"_s).toString()))
                                         reload();
                                 });
    // Changes made while the channel was down were not delivered, so rejoining loads the whole
    // list again.
    connect(m_channel, &backend::RealtimeChannel::rejoined, this, &MeetingsList::reload);
    m_channel->subscribe();
}

// Searches only the entries now loaded in both tabs. An empty id, as from a delete record without
// one, is not listed and causes no reload.
bool MeetingsList::lists(const QString &id) const
{
    const auto has = [&](const MeetingListEntries &rows) {
        return std::any_of(rows.cbegin(), rows.cend(),
                           [&](const MeetingListEntry &e) { return e.id == id; });
    };
    return !id.isEmpty() && (has(m_upcoming) || has(m_past));
}

void MeetingsList::reload()
{
    load(++m_ticket);
}

QCoro::Task<> MeetingsList::load(quint64 ticket)
{
    // The list may be destroyed during the await. `self` has to be tested before m_ticket, because
    // reading the member of a destroyed object would be undefined behaviour.
    QPointer self(this);
    auto *client = clientOf(m_account);
    if (!client || m_orgId.isEmpty())
        co_return;
    // The newest starts come first, so the limit of 200 cuts off the oldest. The past tab keeps
    // this order, while splitTabs sorts the upcoming one again.
    auto result = co_await client->from(u"meetings"_s)
                      .select(u"*,event:calendar_events!meetings_event_id_fkey(*)"_s)
                      .eq(u"org_id"_s, m_orgId)
                      .order(u"scheduled_start"_s, {.ascending = false})
                      .limit(200)
                      .exec();
    if (!self || ticket != m_ticket)
        co_return;
    // A failed load shows an empty list.
    const QJsonArray rows = result ? result->toArray() : QJsonArray();
    // One instant serves the occurrences, the tabs and the labels, so a meeting ending during this
    // work cannot be judged differently by each.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<MeetingListRow> list;
    for (const auto &v : rows)
        list << listRow(v.toObject(), now);
    const auto tabs = splitTabs(list, now);
    m_upcoming.clear();
    m_past.clear();
    for (const auto &r : tabs.upcoming)
        m_upcoming << display(r, now);
    for (const auto &r : tabs.past)
        m_past << display(r, now);
    m_loaded = true;
    emit rowsChanged();
}

// Loads once on creation and again when the current company changes; it opens no realtime channel.
// The first call is made even without an account, since load() then returns at its client check.
UpcomingMeetings::UpcomingMeetings(QObject *parent)
    : QObject(parent), m_account(account::SessionProvider::instance())
{
    if (m_account)
        connect(m_account, &account::SessionProvider::currentChanged, this,
                [this] { load(++m_ticket); });
    load(++m_ticket);
}

QCoro::Task<> UpcomingMeetings::load(quint64 ticket)
{
    QPointer self(this);
    auto *client = clientOf(m_account);
    if (!client || m_account->currentOrgId().isEmpty())
        co_return;
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    QStringList active;
    active << u"scheduled"_s << u"live"_s;
    // The backend does the filtering here: rows are judged by their own stored end, with no
    // recurrence expanded as listRow does. A meeting without an end fails the comparison and is
    // not returned.
    auto result = co_await client->from(u"meetings"_s)
                      .select(u"id,title,scheduled_start,scheduled_end,status,invite_code,"
                              u"description,host:profiles!meetings_host_pfk(full_name)"_s)
                      .eq(u"org_id"_s, m_account->currentOrgId())
                      .in(u"status"_s, active)
                      .gte(u"scheduled_end"_s, now)
                      .order(u"scheduled_start"_s)
                      .limit(4)
                      .exec();
    if (!self || ticket != m_ticket)
        co_return;
    m_rows.clear();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    for (const auto &v : result ? result->toArray() : QJsonArray()) {
        const QJsonObject o = v.toObject();
        UpcomingMeetingEntry m;
        static_cast<MeetingValue &>(m) = MeetingValue::fromJson(o);
        const QDateTime start =
            QDateTime::fromString(o.value(u"scheduled_start").toString(), Qt::ISODate);
        const QDateTime end =
            QDateTime::fromString(o.value(u"scheduled_end").toString(), Qt::ISODate);
        QString times = start.isValid() ? start.toTimeZone(zone).toString(u"HH:mm"_s) : QString();
        if (end.isValid())
            times += u" – "_s + end.toTimeZone(zone).toString(u"HH:mm"_s);
        const QString host = o.value(u"host").toObject().value(u"full_name").toString();
        if (!host.isEmpty())
            times += u" · "_s + host;
        m.timesLine = times;
        m.weekday = shortWeekday(start.toTimeZone(zone).date());
        // Day 0 stands for an unreadable start; shortWeekday gives an empty text for the same
        // case.
        m.day = start.isValid() ? start.toTimeZone(zone).date().day() : 0;
        m_rows << m;
    }
    m_loaded = true;
    emit rowsChanged();
}

MeetingDetails::MeetingDetails(QObject *parent)
    : MeetingDetails(account::SessionProvider::instance(), parent)
{
}

MeetingDetails::MeetingDetails(account::SessionProvider *account, QObject *parent)
    : QObject(parent), m_account(account)
{
}

// The old meeting's data is cleared before the signal, so handlers never see the new id beside the
// previous meeting. Setting the same id again does nothing; reload() is the way to refresh it.
void MeetingDetails::setMeetingId(const QString &id)
{
    if (id == m_id)
        return;
    m_id = id;
    m_meeting = {};
    m_participants = {};
    m_admin = false;
    emit meetingIdChanged();
    reload();
}

bool MeetingDetails::active() const
{
    const QString s = m_meeting.value(u"status").toString();
    return s == u"scheduled" || s == u"live";
}

QString MeetingDetails::statusLine() const
{
    return exists() ? detailsStatusLine(m_meeting, QTimeZone::systemTimeZone()) : QString();
}

// parseJoinCode reads this form back by its "codigo=" part. Until the meeting is loaded, the code
// at the end is empty.
QString MeetingDetails::appLink() const
{
    return u"korvi://reunion?codigo="_s + m_meeting.value(u"invite_code").toString();
}

MeetingParticipants MeetingDetails::participants() const
{
    MeetingParticipants out;
    const QString me = m_account ? m_account->userId() : QString();
    for (const auto &v : m_participants) {
        const QJsonObject p = v.toObject();
        const QString id = p.value(u"user_id").toString();
        QString name = hostName(id);
        if (name.isEmpty())
            name = u"Usuario"_s;
        if (id == me)
            name += u" (tú)"_s;
        const bool joined = !p.value(u"joined_at").toString().isEmpty();
        MeetingParticipant m;
        m.user_id = id;
        m.role = p.value(u"role").toString();
        m.invited = p.value(u"invited").toBool();
        m.joined_at = p.value(u"joined_at").toString();
        m.left_at = p.value(u"left_at").toString();
        m.name = name;
        m.roleLabel = participantRoleLabel(m.role, joined);
        // left_at has to be an explicit JSON null: a missing key is undefined, for which isNull()
        // is false. The select in load() therefore has to keep asking for that column.
        m.inCall = joined && p.value(u"left_at").isNull();
        out << m;
    }
    return out;
}

QStringList MeetingDetails::participantIds() const
{
    QStringList ids;
    for (const auto &v : m_participants)
        ids << v.toObject().value(u"user_id").toString();
    return ids;
}

QString MeetingDetails::lobbyWhen() const
{
    return lobbyWhenLine(m_meeting, QTimeZone::systemTimeZone());
}

// Uses the same test as inCall in participants(), so a change to one belongs in the other too.
int MeetingDetails::inCallCount() const
{
    int n = 0;
    for (const auto &v : m_participants) {
        const QJsonObject p = v.toObject();
        if (!p.value(u"joined_at").toString().isEmpty() && p.value(u"left_at").isNull())
            ++n;
    }
    return n;
}

void MeetingDetails::reload()
{
    load(++m_ticket);
}

QCoro::Task<> MeetingDetails::load(quint64 ticket)
{
    QPointer self(this);
    auto *client = clientOf(m_account);
    if (!client || m_id.isEmpty())
        co_return;
    m_loading = true;
    emit changed();
    const QString org = m_account->currentOrgId();
    // The three calls are made before the first co_await, and the results are stored together
    // after the last, so the screen does not see a new meeting with old participants.
    auto meeting = client->from(u"meetings"_s)
                       .select(u"*"_s)
                       .eq(u"id"_s, m_id)
                       .eq(u"org_id"_s, org)
                       .maybeSingle()
                       .exec();
    auto people = client->from(u"meeting_participants"_s)
                      .select(u"user_id,role,invited,joined_at,left_at"_s)
                      .eq(u"meeting_id"_s, m_id)
                      .exec();
    QJsonObject adminArgs;
    adminArgs.insert(u"p_meeting"_s, m_id);
    auto admin = client->rpc(u"meeting_admin_room"_s, adminArgs).exec();
    auto row = co_await std::move(meeting);
    auto rows = co_await std::move(people);
    auto adminResult = co_await std::move(admin);
    if (!self || ticket != m_ticket)
        co_return;
    m_meeting = row && row->isObject() ? row->toObject() : QJsonObject();
    m_participants = rows ? rows->toArray() : QJsonArray();
    // Only the success of the call counts; the value it returns is not read. A failure for
    // whatever reason, the network included, gives false.
    m_admin = bool(adminResult);
    m_loading = false;
    emit changed();
    emit loaded();
}

MeetingActions::MeetingActions(QObject *parent) : QObject(parent) {}

QCoro::QmlTask MeetingActions::createInstant(const QString &title)
{
    auto *a = account::SessionProvider::instance();
    return runCreate(a ? a->currentOrgId() : QString(), title);
}

// The arguments are taken by value because the coroutine outlives the caller's references. This
// and the other action coroutines touch no member after waiting, so they need no QPointer to
// themselves.
QCoro::Task<QVariantMap> MeetingActions::runCreate(QString orgId, QString title)
{
    auto *client = clientOf(account::SessionProvider::instance());
    if (!client)
        co_return failure(kNoClient);
    QJsonObject args;
    args.insert(u"p_org"_s, orgId);
    args.insert(u"p_title"_s, title.isEmpty() ? u"Reunión instantánea"_s : title);
    args.insert(u"p_kind"_s, u"instant"_s);
    auto r = co_await client->rpc(u"create_meeting"_s, args).exec();
    if (!r)
        co_return mapped(r.error());
    co_return QVariantMap{{u"error"_s, QString()}, {u"meetingId"_s, r->toString()}};
}

QCoro::QmlTask MeetingActions::joinByCode(const QString &input)
{
    return runJoin(input);
}

QCoro::Task<QVariantMap> MeetingActions::runJoin(QString input)
{
    // The code is checked before the client, so a mistyped one gets its own message even without a
    // connection and sends no request.
    const auto code = parseJoinCode(input);
    if (!code)
        co_return failure(QString::fromUtf16(kBadCodeText));
    auto *client = clientOf(account::SessionProvider::instance());
    if (!client)
        co_return failure(kNoClient);
    QJsonObject args;
    args.insert(u"p_code"_s, *code);
    auto r = co_await client->rpc(u"join_meeting_by_code"_s, args).exec();
    if (!r)
        co_return mapped(r.error());
    co_return QVariantMap{{u"error"_s, QString()}, {u"meetingId"_s, r->toString()}};
}

// Serves actions where only success matters: the value the backend returns is dropped.
QCoro::Task<QVariantMap> MeetingActions::runRpc(QString name, QJsonObject args)
{
    auto *client = clientOf(account::SessionProvider::instance());
    if (!client)
        co_return failure(kNoClient);
    auto r = co_await client->rpc(name, args).exec();
    if (!r)
        co_return mapped(r.error());
    co_return QVariantMap{{u"error"_s, QString()}};
}

QCoro::QmlTask MeetingActions::cancel(const QString &meetingId)
{
    return runRpc(u"cancel_meeting"_s, {{u"p_meeting"_s, meetingId}});
}

QCoro::QmlTask MeetingActions::invite(const QString &meetingId, const QStringList &userIds)
{
    return runRpc(u"invite_to_meeting"_s, {{u"p_meeting"_s, meetingId},
                                           {u"p_users"_s, QJsonArray::fromStringList(userIds)}});
}

QCoro::QmlTask MeetingActions::endForAll(const QString &meetingId)
{
    return runTokenAction({{u"meeting_id"_s, meetingId}, {u"action"_s, u"end"_s}});
}

// Needs no client check of its own, since callTokenFunction answers a null client with the
// no-connection text. On failure "data" is an empty map.
QCoro::Task<QVariantMap> MeetingActions::runTokenAction(QJsonObject body)
{
    const auto answer =
        co_await callTokenFunction(clientOf(account::SessionProvider::instance()), body);
    co_return QVariantMap{{u"error"_s, answer.error}, {u"data"_s, answer.data.toVariantMap()}};
}

QString MeetingActions::deviceErrorText(const QString &errorName, const QString &kind) const
{
#ifdef Q_OS_MACOS
    return meetings::deviceErrorText(errorName, kind, true);
#else
    return meetings::deviceErrorText(errorName, kind, false);
#endif
}

// Starts the work and returns at once; the outcome reaches the user only through the clipboard and
// the toast.
void MeetingActions::copyInviteLink(const QString &meetingId, const QString &inviteCode)
{
    runCopyInviteLink(meetingId, inviteCode);
}

// The web join link when the user may make one, else the app link (a member who does not
// administer the meeting is refused by the backend).
QCoro::Task<> MeetingActions::runCopyInviteLink(QString meetingId, QString inviteCode)
{
    const auto web =
        co_await getOrCreateWebLink(clientOf(account::SessionProvider::instance()), meetingId);
    auto *clip = QGuiApplication::clipboard();
    auto *d = ui::DialogService::instance();
    // Not only a refusal but any error, such as a lost connection, leads to the app link below, so
    // the user still gets something to share.
    if (web.error.isEmpty()) {
        if (clip)
            clip->setText(web.link);
        if (d)
            d->toast(u"Enlace copiado: abre la reunión en el navegador, sin instalar nada"_s,
                     u"success"_s);
        co_return;
    }
    if (clip)
        clip->setText(u"korvi://reunion?codigo="_s + inviteCode);
    if (d)
        d->toast(u"Copiado el enlace para la app de KORVI. El enlace web para externos lo comparte "
                 u"quien organiza."_s,
                 u"success"_s);
}

} // namespace korvi::meetings
