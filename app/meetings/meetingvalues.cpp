/*
 * Turns a backend JSON row into the value QML reads, with each field taken as text.
 */
#include "meetingvalues.h"

using namespace Qt::StringLiterals;

namespace korvi::meetings {

MeetingValue MeetingValue::fromJson(const QJsonObject &o)
{
    const auto text = [&o](QStringView key) { return o.value(key).toString(); };
    // Values are matched by position, so this order must follow the member declarations in
    // MeetingValue.
    return {
        text(u"id"),       text(u"org_id"),          text(u"title"),         text(u"description"),
        text(u"kind"),     text(u"status"),          text(u"invite_code"),   text(u"host_id"),
        text(u"event_id"), text(u"scheduled_start"), text(u"scheduled_end"), text(u"started_at"),
        text(u"ended_at")};
}

} // namespace korvi::meetings
