// Month-view expansion of a full load (2,000 events, 300 of them series) against the floor:
// libical iterating the same rules over the same window with nothing else around it.

#include "calendarviews.h"
#include "caltime.h"
#include "eventrules.h"
#include "expansion.h"

#include <libical/ical.h>

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using namespace korvi::calendar;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kEvents = 2000;
constexpr int kSeries = 300;
constexpr int kRuns = 41;

QJsonObject row(int i, const QDateTime &start, qint64 minutes, const QString &zone,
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

QList<CalendarEvent> makeLoad(const TimeRange &range)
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

struct Floor
{
    icalrecurrencetype rule;
    icaltimetype dtstart;
    icaltimetype low;
    icaltimetype high;
};

icaltimetype floating(const WallClock &c)
{
    icaltimetype t = icaltime_null_time();
    t.year = c.date.year();
    t.month = c.date.month();
    t.day = c.date.day();
    t.hour = c.time.hour();
    t.minute = c.time.minute();
    t.second = c.time.second();
    return t;
}

// The same rules, anchors and generation window as the expansion, prepared outside the timing.
std::vector<Floor> makeFloor(const QList<CalendarEvent> &events, const TimeRange &range)
{
    std::vector<Floor> out;
    for (const CalendarEvent &e : events) {
        if (!e.isSeries())
            continue;
        const qint64 d = e.ends_at.toMSecsSinceEpoch() - e.starts_at.toMSecsSinceEpoch();
        Floor f{icalrecurrencetype_from_string(e.rrule.toUtf8().constData()),
                floating(wallClockAt(e.starts_at, e.timezone)),
                floating(wallClockAt(range.from.addMSecs(-d - kMsPerDay), e.timezone)),
                floating(wallClockAt(range.to.addMSecs(kMsPerDay), e.timezone))};
        f.low.hour = f.low.minute = f.low.second = 0;
        out.push_back(f);
    }
    return out;
}

long long runFloor(const std::vector<Floor> &floor)
{
    long long n = 0;
    for (const Floor &f : floor) {
        icalrecur_iterator *it = icalrecur_iterator_new(f.rule, f.dtstart);
        if (icaltime_compare(f.low, f.dtstart) > 0)
            icalrecur_iterator_set_start(it, f.low);
        for (icaltimetype t = icalrecur_iterator_next(it);
             !icaltime_is_null_time(t) && icaltime_compare(t, f.high) <= 0;
             t = icalrecur_iterator_next(it))
            ++n;
        icalrecur_iterator_free(it);
    }
    return n;
}

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + qsizetype(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Runs the two bodies alternately so that a busy machine slows both alike.
template <typename A, typename B> std::pair<double, double> medianMs(A &&a, B &&b, long long &sink)
{
    std::vector<double> ta, tb;
    auto time = [&sink](auto &&body) {
        const auto t0 = std::chrono::steady_clock::now();
        sink += body();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
            .count();
    };
    for (int r = 0; r < kRuns; ++r) {
        ta.push_back(time(a));
        tb.push_back(time(b));
    }
    return {median(ta), median(tb)};
}

} // namespace

int main()
{
    const QString zone = u"Europe/Madrid"_s;
    const TimeRange range = calendarRange(
        CalendarView::Month, wallTimeToInstant(QDate(2025, 3, 15), QTime(12, 0), zone), zone);
    const QList<CalendarEvent> events = makeLoad(range);
    const std::vector<Floor> floor = makeFloor(events, range);

    long long sink = 0;
    qsizetype occurrences = expandEvents(events, range.from, range.to).size(); // warm caches
    sink += runFloor(floor);

    const auto [expand, bare] =
        medianMs([&] { return (long long)expandEvents(events, range.from, range.to).size(); },
                 [&] { return runFloor(floor); }, sink);

    std::printf("month view: %d events (%d series), %lld occurrences\n", kEvents, kSeries,
                (long long)occurrences);
    std::printf("expandEvents                 median %8.3f ms\n", expand);
    std::printf("libical bare iteration floor median %8.3f ms\n", bare);
    std::printf("ratio expandEvents / floor   %8.2f\n", bare > 0 ? expand / bare : 0.0);
    return sink == 0 ? 1 : 0;
}
