/*
 * Builds calendar events from short specs and turns occurrence lists into strings that tests can
 * compare. A spec becomes a JSON row and then an event, while isoStarts() and strs() give the
 * actual and expected lists the same type.
 */
#pragma once

#include "calendarevent.h"
#include "caltime.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <initializer_list>

namespace korvi::calendar::test {

// Instants in tests are written in UTC ISO form ("2025-03-31T12:00:00Z").
inline QDateTime utc(const char *iso)
{
    return parseTimestamp(QString::fromLatin1(iso));
}

// Only the start and end must be given; the defaults make a confirmed, timed, single event in UTC.
// The struct keeps bare pointers, so the strings must outlive it, as literals do.
struct EventSpec
{
    const char *starts_at;
    const char *ends_at;
    const char *timezone = "UTC";
    // Null becomes a JSON null in the row, not an empty string.
    const char *rrule = nullptr;
    const char *recurrence_until = nullptr;
    QStringList exdates = {};
    const char *status = "confirmed";
    bool all_day = false;
};

// A row as the backend returns it, read through the same parser as real data.
inline CalendarEvent makeEvent(const EventSpec &s, const char *id = "ev-1")
{
    QJsonObject row{
        {QStringLiteral("id"), QString::fromLatin1(id)},
        {QStringLiteral("created_by"), QStringLiteral("me")},
        {QStringLiteral("calendar"), QStringLiteral("personal")},
        {QStringLiteral("title"), QStringLiteral("Evento")},
        {QStringLiteral("all_day"), s.all_day},
        {QStringLiteral("starts_at"), QString::fromLatin1(s.starts_at)},
        {QStringLiteral("ends_at"), QString::fromLatin1(s.ends_at)},
        {QStringLiteral("timezone"), QString::fromLatin1(s.timezone)},
        {QStringLiteral("status"), QString::fromLatin1(s.status)},
        {QStringLiteral("rrule"),
         s.rrule ? QJsonValue(QString::fromLatin1(s.rrule)) : QJsonValue()},
        {QStringLiteral("recurrence_until"),
         s.recurrence_until ? QJsonValue(QString::fromLatin1(s.recurrence_until)) : QJsonValue()},
        {QStringLiteral("exdates"), QJsonArray::fromStringList(s.exdates)},
    };
    return CalendarEvent::fromJson(row);
}

inline QStringList strs(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *s : items)
        out.append(QString::fromUtf8(s));
    return out;
}

// Starts are converted to UTC first, so 14:00 at +02:00 reads as 12:00:00Z. The order of the list
// is kept, so a comparison checks it too.
inline QStringList isoStarts(const QList<Occurrence> &list)
{
    QStringList out;
    for (const Occurrence &o : list)
        out.append(o.start.toUTC().toString(Qt::ISODate));
    return out;
}

} // namespace korvi::calendar::test
