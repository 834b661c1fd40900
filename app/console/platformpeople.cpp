/*
 * Carries the work behind four console panels: finding accounts and closing their sessions,
 * creating accounts, managing administrators and listing audit entries. Public methods validate or
 * reset state and then start a coroutine, which calls the backend and turns the JSON answer into
 * model rows or a result map. Closing sessions, and adding or removing an administrator, first
 * pass through the shared confirmation helper. Loads that can overlap take a ticket from a member
 * counter, so an older answer can't replace a newer one. After a wait, a coroutine consults its
 * guard before touching the object, which may have been destroyed meanwhile.
 */
#include "platformpeople.h"

#include "backendclient.h"
#include "consolecall.h"
#include "consolerules.h"
#include "dialogservice.h"
#include "functionsclient.h"
#include "loadguard.h"
#include "sessionprovider.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace korvi::console {

namespace {

// Runs the action only after a yes. Without a dialog service nothing is asked and nothing runs, so
// a missing dialog never counts as consent.
void ask(QObject *context, const QString &title, const QString &text, const QString &label,
         std::function<void()> then)
{
    auto *dialogs = ui::DialogService::instance();
    if (!dialogs)
        return;
    // The actions passed in capture a raw this. The dialog can outlive that object, so the
    // QPointer, which turns null on destruction, is tested before the action runs.
    QPointer guard(context);
    dialogs->confirm(title, text, label, true, [guard, then = std::move(then)](bool yes) {
        if (yes && guard)
            then();
    });
}

} // namespace

// ---- Accounts

AccountSearch::AccountSearch(QObject *parent)
    : QObject(parent), m_rows({"id", "full_name", "nameText", "email", "email_confirmed", "line",
                               "sessions", "sessionsText"})
{
}

bool AccountSearch::ready(const QString &text) const
{
    return searchReady(text);
}

void AccountSearch::search(const QString &text)
{
    // Text that isn't ready leaves the rows, m_last and the ticket untouched, so a search already
    // under way still delivers its answer.
    if (!searchReady(text))
        return;
    // Kept so that runRevoke() can repeat the search; only accepted text gets here.
    m_last = text;
    load(++m_ticket, text);
}

// The text is taken by value because the coroutine goes on after search() has returned, when a
// reference to the caller's string could dangle.
QCoro::Task<> AccountSearch::load(quint64 ticket, QString text)
{
    const LoadGuard guard(this, m_ticket, ticket);
    auto *client = consoleClient();
    if (!client)
        co_return;
    m_loading = true;
    emit changed();
    auto pending = client->rpc(u"platform_users"_s, {{u"p_search"_s, text}}).exec();
    auto result = co_await std::move(pending);
    if (guard.stale())
        co_return;
    // Set only past the stale check: an outdated answer must not end the loading state of the
    // newer search. m_searched turns true even on failure, which keeps "nothing asked yet" apart
    // from "no rows".
    m_loading = false;
    m_searched = true;
    if (!result) {
        toast(failureText(result.error()), u"danger"_s);
        // Clears the rows of the previous search, which would otherwise appear to belong to the
        // text that failed.
        m_rows.setRows({});
        emit changed();
        co_return;
    }
    // One instant for the whole answer, so that every row's line is worked out against the same
    // time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QVariantMap> rows;
    for (const QJsonValue &v : result->toArray()) {
        const QJsonObject o = v.toObject();
        const QString name = o.value(u"full_name"_s).toString();
        // JSON numbers arrive as doubles; rounding rather than truncating turns 2.9999 into 3, not
        // 2.
        const int sessions = int(std::lround(numberOf(o.value(u"sessions"_s))));
        rows << QVariantMap{{u"id"_s, o.value(u"id"_s).toString()},
                            {u"full_name"_s, name},
                            {u"nameText"_s, name.isEmpty() ? u"—"_s : name},
                            {u"email"_s, o.value(u"email"_s).toString()},
                            {u"email_confirmed"_s, o.value(u"email_confirmed"_s).toBool()},
                            {u"line"_s, accountLine(o, now)},
                            {u"sessions"_s, sessions},
                            {u"sessionsText"_s, sessionsText(sessions)}};
    }
    m_rows.setRows(rows);
    emit changed();
}

void AccountSearch::closeSessions(const QString &userId, const QString &email)
{
    ask(this, u"Cerrar todas las sesiones"_s,
        email + u" deberá iniciar sesión de nuevo en todos sus dispositivos."_s,
        u"Cerrar sesiones"_s, [this, userId] { runRevoke(userId); });
}

QCoro::Task<> AccountSearch::runRevoke(QString userId)
{
    const LoadGuard guard(this);
    auto *client = consoleClient();
    if (!client)
        co_return;
    auto pending = client->rpc(u"platform_revoke_user_sessions"_s, {{u"p_user"_s, userId}}).exec();
    auto result = co_await std::move(pending);
    if (!result) {
        toast(failureText(result.error()), u"danger"_s);
        co_return;
    }
    // The sessions are closed by now, so the toast appears even if the panel is gone. Only the
    // repeated search, which refreshes the session counts, needs the object alive.
    toast(sessionsClosedText(int(std::lround(numberOf(*result)))));
    if (guard.alive())
        search(m_last);
}

// ---- Account creation

QJsonObject createAccountBody(const QString &fullName, const QString &email, const QString &orgId,
                              const QString &roleId)
{
    // The role travels only with a company: an empty orgId with role "r1" gives just full_name and
    // email, while "o1" with "r1" gives all four keys.
    QJsonObject body{{u"full_name"_s, fullName}, {u"email"_s, email}};
    if (!orgId.isEmpty()) {
        body.insert(u"org_id"_s, orgId);
        body.insert(u"role_id"_s, roleId);
    }
    return body;
}

AccountCreator::AccountCreator(QObject *parent)
    : QObject(parent), m_companies({"id", "trade_name"}), m_roles({"id", "name", "key"})
{
}

void AccountCreator::setRoleId(const QString &id)
{
    // An unchanged id emits nothing, so a binding that writes the same value back stops here.
    if (id == m_roleId)
        return;
    m_roleId = id;
    emit roleChanged();
}

void AccountCreator::open()
{
    // Raising the ticket without starting a load outdates any role answer still on its way, so it
    // can't refill the list cleared below.
    ++m_rolesTicket;
    m_roles.setRows({});
    setRoleId({});
    // The "no company" row, with its empty id, is available before the companies arrive and
    // remains the only choice if their load fails.
    m_companies.setRows({{{u"id"_s, QString()}, {u"trade_name"_s, u"Sin empresa"_s}}});
    loadCompanies(++m_companiesTicket);
}

QCoro::Task<> AccountCreator::loadCompanies(quint64 ticket)
{
    const LoadGuard guard(this, m_companiesTicket, ticket);
    auto *client = consoleClient();
    if (!client)
        co_return;
    auto pending = client->rpc(u"platform_orgs"_s, {{u"p_search"_s, QString()}}).exec();
    auto result = co_await std::move(pending);
    if (guard.stale() || !result)
        co_return;
    // setRows() gets the complete list, so the "no company" row has to be added again ahead of the
    // active companies.
    QList<QVariantMap> rows{{{u"id"_s, QString()}, {u"trade_name"_s, u"Sin empresa"_s}}};
    for (const QJsonValue &v : result->toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value(u"status"_s).toString() == u"active")
            rows << QVariantMap{{u"id"_s, o.value(u"id"_s).toString()},
                                {u"trade_name"_s, o.value(u"trade_name"_s).toString()}};
    }
    m_companies.setRows(rows);
}

void AccountCreator::chooseCompany(const QString &orgId)
{
    setRoleId({});
    m_roles.setRows({});
    // Raised even for an empty orgId. If company A took ticket 5 and the choice then changes to B
    // or to no company, the counter is 6 and A's late answer is dropped.
    const quint64 ticket = ++m_rolesTicket;
    if (!orgId.isEmpty())
        loadRoles(ticket, orgId);
}

QCoro::Task<> AccountCreator::loadRoles(quint64 ticket, QString orgId)
{
    const LoadGuard guard(this, m_rolesTicket, ticket);
    auto *client = consoleClient();
    if (!client)
        co_return;
    auto pending = client->rpc(u"platform_org_roles"_s, {{u"p_org"_s, orgId}}).exec();
    auto result = co_await std::move(pending);
    if (guard.stale() || !result)
        co_return;
    const QJsonArray roles = result->toArray();
    QList<QVariantMap> rows;
    for (const QJsonValue &v : roles) {
        const QJsonObject o = v.toObject();
        rows << QVariantMap{{u"id"_s, o.value(u"id"_s).toString()},
                            {u"name"_s, o.value(u"name"_s).toString()},
                            {u"key"_s, o.value(u"key"_s).toString()}};
    }
    m_roles.setRows(rows);
    // Comes after the rows, so that whoever reacts to roleChanged finds the new role already in
    // the list.
    setRoleId(preselectedRole(roles));
}

// Judges the roleId passed in, whereas create() sends m_roleId; the caller must pass the current
// role for both to agree.
bool AccountCreator::ready(const QString &fullName, const QString &email, const QString &orgId,
                           const QString &roleId) const
{
    return accountFormReady(fullName, email, orgId, roleId);
}

QCoro::QmlTask AccountCreator::create(const QString &fullName, const QString &email,
                                      const QString &orgId)
{
    return runCreate(fullName, email, orgId, m_roleId);
}

// Needs no guard, since nothing after the wait touches a member; the role was copied when create()
// was called.
QCoro::Task<QVariantMap> AccountCreator::runCreate(QString fullName, QString email, QString orgId,
                                                   QString roleId)
{
    const QString unreachable = u"No se pudo crear la cuenta. Revisa tu conexión."_s;
    auto *client = consoleClient();
    if (!client)
        co_return QVariantMap{{u"error"_s, unreachable}};
    auto result = co_await client->functions()->invoke(
        u"platform-create-user"_s, createAccountBody(fullName, email, orgId, roleId));
    if (!result) {
        // The function's own Spanish reason when it answered with one.
        const backend::BackendError &e = result.error();
        // A message with status 409 is shown as it came; a network error, status 0 or an empty
        // message falls back to the connection text.
        const bool ownReason = !e.network && e.status > 0 && !e.message.isEmpty();
        co_return QVariantMap{{u"error"_s, ownReason ? e.message : unreachable}};
    }
    const QJsonObject answer = result->data.toObject();
    // An empty error means the call succeeded, yet member_error may still hold text, so callers
    // must check both. The temporary password exists only in this map; no member keeps it.
    co_return QVariantMap{{u"error"_s, QString()},
                          {u"email"_s, answer.value(u"email"_s).toString()},
                          {u"temp_password"_s, answer.value(u"temp_password"_s).toString()},
                          {u"member_error"_s, answer.value(u"member_error"_s).toString()}};
}

void AccountCreator::copy(const QString &text) const
{
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

// ---- Administrators

AdminRoster::AdminRoster(QObject *parent)
    : QObject(parent), m_rows({"id", "full_name", "email", "line", "self"})
{
    reload();
}

bool AdminRoster::ready(const QString &email) const
{
    return isEmailAddress(email.trimmed());
}

void AdminRoster::reload()
{
    load(++m_ticket);
}

QCoro::Task<> AdminRoster::load(quint64 ticket)
{
    const LoadGuard guard(this, m_ticket, ticket);
    auto *client = consoleClient();
    if (!client)
        co_return;
    auto result = co_await client->rpc(u"platform_admin_list"_s).exec();
    if (guard.stale())
        co_return;
    auto *account = account::SessionProvider::instance();
    const QString me = account ? account->userId() : QString();
    QList<QVariantMap> rows;
    // A failed call counts as an empty array: the rows are cleared and loading still ends.
    for (const QJsonValue &v : result ? result->toArray() : QJsonArray()) {
        const QJsonObject o = v.toObject();
        const QString id = o.value(u"user_id"_s).toString();
        const QString email = o.value(u"email"_s).toString();
        const QString name = o.value(u"full_name"_s).toString();
        rows << QVariantMap{
            {u"id"_s, id},
            {u"full_name"_s, name.isEmpty() ? email : name},
            {u"email"_s, email},
            {u"line"_s, email + u" · desde "_s + dayText(o.value(u"created_at"_s).toString())},
            {u"self"_s, !me.isEmpty() && id == me}};
    }
    m_rows.setRows(rows);
    m_loading = false;
    emit changed();
}

void AdminRoster::add(const QString &email)
{
    // The trimmed address is the one checked, shown in the question and sent, so the person
    // confirms exactly what is submitted.
    const QString address = email.trimmed();
    if (!isEmailAddress(address))
        return;
    ask(this, u"Nombrar superadministrador"_s,
        address + u" tendrá acceso a todas las empresas, usuarios y ajustes de KORVI."_s,
        u"Nombrar"_s, [this, address] { runAdd(address); });
}

QCoro::Task<> AdminRoster::runAdd(QString email)
{
    const LoadGuard guard(this);
    auto *client = consoleClient();
    if (!client)
        co_return;
    auto pending = client->rpc(u"platform_add_admin"_s, {{u"p_email"_s, email}}).exec();
    auto result = co_await std::move(pending);
    if (!result) {
        toast(failureText(result.error()), u"danger"_s);
        // The outcome is signalled on failure too, but only from a living object; the toast
        // doesn't depend on it.
        if (guard.alive())
            emit added(false);
        co_return;
    }
    toast(u"Superadministrador añadido"_s);
    if (!guard.alive())
        co_return;
    emit added(true);
    reload();
}

void AdminRoster::remove(const QString &userId, const QString &email)
{
    ask(this, u"Quitar superadministrador"_s,
        email + u" perderá el acceso al panel de plataforma."_s, u"Quitar"_s,
        [this, userId] { runRemove(userId); });
}

QCoro::Task<> AdminRoster::runRemove(QString userId)
{
    const LoadGuard guard(this);
    auto *client = consoleClient();
    if (!client)
        co_return;
    auto pending = client->rpc(u"platform_remove_admin"_s, {{u"p_user"_s, userId}}).exec();
    auto result = co_await std::move(pending);
    if (!result) {
        toast(failureText(result.error()), u"danger"_s);
        co_return;
    }
    // Only the reload needs the roster alive. The step after it uses the copied userId and the
    // session provider, so it also runs once the panel has closed.
    if (guard.alive())
        reload();
    // Removing oneself ends one's own access: the account context learns it again.
    auto *account = account::SessionProvider::instance();
    if (account && userId == account->userId())
        account->refresh();
}

// ---- Platform audit

PlatformAuditLog::PlatformAuditLog(QObject *parent)
    : QObject(parent), m_rows({"id", "line", "when"})
{
    load();
}

QCoro::Task<> PlatformAuditLog::load()
{
    const LoadGuard guard(this);
    auto *client = consoleClient();
    if (!client)
        co_return;
    // Reads the 200 highest ids of platform scope, highest first; older entries beyond that are
    // not fetched.
    auto pending =
        client->from(u"audit_logs"_s)
            .select(
                u"id,actor_id,action,target_type,metadata,created_at,"
                u"actor:profiles!audit_logs_actor_pfk(full_name),org:organizations(trade_name)"_s)
            .eq(u"scope"_s, u"platform"_s)
            .order(u"id"_s, {.ascending = false})
            .limit(200)
            .exec();
    auto result = co_await std::move(pending);
    if (guard.stale())
        co_return;
    QList<QVariantMap> rows;
    for (const QJsonValue &v : result ? result->toArray() : QJsonArray()) {
        const QJsonObject o = v.toObject();
        // QJsonValue::toString() gives an empty string for a number, so the id goes through
        // QVariant: 42 becomes "42", and a text id stays as it is.
        rows << QVariantMap{{u"id"_s, o.value(u"id"_s).toVariant().toString()},
                            {u"line"_s, auditLine(o)},
                            {u"when"_s, dayTimeText(o.value(u"created_at"_s).toString())}};
    }
    m_rows.setRows(rows);
    m_loading = false;
    emit changed();
}

} // namespace korvi::console
