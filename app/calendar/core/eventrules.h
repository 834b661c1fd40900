#pragma once

#include "calendarevent.h"
#include "caltime.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>

namespace korvi::calendar {

struct ReminderChoice
{
    int minutes;
    QStringView label;
};

// The only reminder offsets the editor offers.
inline constexpr std::array<ReminderChoice, 7> REMINDER_CHOICES{{
    {0, u"Al comenzar"},
    {5, u"5 minutos antes"},
    {10, u"10 minutos antes"},
    {15, u"15 minutos antes"},
    {30, u"30 minutos antes"},
    {60, u"1 hora antes"},
    {1440, u"1 día antes"},
}};

inline constexpr std::array<QStringView, 10> EDITOR_TIME_ZONES{
    u"America/Santiago",    u"America/Argentina/Buenos_Aires",
    u"America/Lima",        u"America/Bogota",
    u"America/Mexico_City", u"America/Sao_Paulo",
    u"America/New_York",    u"America/Los_Angeles",
    u"Europe/Madrid",       u"UTC",
};

// "10 minutos antes", or "{n} min antes" for an offset outside the choices.
QString reminderLabel(int minutes);
// The details line: labels joined by ", " in the order given.
QString reminderLine(const QList<int> &minutes);
// Toggling a pill keeps the chosen offsets sorted ascending.
QList<int> toggleReminder(QList<int> chosen, int minutes);

// Zone names as shown: "_" becomes a space.
QString zoneLabel(const QString &zone);
// The zone selector: the form's zone, the user's default, the device's, then the fixed list,
// without repeats.
QStringList editorZoneChoices(const QString &formZone, const QString &userDefaultZone,
                              const QString &deviceZone);

// Instants derived from the editor's fields. All-day events start at 00:00 and end at 00:00
// of the day after the last (inclusive) day. Without a date the result is `now`.
QDateTime editorStart(const QString &date, const QString &time, bool allDay, const QString &zone,
                      const QDateTime &now);
QDateTime editorEnd(const QString &date, const QString &time, bool allDay, const QString &zone,
                    const QDateTime &now);

// The end the editor shows for a stored end: all-day events show their last day (1 ms before).
WallTime editorShownEnd(const QDateTime &end, bool allDay, const QString &zone);

// Save-time checks; an empty result means the event may be written.
QString validateEvent(const QString &title, const QDateTime &start, const QDateTime &end);

// Attendee responses as the details dialog names them.
QString responseLabel(const QString &response);
// "1 participante", "{n} participantes".
QString attendeesHeading(int count);
// Text of the confirmation before deleting a whole event.
QString deleteAllConfirmText(bool hasMeeting);

// Details dialog lines (device zone, Spanish, capital first letter).
QString zoneSuffix(const QString &eventZone, const QString &deviceZone);
QString occurrenceTimeLine(const Occurrence &occurrence, const QString &deviceZone);
// The until date is read in the event's own zone, where it was entered.
QString recurrenceLine(const CalendarEvent &event);

} // namespace korvi::calendar
