#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

namespace korvi::calendar {

// What the editor offers for a series. Weekdays: 0 = Monday ... 6 = Sunday, in the order
// the user picked them.
struct RecurrenceForm
{
    QString freq = QStringLiteral("none"); // none, daily, weekly, monthly, yearly
    int interval = 1;
    QList<int> byweekday;
    QString until; // YYYY-MM-DD or empty
    bool operator==(const RecurrenceForm &) const = default;
};

// The stored rule (RRULE value without "RRULE:"), or a null QString for "none". COUNT and
// UNTIL are never written: the end of a series lives in `recurrence_until`.
QString buildRule(const RecurrenceForm &form);

// Back into the form; parts the form cannot hold are dropped. `until` is the date of
// `recurrence_until` in the event's zone.
RecurrenceForm parseRule(const QString &rule, const QDateTime &recurrenceUntil,
                         const QString &zone);

// The Spanish sentence for a rule ("Cada semana (lunes, jueves)").
QString describeRule(const QString &rule);

// A weekly rule saved without days repeats on the start date's weekday.
RecurrenceForm withDefaultWeekday(RecurrenceForm form, QDate startDate);

// `recurrence_until` for the form: 23:59 of the until date in the zone, or invalid.
QDateTime recurrenceUntilFor(const RecurrenceForm &form, const QString &zone);

} // namespace korvi::calendar
