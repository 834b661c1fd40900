// Month-view expansion of a full load (2,000 events, 300 of them series) against the floor:
// libical iterating the same rules over the same window with nothing else around it.

#include "bench.h"
#include "calendarload.h"
#include "calendarviews.h"
#include "caltime.h"
#include "eventrules.h"
#include "expansion.h"

#include <libical/ical.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using namespace korvi::calendar;
using namespace Qt::Literals::StringLiterals;

namespace {

// An odd count leaves one middle sample for the median.
constexpr int kRuns = 41;
using bench::kEvents;
using bench::kSeries;
using bench::makeLoad;

// One series made ready for libical: its parsed rule, its anchor, and the first and last
// wall-clock times to generate.
struct Floor
{
    icalrecurrencetype rule;
    icaltimetype dtstart;
    icaltimetype low;
    icaltimetype high;
};

// The result carries no zone, so libical compares and steps through plain wall-clock fields
// without any offset conversion.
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
        // Single events have no rule to iterate, so the floor covers the series alone, while
        // expandEvents is given the whole list.
        if (!e.isSeries())
            continue;
        // The event's length moves the low bound back, so that an occurrence starting before the
        // window but reaching into it is generated. For a two-hour event and a window from 1 March
        // 2025 00:00, low is 26 hours earlier, 27 February 22:00, then cut to 00:00 of that day
        // below.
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
        // Skips ahead only when the window begins after the anchor; a series starting later is
        // iterated from its own first occurrence.
        if (icaltime_compare(f.low, f.dtstart) > 0)
            icalrecur_iterator_set_start(it, f.low);
        // A finite rule ends with a null time, while an endless one stops only at the high bound.
        // An occurrence exactly on that bound is still counted.
        for (icaltimetype t = icalrecur_iterator_next(it);
             !icaltime_is_null_time(t) && icaltime_compare(t, f.high) <= 0;
             t = icalrecur_iterator_next(it))
            ++n;
        icalrecur_iterator_free(it);
    }
    return n;
}

using korvi::bench::median;

// Runs the two bodies alternately so that a busy machine slows both alike.
template <typename A, typename B> std::pair<double, double> medianMs(A &&a, B &&b, long long &sink)
{
    std::vector<double> ta, tb;
    auto time = [&sink](auto &&body) {
        const auto t0 = std::chrono::steady_clock::now();
        // Adding each result to sink keeps the work observable, so the optimizer cannot drop a
        // timed body as unused.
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
    // This month contains Madrid's change to summer time on 30 March, so the window spans two UTC
    // offsets.
    const QString zone = u"Europe/Madrid"_s;
    const TimeRange range = calendarRange(
        CalendarView::Month, wallTimeToInstant(QDate(2025, 3, 15), QTime(12, 0), zone), zone);
    const QList<CalendarEvent> events = makeLoad(range);
    const std::vector<Floor> floor = makeFloor(events, range);

    long long sink = 0;
    // This untimed pass also supplies the occurrence count printed below.
    qsizetype occurrences = expandEvents(events, range.from, range.to).size(); // warm caches
    sink += runFloor(floor);

    // Each call times its own floor, so both ratios divide by a floor measured in turns with the
    // expansion it is compared to.
    const auto [expand, bare] =
        medianMs([&] { return (long long)expandEvents(events, range.from, range.to).size(); },
                 [&] { return runFloor(floor); }, sink);

    // The same work on one thread, against the same (single-threaded) floor.
    const auto [single, bare1] =
        medianMs([&] { return (long long)expandEvents(events, range.from, range.to, 1).size(); },
                 [&] { return runFloor(floor); }, sink);

    std::printf("month view: %d events (%d series), %lld occurrences\n", kEvents, kSeries,
                (long long)occurrences);
    // The thread figure is worked out here for display; expandEvents does not report it.
    std::printf("expandEvents                 median %8.3f ms (up to %d threads)\n", expand,
                std::min(QThread::idealThreadCount(), 8));
    std::printf("libical bare iteration floor median %8.3f ms\n", bare);
    // A floor of zero prints 0.00 instead of dividing by it; 3 ms over a 2 ms floor prints 1.50.
    std::printf("ratio expandEvents / floor   %8.2f\n", bare > 0 ? expand / bare : 0.0);
    std::printf("expandEvents on one thread   median %8.3f ms\n", single);
    std::printf("libical floor, same round    median %8.3f ms\n", bare1);
    std::printf("ratio one thread / floor     %8.2f\n", bare1 > 0 ? single / bare1 : 0.0);
    // Reading sink here gives the timed results a use, and a run that counted no occurrences at
    // all exits with 1.
    return sink == 0 ? 1 : 0;
}
