/*
 * Builds the Spanish texts of the event editor and details dialog, and turns the editor's date and
 * time fields into instants and back. All-day events carry an exclusive end at the midnight after
 * their last day. editorEnd therefore adds a day, while editorShownEnd and occurrenceTimeLine step
 * back 1 ms to recover the last day.
 */
#include "eventrules.h"

#include "caltime.h"
#include "recurrencerule.h"

#include <QLocale>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvi::calendar {

namespace {
const QLocale &spanish()
{
    static const QLocale locale(QLocale::Spanish);
    return locale;
}

QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}
} // namespace

QString reminderLabel(int minutes)
{
    for (const ReminderChoice &c : REMINDER_CHOICES) {
        if (c.minutes == minutes)
            return c.label.toString();
    }
    return QString::number(minutes) + u" min antes"_s;
}

QString reminderLine(const QList<int> &minutes)
{
    QStringList labels;
    for (int m : minutes)
        labels.append(reminderLabel(m));
    return labels.join(u", "_s);
}

QList<int> toggleReminder(QList<int> chosen, int minutes)
{
    // Removes every copy of the value, so a list that arrived with duplicates is cleared of it in
    // one toggle.
    if (chosen.contains(minutes))
        chosen.removeAll(minutes);
    else
        chosen.append(minutes);
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

QString zoneLabel(const QString &zone)
{
    QString label = zone;
    return label.replace(u'_', u' ');
}

QStringList editorZoneChoices(const QString &formZone, const QString &userDefaultZone,
                              const QString &deviceZone)
{
    QStringList out;
    // The first mention of a zone fixes its place, so the order of the calls below is the order of
    // preference. Empty names are dropped.
    auto add = [&out](const QString &z) {
        if (!z.isEmpty() && !out.contains(z))
            out.append(z);
    };
    add(formZone);
    add(userDefaultZone);
    add(deviceZone);
    for (QStringView z : EDITOR_TIME_ZONES)
        add(z.toString());
    return out;
}

QDateTime editorStart(const QString &date, const QString &time, bool allDay, const QString &zone,
                      const QDateTime &now)
{
    if (date.isEmpty())
        return now;
    // An all-day event ignores whatever the time field holds. An unreadable date gives an invalid
    // result, unlike an empty one, which gives now.
    return wallTimeToInstant(date, allDay ? u"00:00"_s : time, zone);
}

QDateTime editorEnd(const QString &date, const QString &time, bool allDay, const QString &zone,
                    const QDateTime &now)
{
    if (date.isEmpty())
        return now;
    if (!allDay)
        return wallTimeToInstant(date, time, zone);
    // Noon is never skipped by a clock change, so its date is the entered day.
    const QDateTime noon = wallTimeToInstant(date, u"12:00"_s, zone);
    if (!noon.isValid())
        return {};
    // For a last day of 3 March this gives 00:00 on 4 March in the event's zone.
    return startOfDay(wallClockAt(noon, zone).date.addDays(1), zone);
}

WallTime editorShownEnd(const QDateTime &end, bool allDay, const QString &zone)
{
    // A stored all-day end of 4 March 00:00 becomes 3 March 23:59:59.999, so the date shown is 3
    // March.
    return instantToWallTime(allDay ? end.addMSecs(-1) : end, zone);
}

QString validateEvent(const QString &title, const QDateTime &start, const QDateTime &end)
{
    // Trimming makes a title of spaces count as empty. The title is checked first, so only its
    // message appears when both checks fail.
    if (title.trimmed().isEmpty())
        return u"Escribe un título."_s;
    if (end < start)
        return u"El término debe ser posterior al inicio."_s; // equal instants are fine
    return {};
}

QString responseLabel(const QString &response)
{
    if (response == u"accepted")
        return u"Asistirá"_s;
    if (response == u"declined")
        return u"No asistirá"_s;
    if (response == u"tentative")
        return u"Quizás"_s;
    // Any other value, including an empty one, counts as unanswered.
    return u"Sin responder"_s;
}

QString attendeesHeading(int count)
{
    return QString::number(count) + (count == 1 ? u" participante"_s : u" participantes"_s);
}

QString deleteAllConfirmText(bool hasMeeting)
{
    return hasMeeting ? u"Se eliminará el evento y se cancelará su videollamada."_s
                      : u"Se eliminará el evento para todos los participantes."_s;
}

QString zoneSuffix(const QString &eventZone, const QString &deviceZone)
{
    // Zones are compared by name, so two names with the same offset still get a suffix.
    if (eventZone.isEmpty() || eventZone == deviceZone)
        return {};
    return u" ("_s + zoneLabel(eventZone) + u')';
}

QString occurrenceTimeLine(const Occurrence &occurrence, const QString &deviceZone)
{
    const QLocale &es = spanish();
    const QString dayPattern = u"dddd d 'de' MMMM"_s;
    const WallClock start = wallClockAt(occurrence.start, deviceZone);
    QString line;
    // An occurrence without an event is treated as timed and, further down, gets no zone suffix.
    const bool allDay = occurrence.event && occurrence.event->all_day;
    if (allDay) {
        line = es.toString(start.date, dayPattern);
        const QDate last = wallClockAt(occurrence.end.addMSecs(-1), deviceZone).date;
        // A one-day event ends on its start date once the 1 ms is taken off, so the second date
        // appears only for longer events.
        if (last > start.date)
            line += u" – "_s + es.toString(last, dayPattern);
        line += u" · todo el día"_s;
    } else {
        const WallClock end = wallClockAt(occurrence.end, deviceZone);
        line = es.toString(start.date, dayPattern) + u" · "_s + start.time.toString(u"HH:mm"_s) +
               u" – "_s + end.time.toString(u"HH:mm"_s);
    }
    // Capitalising comes last because the line opens with the weekday, which Spanish writes in
    // lower case.
    return capitalised(
        line + zoneSuffix(occurrence.event ? occurrence.event->timezone : QString(), deviceZone));
}

QString recurrenceLine(const CalendarEvent &event)
{
    if (!event.isSeries())
        return {};
    QString line = describeRule(event.rrule);
    if (event.recurrence_until.isValid()) {
        // The zone can change the date: 2025-07-01T03:59Z is still 23:59 on 30 June in
        // America/Santiago.
        const QDate until = wallClockAt(event.recurrence_until, event.timezone).date;
        line += u", hasta el "_s + spanish().toString(until, u"d MMM yyyy"_s);
    }
    return line;
}

} // namespace korvi::calendar
