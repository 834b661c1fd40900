/*
 * Turns JSON objects from the backend into the plain value structs declared in the header. Parsing
 * nests: an entry or a session pulls out its sub-objects and hands each to that type's own
 * fromJson(). Nothing here reports an error, because a field that is absent or of the wrong JSON
 * type falls back to a default.
 */
#include "accountvalues.h"

#include <QJsonValue>

using namespace Qt::Literals::StringLiterals;

namespace korvi::account {

namespace {
// Null and missing fields read as empty text.
QString text(const QJsonObject &o, QStringView key)
{
    // No conversion takes place: a numeric 7 also yields empty text, not "7".
    return o.value(key).toString();
}
} // namespace

UserMetadata UserMetadata::fromJson(const QJsonObject &o)
{
    // The braces fill the struct by position, so the order here must follow the member order in
    // the header; two swapped text fields would still compile.
    return {o.value(u"must_change_password").toBool(), text(o, u"full_name")};
}

AuthUser AuthUser::fromJson(const QJsonObject &o)
{
    return {text(o, u"id"), text(o, u"email"),
            UserMetadata::fromJson(o.value(u"user_metadata").toObject())};
}

AccountSession AccountSession::fromJson(const QJsonObject &o)
{
    return {AuthUser::fromJson(o.value(u"user").toObject())};
}

Profile Profile::fromJson(const QJsonObject &o)
{
    return {text(o, u"id"),          text(o, u"full_name"),  text(o, u"email"),
            text(o, u"avatar_path"), text(o, u"presence"),   text(o, u"status_text"),
            text(o, u"timezone"),    text(o, u"appearance"), text(o, u"last_org_id")};
}

Organization Organization::fromJson(const QJsonObject &o)
{
    return {text(o, u"id"),         text(o, u"slug"),
            text(o, u"trade_name"), text(o, u"legal_name"),
            text(o, u"timezone"),   text(o, u"logo_path"),
            text(o, u"status"),     text(o, u"suspended_reason"),
            text(o, u"plan_id")};
}

Role Role::fromJson(const QJsonObject &o)
{
    // toInt() gives 0 for anything but a whole number, so 2.5 reads as rank 0.
    return {text(o, u"id"), text(o, u"key"), text(o, u"name"), o.value(u"rank").toInt(),
            o.value(u"is_system").toBool()};
}

Membership Membership::fromJson(const QJsonObject &o)
{
    return {text(o, u"id"),       text(o, u"org_id"),       text(o, u"user_id"),
            text(o, u"role_id"),  text(o, u"job_title_id"), text(o, u"primary_unit_id"),
            text(o, u"joined_at")};
}

OrgEntry OrgEntry::fromJson(const QJsonObject &entry)
{
    // A null sub-object becomes an empty one, which leaves that part with empty text, 0 and false.
    return {Organization::fromJson(entry.value(u"org").toObject()),
            Role::fromJson(entry.value(u"role").toObject()),
            Membership::fromJson(entry.value(u"membership").toObject())};
}

} // namespace korvi::account
