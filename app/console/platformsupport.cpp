/*
 * Reads support tickets, one ticket's thread and the access requests from the backend into row
 * models for QML, and sends replies and status changes back through remote calls. Each reload
 * raises a counter and hands the new number to a coroutine, which drops its answer if the object
 * is gone or a newer load has begun. Writes leave the models alone: they await the call and then
 * reload, so the page shows what the server stored. The inbox and the single ticket also hold a
 * realtime channel, whose events just start that same reload; access requests have no channel.
 */
#include "platformsupport.h"

#include "backendclient.h"
#include "consolecall.h"
#include "consolerules.h"
#include "loadguard.h"
#include "realtimechannel.h"
#include "realtimeclient.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;

namespace korvi::console {

namespace {

// The inbox and the single ticket both select these columns, so the line builders get the same
// keys from either. The last item embeds the company's row under the key `org`.
const QString kTicketColumns =
    u"id,subject,status,priority,created_at,updated_at,created_by,org:organizations(trade_name)"_s;
// The order is part of the contract: statusIndex() is a position in this list and statuses()
// offers the entries in the same order, so "resolved" is 2 in both.
const QStringList kTicketStatuses{u"open"_s, u"in_progress"_s, u"resolved"_s, u"closed"_s};
const QStringList kRequestStatuses{u"new"_s, u"contacted"_s, u"converted"_s, u"discarded"_s};

} // namespace

// ---- Ticket list

SupportInbox::SupportInbox(QObject *parent)
    : QObject(parent), m_rows({"id", "subject", "line", "status", "statusLabel", "statusTone"})
{
    if (auto *client = consoleClient()) {
        m_channel = client->realtime()->channel(u"platform-support"_s, {}, this);
        m_channel->onPostgresChanges(backend::ChangeEvent::All, u"support_tickets"_s, QString(),
                                     [this](const backend::PostgresChange &) { reload(); });
        // Changes made while the channel was down may have sent no event here, so a rejoin reads
        // the list again.
        connect(m_channel, &backend::RealtimeChannel::rejoined, this, &SupportInbox::reload);
        m_channel->subscribe();
    }
    reload();
}

SupportInbox::~SupportInbox()
{
    // The pointer is null when the constructor found no client and so opened no channel.
    backend::RealtimeClient::removeChannel(m_channel);
}

void SupportInbox::setPendingOnly(bool on)
{
    if (on == m_pendingOnly)
        return;
    // Stored before reload(), which reads the member to choose the query.
    m_pendingOnly = on;
    emit filterChanged();
    // Loading is raised here and not in reload(), so a reload caused by a realtime event swaps the
    // rows without a loading state.
    m_loading = true;
    emit changed();
    reload();
}

void SupportInbox::reload()
{
    // The number ties an answer to its request. If two quick changes start loads 5 and 6, the
    // counter stands at 6 when answer 5 arrives, and that answer is dropped whatever the order of
    // arrival.
    load(++m_ticket, m_pendingOnly);
}

QCoro::Task<> SupportInbox::load(quint64 ticket, bool pendingOnly)
{
    const LoadGuard guard(this, m_ticket, ticket);
    auto *client = consoleClient();
    if (!client)
        co_return;
    auto query = client->from(u"support_tickets"_s).select(kTicketColumns);
    if (pendingOnly)
        query.in(u"status"_s, QStringList{u"open"_s, u"in_progress"_s});
    // Sorted before the limit, so beyond 200 tickets the ones left out are those untouched for
    // longest.
    auto pending = query.order(u"updated_at"_s, {.ascending = false}).limit(kLimit).exec();
    auto result = co_await std::move(pending);
    // During the await the object may have been destroyed or a newer load started, so no member is
    // touched before this check.
    if (guard.stale())
        co_return;
    // One instant for the whole list, so the relative times of its rows agree with each other.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QVariantMap> rows;
    // A failed query counts as an empty array: the list is emptied and loading still ends.
    for (const QJsonValue &v : result ? result->toArray() : QJsonArray()) {
        const QJsonObject o = v.toObject();
        const QString status = o.value(u"status"_s).toString();
        rows << QVariantMap{{u"id"_s, o.value(u"id"_s).toString()},
                            {u"subject"_s, o.value(u"subject"_s).toString()},
                            {u"line"_s, ticketListLine(o, now)},
                            {u"status"_s, status},
                            {u"statusLabel"_s, ticketStatusLabel(status)},
                            {u"statusTone"_s, ticketStatusTone(status)}};
    }
    m_rows.setRows(rows);
    m_loading = false;
    emit changed();
}

// ---- One ticket

QVariantMap staffMessageRow(const QJsonObject &message)
{
    // A null or absent author reads as an empty name. Staff then show as "Soporte KORVI (—)" and a
    // member as "Usuario".
    const bool staff = message.value(u"is_staff"_s).toBool();
    const QString author = message.value(u"author"_s).toObject().value(u"full_name"_s).toString();
    const QString who = staff ? u"Soporte KORVI ("_s + (author.isEmpty() ? u"—"_s : author) + u')'
                              : (author.isEmpty() ? u"Usuario"_s : author);
    return {
        {u"id"_s, message.value(u"id"_s).toString()},
        {u"is_staff"_s, staff},
        {u"heading"_s, who + u" · "_s + shortDayTime(message.value(u"created_at"_s).toString())},
        {u"body"_s, message.value(u"body"_s).toString()}};
}

StaffTicket::StaffTicket(QObject *parent)
    : QObject(parent), m_messages({"id", "is_staff", "heading", "body"})
{
}

StaffTicket::~StaffTicket()
{
    backend::RealtimeClient::removeChannel(m_channel);
}

void StaffTicket::setTicketId(const QString &id)
{
    if (id == m_id)
        return;
    m_id = id;
    emit ticketIdChanged();
    // The old ticket and thread are cleared at once, so they don't show under the new id while it
    // loads; exists() is false until then.
    m_ticket = {};
    m_messages.setRows({});
    m_loading = true;
    emit changed();
    rebuildChannel();
    reload();
}

void StaffTicket::rebuildChannel()
{
    // The previous ticket's channel goes first, so its messages stop causing reloads here. The
    // pointer is nulled because the early return below may leave no new channel.
    backend::RealtimeClient::removeChannel(m_channel);
    m_channel = nullptr;
    auto *client = consoleClient();
    if (!client || m_id.isEmpty())
        return;
    m_channel = client->realtime()->channel(u"staff-ticket:"_s + m_id, {}, this);
    m_channel->onPostgresChanges(backend::ChangeEvent::Insert, u"support_messages"_s,
                                 u"ticket_id=eq."_s + m_id,
                                 [this](const backend::PostgresChange &) { reload(); });
    connect(m_channel, &backend::RealtimeChannel::rejoined, this, &StaffTicket::reload);
    m_channel->subscribe();
}

QString StaffTicket::subject() const
{
    return m_ticket.value(u"subject"_s).toString();
}

QString StaffTicket::headerLine() const
{
    return m_ticket.isEmpty() ? QString() : ticketHeaderLine(m_ticket);
}

QString StaffTicket::status() const
{
    return m_ticket.value(u"status"_s).toString();
}

int StaffTicket::statusIndex() const
{
    // Gives -1 while no ticket is loaded or when the status isn't in the list.
    return int(kTicketStatuses.indexOf(status()));
}

QVariantList StaffTicket::statuses() const
{
    QVariantList list;
    for (const QString &s : kTicketStatuses)
        list << QVariantMap{{u"value"_s, s}, {u"label"_s, ticketStatusLabel(s)}};
    return list;
}

void StaffTicket::reload()
{
    if (!m_id.isEmpty())
        load(++m_generation, m_id);
}

QCoro::Task<> StaffTicket::load(quint64 ticket, QString id)
{
    const LoadGuard guard(this, m_generation, ticket);
    auto *client = consoleClient();
    if (!client)
        co_return;
    // Both requests are made before either is awaited, so the thread doesn't wait for the ticket's
    // answer.
    auto ticketTask =
        client->from(u"support_tickets"_s).select(kTicketColumns).eq(u"id"_s, id).limit(1).exec();
    auto threadTask = client->from(u"support_messages"_s)
                          .select(u"id,author_id,is_staff,body,created_at,"
                                  u"author:profiles!support_messages_author_pfk(full_name)"_s)
                          .eq(u"ticket_id"_s, id)
                          .order(u"created_at"_s)
                          .exec();
    auto row = co_await std::move(ticketTask);
    // Checked after each await, since the ticket id can change during either one.
    if (guard.stale())
        co_return;
    auto thread = co_await std::move(threadTask);
    if (guard.stale())
        co_return;
    // No row, or a failed query, leaves an empty object, which exists() reports as false.
    const QJsonArray rows = row ? row->toArray() : QJsonArray();
    m_ticket = rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    QList<QVariantMap> messages;
    for (const QJsonValue &v : thread ? thread->toArray() : QJsonArray())
        messages << staffMessageRow(v.toObject());
    m_messages.setRows(messages);
    m_loading = false;
    emit changed();
}

QCoro::QmlTask StaffTicket::reply(const QString &text)
{
    // The id is copied now, so the reply goes to the ticket open at this moment even if ticketId
    // changes while it is sent.
    return runReply(m_id, text.trimmed());
}

QCoro::Task<QVariantMap> StaffTicket::runReply(QString id, QString text)
{
    // No load number here: a reload in the meantime must not discard the result of a write. The
    // guard just tells whether the object still lives, which matters for reload() and not for the
    // returned outcome.
    const LoadGuard guard(this);
    auto *client = consoleClient();
    if (!client)
        co_return QVariantMap{{u"error"_s, u"Sin conexión con el servidor."_s}};
    auto pending =
        client->rpc(u"reply_support_ticket"_s, {{u"p_ticket"_s, id}, {u"p_body"_s, text}}).exec();
    auto result = co_await std::move(pending);
    if (!result)
        co_return outcome(&result.error(), true);
    if (guard.alive())
        reload();
    co_return outcome(nullptr, false);
}

void StaffTicket::setStatus(const QString &status)
{
    // Choosing the current status again sends nothing. `this->` is needed because the parameter
    // hides the method.
    if (status != this->status())
        runStatus(m_id, status);
}

QCoro::Task<> StaffTicket::runStatus(QString id, QString status)
{
    const LoadGuard guard(this);
    auto *client = consoleClient();
    if (!client)
        co_return;
    auto pending =
        client->rpc(u"set_support_status"_s, {{u"p_ticket"_s, id}, {u"p_status"_s, status}}).exec();
    auto result = co_await std::move(pending);
    if (!result)
        toast(failureText(result.error()), u"danger"_s);
    if (guard.alive())
        reload(); // a refusal puts the selector back on the stored status
}

// ---- Access requests

AccessRequestList::AccessRequestList(QObject *parent)
    : QObject(parent),
      m_rows({"id", "full_name", "contactLine", "originLine", "message", "status", "statusIndex"})
{
    reload();
}

void AccessRequestList::setFilter(const QString &status)
{
    if (status == m_filter)
        return;
    m_filter = status;
    emit filterChanged();
    m_loading = true;
    emit changed();
    reload();
}

QVariantList AccessRequestList::statuses() const
{
    QVariantList list;
    for (const QString &s : kRequestStatuses)
        list << QVariantMap{{u"value"_s, s}, {u"label"_s, requestStatusLabel(s)}};
    return list;
}

QVariantList AccessRequestList::filters() const
{
    // The empty value is what load() takes as "no status condition".
    QVariantList list{QVariantMap{{u"value"_s, QString()}, {u"label"_s, u"Todas"_s}}};
    // This appends the entries one by one, not as a nested list, so the filter has five entries.
    list << statuses();
    return list;
}

void AccessRequestList::reload()
{
    load(++m_ticket, m_filter);
}

QCoro::Task<> AccessRequestList::load(quint64 ticket, QString filter)
{
    const LoadGuard guard(this, m_ticket, ticket);
    auto *client = consoleClient();
    if (!client)
        co_return;
    auto query = client->from(u"access_requests"_s).select();
    if (!filter.isEmpty())
        query.eq(u"status"_s, filter);
    auto pending = query.order(u"created_at"_s, {.ascending = false}).limit(kLimit).exec();
    auto result = co_await std::move(pending);
    if (guard.stale())
        co_return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QVariantMap> rows;
    for (const QJsonValue &v : result ? result->toArray() : QJsonArray()) {
        const QJsonObject o = v.toObject();
        const QString status = o.value(u"status"_s).toString();
        // statusIndex is -1 for a status outside kRequestStatuses.
        rows << QVariantMap{{u"id"_s, o.value(u"id"_s).toString()},
                            {u"full_name"_s, o.value(u"full_name"_s).toString()},
                            {u"contactLine"_s, requestContactLine(o)},
                            {u"originLine"_s, requestOriginLine(o, now)},
                            {u"message"_s, o.value(u"message"_s).toString()},
                            {u"status"_s, status},
                            {u"statusIndex"_s, int(kRequestStatuses.indexOf(status))}};
    }
    m_rows.setRows(rows);
    m_loading = false;
    emit changed();
}

void AccessRequestList::setStatus(const QString &requestId, const QString &status)
{
    // The row may leave the list afterwards: under the filter "new", a request set to "contacted"
    // no longer matches on reload.
    runStatus(requestId, status);
}

QCoro::Task<> AccessRequestList::runStatus(QString requestId, QString status)
{
    const LoadGuard guard(this);
    auto *client = consoleClient();
    if (!client)
        co_return;
    auto pending = client
                       ->rpc(u"platform_set_access_request"_s,
                             {{u"p_id"_s, requestId}, {u"p_status"_s, status}})
                       .exec();
    auto result = co_await std::move(pending);
    if (!result)
        toast(failureText(result.error()), u"danger"_s);
    // Runs after a refusal too, so the rows are read again from the stored status.
    if (guard.alive())
        reload();
}

} // namespace korvi::console
