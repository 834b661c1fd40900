/*
 * Keeps the account state in step with the auth session. An auth event goes through
 * applySession(), which on a change of user resubscribes the realtime channel and calls refresh();
 * that reads profile, memberships and admin flag, picks the current company in setCurrent() and
 * loads the permissions of its role. The loads are coroutines, so a result is used only after a
 * staleness check: ticket counters let a newer load displace an older one. A failed read in
 * refresh or permission loading keeps the old state and starts a shared, growing retry delay.
 */
#include "sessionprovider.h"

#include "authclient.h"
#include "backendclient.h"
#include "errormessages.h"
#include "loadguard.h"
#include "querybuilder.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "storageclient.h"

#include <QCollator>
#include <QJSEngine>
#include <QLocale>

#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;
using korvi::backend::AuthClient;
using korvi::backend::AuthSession;

namespace korvi::account {

namespace {
// A QPointer turns null by itself when the provider is destroyed, so instance() then returns null
// and create() aborts.
QPointer<SessionProvider> g_instance;
}

void SessionProvider::setInstance(SessionProvider *provider)
{
    g_instance = provider;
}

SessionProvider *SessionProvider::instance()
{
    return g_instance;
}

SessionProvider *SessionProvider::create(QQmlEngine *, QJSEngine *)
{
    if (!g_instance) {
        // Using the context outside its holder is a programming error.
        qFatal("useSession fuera de SessionProvider");
    }
    // Without this the QML engine could take ownership of the returned singleton and delete an
    // object that C++ still holds.
    QJSEngine::setObjectOwnership(g_instance, QJSEngine::CppOwnership);
    return g_instance;
}

SessionProvider::SessionProvider(backend::BackendClient *client, QObject *parent)
    : QObject(parent), m_client(client)
{
    m_retry.setSingleShot(true);
    // Takes a new ticket just as refresh() does, so a refresh still in flight gives way to the
    // retry. m_retries is left alone, which lets the delay keep growing.
    connect(&m_retry, &QTimer::timeout, this, [this] { runRefresh(++m_refreshTicket, userId()); });
    // The callback holds the client through its own QPointer and not through the provider. A
    // vanished client and a failed signing request both come back as nullopt.
    m_signedUrls = std::make_unique<SignedUrlCache>(
        [client = QPointer(client)](QString bucket, QString path,
                                    int life) -> QCoro::Task<std::optional<QString>> {
            if (!client)
                co_return std::nullopt;
            auto url = co_await client->storage()->createSignedUrl(bucket, path, life);
            if (!url)
                co_return std::nullopt;
            co_return *url;
        });
}

SessionProvider::~SessionProvider()
{
    // Both pointers are checked because the channel or the client may have been destroyed before
    // the provider.
    if (m_me && m_client)
        m_client->realtime()->removeChannel(m_me);
}

void SessionProvider::start()
{
    // Connected before runStart(), because initialize() emits the initial session and that event
    // must find its handler.
    connect(m_client->auth(), &AuthClient::authStateChanged, this,
            [this](AuthClient::Event event, const AuthSession &s) {
                // Set before applySession(), so that code reacting to sessionChanged already sees
                // the recovery mode.
                if (event == AuthClient::Event::PasswordRecovery)
                    setRecoveryMode(true);
                applySession(s);
            });
    runStart();
}

QCoro::Task<> SessionProvider::runStart()
{
    const LoadGuard guard(this);
    co_await m_client->auth()->initialize();
    if (guard.stale())
        co_return;
    // initialize() emitted InitialSession; a signed-out start still has to be marked read.
    if (!m_sessionRead)
        applySession(m_client->auth()->session());
}

backend::BackendClient *SessionProvider::client() const
{
    return m_client;
}

QString SessionProvider::userId() const
{
    // Missing levels read as empty, so a signed-out session gives an empty id. The rest of the
    // class treats that as "no user".
    return m_session.value(u"user"_s).toObject().value(u"id"_s).toString();
}

QJsonObject SessionProvider::current() const
{
    for (const auto &e : m_orgs) {
        const QJsonObject entry = e.toObject();
        if (entry.value(u"org"_s).toObject().value(u"id"_s).toString() == m_currentOrgId)
            return entry;
    }
    return {};
}

OrgEntries SessionProvider::orgEntries() const
{
    OrgEntries entries;
    entries.reserve(m_orgs.size());
    for (const QJsonValue &e : m_orgs)
        entries.append(OrgEntry::fromJson(e.toObject()));
    return entries;
}

bool SessionProvider::permsReady() const
{
    const QJsonObject cur = current();
    if (cur.isEmpty())
        return false;
    // Compares the role the loaded keys belong to with the current entry's role. After a move from
    // role A to role B this is false until loadPerms() has stored B, and it also turns false when
    // the role changes within the same company.
    return !m_permsRoleId.isEmpty() &&
           m_permsRoleId == cur.value(u"role"_s).toObject().value(u"id"_s).toString();
}

void SessionProvider::setRecoveryMode(bool on)
{
    if (on == m_recoveryMode)
        return;
    m_recoveryMode = on;
    emit recoveryModeChanged();
}

void SessionProvider::applySession(const AuthSession &s)
{
    // loading() is derived from two flags, so its value is taken before and after the change to
    // decide whether to signal.
    const bool wasLoading = loading();
    const QString before = userId();
    m_session = s.isNull() ? QJsonObject{} : s.toJson();
    m_sessionRead = true;
    emit sessionChanged();
    // Runs for the same user too, so a renewed token reaches the realtime connection even though
    // nothing is reloaded.
    if (m_client)
        m_client->realtime()->setAccessToken(s.accessToken);
    const QString now = userId();
    if (now != m_loadedUser || !m_accountLoaded) {
        // A token renewal for the loaded user skips this block. So does a signed-out start: both
        // ids are empty and m_accountLoaded begins as true, so loading ends at once.
        if (now != m_loadedUser) {
            m_loadedUser = now;
            // Reset before the account is marked as not loaded, so the loading text for the new
            // user does not speak of retrying.
            m_retries = 0;
            // Has to precede refresh(): with no user, runRefresh() finishes within that call and
            // sets the flag back to true.
            setAccountLoaded(false);
            resubscribeMe();
            emit userChanged();
            refresh();
        }
    }
    if (wasLoading != loading())
        emit loadingChanged();
}

void SessionProvider::setAccountLoaded(bool loaded)
{
    const bool wasLoading = loading();
    m_accountLoaded = loaded;
    if (wasLoading != loading())
        emit loadingChanged();
}

void SessionProvider::resubscribeMe()
{
    // The former user's channel goes first; otherwise its changes would keep triggering refreshes.
    if (m_me && m_client)
        m_client->realtime()->removeChannel(m_me);
    m_me = nullptr;
    const QString uid = userId();
    if (uid.isEmpty() || !m_client)
        return;
    m_me = m_client->realtime()->channel(u"me:"_s + uid, {}, this);
    m_me->onPostgresChanges(backend::ChangeEvent::All, u"memberships"_s, u"user_id=eq."_s + uid,
                            [this](const backend::PostgresChange &) { refresh(); });
    // Removal from a company shows up as a change of the user's own profile row.
    m_me->onPostgresChanges(backend::ChangeEvent::Update, u"profiles"_s, u"id=eq."_s + uid,
                            [this](const backend::PostgresChange &) { refresh(); });
    // Changes made while the socket was down are not replayed: reload after a rejoin.
    connect(m_me, &backend::RealtimeChannel::rejoined, this, &SessionProvider::refresh);
    // Comes last, so that no change can arrive before its handler is registered.
    m_me->subscribe();
}

void SessionProvider::refresh()
{
    // This call replaces a pending retry; left running, the timer would start another refresh soon
    // after.
    m_retry.stop();
    runRefresh(++m_refreshTicket, userId());
}

QJsonArray SessionProvider::entriesFromMemberships(const QJsonArray &rows)
{
    QList<QJsonObject> entries;
    for (const auto &v : rows) {
        // take() removes the embedded objects, so what remains in m is the bare membership row.
        QJsonObject m = v.toObject();
        const QJsonObject org = m.take(u"org"_s).toObject();
        const QJsonObject role = m.take(u"role"_s).toObject();
        // An embedded null becomes an empty object. A row with a company but "role": null is
        // therefore dropped.
        if (org.isEmpty() || role.isEmpty())
            continue;
        entries.append(QJsonObject{{u"org"_s, org}, {u"role"_s, role}, {u"membership"_s, m}});
    }
    QCollator collator{QLocale(QLocale::Spanish)};
    // Stable, so companies with equal trade names keep the backend's order. The order has an
    // effect beyond display: chooseCurrent() falls back to the first entry.
    std::stable_sort(
        entries.begin(), entries.end(), [&](const QJsonObject &a, const QJsonObject &b) {
            return collator.compare(
                       a.value(u"org"_s).toObject().value(u"trade_name"_s).toString(),
                       b.value(u"org"_s).toObject().value(u"trade_name"_s).toString()) < 0;
        });
    QJsonArray out;
    for (const auto &e : entries)
        out.append(e);
    return out;
}

QString SessionProvider::chooseCurrent(const QString &keep, const QString &lastOrgId,
                                       const QJsonArray &entries)
{
    auto has = [&](const QString &id) {
        // An empty id is refused up front, so "none chosen" cannot match an entry that lacks an
        // id.
        return !id.isEmpty() &&
               std::any_of(entries.begin(), entries.end(), [&](const QJsonValue &e) {
                   return e.toObject().value(u"org"_s).toObject().value(u"id"_s).toString() == id;
               });
    };
    // The present choice wins so that a background refresh does not move the user. With keep "b"
    // and last used "a", the result is "b" while it is listed, then "a", then the first entry.
    if (has(keep))
        return keep;
    if (has(lastOrgId))
        return lastOrgId;
    if (!entries.isEmpty())
        return entries.first().toObject().value(u"org"_s).toObject().value(u"id"_s).toString();
    return {};
}

QCoro::Task<> SessionProvider::runRefresh(quint64 ticket, QString uid)
{
    const LoadGuard guard(this, m_refreshTicket, ticket);
    // Signed out: the state is emptied without any query. The list is cleared before setCurrent(),
    // which looks the company up in it.
    if (uid.isEmpty()) {
        m_profile = {};
        m_orgs = {};
        m_isPlatformAdmin = false;
        emit profileChanged();
        emit orgsChanged();
        setCurrent({});
        setAccountLoaded(true);
        co_return;
    }
    // The three queries run in parallel: tasks start eagerly.
    // No row is an answer too (no profile), not a failure.
    auto profileTask = m_client->from(u"profiles"_s).select().eq(u"id"_s, uid).maybeSingle().exec();
    // The aliases org and role are the keys that entriesFromMemberships() takes out of each row.
    auto membershipsTask = m_client->from(u"memberships"_s)
                               .select(u"*, org:organizations(*), role:roles(*)"_s)
                               .eq(u"user_id"_s, uid)
                               .exec();
    auto adminTask = m_client->from(u"platform_admins"_s)
                         .select(u"user_id"_s)
                         .eq(u"user_id"_s, uid)
                         .maybeSingle()
                         .exec();
    // Awaited one after another, yet the total wait is that of the slowest query, since all three
    // are already running.
    auto profile = co_await std::move(profileTask);
    auto memberships = co_await std::move(membershipsTask);
    auto admin = co_await std::move(adminTask);
    if (guard.stale() || uid != userId())
        co_return; // a newer refresh or another user took over

    // A failed read is no answer: the last good state stays (or the start keeps waiting) and
    // the whole refresh is tried again later. Only a real answer, such as no memberships at
    // all, changes what the user sees.
    if (!profile || !memberships || !admin) {
        scheduleRetry();
        co_return;
    }
    // The counter returns to zero on success. If the loading screen is still up, its text changes
    // with it and needs a signal.
    if (std::exchange(m_retries, 0) > 0 && loading())
        emit loadingChanged();
    // The three results are stored before the first signal, so a handler never sees a new profile
    // beside an old company list.
    m_profile = profile->toObject();
    m_orgs = entriesFromMemberships(memberships->toArray());
    // Being an admin means that a row exists; its contents are not read.
    m_isPlatformAdmin = admin->isObject();
    emit profileChanged();
    emit orgsChanged();
    setCurrent(chooseCurrent(m_currentOrgId, m_profile.value(u"last_org_id"_s).toString(), m_orgs));
    // Last, so loading ends only with company and list in place. Permissions may still be on their
    // way, which permsReady() reports.
    setAccountLoaded(true);
}

void SessionProvider::scheduleRetry()
{
    // With m_retries at 0, 1 and 4 the delay is 1000, 2000 and 16000 ms; at 5 it would be 32000
    // and is cut to 30000. The limit on the shift also keeps the value from overflowing after many
    // failures.
    const int shift = std::min(m_retries, 5);
    ++m_retries;
    // Starting a running timer restarts it, so failures from refresh and permission loading share
    // one pending retry.
    m_retry.start(std::min(kRetryFirstMs << shift, kRetryMostMs));
    if (m_retries == 1 && loading())
        emit loadingChanged(); // the status now says it is retrying
}

QString SessionProvider::loadingStatus() const
{
    // Checked first: until the session has been read, no other stage can be reported.
    if (!m_sessionRead)
        return u"Abriendo tu sesión…"_s;
    if (m_retries > 0)
        return u"Sin conexión con el servidor. Reintentando…"_s;
    return u"Cargando tu espacio de trabajo…"_s;
}

void SessionProvider::setCurrent(const QString &orgId)
{
    const QString roleId = [&] {
        for (const auto &e : m_orgs) {
            const QJsonObject entry = e.toObject();
            if (entry.value(u"org"_s).toObject().value(u"id"_s).toString() == orgId)
                return entry.value(u"role"_s).toObject().value(u"id"_s).toString();
        }
        return QString();
    }();
    // Must be computed before the two members are overwritten. The role counts as well, since it
    // can change while the company stays.
    const bool changed = orgId != m_currentOrgId || roleId != m_currentRoleId;
    m_currentOrgId = orgId;
    m_currentRoleId = roleId;
    // Sent even when the id is unchanged, because a refresh may have brought new field values for
    // the same company.
    emit currentChanged();
    if (orgId.isEmpty()) {
        m_perms.clear();
        m_permsRoleId.clear();
        // Makes a permission load still in flight stale, so its late answer cannot refill the set
        // just cleared.
        ++m_permsTicket;
        emit permsChanged();
        return;
    }
    // The second test covers an earlier load that failed: the company is unchanged, but the stored
    // keys still belong to another role, so they are requested again. Until the answer arrives
    // can() works on the former set, so callers need permsReady() beside it.
    if (changed || m_permsRoleId != roleId) {
        emit permsChanged(); // permsReady turns false until the new set arrives
        loadPerms(++m_permsTicket, current().value(u"role"_s).toObject());
    }
}

QCoro::Task<> SessionProvider::loadPerms(quint64 ticket, QJsonObject role)
{
    const LoadGuard guard(this, m_permsTicket, ticket);
    const QString roleId = role.value(u"id"_s).toString();
    QSet<QString> keys;
    // The owner role is given every key the permissions table returns, without a lookup of
    // assigned ones. The two tables name the key column differently, hence the paired choices
    // below.
    const bool owner = role.value(u"key"_s).toString() == u"owner";
    backend::QueryBuilder query =
        owner ? m_client->from(u"permissions"_s) : m_client->from(u"role_permissions"_s);
    query.select(owner ? u"key"_s : u"permission_key"_s);
    if (!owner)
        query.eq(u"role_id"_s, roleId);
    auto rows = co_await query.exec();
    // Collected in a local set first, so a stale or failed load leaves m_perms untouched.
    if (rows) {
        for (const auto &r : rows->toArray())
            keys.insert(r.toObject().value(owner ? u"key" : u"permission_key").toString());
    }
    if (guard.stale())
        co_return;
    if (!rows) {
        // Kept as they were; the refresh that comes back with an answer loads them again.
        scheduleRetry();
        co_return;
    }
    // Keys and their role id change together before the signal, because permsReady() compares that
    // id.
    m_perms = keys;
    m_permsRoleId = roleId;
    emit permsChanged();
}

void SessionProvider::switchOrg(const QString &orgId)
{
    setCurrent(orgId);
    // Runs in the background after the switch has taken effect. If the profile update comes back
    // over the realtime channel it causes a refresh, and chooseCurrent() then keeps the company
    // just chosen.
    storeLastOrg(userId(), orgId);
}

QCoro::Task<> SessionProvider::storeLastOrg(QString uid, QString orgId)
{
    if (uid.isEmpty())
        co_return;
    // A failed update is ignored: the switch holds for this run. (The values
    // are built outside the co_await expression: GCC 12 miscompiles braced
    // initializer lists there.)
    QJsonObject values;
    values.insert(u"last_org_id"_s, orgId);
    auto ignored = co_await m_client->from(u"profiles"_s).update(values).eq(u"id"_s, uid).exec();
    Q_UNUSED(ignored);
}

void SessionProvider::refreshProfile()
{
    runProfile(userId());
}

QCoro::Task<> SessionProvider::runProfile(QString uid)
{
    // Takes no refresh ticket, so reloading the profile does not displace a full refresh that is
    // running.
    const LoadGuard guard(this);
    if (uid.isEmpty())
        co_return;
    auto row = co_await m_client->from(u"profiles"_s).select().eq(u"id"_s, uid).single().exec();
    // A failed read leaves the old profile in place and, unlike runRefresh(), schedules no retry.
    if (guard.stale() || uid != userId() || !row)
        co_return;
    m_profile = row->toObject();
    emit profileChanged();
}

void SessionProvider::signOut()
{
    runSignOut();
}

QCoro::Task<> SessionProvider::runSignOut()
{
    const LoadGuard guard(this);
    auto result = co_await m_client->auth()->signOut();
    Q_UNUSED(result); // the local session is gone either way
    if (guard.stale())
        co_return;
    setRecoveryMode(false);
    // Emptied before setCurrent({}), which also clears the permissions and retires a load in
    // flight.
    m_orgs = {};
    m_profile = {};
    emit orgsChanged();
    emit profileChanged();
    setCurrent({});
}

QString SessionProvider::errorMessage(const QString &errorText) const
{
    // The qualified name is required: a plain errorMessage() would find this member first and call
    // itself without end.
    return korvi::account::errorMessage(errorText);
}

} // namespace korvi::account
