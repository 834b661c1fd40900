#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtQml/qqml.h>

// The open conversation's records as QML reads them, with the backend's field names; absent
// fields read empty, so "not loaded" is an empty `id`.
namespace korvi::messaging {

// A `conversations` row; `other_user_id` is the partner of a direct conversation.
struct ConversationValue
{
    Q_GADGET
    QML_VALUE_TYPE(conversationRow)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString org_id MEMBER org_id)
    Q_PROPERTY(QString kind MEMBER kind)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString topic MEMBER topic)
    Q_PROPERTY(QString unit_id MEMBER unit_id)
    Q_PROPERTY(bool is_archived MEMBER is_archived)
    Q_PROPERTY(QString created_by MEMBER created_by)
    Q_PROPERTY(QString created_at MEMBER created_at)
    Q_PROPERTY(QString other_user_id MEMBER other_user_id)

public:
    QString id, org_id, kind, name, topic, unit_id;
    bool is_archived = false;
    QString created_by, created_at, other_user_id;

    static ConversationValue fromJson(const QJsonObject &o);
    bool operator==(const ConversationValue &) const = default;
};

// A `conversation_members` row with the person's name and avatar from the roster.
struct ConversationMember
{
    Q_GADGET
    QML_VALUE_TYPE(conversationMember)
    Q_PROPERTY(QString conversation_id MEMBER conversation_id)
    Q_PROPERTY(QString user_id MEMBER user_id)
    Q_PROPERTY(QString role MEMBER role)
    Q_PROPERTY(bool muted MEMBER muted)
    Q_PROPERTY(QString last_read_at MEMBER last_read_at)
    Q_PROPERTY(QString joined_at MEMBER joined_at)
    Q_PROPERTY(QString full_name MEMBER full_name)
    Q_PROPERTY(QString avatar_url MEMBER avatar_url)

public:
    QString conversation_id, user_id, role;
    bool muted = false;
    QString last_read_at, joined_at, full_name, avatar_url;

    static ConversationMember fromJson(const QJsonObject &o);
    bool operator==(const ConversationMember &) const = default;
};

using ConversationMembers = QList<ConversationMember>;

struct ConversationMembersForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::messaging::ConversationMembers)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::messaging::ConversationMember)
};

// A row of the conversation list (`my_conversations`).
struct ConversationSummary
{
    Q_GADGET
    QML_VALUE_TYPE(conversationSummary)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString kind MEMBER kind)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString topic MEMBER topic)
    Q_PROPERTY(bool is_member MEMBER is_member)
    Q_PROPERTY(bool muted MEMBER muted)
    Q_PROPERTY(int unread MEMBER unread)
    Q_PROPERTY(QString last_message_at MEMBER last_message_at)
    Q_PROPERTY(QString other_user_id MEMBER other_user_id)

public:
    QString id, kind, name, topic;
    bool is_member = false;
    bool muted = false;
    int unread = 0;
    QString last_message_at, other_user_id;

    static ConversationSummary fromJson(const QJsonObject &o);
    bool operator==(const ConversationSummary &) const = default;
};

using ConversationSummaries = QList<ConversationSummary>;

struct ConversationSummariesForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::messaging::ConversationSummaries)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::messaging::ConversationSummary)
};

// The message a reply quotes: who wrote it and its text (empty for a file-only message).
struct ReplyTarget
{
    Q_GADGET
    QML_VALUE_TYPE(replyTarget)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString sender_id MEMBER sender_id)
    Q_PROPERTY(QString sender_name MEMBER sender_name)
    Q_PROPERTY(QString body MEMBER body)

public:
    QString id, sender_id, sender_name, body;

    static ReplyTarget fromJson(const QJsonObject &o);
    bool operator==(const ReplyTarget &) const = default;
};

} // namespace korvi::messaging
