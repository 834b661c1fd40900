/*
 * Parses backend event rows into CalendarEvent values and prepares the values for removing one
 * occurrence or ending a series early. Parsing is lenient: missing or mistyped text becomes an
 * empty string. Each event keeps its source row, which exdatesWith later reads back.
 */
#include "calendarevent.h"

#include "caltime.h"

using namespace Qt::Literals::StringLiterals;

namespace korvi::calendar {

namespace {
QString text(const QJsonObject &o, QStringView key)
{
    return o.value(key).toString();
}

QDateTime stamp(const QJsonObject &o, QStringView key)
{
    return parseTimestamp(o.value(key).toString());
}
} // namespace

CalendarEvent CalendarEvent::fromJson(const QJsonObject &o)
{
    CalendarEvent e;
    e.id = text(o, u"id");
    e.org_id = text(o, u"org_id");
    e.created_by = text(o, u"created_by");
    e.title = text(o, u"title");
    e.calendar = text(o, u"calendar");
    e.all_day = o.value(u"all_day").toBool();
    e.starts_at = stamp(o, u"starts_at");
    e.ends_at = stamp(o, u"ends_at");
    e.timezone = text(o, u"timezone");
    e.location = text(o, u"location");
    e.description = text(o, u"description");
    e.rrule = text(o, u"rrule");
    e.recurrence_until = stamp(o, u"recurrence_until");
    const QJsonArray ex = o.value(u"exdates").toArray();
    e.exdates.reserve(ex.size());
    for (const QJsonValue &v : ex) {
        const QDateTime t = parseTimestamp(v.toString());
        // Unreadable entries are dropped here but stay in the kept row.
        if (t.isValid())
            e.exdates.append(t.toMSecsSinceEpoch());
    }
    // Only an absent key defaults to confirmed; a null status becomes an empty string, which
    // isCancelled does not match.
    e.status = o.contains(u"status") ? text(o, u"status") : u"confirmed"_s;
    e.meeting_id = text(o, u"meeting_id");
    e.color = text(o, u"color");
    e.row = o;
    return e;
}

QList<CalendarEvent> eventsFromJson(const QJsonArray &rows)
{
    QList<CalendarEvent> out;
    out.reserve(rows.size());
    for (const QJsonValue &v : rows) {
        if (v.isObject())
            out.append(CalendarEvent::fromJson(v.toObject()));
    }
    return out;
}

QJsonArray exdatesWith(const CalendarEvent &event, const QDateTime &occurrenceStart)
{
    // Starts from the row's own strings so that they go back unchanged. The parsed milliseconds
    // are formatted only when the row holds no list, as with an event built in code.
    QJsonArray list = event.row.value(u"exdates").toArray();
    if (list.isEmpty() && !event.exdates.isEmpty()) {
        for (qint64 ms : event.exdates)
            list.append(formatTimestamp(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)));
    }
    list.append(formatTimestamp(occurrenceStart));
    return list;
}

QDateTime followingCutoff(const QDateTime &occurrenceStart)
{
    // The limit is inclusive, so it must fall before the chosen start: 10:00:00 gives 09:59:59,
    // and that occurrence drops out with the later ones.
    return occurrenceStart.addMSecs(-1000);
}

} // namespace korvi::calendar
