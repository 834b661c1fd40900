#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

namespace korvi::calendar {

// One `calendar_events` row: a single event or a recurring series. Field names are the
// backend's columns; `row` keeps the record exactly as read.
struct CalendarEvent
{
    QString id;
    QString org_id;
    QString created_by;
    QString title;
    QString calendar; // "personal" or "org"
    bool all_day = false;
    QDateTime starts_at;
    QDateTime ends_at; // exclusive
    QString timezone;  // IANA name; recurrence is evaluated on its wall clock
    QString location;
    QString description;
    QString rrule;              // RFC 5545 RRULE value, empty for a single event
    QDateTime recurrence_until; // last moment an occurrence may start, inclusive
    QList<qint64> exdates;      // removed occurrence starts, epoch milliseconds
    QString status;             // "confirmed" or "cancelled"
    QString meeting_id;
    QString color;
    QJsonObject row;

    static CalendarEvent fromJson(const QJsonObject &row);
    bool isSeries() const { return !rrule.trimmed().isEmpty(); }
    bool isCancelled() const { return status == u"cancelled"; }
};

using EventPtr = std::shared_ptr<const CalendarEvent>;

// One dated occurrence of an event, in absolute instants. The occurrences of one event
// share one copy of its row.
struct Occurrence
{
    QString key; // event id, or "{event id}:{start in epoch ms}" inside a series
    EventPtr event;
    QDateTime start;
    QDateTime end;
    bool recurring = false;
};

QList<CalendarEvent> eventsFromJson(const QJsonArray &rows);

// The stored list plus one more removed start ("Sólo este evento").
QJsonArray exdatesWith(const CalendarEvent &event, const QDateTime &occurrenceStart);

// "Este y los siguientes": the series ends one second before the chosen occurrence.
QDateTime followingCutoff(const QDateTime &occurrenceStart);

} // namespace korvi::calendar
