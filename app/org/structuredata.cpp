/*
 * Keeps one company's units, unit members and job titles in memory and sends changes to them to
 * the backend. rebuild picks the company, loads it and subscribes to its realtime channel; later
 * events, rejoins and the bus go through a debounce timer to reload. A load that is still current
 * ends in setData, which replaces rows and indexes together, and the queries answer from that
 * memory. Structure writes do not edit the local rows but raise the shared bus once they succeed.
 * m_ticket numbers the loads so that late answers of older ones are dropped.
 */
#include "structuredata.h"

#include "backendclient.h"
#include "errormessages.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "sessionprovider.h"

#include <QJSEngine>

using namespace Qt::Literals::StringLiterals;
using korvi::backend::ChangeEvent;
using korvi::backend::PostgresChange;
using korvi::backend::RealtimeChannel;

namespace korvi::org {

namespace {

const QString kNoClient = u"Sin conexión con el servidor. Revisa tu conexión a internet."_s;
// Row security hides what the user may not change: a write that touched nothing is a refusal.
const QString kRefused = u"No tienes permiso para realizar esta acción."_s;

QVariantMap failure(const QString &message)
{
    // The result of a write is a map in which an empty `error` means success and other text is the
    // message for the user.
    return {{u"error"_s, message}};
}

QVariantMap failure(const backend::BackendError &e)
{
    // The error code stands in when the backend gave no message.
    return failure(account::errorMessage(e.message.isEmpty() ? e.code : e.message));
}

QVariantMap success(const QString &id = {})
{
    return {{u"error"_s, QString()}, {u"id"_s, id}};
}

QJsonValue idOrNull(const QString &id)
{
    // An empty id means none chosen and is sent as JSON null.
    return id.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(id);
}

// An RPC returning a uuid answers it as a JSON string.
QString returnedId(const QJsonValue &v)
{
    // Three shapes are read: a plain string, a list, by recursion on its first element, and an
    // object with an `id`. Anything else gives an empty string, which runOpenChannel treats as a
    // failure.
    if (v.isString())
        return v.toString();
    if (v.isArray() && !v.toArray().isEmpty())
        return returnedId(v.toArray().first());
    return v.toObject().value(u"id"_s).toString();
}

QString firstId(const QJsonValue &v)
{
    // A write that returned no rows gives an empty id, which runSaveUnit reads as a refusal when
    // updating.
    const QJsonArray rows = v.toArray();
    return rows.isEmpty() ? QString() : rows.first().toObject().value(u"id"_s).toString();
}

// Rows are built outside coroutines: GCC 12 mishandles braced JSON initialisers inside them.
QJsonObject memberRow(const QString &unit, const QString &user, const QString &org)
{
    QJsonObject row;
    row.insert(u"unit_id"_s, unit);
    row.insert(u"user_id"_s, user);
    row.insert(u"org_id"_s, org);
    return row;
}

QJsonObject singleArg(const QString &key, const QJsonValue &value)
{
    QJsonObject o;
    o.insert(key, value);
    return o;
}

QCoro::Task<QVariantMap> ready(QVariantMap value)
{
    // Wraps a value known at once in a task, so that a method returning a QmlTask can answer
    // failed validation without a request.
    co_return value;
}

backend::WriteOptions returningRows()
{
    // Asks for the touched rows back; without them a write that matched nothing could not be told
    // from one that worked.
    backend::WriteOptions options;
    options.returning = backend::Returning::Representation;
    return options;
}

} // namespace

StructureBus *StructureBus::instance()
{
    // Created on the first call and kept for the rest of the process; C++ writers and QML get the
    // same object.
    static StructureBus *bus = new StructureBus;
    return bus;
}

StructureBus *StructureBus::create(QQmlEngine *, QJSEngine *)
{
    // Without this the QML engine would own the singleton and could delete it while C++ still
    // holds the pointer.
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

StructureData::StructureData(QObject *parent)
    : StructureData(account::SessionProvider::instance(), parent)
{
}

StructureData::StructureData(account::SessionProvider *account, QObject *parent)
    : QObject(parent), m_account(account)
{
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &StructureData::reload);
    connect(StructureBus::instance(), &StructureBus::changed, this, &StructureData::scheduleReload);
    // On the next turn, so that a test can still fill the data first.
    QMetaObject::invokeMethod(this, &StructureData::init, Qt::QueuedConnection);
}

StructureData::~StructureData()
{
    backend::RealtimeClient::removeChannel(m_channel);
}

void StructureData::init()
{
    if (!m_account)
        return;
    connect(m_account, &account::SessionProvider::currentChanged, this, [this] {
        // The signal alone is no reason to rebuild: while the company id stays the same, so do the
        // channel and the data.
        if (m_account->currentOrgId() != m_orgId)
            rebuild();
    });
    rebuild();
}

void StructureData::rebuild()
{
    backend::RealtimeClient::removeChannel(m_channel);
    m_channel = nullptr;
    m_orgId = m_account ? m_account->currentOrgId() : QString();
    // Raised even when nothing can be loaded below, so that an answer still on its way for the
    // former company is dropped in load.
    ++m_ticket;
    if (m_orgId.isEmpty() || !m_account->client())
        return;
    load(m_ticket, m_orgId);
    auto *rt = m_account->client()->realtime();
    m_channel = rt->channel(u"structure:"_s + m_orgId, {}, this);
    const QString filter = u"org_id=eq."_s + m_orgId;
    m_channel->onPostgresChanges(ChangeEvent::All, u"org_units"_s, filter,
                                 [this](const PostgresChange &) { scheduleReload(); });
    m_channel->onPostgresChanges(ChangeEvent::Insert, u"org_unit_members"_s, filter,
                                 [this](const PostgresChange &) { scheduleReload(); });
    // A delete carries only the unit id, which the company filter never matches: taken
    // unfiltered, and only a unit of this tree counts.
    m_channel->onPostgresChanges(
        ChangeEvent::Delete, u"org_units"_s, QString(), [this](const PostgresChange &c) {
            if (m_unitIndex.contains(c.oldRecord.value(u"id"_s).toString()))
                scheduleReload();
        });
    // Changes made while the socket was down are not replayed.
    connect(m_channel, &RealtimeChannel::rejoined, this, &StructureData::scheduleReload);
    // Subscribed last, with the handlers in place, so that no event comes before there is
    // something to take it.
    m_channel->subscribe();
}

void StructureData::reload()
{
    // reload can run without the timer having fired; stopping it keeps a pending debounce from
    // loading the same data again.
    m_debounce.stop();
    if (m_orgId.isEmpty() || !m_account || !m_account->client())
        return;
    // Makes this load the current one: if ticket 4 is still waiting, 5 is issued here and the
    // answer to 4 is ignored.
    load(++m_ticket, m_orgId);
}

void StructureData::scheduleReload()
{
    // Starting a running timer sets it back, so a burst of events leads to one reload, kDebounceMs
    // after the last of them.
    m_debounce.start();
}

QCoro::Task<> StructureData::load(quint64 ticket, QString orgId)
{
    // The object may be destroyed while a request is pending; the guarded pointer lets the code
    // notice that after the awaits.
    QPointer self(this);
    // Callers must have checked the account and its client, as both are used here without a test.
    auto *client = m_account->client();
    // The three requests are made before the first await, so they can run side by side instead of
    // one after another.
    auto unitsTask =
        client->from(u"org_units"_s).select(u"*"_s).eq(u"org_id"_s, orgId).order(u"name"_s).exec();
    auto membersTask = client->from(u"org_unit_members"_s)
                           .select(u"unit_id,user_id,added_at"_s)
                           .eq(u"org_id"_s, orgId)
                           .exec();
    auto titlesTask = client->from(u"job_titles"_s)
                          .select(u"id,name,reports_to_id"_s)
                          .eq(u"org_id"_s, orgId)
                          .order(u"name"_s)
                          .exec();
    auto units = co_await std::move(unitsTask);
    auto members = co_await std::move(membersTask);
    auto titles = co_await std::move(titlesTask);
    // self is tested first, because m_ticket may not be read once the object is gone.
    if (!self || ticket != m_ticket)
        co_return;
    // Each answer is judged alone: one that failed is stored as an empty list, and the others are
    // still used.
    setData(units ? units->toArray() : QJsonArray(), members ? members->toArray() : QJsonArray(),
            titles ? titles->toArray() : QJsonArray());
}

void StructureData::setData(QJsonArray units, QJsonArray members, QJsonArray titles)
{
    m_units = std::move(units);
    m_members = std::move(members);
    m_titles = std::move(titles);
    // Both indexes are rebuilt from the new rows before changed is emitted, since listeners may
    // query through them at once.
    m_unitIndex.clear();
    for (const QJsonValue &v : std::as_const(m_units)) {
        const QJsonObject u = v.toObject();
        m_unitIndex.insert(u.value(u"id"_s).toString(), u);
    }
    m_memberIndex = indexMembers(m_members);
    m_loaded = true;
    ++m_revision;
    emit changed();
}

QVariant StructureData::unitsValue() const
{
    // Null until the first setData, so a reader can tell data not loaded yet from a company
    // without units, which gives an empty array.
    return m_loaded ? QVariant::fromValue(m_units) : QVariant::fromValue(nullptr);
}

int StructureData::activeUnitCount() const
{
    int n = 0;
    // A unit without an is_archived value counts as active, since toBool then gives false.
    for (const QJsonValue &v : m_units)
        n += v.toObject().value(u"is_archived"_s).toBool() ? 0 : 1;
    return n;
}

QString StructureData::unitName(const QString &id) const
{
    // An unknown id gives an empty object from the index and so an empty name.
    return m_unitIndex.value(id).value(u"name"_s).toString();
}

QJsonArray StructureData::filteredUnits(const QString &tab, const QString &search) const
{
    const QString self = m_account ? m_account->userId() : QString();
    return filterUnits(m_units, m_memberIndex, unitTabFromKey(tab), search, self);
}

bool StructureData::belongsToAny(const QString &userId) const
{
    return belongsToAnyUnit(m_memberIndex, userId);
}

int StructureData::memberCount(const QString &unitId) const
{
    return int(m_memberIndex.byUnit.value(unitId).size());
}

QStringList StructureData::memberIds(const QString &unitId) const
{
    return m_memberIndex.byUnit.value(unitId);
}

bool StructureData::isMember(const QString &unitId, const QString &userId) const
{
    // Looks from the user's side of the index, where memberCount and memberIds use the unit's
    // side; one indexMembers call fills both.
    return m_memberIndex.byUser.value(userId).contains(unitId);
}

QJsonArray StructureData::childUnits(const QString &unitId) const
{
    QJsonArray out;
    for (const QJsonValue &v : m_units) {
        const QJsonObject u = v.toObject();
        // A null parent_id reads as an empty string, so an empty unitId gives the active units at
        // the top level.
        if (!u.value(u"is_archived"_s).toBool() && u.value(u"parent_id"_s).toString() == unitId)
            out.append(u);
    }
    return out;
}

QJsonArray StructureData::activeUnits(const QString &except) const
{
    QJsonArray out;
    for (const QJsonValue &v : m_units) {
        const QJsonObject u = v.toObject();
        // An empty `except` leaves out no unit that has an id.
        if (!u.value(u"is_archived"_s).toBool() && u.value(u"id"_s).toString() != except)
            out.append(u);
    }
    return out;
}

QVariantList StructureData::treeRows() const
{
    QVariantList out;
    // Order and depth come from unitTreeRows and the rest is looked up by id. Colour and icon go
    // through the same key functions saveUnit applies before storing them.
    for (const UnitTreeRow &row : unitTreeRows(m_units)) {
        const QJsonObject u = m_unitIndex.value(row.id);
        out.append(QVariantMap{{u"id"_s, row.id},
                               {u"depth"_s, row.depth},
                               {u"name"_s, u.value(u"name"_s).toString()},
                               {u"kind"_s, u.value(u"kind"_s).toString()},
                               {u"color"_s, unitColorKey(u.value(u"color"_s).toString())},
                               {u"icon"_s, unitIconKey(u.value(u"icon"_s).toString())}});
    }
    return out;
}

JobTitle JobTitle::fromJson(const QJsonObject &o)
{
    // Missing keys become empty strings. For titles fetched by load, org_id and created_at are
    // empty, since that query asks for id, name and reports_to_id.
    return {o.value(u"id").toString(), o.value(u"org_id").toString(), o.value(u"name").toString(),
            o.value(u"reports_to_id").toString(), o.value(u"created_at").toString()};
}

JobTitles StructureData::titleValues() const
{
    JobTitles out;
    out.reserve(m_titles.size());
    for (const QJsonValue &v : m_titles)
        out.append(JobTitle::fromJson(v.toObject()));
    return out;
}

QVariantList StructureData::titleChoices(const QString &noneLabel, const QString &prefix) const
{
    // The leading choice has an empty id, which addTitle turns into null when it is passed as
    // reportsToId. The prefix is put before real titles, not before this label.
    QVariantList out{QVariantMap{{u"id"_s, QString()}, {u"name"_s, noneLabel}}};
    for (const QJsonValue &v : m_titles) {
        const QJsonObject t = v.toObject();
        out.append(QVariantMap{{u"id"_s, t.value(u"id"_s).toString()},
                               {u"name"_s, prefix + t.value(u"name"_s).toString()}});
    }
    return out;
}

QString StructureData::titleName(const QString &titleId) const
{
    // Titles have no index, so this walks the list; an id that is not found gives an empty string.
    for (const QJsonValue &v : m_titles) {
        const QJsonObject t = v.toObject();
        if (t.value(u"id"_s).toString() == titleId)
            return t.value(u"name"_s).toString();
    }
    return {};
}

QStringList StructureData::personUnitNames(const QJsonObject &person) const
{
    QStringList names;
    for (const QString &id : personUnitIds(person, m_unitIndex, m_memberIndex))
        names.append(unitName(id));
    return names;
}

QString StructureData::countLabel(int n, const QString &one, const QString &many) const
{
    // The qualifier selects the free function; a bare countLabel would find this method and call
    // itself without end.
    return org::countLabel(n, one, many);
}

// --- writes ---------------------------------------------------------------------------------

QCoro::QmlTask StructureData::saveUnit(const QString &unitId, const QVariantMap &fields)
{
    // Spaces are trimmed before counting, so `A` with blanks around it has size 1 and is refused
    // without a request.
    if (fields.value(u"name"_s).toString().trimmed().size() < 2)
        return ready(failure(u"El nombre debe tener al menos 2 caracteres."_s));
    const QString description = fields.value(u"description"_s).toString().trimmed();
    QJsonObject row;
    row.insert(u"name"_s, fields.value(u"name"_s).toString().trimmed());
    row.insert(u"kind"_s, fields.value(u"kind"_s).toString());
    row.insert(u"parent_id"_s, idOrNull(fields.value(u"parent_id"_s).toString()));
    row.insert(u"lead_user_id"_s, idOrNull(fields.value(u"lead_user_id"_s).toString()));
    // A description of blanks alone is stored as null, and openUnitChannel later sends null as the
    // topic for it.
    row.insert(u"description"_s,
               description.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(description));
    row.insert(u"color"_s, unitColorKey(fields.value(u"color"_s).toString()));
    row.insert(u"icon"_s, unitIconKey(fields.value(u"icon"_s).toString()));
    // The company is set on creation alone; an update does not send org_id.
    if (unitId.isEmpty())
        row.insert(u"org_id"_s, m_orgId);
    return runSaveUnit(m_orgId, unitId, row, fields.value(u"lead_user_id"_s).toString());
}

// The arguments are copies held in the coroutine frame: m_orgId may change while a request is
// pending, and the lead's member row must name the company the unit was created in.
QCoro::Task<QVariantMap> StructureData::runSaveUnit(QString orgId, QString unitId, QJsonObject row,
                                                    QString lead)
{
    auto *c = m_account ? m_account->client() : nullptr;
    if (!c || orgId.isEmpty())
        co_return failure(kNoClient);
    QString id;
    if (unitId.isEmpty()) {
        auto created =
            co_await c->from(u"org_units"_s).insert(row, returningRows()).select(u"id"_s).exec();
        if (!created)
            co_return failure(created.error());
        id = firstId(*created);
        if (!lead.isEmpty()) {
            // The lead starts as a member; this insert's outcome does not undo the unit.
            const QJsonObject member = memberRow(id, lead, orgId);
            auto added = co_await c->from(u"org_unit_members"_s).insert(member).exec();
            Q_UNUSED(added);
        }
    } else {
        auto updated = co_await c->from(u"org_units"_s)
                           .update(row, returningRows())
                           .eq(u"id"_s, unitId)
                           .select(u"id"_s)
                           .exec();
        if (!updated)
            co_return failure(updated.error());
        // An update that matched no row is not reported as an error, so the empty id is what
        // reveals it.
        id = firstId(*updated);
        if (id.isEmpty())
            co_return failure(kRefused);
    }
    // Both branches come here, after the lead's insert, so a reload started by this can find the
    // new unit together with its first member.
    StructureBus::instance()->raise();
    co_return success(id);
}

QCoro::QmlTask StructureData::setArchived(const QString &unitId, bool archived)
{
    // The lambda captures nothing on purpose: the closure is gone after this statement while the
    // coroutine may still be suspended, so what it needs later has to be a by-value parameter,
    // which the frame keeps. The other writes built this way follow the same rule.
    return [](QPointer<account::SessionProvider> account, QString unitId,
              bool archived) -> QCoro::Task<QVariantMap> {
        auto *c = account ? account->client() : nullptr;
        if (!c)
            co_return failure(kNoClient);
        auto r = co_await c->from(u"org_units"_s)
                     .update(singleArg(u"is_archived"_s, archived), returningRows())
                     .eq(u"id"_s, unitId)
                     .select(u"id"_s)
                     .exec();
        if (!r)
            co_return failure(r.error());
        if (r->toArray().isEmpty())
            co_return failure(kRefused);
        StructureBus::instance()->raise();
        co_return success(unitId);
    }(m_account, unitId, archived);
}

QCoro::QmlTask StructureData::addMembers(const QString &unitId, const QStringList &userIds)
{
    // The rows are built here because they need m_orgId, and the coroutine below has no access to
    // this object.
    QJsonArray rows;
    for (const QString &user : userIds)
        rows.append(memberRow(unitId, user, m_orgId));
    return [](QPointer<account::SessionProvider> account,
              QJsonArray rows) -> QCoro::Task<QVariantMap> {
        auto *c = account ? account->client() : nullptr;
        if (!c)
            co_return failure(kNoClient);
        // An empty list is a success without a request, and the bus is not raised as nothing
        // changed.
        if (rows.isEmpty())
            co_return success();
        // One insert carries the whole list, so there is one result for all users, not one for
        // each.
        auto r = co_await c->from(u"org_unit_members"_s).insert(rows).exec();
        if (!r)
            co_return failure(r.error());
        StructureBus::instance()->raise();
        co_return success();
    }(m_account, rows);
}

QCoro::QmlTask StructureData::removeMember(const QString &unitId, const QString &userId)
{
    return [](QPointer<account::SessionProvider> account, QString unitId,
              QString userId) -> QCoro::Task<QVariantMap> {
        auto *c = account ? account->client() : nullptr;
        if (!c)
            co_return failure(kNoClient);
        // Both filters are needed: unit_id alone would empty the unit, and user_id alone would
        // take the user out of each unit they belong to.
        auto r = co_await c->from(u"org_unit_members"_s)
                     .delete_(returningRows())
                     .eq(u"unit_id"_s, unitId)
                     .eq(u"user_id"_s, userId)
                     .exec();
        if (!r)
            co_return failure(r.error());
        if (r->toArray().isEmpty())
            co_return failure(kRefused);
        StructureBus::instance()->raise();
        co_return success();
    }(m_account, unitId, userId);
}

QCoro::QmlTask StructureData::addTitle(const QString &name, const QString &reportsToId)
{
    const QString trimmed = name.trimmed();
    // Too short a name is not an error; `skipped` lets a caller tell this answer from a real
    // insert, which comes with an `id`.
    if (trimmed.size() < 2)
        return ready({{u"error"_s, QString()}, {u"skipped"_s, true}}); // nothing to add
    // Braces can be used for this row because addTitle itself is not a coroutine, only the lambda
    // below is.
    QJsonObject row{
        {u"org_id"_s, m_orgId}, {u"name"_s, trimmed}, {u"reports_to_id"_s, idOrNull(reportsToId)}};
    return [](QPointer<account::SessionProvider> account,
              QJsonObject row) -> QCoro::Task<QVariantMap> {
        auto *c = account ? account->client() : nullptr;
        if (!c)
            co_return failure(kNoClient);
        auto r =
            co_await c->from(u"job_titles"_s).insert(row, returningRows()).select(u"id"_s).exec();
        if (!r)
            co_return failure(r.error());
        StructureBus::instance()->raise();
        co_return success(firstId(*r));
    }(m_account, row);
}

QCoro::QmlTask StructureData::deleteTitle(const QString &titleId)
{
    return [](QPointer<account::SessionProvider> account,
              QString titleId) -> QCoro::Task<QVariantMap> {
        auto *c = account ? account->client() : nullptr;
        if (!c)
            co_return failure(kNoClient);
        auto r =
            co_await c->from(u"job_titles"_s).delete_(returningRows()).eq(u"id"_s, titleId).exec();
        if (!r)
            co_return failure(r.error());
        if (r->toArray().isEmpty())
            co_return failure(kRefused);
        StructureBus::instance()->raise();
        co_return success();
    }(m_account, titleId);
}

QCoro::QmlTask StructureData::openUnitChannel(const QString &unitId)
{
    const QJsonObject unit = m_unitIndex.value(unitId);
    const QString description = unit.value(u"description"_s).toString();
    // These arguments are prepared in any case, but are used only when no open channel is found
    // for the unit.
    QJsonObject createArgs;
    createArgs.insert(u"p_org"_s, m_orgId);
    createArgs.insert(u"p_kind"_s, u"department"_s);
    createArgs.insert(u"p_name"_s, unitChannelName(unit.value(u"name"_s).toString()));
    createArgs.insert(u"p_members"_s, QJsonArray());
    createArgs.insert(u"p_unit"_s, unitId);
    createArgs.insert(u"p_topic"_s, description.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                          : QJsonValue(description));
    // A unit missing from the index is passed on as an empty id, which runOpenChannel answers with
    // an error before it sends a query.
    return runOpenChannel(m_orgId, unit.isEmpty() ? QString() : unitId, createArgs);
}

QCoro::Task<QVariantMap> StructureData::runOpenChannel(QString orgId, QString unitId,
                                                       QJsonObject createArgs)
{
    auto *c = m_account ? m_account->client() : nullptr;
    if (!c)
        co_return failure(kNoClient);
    if (unitId.isEmpty())
        co_return failure(u"No se pudo abrir el canal"_s);
    // An existing channel is looked for first, so opening a unit's channel again leads to the same
    // conversation. Archived ones do not count: if the unit has no other, a new one is created.
    auto found = co_await c->from(u"conversations"_s)
                     .select(u"id"_s)
                     .eq(u"org_id"_s, orgId)
                     .eq(u"unit_id"_s, unitId)
                     .eq(u"kind"_s, u"department"_s)
                     .eq(u"is_archived"_s, false)
                     .limit(1)
                     .maybeSingle()
                     .exec();
    if (!found)
        co_return failure(found.error());
    // An answer without a row leaves this empty and leads on to creation; only a failed request
    // stops above.
    const QString existing = found->toObject().value(u"id"_s).toString();
    if (!existing.isEmpty()) {
        // The user may not have joined a channel that already exists, so its id is handed out only
        // after the join succeeded.
        const QJsonObject joinArgs = singleArg(u"p_conv"_s, existing);
        auto joined = co_await c->rpc(u"join_conversation"_s, joinArgs).exec();
        if (!joined)
            co_return failure(joined.error());
        co_return success(existing);
    }
    auto created = co_await c->rpc(u"create_conversation"_s, createArgs).exec();
    if (!created)
        co_return failure(created.error());
    // A call that succeeded but gave no readable id still counts as a failure, since there would
    // be nothing to open.
    const QString id = returnedId(*created);
    if (id.isEmpty())
        co_return failure(u"No se pudo abrir el canal"_s);
    // The bus is not raised here, because conversations are not part of the data that load
    // fetches.
    co_return success(id);
}

} // namespace korvi::org
