#include "expansion.h"

#include "caltime.h"

#include <libical/ical.h>

#include <QThread>

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace korvi::calendar {

namespace {
constexpr qint64 kUnixEpochJulianDay = 2440588;

qint64 floorMod(qint64 a, qint64 b)
{
    const qint64 r = a % b;
    return r < 0 ? r + b : r;
}

// Floating (zone-less) libical times stand for wall-clock readings, carried here as
// milliseconds of a clock read as if it were UTC.
qint64 icalToWallMs(const icaltimetype &t)
{
    const qint64 day = QDate(t.year, t.month, t.day).toJulianDay() - kUnixEpochJulianDay;
    const qint64 secs = t.is_date ? 0 : (t.hour * 60 + t.minute) * 60 + t.second;
    return day * kMsPerDay + secs * 1000;
}

icaltimetype wallMsToIcal(qint64 wall)
{
    const qint64 days = (wall - floorMod(wall, kMsPerDay)) / kMsPerDay;
    const qint64 secs = (wall - days * kMsPerDay) / 1000;
    int y = 0, m = 0, d = 0;
    QDate::fromJulianDay(days + kUnixEpochJulianDay).getDate(&y, &m, &d);
    icaltimetype t = icaltime_null_time();
    t.year = y;
    t.month = m;
    t.day = d;
    t.hour = int(secs / 3600);
    t.minute = int(secs / 60 % 60);
    t.second = int(secs % 60);
    t.is_date = 0;
    t.zone = nullptr;
    return t;
}

struct IteratorDeleter
{
    void operator()(icalrecur_iterator *it) const { icalrecur_iterator_free(it); }
};

QByteArray ruleBody(const QString &rrule)
{
    QString body = rrule.trimmed();
    if (body.startsWith(QStringView(u"RRULE:"), Qt::CaseInsensitive))
        body = body.mid(6);
    return body.toUtf8();
}

bool isExdate(const CalendarEvent &event, qint64 startMs)
{
    return std::find(event.exdates.cbegin(), event.exdates.cend(), startMs) != event.exdates.cend();
}

// The row is copied once, when its first occurrence is kept.
class SharedEvent
{
public:
    explicit SharedEvent(const CalendarEvent &event) : m_event(event) {}
    const EventPtr &get()
    {
        if (!m_shared)
            m_shared = std::make_shared<const CalendarEvent>(m_event);
        return m_shared;
    }

private:
    const CalendarEvent &m_event;
    EventPtr m_shared;
};

Occurrence makeOccurrence(SharedEvent &event, QString key, qint64 start, qint64 end, bool recurring)
{
    return {std::move(key), event.get(), QDateTime::fromMSecsSinceEpoch(start, Qt::UTC),
            QDateTime::fromMSecsSinceEpoch(end, Qt::UTC), recurring};
}

void expandSeries(const CalendarEvent &event, qint64 from, qint64 to, QList<Occurrence> &out)
{
    SharedEvent shared(event);
    icalrecurrencetype rule = icalrecurrencetype_from_string(ruleBody(event.rrule).constData());
    if (rule.freq == ICAL_NO_RECURRENCE)
        return; // unreadable rule: nothing to place on the calendar

    const ZoneClock &zone = zoneFor(event.timezone);
    const qint64 startMs = event.starts_at.toMSecsSinceEpoch();
    const qint64 duration = event.ends_at.toMSecsSinceEpoch() - startMs;
    const qint64 anchorWall = instantMsToWallMs(startMs, zone);
    // libical works in whole seconds; a finer start keeps its fraction on every occurrence.
    const qint64 fraction = floorMod(anchorWall, 1000);

    // The bound kept apart from the rule wins over an UNTIL written inside it; both are
    // compared on the wall clock, inclusive.
    bool bounded = false;
    qint64 untilWall = 0;
    if (event.recurrence_until.isValid()) {
        bounded = true;
        untilWall = instantMsToWallMs(event.recurrence_until.toMSecsSinceEpoch(), zone);
    } else if (!icaltime_is_null_time(rule.until)) {
        bounded = true;
        if (rule.until.is_date) {
            untilWall = icalToWallMs(rule.until) + kMsPerDay - 1; // the whole last day
        } else if (icaltime_is_utc(rule.until)) {
            untilWall = instantMsToWallMs(icalToWallMs(rule.until), zone);
        } else {
            untilWall = icalToWallMs(rule.until);
        }
    }
    rule.until = icaltime_null_time();

    const qint64 lowWall = instantMsToWallMs(from - duration - kMsPerDay, zone);
    const qint64 highWall = instantMsToWallMs(to + kMsPerDay, zone);
    if (bounded && untilWall < lowWall)
        return;

    std::unique_ptr<icalrecur_iterator, IteratorDeleter> it(
        icalrecur_iterator_new(rule, wallMsToIcal(anchorWall - fraction)));
    if (!it)
        return;
    // Jump close to the window instead of walking from the first occurrence; a rule with
    // COUNT has to be walked from its start.
    const qint64 lowDay = lowWall - floorMod(lowWall, kMsPerDay);
    if (rule.count == 0 && lowDay > anchorWall)
        icalrecur_iterator_set_start(it.get(), wallMsToIcal(lowDay));

    int kept = 0;
    for (;;) {
        const icaltimetype t = icalrecur_iterator_next(it.get());
        if (icaltime_is_null_time(t))
            break;
        const qint64 wall = icalToWallMs(t) + fraction;
        if (wall > highWall || (bounded && wall > untilWall))
            break;
        if (wall < lowWall)
            continue;
        const qint64 s = wallMsToInstantMs(wall, zone);
        if (isExdate(event, s))
            continue;
        const qint64 e = s + duration;
        // A zero-length occurrence belongs to the window it starts in, as a single event does.
        if (s < to && (e > from || (duration == 0 && s >= from))) {
            out.append(makeOccurrence(shared, event.id + u':' + QString::number(s), s, e, true));
            if (++kept > kMaxOccurrencesPerEvent)
                break;
        }
    }
}
} // namespace

namespace {
void expandInto(const CalendarEvent &event, qint64 f, qint64 t, QList<Occurrence> &out)
{
    if (event.isCancelled() || !event.starts_at.isValid() || !event.ends_at.isValid())
        return;
    if (event.isSeries()) {
        expandSeries(event, f, t, out);
        return;
    }
    const qint64 s = event.starts_at.toMSecsSinceEpoch();
    const qint64 e = event.ends_at.toMSecsSinceEpoch();
    if (s < t && (e > f || (e == s && s >= f))) {
        SharedEvent shared(event);
        out.append(makeOccurrence(shared, event.id, s, e, false));
    }
}
} // namespace

QList<Occurrence> expandEvent(const CalendarEvent &event, const QDateTime &from,
                              const QDateTime &to)
{
    QList<Occurrence> out;
    expandInto(event, from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch(), out);
    return out;
}

void sortOccurrences(QList<Occurrence> &occurrences)
{
    // Occurrences are large; order small keys and move each occurrence once.
    struct Key
    {
        qint64 start, end;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(occurrences.size()));
    for (qsizetype i = 0; i < occurrences.size(); ++i)
        keys.push_back(
            {occurrences[i].start.toMSecsSinceEpoch(), occurrences[i].end.toMSecsSinceEpoch(), i});
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        if (a.start != b.start)
            return a.start < b.start;
        if (a.end != b.end)
            return a.end > b.end; // the longer one first
        return a.index < b.index;
    });
    QList<Occurrence> sorted;
    sorted.reserve(occurrences.size());
    for (const Key &k : keys)
        sorted.append(std::move(occurrences[k.index]));
    occurrences = std::move(sorted);
}

namespace {
// A series costs libical far more than a single event costs us.
constexpr int kSeriesWeight = 32;
constexpr int kWeightPerWorker = 1024;
constexpr int kMaxWorkers = 8;

// Contiguous runs of the list of about equal cost, so that joining the runs in order gives
// the same list one thread would have built.
std::vector<qsizetype> cutIntoRuns(const QList<CalendarEvent> &events, int maxThreads)
{
    std::vector<int> weights;
    weights.reserve(size_t(events.size()));
    qint64 total = 0;
    for (const CalendarEvent &e : events) {
        weights.push_back(e.isSeries() ? kSeriesWeight : 1);
        total += weights.back();
    }
    const int threads = maxThreads > 0 ? maxThreads : QThread::idealThreadCount();
    const int workers = int(
        std::clamp<qint64>(std::min<qint64>(total / kWeightPerWorker, threads), 1, kMaxWorkers));
    std::vector<qsizetype> cuts{0};
    qint64 sum = 0;
    for (qsizetype i = 0; i < events.size() && int(cuts.size()) < workers; ++i) {
        sum += weights[size_t(i)];
        if (sum * workers >= total * qint64(cuts.size()))
            cuts.push_back(i + 1);
    }
    if (cuts.size() == 1 || cuts.back() != events.size())
        cuts.push_back(events.size()); // no empty run when the last cut fell on the end
    return cuts;
}
} // namespace

QList<Occurrence> expandEvents(const QList<CalendarEvent> &events, const QDateTime &from,
                               const QDateTime &to, int maxThreads)
{
    const qint64 f = from.toMSecsSinceEpoch();
    const qint64 t = to.toMSecsSinceEpoch();
    const std::vector<qsizetype> cuts = cutIntoRuns(events, maxThreads);
    const size_t runs = cuts.size() - 1;
    std::vector<QList<Occurrence>> parts(runs);
    const auto expandRun = [&](size_t k) {
        for (qsizetype i = cuts[k]; i < cuts[k + 1]; ++i)
            expandInto(events[i], f, t, parts[k]);
    };
    // A big month (thousands of events, hundreds of series) is expanded on several cores:
    // the view waits for it. Each run only reads the shared rows.
    std::vector<std::thread> workers;
    std::vector<size_t> inline_;
    for (size_t k = 1; k < runs; ++k) {
        try {
            workers.emplace_back(expandRun, k);
        } catch (const std::system_error &) {
            inline_.push_back(k); // no thread to be had: do it here
        }
    }
    if (runs > 0)
        expandRun(0);
    for (size_t k : inline_)
        expandRun(k);
    for (std::thread &w : workers)
        w.join();

    QList<Occurrence> out;
    if (runs == 1) {
        out = std::move(parts[0]);
    } else {
        qsizetype size = 0;
        for (const QList<Occurrence> &p : parts)
            size += p.size();
        out.reserve(size);
        for (QList<Occurrence> &p : parts) {
            for (Occurrence &o : p)
                out.append(std::move(o));
        }
    }
    sortOccurrences(out);
    return out;
}

std::optional<Occurrence> occurrenceForLink(const CalendarEvent &event, const QDateTime &now)
{
    QList<Occurrence> list = expandEvent(event, now.addMSecs(-kMsPerDay), now.addDays(366));
    if (list.isEmpty())
        list = expandEvent(event, event.starts_at, event.ends_at.addMSecs(1));
    if (list.isEmpty())
        return std::nullopt;
    return list.first();
}

} // namespace korvi::calendar
