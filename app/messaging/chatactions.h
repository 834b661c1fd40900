#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

class QQmlEngine;
class QJSEngine;

namespace korvi::messaging {

// What the channel and membership dialogs ask of the backend, and their rules, for QML.
// Every operation resolves to an object whose `error` is empty on success or holds the
// Spanish message to show; nothing throws.
class ChatActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ChatActions(QObject *parent = nullptr);
    static ChatActions *create(QQmlEngine *, QJSEngine *);

    // {error, id}. Validates the name (and the unit of a department channel) first and sends
    // nothing when that fails.
    Q_INVOKABLE QCoro::QmlTask createChannel(const QString &kind, const QString &name,
                                             const QString &topic, const QString &unitId,
                                             const QStringList &members);
    // {error, id}
    Q_INVOKABLE QCoro::QmlTask createGroup(const QString &name, const QStringList &members);
    // {error, id}: the one direct conversation with that person.
    Q_INVOKABLE QCoro::QmlTask openDirect(const QString &otherUserId);
    // {error}
    Q_INVOKABLE QCoro::QmlTask join(const QString &conversationId);
    Q_INVOKABLE QCoro::QmlTask addMembers(const QString &conversationId, const QStringList &users);
    Q_INVOKABLE QCoro::QmlTask removeMember(const QString &conversationId, const QString &userId);
    Q_INVOKABLE QCoro::QmlTask saveSettings(const QString &conversationId, const QString &kind,
                                            const QString &name, const QString &topic);
    Q_INVOKABLE QCoro::QmlTask archive(const QString &conversationId);
    // {error, rows}: the company's non-archived units by name.
    Q_INVOKABLE QCoro::QmlTask units();
    // {error, rows}: user_id, role, last_read_at of a conversation's members.
    Q_INVOKABLE QCoro::QmlTask members(const QString &conversationId);
    // {error, id}: a message for a conversation that is no longer on screen (its attachments
    // finished uploading after the user moved on). `parentId` may be empty.
    Q_INVOKABLE QCoro::QmlTask sendMessage(const QString &conversationId, const QString &body,
                                           const QStringList &mentions,
                                           const QVariantList &attachments,
                                           const QString &parentId);

    // Rules.
    Q_INVOKABLE QString channelSlug(const QString &input) const;
    Q_INVOKABLE QString newChannelError(const QString &kind, const QString &name,
                                        const QString &unitId) const;
    // {public, private, department, group, anyUnit} for the signed-in user, given the units.
    Q_INVOKABLE QVariantMap gates(const QJsonArray &units) const;
    Q_INVOKABLE QJsonArray departmentUnits(const QJsonArray &units) const;
    Q_INVOKABLE bool canModerate(const QString &memberRole) const;
    Q_INVOKABLE bool canAddMembers(const QString &kind, bool moderates) const;
    Q_INVOKABLE bool canRemoveMember(const QString &kind, bool moderates,
                                     const QString &userId) const;
    Q_INVOKABLE bool canOpenSettings(const QString &kind, bool moderates) const;
    Q_INVOKABLE QString memberRoleLine(const QString &role, const QString &jobTitle) const;
    Q_INVOKABLE QString roleKey() const;

private:
    QCoro::Task<QVariantMap> runRpc(QString name, QJsonObject args, bool wantsId);
    QCoro::Task<QVariantMap> runRemove(QString conversationId, QString userId);
    QCoro::Task<QVariantMap> runUpdate(QString conversationId, QJsonObject values);
    QCoro::Task<QVariantMap> runUnits(QString orgId);
    QCoro::Task<QVariantMap> runMembers(QString conversationId);
    QCoro::Task<QVariantMap> runSend(QJsonObject row);
};

} // namespace korvi::messaging
