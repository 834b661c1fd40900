#pragma once

// The benchmark load: 2,000 events of one month view, 300 of them series (daily, weekly with
// days, monthly, yearly) with a few removed occurrences, in the editor's zones.
#include "calendarevent.h"
#include "calendarviews.h"
#include "caltime.h"
#include "eventrules.h"
#include "expansion.h"

#include <QJsonArray>
#include <QJsonObject>

#include <random>

namespace korvi::calendar::bench {

using namespace Qt::Literals::StringLiterals;

inline constexpr int kEvents = 2000;
constexpr int kSeries = 300;

inline QJsonObject row(int i, const QDateTime &start, qint64 minutes, const QString &zone,
                       const QString &rrule, const QJsonArray &exdates)
{
    return {{u"id"_s, u"ev-"_s + QString::number(i)},
            {u"org_id"_s, u"org"_s},
            {u"created_by"_s, u"me"_s},
            {u"title"_s, u"Evento "_s + QString::number(i)},
            {u"calendar"_s, i % 3 ? u"personal"_s : u"org"_s},
            {u"all_day"_s, false},
            {u"starts_at"_s, formatTimestamp(start)},
            {u"ends_at"_s, formatTimestamp(start.addSecs(minutes * 60))},
            {u"timezone"_s, zone},
            {u"rrule"_s, rrule.isEmpty() ? QJsonValue() : QJsonValue(rrule)},
            {u"recurrence_until"_s, QJsonValue()},
            {u"exdates"_s, exdates},
            {u"status"_s, u"confirmed"_s}};
}

inline QList<CalendarEvent> makeLoad(const TimeRange &range)
{
    std::mt19937 rng(20250301);
    auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
    const QStringList rules{
        u"FREQ=DAILY;INTERVAL=1"_s,
        u"FREQ=DAILY;INTERVAL=2"_s,
        u"FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,WE,FR"_s,
        u"FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH"_s,
        u"FREQ=WEEKLY;INTERVAL=1;BYDAY=MO"_s,
        u"FREQ=MONTHLY;INTERVAL=1"_s,
        u"FREQ=MONTHLY;INTERVAL=3"_s,
        u"FREQ=YEARLY;INTERVAL=1"_s,
    };
    QList<CalendarEvent> events;
    events.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        const QString zone =
            EDITOR_TIME_ZONES[size_t(pick(int(EDITOR_TIME_ZONES.size())))].toString();
        const qint64 minutes = 15 * (1 + pick(8));
        if (i < kSeries) {
            // Series began up to two years before the month, at a round wall-clock time.
            const QDate day = range.from.date().addDays(-pick(730));
            const QDateTime start = wallTimeToInstant(day, QTime(7 + pick(12), 30 * pick(2)), zone);
            const QString rule = rules[i % rules.size()];
            CalendarEvent probe = CalendarEvent::fromJson(row(i, start, minutes, zone, rule, {}));
            QJsonArray exdates;
            // A few removed occurrences inside the month, taken from the series itself.
            const QList<Occurrence> inMonth = expandEvent(probe, range.from, range.to);
            for (qsizetype k = 0; k < inMonth.size() && exdates.size() < 3; k += 4)
                exdates.append(formatTimestamp(inMonth[k].start));
            events.append(CalendarEvent::fromJson(row(i, start, minutes, zone, rule, exdates)));
        } else {
            // Singles as the load returns them: overlapping the range.
            const qint64 span = range.to.toMSecsSinceEpoch() - range.from.toMSecsSinceEpoch();
            const QDateTime start = range.from.addMSecs(qint64(rng() % quint64(span)));
            events.append(CalendarEvent::fromJson(row(i, start, minutes, zone, {}, {})));
        }
    }
    return events;
}

} // namespace korvi::calendar::bench
