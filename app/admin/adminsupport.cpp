/*
 * Backs the admin views for support tickets, the dashboard summary and the company's own data. The
 * view objects read tables through the account's client and turn rows into display text, either in
 * a RecordModel or in members announced with changed(). Each loader is a coroutine that takes the
 * number current when it started, and after waiting it gives up if the object is gone or a newer
 * reload has raised that number. Writes return a task whose map carries an "error" text, and a
 * reload follows to show what the server stored. Realtime channels only trigger such reloads;
 * their payloads are not used.
 */
#include "adminsupport.h"

#include "adminrules.h"
#include "backendclient.h"
#include "errormessages.h"
#include "format.h"
#include "peopleroster.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "sessionprovider.h"
#include "signedurlcache.h"
#include "storageclient.h"
#include "uploads.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>
#include <QUuid>

using namespace Qt::Literals::StringLiterals;

namespace korvi::admin {

namespace {

const QString kNoClient = u"Sin conexión con el servidor. Revisa tu conexión a internet."_s;

// An empty text stands for success: CompanySettings::save() and uploadLogo() both end with
// failure(QString()), so callers must test the text and not the presence of the key.
QVariantMap failure(const QString &text)
{
    return {{u"error"_s, text}};
}

// The server's message is preferred because it says more than the code, which is used only when
// the message is empty.
QString mapped(const backend::BackendError &e)
{
    return account::errorMessage(e.message.isEmpty() ? e.code : e.message);
}

// Parses with milliseconds first and then without, and returns an empty string if both fail. The
// result is in the computer's local time: 14:07Z reads as 11:07 on a machine at UTC-3.
QString when(const QString &timestamp, const QString &pattern)
{
    QDateTime at = QDateTime::fromString(timestamp, Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(timestamp, Qt::ISODate);
    return at.isValid() ? QLocale(QLocale::Spanish).toString(at.toLocalTime(), pattern) : QString();
}

// An empty id gives a dash. The caller's `unknown` text covers both a roster that is null and a
// person who is not in it.
QString nameOf(org::PeopleRoster *people, const QString &userId, const QString &unknown)
{
    if (userId.isEmpty())
        return u"—"_s;
    return people && people->contains(userId) ? people->fullName(userId) : unknown;
}

} // namespace

// ---- SupportList

SupportList::SupportList(QObject *parent)
    : AdminBase(parent),
      m_rows(new RecordModel({"ticketId", "subject", "line", "status", "statusLabel"}, this))
{
    // Author names are written into the rows as plain text, so a roster that arrives or changes
    // later needs the rows built again.
    connect(org::PeopleHub::instance(), &org::PeopleHub::rosterChanged, this, &SupportList::reload);
    auto *c = m_account ? m_account->client() : nullptr;
    if (c && !orgId().isEmpty()) {
        m_channel = c->realtime()->channel(u"support:"_s + orgId(), {}, this);
        m_channel->onPostgresChanges(backend::ChangeEvent::All, u"support_tickets"_s,
                                     u"org_id=eq."_s + orgId(),
                                     [this](const backend::PostgresChange &) { reload(); });
        // Changes made while the connection was down are not replayed to the handler above, so a
        // rejoin loads the list afresh.
        connect(m_channel, &backend::RealtimeChannel::rejoined, this, &SupportList::reload);
        m_channel->subscribe();
    }
}

SupportList::~SupportList()
{
    backend::RealtimeClient::removeChannel(m_channel);
}

// The order is a contract: priorityLabels() follows it, and create() turns the chosen label's
// index back into a key. Reordering or inserting here moves both together.
QStringList SupportList::priorityKeys()
{
    return {u"low"_s, u"normal"_s, u"high"_s, u"urgent"_s};
}

QStringList SupportList::priorityLabels() const
{
    QStringList out;
    for (const QString &k : priorityKeys())
        out.append(supportPriorityLabel(k));
    return out;
}

void SupportList::reload()
{
    if (!m_account || !m_account->client())
        return;
    // Raising the number makes answers still on their way for earlier calls stale, so the last
    // reload wins even if its answer comes back first.
    load(++m_ticket, orgId());
}

QCoro::Task<> SupportList::load(quint64 ticket, QString org)
{
    // The object can be destroyed while the request is waiting. A QPointer turns null then,
    // whereas `this` would dangle.
    QPointer self(this);
    backend::OrderOptions desc;
    desc.ascending = false;
    auto r = co_await m_account->client()
                 ->from(u"support_tickets"_s)
                 .select(u"*"_s)
                 .eq(u"org_id"_s, org)
                 .order(u"updated_at"_s, desc)
                 .exec();
    // The pointer must be tested first, because m_ticket is itself a member of the object that may
    // be gone.
    if (!self || ticket != m_ticket)
        co_return;
    org::PeopleRoster *people = roster();
    QList<QVariantList> rows;
    // A failed request counts as an empty array, so the rows are cleared and the loading state
    // still ends.
    for (const auto &v : r ? r->toArray() : QJsonArray()) {
        const QJsonObject t = v.toObject();
        const QString status = t.value(u"status"_s).toString();
        const QString line =
            nameOf(people, t.value(u"created_by"_s).toString(), u"—"_s) + u" · prioridad "_s +
            supportPriorityLabel(t.value(u"priority"_s).toString()).toLower() +
            u" · actualizada "_s +
            ui::Format::relativeTime(t.value(u"updated_at"_s).toVariant()).toLower();
        rows.append({t.value(u"id"_s).toString(), t.value(u"subject"_s).toString(), line, status,
                     supportStatusLabel(status)});
    }
    m_rows->setRows(std::move(rows));
    m_loading = false;
    emit changed();
}

QCoro::QmlTask SupportList::create(const QString &subject, int priorityIndex, const QString &body)
{
    const QString error = newTicketError(subject, body);
    // The lambda captures nothing and takes the text as a parameter: parameters are copied into
    // the coroutine's frame, while captures would die with the temporary lambda if the coroutine
    // were suspended.
    if (!error.isEmpty())
        return [](QString e) -> QCoro::Task<QVariantMap> { co_return failure(e); }(error);
    const QStringList keys = priorityKeys();
    // Index 2 sends "high"; an index outside the list, such as -1 or 4, falls back to "normal".
    // Subject and body are trimmed only here, after newTicketError() has seen them as typed.
    return rpcOutcome(u"create_support_ticket"_s,
                      {{u"p_org"_s, orgId()},
                       {u"p_subject"_s, subject.trimmed()},
                       {u"p_body"_s, body.trimmed()},
                       {u"p_priority"_s, keys.value(priorityIndex, u"normal"_s)}},
                      [this] { reload(); });
}

// ---- SupportTicket

SupportTicket::SupportTicket(QObject *parent)
    : AdminBase(parent), m_messages(new RecordModel(
                             {"messageId", "staff", "mine", "authorId", "author", "body"}, this))
{
}

SupportTicket::~SupportTicket()
{
    backend::RealtimeClient::removeChannel(m_channel);
}

// Switching tickets drops the old channel and the old content before anything new is requested, so
// the view does not show one ticket's messages under another's id. Setting the same id again does
// nothing, which keeps the current channel and thread.
void SupportTicket::setTicketId(const QString &id)
{
    if (id == m_id)
        return;
    m_id = id;
    emit ticketIdChanged();
    backend::RealtimeClient::removeChannel(m_channel);
    // The destructor also hands m_channel to removeChannel(), so the pointer must not keep naming
    // a channel already removed when the new id opens none.
    m_channel = nullptr;
    m_ticket = {};
    m_messages->setRows({});
    m_loading = true;
    emit changed();
    auto *c = m_account ? m_account->client() : nullptr;
    if (c && !id.isEmpty()) {
        m_channel = c->realtime()->channel(u"ticket:"_s + id, {}, this);
        // New messages and changes to the ticket row come from two tables, so one channel carries
        // a handler for each. Both end in a full reload, which keeps the header and the thread in
        // step.
        m_channel->onPostgresChanges(backend::ChangeEvent::Insert, u"support_messages"_s,
                                     u"ticket_id=eq."_s + id,
                                     [this](const backend::PostgresChange &) { reload(); });
        m_channel->onPostgresChanges(backend::ChangeEvent::Update, u"support_tickets"_s,
                                     u"id=eq."_s + id,
                                     [this](const backend::PostgresChange &) { reload(); });
        connect(m_channel, &backend::RealtimeChannel::rejoined, this, &SupportTicket::reload);
        m_channel->subscribe();
    }
    reload();
}

QString SupportTicket::statusLabel() const
{
    return supportStatusLabel(status());
}

QString SupportTicket::openedLine() const
{
    return u"Abierta el "_s +
           when(m_ticket.value(u"created_at"_s).toString(), u"d MMM yyyy HH:mm"_s) +
           u" · prioridad "_s +
           supportPriorityLabel(m_ticket.value(u"priority"_s).toString()).toLower();
}

void SupportTicket::reload()
{
    if (!m_account || !m_account->client() || m_id.isEmpty())
        return;
    load(++m_generation, m_id);
}

// Waits for both the ticket and its messages before publishing either, so setThread() gets a pair
// belonging to one generation. Messages come oldest first. If one request fails, its half is
// passed on empty and the other is still shown.
QCoro::Task<> SupportTicket::load(quint64 generation, QString id)
{
    QPointer self(this);
    auto *c = m_account->client();
    auto ticketTask = c->from(u"support_tickets"_s).select(u"*"_s).eq(u"id"_s, id).limit(1).exec();
    auto threadTask = c->from(u"support_messages"_s)
                          .select(u"*"_s)
                          .eq(u"ticket_id"_s, id)
                          .order(u"created_at"_s)
                          .exec();
    auto ticket = co_await std::move(ticketTask);
    auto thread = co_await std::move(threadTask);
    if (!self || generation != m_generation)
        co_return;
    const QJsonArray t = ticket ? ticket->toArray() : QJsonArray();
    setThread(t.isEmpty() ? QJsonObject() : t.first().toObject(),
              thread ? thread->toArray() : QJsonArray());
}

void SupportTicket::setThread(QJsonObject ticket, QJsonArray messages)
{
    m_ticket = std::move(ticket);
    org::PeopleRoster *people = roster();
    // Here `self` is the signed-in user's id, not the guarded pointer of the loaders. It decides
    // the "mine" column.
    const QString self = selfId();
    QList<QVariantList> rows;
    for (const auto &v : std::as_const(messages)) {
        const QJsonObject m = v.toObject();
        const bool staff = m.value(u"is_staff"_s).toBool();
        const QString author = m.value(u"author_id"_s).toString();
        // Staff replies carry one shared name and skip the roster lookup; the author's id still
        // goes into its own column.
        const QString name = staff ? u"Soporte KORVI"_s : nameOf(people, author, u"Usuario"_s);
        // The test for an empty author keeps a message without one from counting as the user's own
        // when selfId() is empty too.
        rows.append({m.value(u"id"_s).toString(), staff, !author.isEmpty() && author == self,
                     author,
                     name + u" · "_s + when(m.value(u"created_at"_s).toString(), u"d MMM HH:mm"_s),
                     m.value(u"body"_s).toString()});
    }
    m_messages->setRows(std::move(rows));
    m_loading = false;
    emit changed();
}

QCoro::QmlTask SupportTicket::reply(const QString &body)
{
    return rpcOutcome(u"reply_support_ticket"_s,
                      {{u"p_ticket"_s, m_id}, {u"p_body"_s, body.trimmed()}}, [this] { reload(); });
}

QCoro::QmlTask SupportTicket::setStatus(const QString &status)
{
    return rpcOutcome(u"set_support_status"_s, {{u"p_ticket"_s, m_id}, {u"p_status"_s, status}},
                      [this] { reload(); });
}

// ---- AdminSummary

AdminSummary::AdminSummary(QObject *parent)
    : AdminBase(parent), m_activity(new RecordModel({"line", "when"}, this))
{
    // active() and suspendedLine() work from the roster at each call, so passing the signal on is
    // enough for them and no request is needed.
    connect(org::PeopleHub::instance(), &org::PeopleHub::rosterChanged, this,
            &AdminSummary::changed);
    // reload() picks its queries by permission, so a change of permissions may open or close some
    // of them.
    if (m_account)
        connect(m_account, &account::SessionProvider::permsChanged, this, &AdminSummary::reload);
}

// Shows a dash until the roster has loaded, so that a count still being fetched is not read as a
// real zero.
QString AdminSummary::active() const
{
    auto *people = roster();
    return people && !people->loading() ? QString::number(people->activeCount()) : u"—"_s;
}

// Whoever is in the roster but not active counts as suspended: 12 people with 10 active give 2.
// Without a roster the count is 0.
QString AdminSummary::suspendedLine() const
{
    auto *people = roster();
    const int n = people ? people->count() - people->activeCount() : 0;
    return countWith(n, u"suspendida(s)"_s);
}

void AdminSummary::reload()
{
    if (!m_account || !m_account->client())
        return;
    // One number is shared by the whole batch. Raising it inside each loader instead would make
    // the loaders of the same reload cancel one another. They finish in any order, and each fills
    // its own part of the summary.
    const quint64 ticket = ++m_ticket;
    const QString org = orgId();
    if (can(u"members.manage"_s))
        loadCount(ticket, u"invitations"_s, org, false);
    loadStorage(ticket, org);
    loadCount(ticket, u"support_tickets"_s, org, true);
    if (can(u"audit.view"_s))
        loadActivity(ticket, org);
}

// Counts rows for two figures. With `support` set it takes tickets that are open or in progress
// and fills m_support; otherwise it takes pending invitations whose expiry is still ahead and
// fills m_pending. A failed request or a missing count shows a dash, not 0.
QCoro::Task<> AdminSummary::loadCount(quint64 ticket, QString table, QString org, bool support)
{
    QPointer self(this);
    auto q = m_account->client()->from(table).select(u"id"_s).eq(u"org_id"_s, org);
    if (support) {
        q.in(u"status"_s, QStringList{u"open"_s, u"in_progress"_s});
    } else {
        // An invitation past its date can still have the status "pending", so the expiry is
        // compared as well, against the current time in UTC.
        q.eq(u"status"_s, u"pending"_s)
            .gt(u"expires_at"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    }
    q.count(backend::Count::Exact, true);
    auto r = co_await q.execWithCount();
    if (!self || ticket != m_ticket)
        co_return;
    const QString text = r && r->count ? QString::number(*r->count) : u"—"_s;
    (support ? m_support : m_pending) = text;
    emit changed();
}

QCoro::Task<> AdminSummary::loadStorage(quint64 ticket, QString org)
{
    QPointer self(this);
    auto usage = co_await files::fetchStorageUsage(m_account->client(), org);
    // When the usage cannot be read, the previous figures stay as they are, unlike the counts,
    // which turn into a dash.
    if (!self || ticket != m_ticket || !usage.usage)
        co_return;
    m_storage = files::formatBytes(usage.usage->used);
    m_storageLine = u"de "_s + files::formatBytes(usage.usage->quota) + u" disponibles"_s;
    emit changed();
}

QCoro::Task<> AdminSummary::loadActivity(quint64 ticket, QString org)
{
    QPointer self(this);
    backend::OrderOptions desc;
    desc.ascending = false;
    // Takes the eight entries with the highest ids, highest first; the order rests on the id and
    // not on created_at.
    auto r = co_await m_account->client()
                 ->from(u"audit_logs"_s)
                 .select(u"id,action,actor_id,created_at"_s)
                 .eq(u"org_id"_s, org)
                 .order(u"id"_s, desc)
                 .limit(8)
                 .exec();
    if (!self || ticket != m_ticket)
        co_return;
    org::PeopleRoster *people = roster();
    QList<QVariantList> rows;
    for (const auto &v : r ? r->toArray() : QJsonArray()) {
        const QJsonObject e = v.toObject();
        const QString actor = e.value(u"actor_id"_s).toString();
        // An entry without an actor is shown as the system's. The test comes before nameOf(),
        // which would give a dash for an empty id.
        const QString who = actor.isEmpty() ? u"Sistema"_s : nameOf(people, actor, u"Usuario"_s);
        rows.append({who + u" · "_s + auditActionLabel(e.value(u"action"_s).toString()),
                     ui::Format::relativeTime(e.value(u"created_at"_s).toVariant())});
    }
    m_activity->setRows(std::move(rows));
}

// ---- CompanySettings

CompanyFields CompanyFields::fromJson(const QJsonObject &o)
{
    const auto text = [&o](QStringView key) { return o.value(key).toString(); };
    // The values are matched by position, so this order must follow the fields of CompanyFields. A
    // missing or null key becomes an empty string.
    return {text(u"id"),      text(u"slug"),     text(u"trade_name"),    text(u"legal_name"),
            text(u"tax_id"),  text(u"country"),  text(u"contact_email"), text(u"contact_phone"),
            text(u"address"), text(u"timezone"), text(u"logo_path")};
}

CompanySettings::CompanySettings(QObject *parent) : AdminBase(parent) {}

// Joins with a comma and a space, both of which parseInviteDomains() splits at, so the text shown
// can be edited and passed back to saveSettings().
QString CompanySettings::domainsText() const
{
    QStringList out;
    for (const auto &v : m_row.value(u"settings"_s).toObject().value(u"invite_domains"_s).toArray())
        out.append(v.toString());
    return out.join(u", "_s);
}

int CompanySettings::expiryDays() const
{
    // 14 is used when the setting is missing or is not a whole number; a stored 0 is returned as
    // 0.
    return m_row.value(u"settings"_s).toObject().value(u"invite_expiry_days"_s).toInt(14);
}

QStringList CompanySettings::timezones() const
{
    // The saved zone goes first so that it can be selected even if the fixed list lacks it. With
    // "America/Lima" saved, the list has 13 entries and Lima leads; with "Asia/Tokyo" it has 14.
    // An empty saved zone is taken out at the end.
    QStringList zones{m_row.value(u"timezone"_s).toString()};
    for (const QString &z :
         {u"America/Santiago"_s, u"America/Argentina/Buenos_Aires"_s, u"America/Lima"_s,
          u"America/Bogota"_s, u"America/Mexico_City"_s, u"America/Caracas"_s,
          u"America/Montevideo"_s, u"America/Asuncion"_s, u"America/La_Paz"_s,
          u"America/Guayaquil"_s, u"America/New_York"_s, u"Europe/Madrid"_s, u"UTC"_s}) {
        if (!zones.contains(z))
            zones.append(z);
    }
    zones.removeAll(QString());
    return zones;
}

void CompanySettings::reload()
{
    if (!m_account || !m_account->client())
        return;
    load(++m_ticket, orgId());
}

QCoro::Task<> CompanySettings::load(quint64 ticket, QString org)
{
    QPointer self(this);
    auto r = co_await m_account->client()
                 ->from(u"organizations"_s)
                 .select(u"*"_s)
                 .eq(u"id"_s, org)
                 .limit(1)
                 .exec();
    if (!self || ticket != m_ticket)
        co_return;
    const QJsonArray rows = r ? r->toArray() : QJsonArray();
    m_row = rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    m_loading = false;
    // Announced before the logo is dealt with, so the company's text fields need not wait for the
    // signed address.
    emit changed();
    const QString logo = m_row.value(u"logo_path"_s).toString();
    // The same number goes on to fetchLogo(), so a later reload also discards this logo's answer.
    // When the row has no logo, the old address is cleared so that a removed picture does not
    // linger.
    if (!logo.isEmpty())
        fetchLogo(ticket, logo);
    else if (!m_logoUrl.isEmpty()) {
        m_logoUrl.clear();
        emit changed();
    }
}

QCoro::Task<> CompanySettings::fetchLogo(quint64 ticket, QString path)
{
    QPointer self(this);
    auto url = co_await m_account->signedUrls().url(u"org-logos"_s, path);
    if (!self || ticket != m_ticket)
        co_return;
    // If no address can be obtained, the old one is replaced by an empty string.
    m_logoUrl = url.value_or(QString());
    emit changed();
}

QCoro::QmlTask CompanySettings::save(const QVariantMap &values)
{
    const auto text = [&](const char *key) {
        return values.value(QString::fromLatin1(key)).toString();
    };
    const QString error =
        companyFormError(text("trade_name"), text("legal_name"), text("contact_email"));
    if (!error.isEmpty())
        return [](QString e) -> QCoro::Task<QVariantMap> { co_return failure(e); }(error);
    QJsonObject row;
    // All eight columns are written on each save, and a blank value becomes JSON null, which
    // clears the column. A key missing from `values` reads as blank too, so the caller must pass
    // the whole form and not only the edited fields.
    for (const char *key : {"legal_name", "trade_name", "tax_id", "contact_email", "contact_phone",
                            "address", "country", "timezone"}) {
        const QString v = text(key).trimmed();
        row.insert(QString::fromLatin1(key), v.isEmpty() ? QJsonValue() : QJsonValue(v));
    }
    // The guarded pointers and the row travel as parameters because the save goes on even if the
    // screen is closed meanwhile. After the wait, the account and the object are each tested again
    // before use.
    return [](QPointer<CompanySettings> self, QPointer<account::SessionProvider> account,
              QString org, QJsonObject row) -> QCoro::Task<QVariantMap> {
        auto *c = account ? account->client() : nullptr;
        if (!c)
            co_return failure(kNoClient);
        // Asking for the id makes the server return the rows it changed, which is what the empty
        // check further down relies on.
        auto r = co_await c->from(u"organizations"_s)
                     .update(row)
                     .eq(u"id"_s, org)
                     .select(u"id"_s)
                     .exec();
        if (!r)
            co_return failure(mapped(r.error()));
        // Row security turns a refused update into no rows at all.
        if (r->toArray().isEmpty())
            co_return failure(account::errorMessage(u"permission denied"_s));
        if (account)
            account->refresh();
        if (self)
            self->reload();
        co_return failure(QString());
    }(this, m_account, orgId(), row);
}

QCoro::QmlTask CompanySettings::saveSettings(const QString &domains, const QString &days)
{
    // Blank or non-numeric days are sent as 0, and "30 " as 30. Both keys are sent each time, so
    // an emptied domains field is stored as an empty list.
    QJsonObject settings{
        {u"invite_domains"_s, QJsonArray::fromStringList(parseInviteDomains(domains))},
        {u"invite_expiry_days"_s, days.trimmed().isEmpty() ? 0 : days.trimmed().toInt()}};
    return rpcOutcome(u"update_org_settings"_s,
                      {{u"p_org"_s, orgId()}, {u"p_settings"_s, settings}}, [this] {
                          if (m_account)
                              m_account->refresh();
                          reload();
                      });
}

// Replaces the logo in an order that keeps the company's row pointing at an existing object:
// upload the new file, point the row at it, and only then remove the old one. A failure before the
// row changes leaves the previous logo in place.
QCoro::QmlTask CompanySettings::uploadLogo(const QUrl &file)
{
    const QString local = file.isLocalFile() ? file.toLocalFile() : file.toString();
    const QFileInfo info(local);
    const QString type = logoContentType(info.fileName());
    const QString error = logoError(type, info.size());
    const QString previous = m_row.value(u"logo_path"_s).toString();
    // A fresh UUID is passed in so that the new object gets a path apart from the previous one.
    // The later removal depends on that: with equal paths it would delete the logo just uploaded.
    const QString path =
        logoPath(orgId(), info.fileName(), QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!error.isEmpty())
        return [](QString e) -> QCoro::Task<QVariantMap> { co_return failure(e); }(error);
    m_uploading = true;
    emit changed();
    return [](QPointer<CompanySettings> self, QPointer<account::SessionProvider> account,
              QString org, QString local, QString type, QString path,
              QString previous) -> QCoro::Task<QVariantMap> {
        // Each exit of the coroutine goes through here, so the uploading flag is lowered on
        // failure as well as on success. A new early return must use it too, or the view would
        // stay in its uploading state.
        const auto done = [&](QString text) {
            if (self) {
                self->m_uploading = false;
                emit self->changed();
            }
            return failure(text);
        };
        auto *c = account ? account->client() : nullptr;
        QFile f(local);
        if (!c || !f.open(QIODevice::ReadOnly))
            co_return done(c ? u"No se pudo leer el archivo."_s : kNoClient);
        const QByteArray bytes = f.readAll();
        auto stored = co_await c->storage()->upload(u"org-logos"_s, path, bytes, type);
        if (!stored)
            co_return done(mapped(stored.error()));
        // The session may have ended during the upload, so the account is tested again and its
        // client fetched anew instead of reusing `c`.
        if (!account)
            co_return done(kNoClient);
        QJsonObject logo;
        logo.insert(u"logo_path"_s, path);
        auto set = co_await account->client()
                       ->from(u"organizations"_s)
                       .update(logo)
                       .eq(u"id"_s, org)
                       .select(u"id"_s)
                       .exec();
        // Two refusals meet here: a request error, reported with its own message, and an update
        // that matched no row, reported as a lack of permission.
        if (!set || set->toArray().isEmpty()) {
            // The company must never point at a missing object: drop the new one.
            const QString text =
                set ? account::errorMessage(u"permission denied"_s) : mapped(set.error());
            const QStringList fresh(path);
            if (account)
                co_await account->client()->storage()->remove(u"org-logos"_s, fresh);
            co_return done(text);
        }
        const QStringList old(previous);
        // Runs only once the row names the new path, and is skipped for a first logo. Its result
        // is not checked: a leftover old file does not turn the change into a failure.
        if (!previous.isEmpty() && account)
            co_await account->client()->storage()->remove(u"org-logos"_s, old);
        if (account)
            account->refresh();
        if (self)
            self->reload();
        co_return done(QString());
    }(this, m_account, orgId(), local, type, path, previous);
}

} // namespace korvi::admin
