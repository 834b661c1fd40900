/*
 * Each factory turns one backend JSON object into a plain value by filling the struct's members by
 * position. The initialiser order must therefore follow the declaration order in the header, since
 * two swapped strings would still compile.
 */
#include "conversationvalues.h"

namespace korvi::messaging {

namespace {
// A missing, null or non-string value gives a null QString, which also reads as empty; a number is
// not converted to text.
QString text(const QJsonObject &o, QStringView key)
{
    return o.value(key).toString();
}
} // namespace

ConversationValue ConversationValue::fromJson(const QJsonObject &o)
{
    return {text(o, u"id"),
            text(o, u"org_id"),
            text(o, u"kind"),
            text(o, u"name"),
            text(o, u"topic"),
            text(o, u"unit_id"),
            o.value(u"is_archived").toBool(),
            text(o, u"created_by"),
            text(o, u"created_at"),
            text(o, u"other_user_id")};
}

ConversationMember ConversationMember::fromJson(const QJsonObject &o)
{
    return {text(o, u"conversation_id"), text(o, u"user_id"),      text(o, u"role"),
            o.value(u"muted").toBool(),  text(o, u"last_read_at"), text(o, u"joined_at"),
            text(o, u"full_name"),       text(o, u"avatar_url")};
}

ConversationSummary ConversationSummary::fromJson(const QJsonObject &o)
{
    // Without a usable value, both flags read false and `unread` reads 0.
    return {text(o, u"id"),
            text(o, u"kind"),
            text(o, u"name"),
            text(o, u"topic"),
            o.value(u"is_member").toBool(),
            o.value(u"muted").toBool(),
            o.value(u"unread").toInt(),
            text(o, u"last_message_at"),
            text(o, u"other_user_id")};
}

ReplyTarget ReplyTarget::fromJson(const QJsonObject &o)
{
    return {text(o, u"id"), text(o, u"sender_id"), text(o, u"sender_name"), text(o, u"body")};
}

} // namespace korvi::messaging
