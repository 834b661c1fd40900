/*
 * Holds the date arithmetic, layout and filtering behind the day, week and month views, as
 * functions that keep no state between calls apart from a cached locale. Day boundaries and steps
 * are worked out on the zone's wall clock and returned as absolute instants, so days of 23 or 25
 * hours keep their labels. For a time grid, layoutDayColumns assigns columns to one day's
 * occurrences, and timeGridBlock turns a column and its count into geometry. Events are filtered
 * by group, separately from layout.
 */
#include "calendarviews.h"

#include "caltime.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace korvi::calendar {

namespace {
constexpr qint64 kMsPerHour = 3'600'000;

const QLocale &spanish()
{
    static const QLocale locale(QLocale::Spanish);
    return locale;
}

// Needed because Spanish month and weekday names are lower case in the locale data. Empty text is
// returned as it is, since text[0] needs a character.
QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

QDate mondayOf(QDate day)
{
    // dayOfWeek runs from 1 for Monday to 7 for Sunday, so Sunday 9 March 2025 moves back six days
    // to 3 March.
    return day.addDays(1 - day.dayOfWeek());
}

qint64 ms(const QDateTime &t)
{
    return t.toMSecsSinceEpoch();
}

QDateTime instant(qint64 v)
{
    return QDateTime::fromMSecsSinceEpoch(v, Qt::UTC);
}

// Position of an instant on a day's hour grid, on the wall clock so that blocks line up
// with the hour labels on daylight-saving days too.
qint64 gridOffsetMs(qint64 at, qint64 nextMidnight, QDate day, const ZoneClock &zone)
{
    if (at >= nextMidnight)
        return kMsPerDay;
    // Wall-clock milliseconds of the day's 00:00, counted from 1970-01-01, whose Julian day is
    // 2440588. If clocks jump from 02:00 to 03:00, an instant at 03:00 still lands three hours
    // down, although only two have passed.
    const qint64 dayWall = (day.toJulianDay() - 2440588) * kMsPerDay;
    return std::clamp<qint64>(instantMsToWallMs(at, zone) - dayWall, 0, kMsPerDay);
}
} // namespace

CalendarView viewFromString(const QString &value)
{
    if (value == u"day")
        return CalendarView::Day;
    if (value == u"month")
        return CalendarView::Month;
    return CalendarView::Week;
}

QString viewToString(CalendarView view)
{
    switch (view) {
    case CalendarView::Day:
        return u"day"_s;
    case CalendarView::Month:
        return u"month"_s;
    case CalendarView::Week:
        break;
    }
    return u"week"_s;
}

TimeRange calendarRange(CalendarView view, const QDateTime &cursor, const QString &zone)
{
    const QDate day = wallClockAt(cursor, zone).date;
    switch (view) {
    case CalendarView::Day:
        return {startOfDay(day, zone), startOfDay(day.addDays(1), zone)};
    case CalendarView::Week: {
        const QDate monday = mondayOf(day);
        return {startOfDay(monday, zone), startOfDay(monday.addDays(7), zone)};
    }
    case CalendarView::Month:
        break;
    }
    const QDate first(day.year(), day.month(), 1);
    const QDate last = first.addMonths(1).addDays(-1);
    // Always a later Monday, even when the month ends on one. For March 2025 the range runs from
    // Monday 24 February to the end of Monday 7 April, since 31 March is a Monday and moves on
    // seven days. Unlike the day and week ranges, it ends on a last millisecond rather than at a
    // midnight.
    const QDate mondayAfter = last.addDays(8 - last.dayOfWeek());
    return {startOfDay(mondayOf(first), zone),
            wallTimeToInstant(mondayAfter, QTime(23, 59, 59, 999), zone)};
}

QDateTime stepCursor(CalendarView view, const QDateTime &cursor, int direction, const QString &zone)
{
    // Date and time are split so that only the date moves: 09:00 stays 09:00 across a clock
    // change, where adding 24 hours would shift it. A month step that was shortened is not undone:
    // 31 January goes to 28 February, then to 28 March.
    const WallClock wall = wallClockAt(cursor, zone);
    QDate day = wall.date;
    switch (view) {
    case CalendarView::Day:
        day = day.addDays(direction);
        break;
    case CalendarView::Week:
        day = day.addDays(7 * direction);
        break;
    case CalendarView::Month:
        day = day.addMonths(direction); // 31 January steps to 28 February, not into March
        break;
    }
    return wallTimeToInstant(day, wall.time, zone);
}

QString calendarTitle(CalendarView view, const QDateTime &cursor, const QString &zone)
{
    const QLocale &es = spanish();
    const QDate day = wallClockAt(cursor, zone).date;
    switch (view) {
    case CalendarView::Month:
        return capitalised(es.toString(day, u"MMMM yyyy"_s));
    case CalendarView::Day:
        return capitalised(es.toString(day, u"dddd d 'de' MMMM yyyy"_s));
    case CalendarView::Week:
        break;
    }
    const QDate first = mondayOf(day);
    const QDate last = first.addDays(6);
    // Comparing months without years is enough, as the two dates are six days apart. When they
    // differ, both months are named but only the last day's year is shown.
    if (first.month() == last.month())
        return QString::number(first.day()) + u" – "_s + es.toString(last, u"d 'de' MMMM yyyy"_s);
    return es.toString(first, u"d MMM"_s) + u" – "_s + es.toString(last, u"d MMM yyyy"_s);
}

QDate monthGridStart(QDate anyDayOfMonth)
{
    return mondayOf(QDate(anyDayOfMonth.year(), anyDayOfMonth.month(), 1));
}

int monthGridRows(QDate anyDayOfMonth)
{
    const QDate first(anyDayOfMonth.year(), anyDayOfMonth.month(), 1);
    const QDate last = first.addMonths(1).addDays(-1);
    // Five rows cover 35 days. April 2025 starts its grid on 31 March, and 35 days later is 5 May,
    // past the month's end, so five rows do. March 2025 starts on 24 February and reaches only 31
    // March, which is itself still to be shown, so it needs six.
    return monthGridStart(first).addDays(35) > last ? 5 : 6;
}

QStringList monthHeaderLabels()
{
    return {u"lun"_s, u"mar"_s, u"mié"_s, u"jue"_s, u"vie"_s, u"sáb"_s, u"dom"_s};
}

QString moreLabel(int hidden)
{
    return u"+"_s + QString::number(hidden) + u" más"_s;
}

QString invitationsLabel(int pending)
{
    if (pending <= 0)
        return u"Invitaciones"_s;
    return u"Invitaciones ("_s + QString::number(pending) + u" sin responder)"_s;
}

QString emptyViewHint(bool canCreateMeetings)
{
    return u"Haz clic en una hora para crear tu primer evento"_s +
           (canCreateMeetings ? u" o programa una reunión"_s : QString()) + u'.';
}

QString blockTimeText(const Occurrence &occurrence, const QString &zone)
{
    QString text = wallClockAt(occurrence.start, zone).time.toString(u"HH:mm"_s) + u" – "_s +
                   wallClockAt(occurrence.end, zone).time.toString(u"HH:mm"_s);
    if (occurrence.event && !occurrence.event->location.isEmpty())
        text += u" · "_s + occurrence.event->location;
    return text;
}

QList<Occurrence> occurrencesOnDay(const QList<Occurrence> &occurrences, QDate day,
                                   const QString &zone)
{
    const qint64 midnight = ms(startOfDay(day, zone));
    const qint64 next = ms(startOfDay(day.addDays(1), zone));
    QList<Occurrence> out;
    for (const Occurrence &o : occurrences) {
        const qint64 s = ms(o.start);
        const qint64 e = ms(o.end);
        // An occurrence ending exactly at midnight stays out of the next day, while a zero-length
        // one at midnight belongs to the day it opens.
        if (s < next && (e > midnight || (e == s && s >= midnight)))
            out.append(o);
    }
    return out;
}

QList<QList<qsizetype>> occurrencesByDay(const QList<Occurrence> &occurrences, QDate first,
                                         int days, const QString &zone)
{
    QList<QList<qsizetype>> out(qMax(days, 0));
    if (days <= 0)
        return out;
    // One more boundary than days, since the last day needs its next midnight too. Computing them
    // once spares two zone lookups per occurrence and day.
    std::vector<qint64> midnights(size_t(days) + 1);
    for (int d = 0; d <= days; ++d)
        midnights[size_t(d)] = ms(startOfDay(first.addDays(d), zone));
    for (qsizetype k = 0; k < occurrences.size(); ++k) {
        const qint64 s = ms(occurrences[k].start);
        const qint64 e = ms(occurrences[k].end);
        // The first day whose next midnight comes after the start; from there on the start
        // is always before the next midnight, and the end test only gets harder.
        const auto next = std::upper_bound(midnights.begin() + 1, midnights.end(), s);
        // From Monday 22:00 to Wednesday 02:00, with Monday first, this starts at index 0, adds
        // days 0, 1 and 2, and stops at Thursday. A start before the first day also begins at 0;
        // one at or after the final midnight gives d equal to days and adds nothing.
        for (auto d = size_t(next - midnights.begin()) - 1; d < size_t(days); ++d) {
            const qint64 midnight = midnights[d];
            if (!(e > midnight || (e == s && s >= midnight)))
                break;
            out[qsizetype(d)].append(k);
        }
    }
    return out;
}

bool inAllDayRow(const Occurrence &occurrence)
{
    return (occurrence.event && occurrence.event->all_day) ||
           ms(occurrence.end) - ms(occurrence.start) >= kMsPerDay;
}

// Does not filter by day: pass only occurrences that touch it, such as those from
// occurrencesOnDay. Overlapping items form clusters, and each item takes the first free column of
// its cluster. With A 09:00–11:00, B 09:30–10:00, C 10:00–10:30 and D 11:00–12:00, A gets column
// 0, B gets 1, C reuses 1, and D opens a new cluster at full width.
QList<DayColumn> layoutDayColumns(const QList<Occurrence> &occurrences, QDate day,
                                  const QString &zone)
{
    const qint64 midnight = ms(startOfDay(day, zone));
    const qint64 next = ms(startOfDay(day.addDays(1), zone));

    struct Item
    {
        int index;
        qint64 a, b;
    };
    std::vector<Item> items;
    items.reserve(occurrences.size());
    for (int i = 0; i < int(occurrences.size()); ++i) {
        const qint64 s = ms(occurrences[i].start);
        const qint64 e = ms(occurrences[i].end);
        // Short items reserve 20 minutes: 10:00–10:05 holds its column until 10:20, so one at
        // 10:10 goes beside it. The result is cut at the day's bounds.
        items.push_back(
            {i, std::max(s, midnight), std::min(std::max(e, s + kMinColumnLengthMs), next)});
    }
    // Earlier starts come first, as the cluster test below relies on; on equal starts the longer
    // one comes first and so takes the column further left.
    std::stable_sort(items.begin(), items.end(), [](const Item &x, const Item &y) {
        return x.a != y.a ? x.a < y.a : x.b > y.b;
    });

    QList<DayColumn> out;
    out.reserve(qsizetype(items.size()));
    std::vector<qint64> columnEnds;
    qsizetype clusterStart = 0;
    qint64 clusterEnd = 0;
    // The column count is known only once a cluster is complete, so it is written back to all its
    // members, which were added with a provisional 1.
    auto closeCluster = [&] {
        for (qsizetype k = clusterStart; k < out.size(); ++k)
            out[k].cols = int(columnEnds.size());
    };
    for (const Item &item : items) {
        if (!out.isEmpty() && item.a >= clusterEnd) {
            closeCluster();
            clusterStart = out.size();
            columnEnds.clear();
        }
        // The first item of a cluster replaces the old end; later ones can only extend it, so a
        // short item does not hide a long one that is still running.
        clusterEnd = clusterStart == out.size() ? item.b : std::max(clusterEnd, item.b);
        int col = 0;
        while (col < int(columnEnds.size()) && columnEnds[size_t(col)] > item.a)
            ++col;
        if (col == int(columnEnds.size()))
            columnEnds.push_back(item.b);
        else
            columnEnds[size_t(col)] = item.b;
        out.append({item.index, instant(item.a), instant(item.b), col, 1});
    }
    // The last cluster has no following item to close it.
    closeCluster();
    return out;
}

BlockGeometry timeGridBlock(const Occurrence &occurrence, QDate day, const QString &zone, int col,
                            int cols)
{
    const ZoneClock &tz = zoneFor(zone);
    const qint64 midnight = ms(startOfDay(day, zone));
    const qint64 next = ms(startOfDay(day.addDays(1), zone));
    const qint64 a = std::max(ms(occurrence.start), midnight);
    const qint64 b = std::min(ms(occurrence.end), next);
    const qint64 top = gridOffsetMs(a, next, day, tz);
    // When clocks go back, an occurrence can end at an earlier wall time than it began, such as
    // 02:50 to 02:10 in the repeated hour; this keeps the height from going negative.
    const qint64 bottom = std::max(top, gridOffsetMs(b, next, day, tz));

    BlockGeometry g;
    g.top = double(top) / kMsPerHour * kHourUnits;
    // Half an hour gives 24 - 2 = 22 units; ten minutes gives 8, raised to 20, less 2 = 18. Times
    // appear only above 45 minutes, because exactly 45 gives 36 - 2 = 34, which is not over the
    // limit.
    g.height = std::max(double(bottom - top) / kMsPerHour * kHourUnits, kMinBlockUnits) - 2;
    cols = std::max(1, cols);
    g.leftFraction = double(col) / cols;
    g.widthFraction = 1.0 / cols;
    g.showTimes = g.height > kTimesShownAboveUnits;
    return g;
}

double nowLineY(QTime time)
{
    // Seconds are ignored; 07:30 gives 7.5 * 48 = 360.
    return (time.hour() * 60 + time.minute()) / 60.0 * kHourUnits;
}

QDateTime slotAt(QDate day, double y, const QString &zone)
{
    // y = 470 gives 19.58, rounded down to 19 half hours, or 09:30. The clamp turns a click above
    // the grid into 00:00 and one at or below its bottom edge into 23:30.
    const int halfHours = std::clamp(int(std::floor(y / kHourUnits * 2)), 0, 47);
    return wallTimeToInstant(day, QTime(halfHours / 2, halfHours % 2 * 30), zone);
}

QDateTime nextHalfHour(const QDateTime &now, const QString &zone)
{
    const ZoneClock &tz = zoneFor(zone);
    const qint64 wall = instantMsToWallMs(ms(now), tz);
    // The double remainder keeps the result between 0 and one hour even for negative values,
    // before 1970. Rounding the wall clock rather than the instant keeps :00 and :30 right in
    // zones whose offset is not a whole hour.
    const qint64 hourStart = wall - (wall % kMsPerHour + kMsPerHour) % kMsPerHour;
    // 10:00 and 10:29 give 10:30, 10:30 gives 11:00, and 23:40 gives midnight of the next day.
    const bool firstHalf = wall - hourStart < 30 * 60 * 1000;
    const qint64 target = hourStart + (firstHalf ? 30 * 60 * 1000 : kMsPerHour);
    return instant(wallMsToInstantMs(target, tz));
}

QString eventColor(const CalendarEvent &event, const QString &primaryColor)
{
    if (!event.color.isEmpty())
        return event.color;
    // Tested before the calendar, so a company event with a meeting gets the meeting colour.
    if (!event.meeting_id.isEmpty())
        return u"#0284C7"_s; // events with a video meeting
    if (event.calendar == u"org")
        return u"#0FB5A0"_s; // the company calendar
    return primaryColor;
}

QString eventColor(const Occurrence &occurrence, const QString &primaryColor)
{
    return occurrence.event ? eventColor(*occurrence.event, primaryColor) : primaryColor;
}

QString eventGroup(const CalendarEvent &event, const QString &myId,
                   const QHash<QString, QString> &myResponses)
{
    if (event.created_by != myId && myResponses.contains(event.id))
        return u"invited"_s;
    if (event.calendar == u"org")
        return u"org"_s;
    return u"personal"_s;
}

QList<CalendarEvent> visibleEvents(const QList<CalendarEvent> &events, const QString &myId,
                                   const QHash<QString, QString> &myResponses,
                                   const CalendarToggles &toggles)
{
    QList<CalendarEvent> out;
    for (const CalendarEvent &e : events) {
        const QString group = eventGroup(e, myId, myResponses);
        const bool on = group == u"invited" ? toggles.invited
                        : group == u"org"   ? toggles.org
                                            : toggles.personal;
        if (on)
            out.append(e);
    }
    return out;
}

int pendingInvitationCount(const QList<CalendarEvent> &events, const QString &myId,
                           const QHash<QString, QString> &myResponses, const QDateTime &now)
{
    return int(std::count_if(events.cbegin(), events.cend(), [&](const CalendarEvent &e) {
        // value() gives an empty string for events without a response, so they are not counted. An
        // event ending exactly now is already over.
        return e.created_by != myId && myResponses.value(e.id) == u"pending" && e.ends_at > now;
    }));
}

} // namespace korvi::calendar
