/*
 * Feeds the administration pages: the sidebar, the users table, the roles editor, the open
 * sessions and the audit log. The page objects build on AdminBase, which reads organisation, rank
 * and permissions from the session provider and sends the RPCs that change data. Roles, sessions
 * and the audit log are read by coroutines that carry a ticket, and the answer ends up in a
 * RecordModel whose rows follow the column order given in the constructor. A successful write
 * calls reload(), so the page shows what the server holds. The sidebar and the users table make no
 * query and are rebuilt on signals.
 */
#include "admindata.h"

#include "adminrules.h"
#include "authclient.h"
#include "backendclient.h"
#include "errormessages.h"
#include "format.h"
#include "memberrules.h"
#include "peopleroster.h"
#include "sessionprovider.h"
#include "structuredata.h"

#include <QJsonObject>
#include <QLocale>

using namespace Qt::Literals::StringLiterals;

namespace korvi::admin {

namespace {

const QString kNoClient = u"Sin conexión con el servidor. Revisa tu conexión a internet."_s;

// Falls back to the error code when the message is empty, so errorMessage() has something to work
// with.
QString mapped(const backend::BackendError &e)
{
    return account::errorMessage(e.message.isEmpty() ? e.code : e.message);
}

// The result is invalid when neither format fits, so a caller has to test it before use.
QDateTime parseTime(const QString &timestamp)
{
    QDateTime at = QDateTime::fromString(timestamp, Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(timestamp, Qt::ISODate);
    return at;
}

// Converts to the local zone before formatting, so the day can differ from the one in the
// timestamp: 23:30 UTC shows as 01:30 of the next day in a zone two hours ahead. Text that does
// not parse gives an empty label.
QString dateLabel(const QString &timestamp, const QString &pattern)
{
    const QDateTime at = parseTime(timestamp);
    return at.isValid() ? QLocale(QLocale::Spanish).toString(at.toLocalTime(), pattern) : QString();
}

} // namespace

AdminBase::AdminBase(QObject *parent) : AdminBase(account::SessionProvider::instance(), parent) {}

// The account may be null or be destroyed later; the accessors below that read it have a fallback
// for that.
AdminBase::AdminBase(account::SessionProvider *account, QObject *parent)
    : QObject(parent), m_account(account)
{
}

QString AdminBase::orgId() const
{
    return m_account ? m_account->currentOrgId() : QString();
}

QString AdminBase::selfId() const
{
    return m_account ? m_account->userId() : QString();
}

// Without an account the rank is 0, from which roleRankMax() derives -1, so no positive rank is on
// offer.
int AdminBase::selfRank() const
{
    return m_account ? m_account->currentEntry().role.rank : 0;
}

bool AdminBase::can(const QString &key) const
{
    return m_account && m_account->can(key);
}

// Asks the hub on each call, because the roster can be replaced, as rosterChanged tells. Callers
// test the result for null.
org::PeopleRoster *AdminBase::roster() const
{
    return org::PeopleHub::instance()->roster();
}

// Resolves to a map for QML: error is empty on success and value then holds the answer; after a
// failure there is only error. The lambda has no captures and takes everything as parameters,
// since parameters live in the coroutine frame while captures would vanish with the temporary
// lambda at the first suspension.
QCoro::QmlTask AdminBase::rpcOutcome(QString name, QJsonObject args, std::function<void()> then)
{
    return [](QPointer<AdminBase> self, QPointer<account::SessionProvider> account, QString name,
              QJsonObject args, std::function<void()> then) -> QCoro::Task<QVariantMap> {
        auto *c = account ? account->client() : nullptr;
        if (!c)
            co_return QVariantMap{{u"error"_s, kNoClient}};
        auto r = co_await c->rpc(name, args).exec();
        if (!r)
            co_return QVariantMap{{u"error"_s, mapped(r.error())}};
        // Skipped when the object is gone, which is what lets callers capture this in the
        // callback. The result is returned either way, so the waiting QML still learns the
        // outcome.
        if (self && then)
            then();
        co_return QVariantMap{{u"error"_s, QString()}, {u"value"_s, r->toVariant()}};
    }(this, m_account, std::move(name), std::move(args), std::move(then));
}

// ---- AdminNav

AdminNav::AdminNav(QObject *parent)
    : AdminBase(parent), m_sections(new RecordModel({"path", "label", "iconKey"}, this))
{
    if (m_account)
        connect(m_account, &account::SessionProvider::permsChanged, this, &AdminNav::refresh);
    // The signal reports later changes only, so the permissions already held are read once here.
    refresh();
}

void AdminNav::refresh()
{
    const QStringList visible = visibleSections(m_account ? m_account->perms() : QStringList());
    // A repeated permsChanged with the same outcome leaves the model alone, so the sidebar is not
    // reset for nothing.
    if (visible == m_visible && m_sections->count() == visible.size())
        return;
    // Stored before the signal goes out, because handlers of visibleChanged can call redirect(),
    // which reads it.
    m_visible = visible;
    QList<QVariantList> rows;
    for (const AdminSection &s : adminSections()) {
        if (visible.contains(s.path))
            rows.append({s.path, s.label, s.icon});
    }
    m_sections->setRows(std::move(rows));
    emit visibleChanged();
}

QString AdminNav::redirect(const QString &path) const
{
    return adminRedirect(path, m_visible);
}

QString AdminNav::sectionOf(const QString &path) const
{
    return adminSectionOf(path);
}

// ---- AdminUsers

AdminUsers::AdminUsers(QObject *parent)
    : AdminBase(parent),
      m_rows(new RecordModel(
          {"personId", "fullName", "email", "roleName", "unitName", "status", "joined"}, this))
{
    // A new roster object announces itself here; changes inside the current one arrive by the
    // connection that refresh() makes.
    connect(org::PeopleHub::instance(), &org::PeopleHub::rosterChanged, this, &AdminUsers::refresh);
    refresh();
}

// Swaps the source of the unit names. The old object is disconnected first, otherwise it would go
// on triggering refreshes. Null is allowed and leaves a dash in the unit column.
void AdminUsers::setStructure(org::StructureData *s)
{
    if (s == m_structure)
        return;
    if (m_structure)
        disconnect(m_structure, nullptr, this, nullptr);
    m_structure = s;
    if (s)
        connect(s, &org::StructureData::changed, this, &AdminUsers::refresh);
    emit filterChanged();
    refresh();
}

// Generates the three text filter setters. Setting the same value again does nothing, which saves
// a rebuild; a new value is stored before filterChanged is emitted, so handlers already read it.
#define KORVI_FILTER_SETTER(fn, member)                                                            \
    void AdminUsers::fn(const QString &v)                                                          \
    {                                                                                              \
        if (v == member)                                                                           \
            return;                                                                                \
        member = v;                                                                                \
        emit filterChanged();                                                                      \
        refresh();                                                                                 \
    }
KORVI_FILTER_SETTER(setSearch, m_search)
KORVI_FILTER_SETTER(setStatus, m_status)
KORVI_FILTER_SETTER(setRoleId, m_roleId)
#undef KORVI_FILTER_SETTER

QString AdminUsers::headerText() const
{
    if (selfRank() >= org::kOwnerRank)
        return u"Como propietario puedes administrar a todas las personas de la empresa."_s;
    const QString role = m_account ? m_account->currentEntry().role.name : QString();
    return u"Sólo puedes administrar a personas con un rol inferior al tuyo ("_s + role + u")."_s;
}

// Rebuilds the whole table from the roster in memory, without a request, and keeps the connection
// to the current roster up to date.
void AdminUsers::refresh()
{
    org::PeopleRoster *people = roster();
    // m_seen is the roster that is connected now. Without this comparison each refresh would add
    // another connection to peopleChanged, and one change would then rebuild the table several
    // times. If the old roster was destroyed, m_seen is already null and there is nothing to
    // disconnect.
    if (people != m_seen) {
        if (m_seen)
            disconnect(m_seen, nullptr, this, nullptr);
        m_seen = people;
        if (people)
            connect(people, &org::PeopleRoster::peopleChanged, this, &AdminUsers::refresh);
    }
    QList<QVariantList> rows;
    const QString needle = m_search.trimmed().toLower();
    const QList<QJsonObject> empty;
    for (const QJsonObject &p : people ? people->entries() : empty) {
        const QString name = p.value(u"full_name"_s).toString();
        const QString email = p.value(u"email"_s).toString();
        // Name and email are searched as one text in lower case, so a match may run from the end
        // of the name into the email. The filters add up, and an empty one lets everybody through.
        if (!needle.isEmpty() && !(name + u' ' + email).toLower().contains(needle))
            continue;
        if (!m_status.isEmpty() && p.value(u"status"_s).toString() != m_status)
            continue;
        if (!m_roleId.isEmpty() && p.value(u"role_id"_s).toString() != m_roleId)
            continue;
        const QString unitId = p.value(u"unit_id"_s).toString();
        const QString unit =
            m_structure && !unitId.isEmpty() ? m_structure->unitName(unitId) : QString();
        rows.append({p.value(u"id"_s).toString(), name, email, p.value(u"role_name"_s).toString(),
                     unit.isEmpty() ? u"—"_s : unit, p.value(u"status"_s).toString(),
                     dateLabel(p.value(u"joined_at"_s).toString(), u"d MMM yyyy"_s)});
    }
    m_rows->setRows(std::move(rows));
    // Counts the whole roster, not the filtered rows, so a search leaves the number alone.
    const int n = people ? people->count() : 0;
    if (n != m_peopleCount) {
        m_peopleCount = n;
        emit peopleCountChanged();
    }
}

// ---- RolesData

RolesData::RolesData(QObject *parent)
    : AdminBase(parent),
      m_roleRows(new RecordModel({"roleId", "name", "description", "rank", "isSystem",
                                  "peopleLabel", "permsLabel", "editable", "deletable"},
                                 this)),
      m_permRows(new RecordModel({"key", "description", "heading", "checked", "grantable"}, this)),
      m_roleFilter(new RecordModel({"id", "name"}, this))
{
    // The people per role are counted from the roster, so a new one calls for new rows. The first
    // query waits for reload().
    connect(org::PeopleHub::instance(), &org::PeopleHub::rosterChanged, this,
            &RolesData::rebuildRoles);
}

int RolesData::rankMax() const
{
    return roleRankMax(selfRank());
}

// Raising m_ticket makes the loads still under way obsolete. Without a client the present lists
// stay as they are.
void RolesData::reload()
{
    if (!m_account || !m_account->client())
        return;
    load(++m_ticket, orgId());
}

// Fetches roles, grants and the permission catalogue and hands them over together. org is taken by
// value because the coroutine goes on after reload() has returned.
QCoro::Task<> RolesData::load(quint64 ticket, QString org)
{
    QPointer self(this);
    auto *c = m_account->client();
    backend::OrderOptions desc;
    desc.ascending = false;
    // The requests are set up before the first await, since none needs another's answer. Roles
    // come with the highest rank first, which is also the order of the table.
    auto rolesTask =
        c->from(u"roles"_s).select(u"*"_s).eq(u"org_id"_s, org).order(u"rank"_s, desc).exec();
    auto grantsTask = c->from(u"role_permissions"_s)
                          .select(u"role_id,permission_key"_s)
                          .eq(u"org_id"_s, org)
                          .exec();
    auto catalogueTask = c->from(u"permissions"_s).select(u"*"_s).order(u"category"_s).exec();
    auto roles = co_await std::move(rolesTask);
    auto grants = co_await std::move(grantsTask);
    auto catalogue = co_await std::move(catalogueTask);
    // self has to be tested first: once the object is gone, m_ticket may not be read. The ticket
    // then drops late answers: after two calls of reload(), the load with ticket 1 finds m_ticket
    // at 2 and leaves the lists alone.
    if (!self || ticket != m_ticket)
        co_return;
    // A failed request is passed on as an empty array, so the loading state ends in that case too.
    setData(roles ? roles->toArray() : QJsonArray(), grants ? grants->toArray() : QJsonArray(),
            catalogue ? catalogue->toArray() : QJsonArray());
}

// Turns the grants, one object per pair of role and permission, into a set of keys per role; a
// repeated pair counts once. The ticks of an open editor survive, because m_checked is not
// touched.
void RolesData::setData(QJsonArray roles, QJsonArray grants, QJsonArray catalogue)
{
    m_roles = std::move(roles);
    m_catalogue = std::move(catalogue);
    m_grants.clear();
    for (const auto &g : std::as_const(grants)) {
        const QJsonObject o = g.toObject();
        m_grants[o.value(u"role_id"_s).toString()].insert(o.value(u"permission_key"_s).toString());
    }
    // Falls once, with the first data. Later reloads keep the old rows on show until the new ones
    // arrive.
    if (m_loading) {
        m_loading = false;
        emit loadingChanged();
    }
    rebuildRoles();
    rebuildPermissions();
}

// Builds the roles table and the role filter from memory. Without a roster each role shows 0
// people.
void RolesData::rebuildRoles()
{
    QHash<QString, int> holders;
    if (auto *people = roster()) {
        for (const QJsonObject &p : people->entries())
            ++holders[p.value(u"role_id"_s).toString()];
    }
    const int rank = selfRank();
    const bool manage = can(u"roles.manage"_s);
    QList<QVariantList> rows;
    // The empty id is what AdminUsers::setRoleId() takes as no filter by role.
    QList<QVariantList> filter{{QString(), u"Todos los roles"_s}};
    for (const auto &v : std::as_const(m_roles)) {
        const QJsonObject r = v.toObject();
        const QString id = r.value(u"id"_s).toString();
        const QString key = r.value(u"key"_s).toString();
        const int roleRank = r.value(u"rank"_s).toInt();
        const bool system = r.value(u"is_system"_s).toBool();
        const bool editable = manage && roleEditable(key, roleRank, rank);
        // The owner role is labelled as having all permissions whatever its grants say. A system
        // role may be editable, but it is not deletable.
        rows.append({id, r.value(u"name"_s).toString(), r.value(u"description"_s).toString(),
                     roleRank, system, countWith(holders.value(id), u"persona(s)"_s),
                     key == u"owner" ? u"Todos"_s
                                     : countWith(int(m_grants.value(id).size()), u"permiso(s)"_s),
                     editable, editable && !system});
        filter.append({id, r.value(u"name"_s).toString()});
    }
    m_roleRows->setRows(std::move(rows));
    m_roleFilter->setRows(std::move(filter));
}

// Sets everything to the values of a new role first and overwrites them when a role with this id
// is found, so nothing of the role edited before is left over.
void RolesData::openEditor(const QString &roleId)
{
    m_editId = roleId;
    m_checked.clear();
    m_editName.clear();
    m_editDescription.clear();
    m_editSystem = false;
    // newRoleRank() falls to 0 or below for rank 1 or without an account; the editor then starts
    // at 1.
    m_editRank = std::max(1, newRoleRank(selfRank()));
    for (const auto &v : std::as_const(m_roles)) {
        const QJsonObject r = v.toObject();
        if (r.value(u"id"_s).toString() != roleId)
            continue;
        m_editName = r.value(u"name"_s).toString();
        m_editDescription = r.value(u"description"_s).toString();
        m_editRank = r.value(u"rank"_s).toInt();
        m_editSystem = r.value(u"is_system"_s).toBool();
        // This is a copy: toggle() changes m_checked alone, and m_grants keeps the saved state.
        m_checked = m_grants.value(roleId);
    }
    rebuildPermissions();
    emit editorChanged();
}

void RolesData::rebuildPermissions()
{
    const QStringList held = m_account ? m_account->perms() : QStringList();
    QList<QVariantList> rows;
    QSet<QString> seenCategories;
    for (const auto &v : std::as_const(m_catalogue)) {
        const QJsonObject p = v.toObject();
        const QString key = p.value(u"key"_s).toString();
        const QString category = p.value(u"category"_s).toString();
        // The first permission of a category carries its heading, the others an empty one. This
        // relies on load() ordering the catalogue by category; in mixed order, rows would stand
        // under a foreign heading.
        const QString heading =
            seenCategories.contains(category) ? QString() : categoryHeading(category);
        seenCategories.insert(category);
        rows.append({key, p.value(u"description"_s).toString(), heading, m_checked.contains(key),
                     held.contains(key)});
    }
    m_permRows->setRows(std::move(rows));
}

void RolesData::toggle(int row)
{
    const QString key = m_permRows->value(row, "key").toString();
    if (key.isEmpty() || !m_permRows->value(row, "grantable").toBool())
        return; // a key the user lacks keeps its state
    // remove() tells whether the key was there, so one call both tests and unticks; a missing key
    // is added.
    if (!m_checked.remove(key))
        m_checked.insert(key);
    rebuildPermissions();
}

// A QSet has no fixed order, so sorting makes the same ticks give the same list.
QStringList RolesData::checkedKeys() const
{
    QStringList keys(m_checked.cbegin(), m_checked.cend());
    keys.sort();
    return keys;
}

// Works on the role chosen by openEditor(), which has to run first; an empty m_editId is sent as
// null. The ticks include permissions the role already had but the user cannot grant, so saving
// does not drop them.
QCoro::QmlTask RolesData::save(const QString &name, const QString &description, int rank)
{
    // Answered without a request, but still as a task with the same map, so QML handles it like an
    // answer of the server.
    if (name.trimmed().size() < 2) {
        return []() -> QCoro::Task<QVariantMap> {
            co_return QVariantMap{{u"error"_s, u"El nombre debe tener al menos 2 caracteres."_s}};
        }();
    }
    QJsonObject args{{u"p_org"_s, orgId()},
                     {u"p_role"_s, m_editId.isEmpty() ? QJsonValue() : QJsonValue(m_editId)},
                     {u"p_name"_s, name.trimmed()},
                     {u"p_rank"_s, rank},
                     {u"p_permissions"_s, QJsonArray::fromStringList(checkedKeys())},
                     {u"p_description"_s, description.trimmed().isEmpty()
                                              ? QJsonValue()
                                              : QJsonValue(description.trimmed())}};
    return rpcOutcome(u"upsert_role"_s, args, [this] { reload(); });
}

QCoro::QmlTask RolesData::remove(const QString &roleId)
{
    return rpcOutcome(u"delete_role"_s, {{u"p_role"_s, roleId}}, [this] { reload(); });
}

// ---- SessionsData

SessionsData::SessionsData(QObject *parent)
    : AdminBase(parent),
      m_rows(new RecordModel({"kind", "userId", "name", "subtitle", "canCloseAll", "sessionId",
                              "device", "current", "line", "canClose", "moreLabel"},
                             this))
{
    connect(org::PeopleHub::instance(), &org::PeopleHub::rosterChanged, this,
            &SessionsData::rebuild);
}

// The old rows stay while loading is shown; load() replaces them.
void SessionsData::reload()
{
    if (!m_account || !m_account->client())
        return;
    m_loading = true;
    emit changed();
    load(++m_ticket, orgId());
}

QCoro::Task<> SessionsData::load(quint64 ticket, QString org)
{
    QPointer self(this);
    QJsonObject args;
    args.insert(u"p_org"_s, org);
    auto r = co_await m_account->client()->rpc(u"org_sessions"_s, args).exec();
    if (!self || ticket != m_ticket)
        co_return;
    // A failure leaves its text here and an empty list below; a success clears the error of an
    // earlier attempt.
    m_error = r ? QString() : mapped(r.error());
    const QString current = tokenSessionId(m_account->client()->auth()->session().accessToken);
    setSessions(r ? r->toArray() : QJsonArray(), current);
}

void SessionsData::setSessions(QJsonArray rows, QString currentSessionId)
{
    m_sessions = std::move(rows);
    m_current = std::move(currentSessionId);
    // Cleared before rebuild(), whose changed() signal announces loading, error and count
    // together.
    m_loading = false;
    rebuild();
}

void SessionsData::expand(const QString &userId)
{
    m_expanded.insert(userId);
    rebuild();
}

// Turns the flat list of sessions into rows: for each person a group row, then the sessions, then
// a row for the hidden rest. The three kinds fill the same eleven columns and leave empty what
// does not apply.
void SessionsData::rebuild()
{
    // A QHash has no order of its own, so the first appearance of each person is noted here to
    // keep the order of the answer.
    QStringList order;
    QHash<QString, QList<QJsonObject>> groups;
    for (const auto &v : std::as_const(m_sessions)) {
        const QJsonObject s = v.toObject();
        const QString user = s.value(u"user_id"_s).toString();
        if (!groups.contains(user))
            order.append(user);
        groups[user].append(s);
    }
    org::PeopleRoster *people = roster();
    const QString self = selfId();
    const int rank = selfRank();
    QList<QVariantList> rows;
    for (const QString &user : order) {
        const QJsonObject p = people ? people->byId(user) : QJsonObject();
        // Someone missing from the roster gets no rank rather than 0, because sessionManageable()
        // then reckons with the owner's rank, while 0 would look like the lowest.
        const std::optional<int> userRank =
            p.isEmpty() ? std::nullopt : std::optional<int>(p.value(u"role_rank"_s).toInt());
        const bool manage = sessionManageable(self, rank, user, userRank);
        const QList<QJsonObject> &list = groups[user];
        const QString name = p.isEmpty() ? u"Usuario"_s : p.value(u"full_name"_s).toString();
        // The user's own group does not offer to close everything; its sessions can be closed one
        // by one, except the current one.
        rows.append({u"group"_s, user, name,
                     p.value(u"role_name"_s).toString() + u" · "_s +
                         countWith(int(list.size()), u"sesión(es)"_s),
                     manage && user != self, QString(), QString(), false, QString(), false,
                     QString()});
        // With 8 sessions, 5 are shown and a last row offers the other 3; with 5 or fewer, or once
        // expanded, that row is left out.
        const int shown =
            m_expanded.contains(user) ? int(list.size()) : std::min<int>(5, int(list.size()));
        for (int i = 0; i < shown; ++i) {
            const QJsonObject &s = list[i];
            const QString id = s.value(u"id"_s).toString();
            QString line =
                u"Activa "_s +
                ui::Format::relativeTime(s.value(u"last_active"_s).toVariant()).toLower() +
                u" · iniciada "_s +
                dateLabel(s.value(u"created_at"_s).toString(), u"d MMM yyyy HH:mm"_s);
            const QString ip = s.value(u"ip"_s).toString();
            if (!ip.isEmpty())
                line += u" · IP "_s + ip;
            // An empty m_current means the token gave no id. Without this test a session lacking
            // an id would pass for the current one.
            const bool current = !m_current.isEmpty() && id == m_current;
            rows.append({u"session"_s, user, name, QString(), false, id,
                         deviceLabel(s.value(u"user_agent"_s).toString()), current, line,
                         manage && !current, QString()});
        }
        if (shown < list.size()) {
            rows.append({u"more"_s, user, name, QString(), false, QString(), QString(), false,
                         QString(), false,
                         u"Ver "_s + countWith(int(list.size()) - shown, u"sesión(es) más"_s)});
        }
    }
    m_rows->setRows(std::move(rows));
    emit changed();
}

QCoro::QmlTask SessionsData::closeOne(const QString &sessionId)
{
    return rpcOutcome(u"revoke_session"_s, {{u"p_org"_s, orgId()}, {u"p_session"_s, sessionId}},
                      [this] { reload(); });
}

QCoro::QmlTask SessionsData::closeAll(const QString &userId)
{
    return rpcOutcome(u"revoke_member_sessions"_s, {{u"p_org"_s, orgId()}, {u"p_user"_s, userId}},
                      [this] { reload(); });
}

// ---- AuditLog

AuditLog::AuditLog(QObject *parent)
    : AdminBase(parent),
      m_rows(new RecordModel({"entryId", "date", "raw", "person", "action", "detail"}, this))
{
}

// Follows the order of auditTypes(), so a position in this list is a valid typeIndex.
QStringList AuditLog::typeLabels() const
{
    QStringList out;
    for (const AuditType &t : auditTypes())
        out.append(t.label);
    return out;
}

// Positions outside auditTypes() are refused, so load() can index the list without a check of its
// own.
void AuditLog::setTypeIndex(int i)
{
    if (i == m_typeIndex || i < 0 || i >= auditTypes().size())
        return;
    m_typeIndex = i;
    emit filterChanged();
    reload();
}

void AuditLog::setActorId(const QString &id)
{
    if (id == m_actorId)
        return;
    m_actorId = id;
    emit filterChanged();
    reload();
}

// The text is stored as given; load() parses it and sets no bound if it is not a valid date.
void AuditLog::setFrom(const QString &d)
{
    if (d == m_from)
        return;
    m_from = d;
    emit filterChanged();
    reload();
}

void AuditLog::setUntil(const QString &d)
{
    if (d == m_until)
        return;
    m_until = d;
    emit filterChanged();
    reload();
}

// Starts again from the newest entry. The rows are cleared here because load() only appends.
void AuditLog::reload()
{
    m_rows->setRows({});
    m_lastId = 0;
    m_hasMore = false;
    if (!m_account || !m_account->client())
        return;
    m_loading = true;
    emit stateChanged();
    load(++m_ticket, orgId(), 0);
}

// The test of m_loading keeps two quick calls from fetching the same page twice.
void AuditLog::loadMore()
{
    if (!m_hasMore || m_loading || !m_account || !m_account->client())
        return;
    m_loading = true;
    emit stateChanged();
    load(++m_ticket, orgId(), m_lastId);
}

// Loads one page and adds it to the model. Each filter in use adds a condition to the query, and
// the patterns of the chosen type are joined by or_.
QCoro::Task<> AuditLog::load(quint64 ticket, QString org, qint64 beforeId)
{
    QPointer self(this);
    backend::OrderOptions desc;
    desc.ascending = false;
    auto q = m_account->client()->from(u"audit_logs"_s).select(u"*"_s).eq(u"org_id"_s, org);
    const QStringList patterns = auditTypes().at(m_typeIndex).patterns;
    if (!patterns.isEmpty()) {
        QStringList conditions;
        for (const QString &p : patterns)
            conditions.append(backend::cond::make(u"action"_s, u"like"_s, p));
        q.or_(conditions);
    }
    if (!m_actorId.isEmpty())
        q.eq(u"actor_id"_s, m_actorId);
    // The chosen days are local and are converted to UTC for the query. The lower bound is
    // inclusive, the upper one exclusive.
    const QDate from = QDate::fromString(m_from, Qt::ISODate);
    if (from.isValid())
        q.gte(u"created_at"_s, auditFrom(from).toUTC().toString(Qt::ISODateWithMs));
    const QDate until = QDate::fromString(m_until, Qt::ISODate);
    if (until.isValid())
        q.lt(u"created_at"_s, auditUntil(until).toUTC().toString(Qt::ISODateWithMs));
    // Pages continue by id and not by offset, so entries written meanwhile do not shift them: if
    // the last row had id 951, the next page begins below 951.
    if (beforeId > 0)
        q.lt(u"id"_s, beforeId);
    q.order(u"id"_s, desc).limit(kPage);
    auto r = co_await q.exec();
    if (!self || ticket != m_ticket)
        co_return;
    const QJsonArray rows = r ? r->toArray() : QJsonArray();
    m_rows->append(present(rows));
    if (!rows.isEmpty())
        m_lastId = rows.last().toObject().value(u"id"_s).toVariant().toLongLong();
    // A full page is taken as a sign of more. With exactly 100 entries the second page is full
    // too; the third request comes back empty and sets this to false.
    m_hasMore = rows.size() == kPage;
    m_loading = false;
    emit stateChanged();
}

// An entry without an actor is credited to the system, and an actor the roster does not know
// appears as a former member.
QList<QVariantList> AuditLog::present(const QJsonArray &rows) const
{
    org::PeopleRoster *people = roster();
    QList<QVariantList> out;
    for (const auto &v : rows) {
        const QJsonObject e = v.toObject();
        const QString actor = e.value(u"actor_id"_s).toString();
        QString person = u"Sistema"_s;
        if (!actor.isEmpty())
            person = people && people->contains(actor) ? people->fullName(actor) : u"Ex miembro"_s;
        const QString raw = e.value(u"created_at"_s).toString();
        out.append({e.value(u"id"_s).toVariant(), dateLabel(raw, u"d MMM yyyy HH:mm"_s), raw,
                    person, auditActionLabel(e.value(u"action"_s).toString()),
                    auditDetail(e.value(u"metadata"_s).toObject())});
    }
    return out;
}

} // namespace korvi::admin
