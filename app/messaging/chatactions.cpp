/*
 * Turns calls from QML into backend requests about conversations, their members and messages, and
 * answers synchronous questions about what the user may do. The request methods build their
 * arguments and hand them by value to a run coroutine, which fetches the client, awaits one
 * request and yields a map. An empty "error" in that map means success, with "id" or "rows" beside
 * it where the call has something to return. Client, organization, user and permissions are read
 * from SessionProvider on each call instead of being stored here, so a change of session needs no
 * reset.
 */
#include "chatactions.h"

#include "backendclient.h"
#include "conversationrules.h"
#include "errormessages.h"
#include "sessionprovider.h"

#include <QJSEngine>
#include <QUuid>

using namespace Qt::Literals::StringLiterals;
using korvi::account::SessionProvider;

namespace korvi::messaging {

namespace {

QVariantMap failure(const QString &message)
{
    return {{u"error"_s, message}};
}

// The backend's message takes precedence and its code is used only when the message is empty;
// either one passes through account::errorMessage before it reaches the user.
QVariantMap failure(const backend::BackendError &e)
{
    return failure(account::errorMessage(e.message.isEmpty() ? e.code : e.message));
}

QVariantMap success(const QVariant &value = {}, const QString &key = u"id"_s)
{
    // "error" is present even on success, so QML can test the same key for an empty string in both
    // outcomes.
    QVariantMap out{{u"error"_s, QString()}};
    // Only an invalid QVariant is left out. An empty QString is still a valid variant, so
    // success(QString()) yields an "id" key holding "".
    if (value.isValid())
        out.insert(key, value);
    return out;
}

// Null when there is no session provider or when the provider has no client. The run coroutines
// test for this before building a request and answer with kNoClient.
backend::BackendClient *client()
{
    auto *account = SessionProvider::instance();
    return account ? account->client() : nullptr;
}

QString orgId()
{
    auto *account = SessionProvider::instance();
    return account ? account->currentOrgId() : QString();
}

const QString kNoClient = u"Sin conexión con el servidor. Revisa tu conexión a internet."_s;

QJsonArray idList(const QStringList &ids)
{
    QJsonArray out;
    for (const QString &id : ids)
        out.append(id);
    return out;
}

// An RPC returning a uuid answers it as a JSON string.
QString returnedId(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    // Set-returning answers arrive as an array, so the first element is unwrapped by recursion:
    // [{"id":"a1","name":"x"}] becomes the object, then "a1". An empty array falls through to the
    // empty string at the end.
    if (v.isArray() && !v.toArray().isEmpty())
        return returnedId(v.toArray().first());
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        // A lone key is taken whatever its name, so {"create_conversation":"a1"} gives "a1". With
        // several keys only "id" is trusted to hold the identifier, and its absence gives an empty
        // string.
        return o.size() == 1 ? o.begin()->toString() : o.value(u"id"_s).toString();
    }
    return {};
}

// Gathers the inputs for the permission rules. unitsLed is worked out from the units passed in, so
// answers that depend on led units are only as complete as that array. Without a provider the
// default Gate is returned.
Gate currentGate(const QJsonArray &units)
{
    Gate g;
    if (auto *account = SessionProvider::instance()) {
        g.perms = account->perms();
        g.roleKey = account->current().value(u"role"_s).toObject().value(u"key"_s).toString();
        g.unitsLed = unitsLedBy(units, account->userId());
    }
    return g;
}

} // namespace

ChatActions::ChatActions(QObject *parent) : QObject(parent) {}

ChatActions *ChatActions::create(QQmlEngine *, QJSEngine *)
{
    // One instance serves the whole process, however many engines ask for it. C++ ownership keeps
    // a QML engine from deleting an object that the static pointer still refers to.
    static ChatActions *actions = new ChatActions;
    QJSEngine::setObjectOwnership(actions, QJSEngine::CppOwnership);
    return actions;
}

QCoro::QmlTask ChatActions::createChannel(const QString &kind, const QString &name,
                                          const QString &topic, const QString &unitId,
                                          const QStringList &members)
{
    // The slug, not the typed name, is both validated and sent, so the name that was checked is
    // the name that gets stored.
    const QString slug = messaging::channelSlug(name);
    const QString error = messaging::newChannelError(kind, slug, unitId);
    // A rejected channel still has to answer as a task, without contacting the backend. The text
    // is a coroutine parameter, copied into the frame; a capture would live in the temporary
    // lambda, which is gone once this statement ends.
    if (!error.isEmpty())
        return [](QString e) -> QCoro::Task<QVariantMap> { co_return failure(e); }(error);
    QJsonObject args;
    args.insert(u"p_org"_s, orgId());
    args.insert(u"p_kind"_s, kind);
    args.insert(u"p_name"_s, slug);
    // Members are sent only for private channels and the unit only for department ones. Values the
    // form holds for another kind are replaced by an empty array or an explicit null, so the
    // argument names stay the same for all kinds.
    args.insert(u"p_members"_s, kind == u"private" ? idList(members) : QJsonArray());
    args.insert(u"p_unit"_s,
                kind == u"department" ? QJsonValue(unitId) : QJsonValue(QJsonValue::Null));
    args.insert(u"p_topic"_s, textOrNull(topic));
    return runRpc(u"create_conversation"_s, args, true);
}

QCoro::QmlTask ChatActions::createGroup(const QString &name, const QStringList &members)
{
    QJsonObject args;
    args.insert(u"p_org"_s, orgId());
    args.insert(u"p_kind"_s, u"group"_s);
    // The same renamedName rule is used by saveSettings, so a group's name is treated alike at
    // creation and at renaming.
    args.insert(u"p_name"_s, renamedName(u"group"_s, name));
    args.insert(u"p_members"_s, idList(members));
    return runRpc(u"create_conversation"_s, args, true);
}

QCoro::QmlTask ChatActions::openDirect(const QString &otherUserId)
{
    QJsonObject args;
    args.insert(u"p_org"_s, orgId());
    args.insert(u"p_other"_s, otherUserId);
    return runRpc(u"get_or_create_dm"_s, args, true);
}

QCoro::QmlTask ChatActions::join(const QString &conversationId)
{
    QJsonObject args;
    args.insert(u"p_conv"_s, conversationId);
    return runRpc(u"join_conversation"_s, args, false);
}

QCoro::QmlTask ChatActions::addMembers(const QString &conversationId, const QStringList &users)
{
    QJsonObject args;
    args.insert(u"p_conv"_s, conversationId);
    args.insert(u"p_users"_s, idList(users));
    return runRpc(u"add_conversation_members"_s, args, false);
}

// Parameters are taken by value because the coroutine outlives its caller: createChannel and the
// others return while the request is pending, and references to their locals would dangle after
// the first suspension. The same holds for the other run coroutines.
QCoro::Task<QVariantMap> ChatActions::runRpc(QString name, QJsonObject args, bool wantsId)
{
    auto *c = client();
    if (!c)
        co_return failure(kNoClient);
    auto result = co_await c->rpc(name, args).exec();
    if (!result)
        co_return failure(result.error());
    // Callers that pass false get a plain success and the reply body is ignored.
    if (!wantsId)
        co_return success();
    const QString id = returnedId(*result);
    co_return success(id);
}

QCoro::QmlTask ChatActions::removeMember(const QString &conversationId, const QString &userId)
{
    return runRemove(conversationId, userId);
}

QCoro::Task<QVariantMap> ChatActions::runRemove(QString conversationId, QString userId)
{
    auto *c = client();
    if (!c)
        co_return failure(kNoClient);
    backend::WriteOptions options;
    // Asking for the deleted rows back is what makes the emptiness test below possible; without
    // them a delete that touched nothing would look like one that worked.
    options.returning = backend::Returning::Representation;
    auto result = co_await c->from(u"conversation_members"_s)
                      .delete_(options)
                      .eq(u"conversation_id"_s, conversationId)
                      .eq(u"user_id"_s, userId)
                      .exec();
    if (!result)
        co_return failure(result.error());
    // Row security hides rows the caller may not delete: nothing removed is a refusal.
    if (result->toArray().isEmpty())
        co_return failure(u"No tienes permiso para realizar esta acción."_s);
    co_return success();
}

QCoro::QmlTask ChatActions::saveSettings(const QString &conversationId, const QString &kind,
                                         const QString &name, const QString &topic)
{
    // Both fields are written on every save, so the caller must pass the current topic even when
    // only the name changed.
    QJsonObject values;
    values.insert(u"name"_s, renamedName(kind, name));
    values.insert(u"topic"_s, textOrNull(topic));
    return runUpdate(conversationId, values);
}

QCoro::QmlTask ChatActions::archive(const QString &conversationId)
{
    QJsonObject values;
    values.insert(u"is_archived"_s, true);
    return runUpdate(conversationId, values);
}

QCoro::Task<QVariantMap> ChatActions::runUpdate(QString conversationId, QJsonObject values)
{
    auto *c = client();
    if (!c)
        co_return failure(kNoClient);
    backend::WriteOptions options;
    // The updated rows are requested for the same reason as in runRemove: an empty array is
    // reported as a refusal.
    options.returning = backend::Returning::Representation;
    auto result = co_await c->from(u"conversations"_s)
                      .update(values, options)
                      .eq(u"id"_s, conversationId)
                      .exec();
    if (!result)
        co_return failure(result.error());
    if (result->toArray().isEmpty())
        co_return failure(u"No tienes permiso para realizar esta acción."_s);
    co_return success();
}

QCoro::QmlTask ChatActions::units()
{
    return runUnits(orgId());
}

// Reads the organization's units that are not archived, ordered by name. The rows have the form
// that gates() and departmentUnits() take as their argument.
QCoro::Task<QVariantMap> ChatActions::runUnits(QString org)
{
    auto *c = client();
    if (!c)
        co_return failure(kNoClient);
    backend::OrderOptions byName;
    auto result = co_await c->from(u"org_units"_s)
                      .select()
                      .eq(u"org_id"_s, org)
                      .eq(u"is_archived"_s, false)
                      .order(u"name"_s, byName)
                      .exec();
    if (!result)
        co_return QVariantMap{{u"error"_s, QString()}, {u"rows"_s, QJsonArray()}};
    const QJsonArray rows = result->toArray();
    co_return QVariantMap{{u"error"_s, QString()}, {u"rows"_s, rows}};
}

QCoro::QmlTask ChatActions::members(const QString &conversationId)
{
    return runMembers(conversationId);
}

QCoro::Task<QVariantMap> ChatActions::runMembers(QString conversationId)
{
    auto *c = client();
    if (!c)
        co_return failure(kNoClient);
    auto result = co_await c->from(u"conversation_members"_s)
                      .select(u"user_id,role,last_read_at"_s)
                      .eq(u"conversation_id"_s, conversationId)
                      .exec();
    // A failed read carries no "rows" key, so callers should look at "error" before using the
    // list.
    if (!result)
        co_return failure(result.error());
    const QJsonArray rows = result->toArray();
    co_return QVariantMap{{u"error"_s, QString()}, {u"rows"_s, rows}};
}

QCoro::QmlTask ChatActions::sendMessage(const QString &conversationId, const QString &body,
                                        const QStringList &mentions,
                                        const QVariantList &attachments, const QString &parentId)
{
    auto *account = SessionProvider::instance();
    // The message id is generated here, before sending, so it is known without reading the reply.
    // If there is no provider, the organization and sender are empty, but client() is then null
    // too and runSend stops before sending the row.
    const QJsonObject row{
        {u"id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {u"org_id"_s, orgId()},
        {u"conversation_id"_s, conversationId},
        {u"sender_id"_s, account ? account->userId() : QString()},
        {u"body"_s, body.trimmed()},
        {u"parent_id"_s, parentId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(parentId)},
        {u"attachments"_s, QJsonArray::fromVariantList(attachments)},
        {u"mentions"_s, idList(mentions)}};
    return runSend(row);
}

QCoro::Task<QVariantMap> ChatActions::runSend(QJsonObject row)
{
    auto *c = client();
    if (!c)
        co_return failure(kNoClient);
    auto result = co_await c->from(u"messages"_s).insert(row).exec();
    if (!result)
        co_return failure(result.error());
    // The id comes from the row that was sent, not from the backend's answer, which is checked
    // only for failure.
    co_return success(row.value(u"id"_s).toString());
}

QString ChatActions::channelSlug(const QString &input) const
{
    return messaging::channelSlug(input);
}

QString ChatActions::newChannelError(const QString &kind, const QString &name,
                                     const QString &unitId) const
{
    // Slugs the name first, as createChannel does, so a form checking while the user types gets
    // the same verdict as the final submission.
    return messaging::newChannelError(kind, messaging::channelSlug(name), unitId);
}

// The request methods above do not consult these flags or the can methods below; QML has to ask
// for them itself when deciding what to offer.
QVariantMap ChatActions::gates(const QJsonArray &units) const
{
    const Gate g = currentGate(units);
    return {{u"public"_s, g.canCreateKind(u"public"_s)},
            {u"private"_s, g.canCreateKind(u"private"_s)},
            {u"department"_s, g.canCreateKind(u"department"_s)},
            {u"group"_s, g.canCreateGroup()},
            {u"anyUnit"_s, g.choosesAnyUnit()}};
}

QJsonArray ChatActions::departmentUnits(const QJsonArray &units) const
{
    auto *account = SessionProvider::instance();
    // The user id lets the rule narrow the list for someone who may not choose any unit; it is
    // empty when there is no provider.
    return messaging::departmentUnits(units, currentGate(units).choosesAnyUnit(),
                                      account ? account->userId() : QString());
}

bool ChatActions::canModerate(const QString &memberRole) const
{
    auto *account = SessionProvider::instance();
    return messaging::canModerate(account ? account->perms() : QStringList(), memberRole);
}

bool ChatActions::canAddMembers(const QString &kind, bool moderates) const
{
    return messaging::canAddMembers(kind, moderates);
}

bool ChatActions::canRemoveMember(const QString &kind, bool moderates, const QString &userId) const
{
    auto *account = SessionProvider::instance();
    // The last argument says whether the target is the current user, which separates leaving from
    // removing someone else. Without a provider it is false.
    return messaging::canRemoveMember(kind, moderates, account && account->userId() == userId);
}

bool ChatActions::canOpenSettings(const QString &kind, bool moderates) const
{
    return messaging::canOpenSettings(kind, moderates);
}

QString ChatActions::memberRoleLine(const QString &role, const QString &jobTitle) const
{
    return messaging::memberRoleLine(role, jobTitle);
}

QString ChatActions::roleKey() const
{
    // An empty unit list is enough here, because units affect only unitsLed and not the role key.
    return currentGate({}).roleKey;
}

} // namespace korvi::messaging
