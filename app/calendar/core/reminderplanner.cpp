/*
 * Decides which reminders should fire at this moment from a cached list of rows. A load replaces
 * the cache and stamps its time, each check derives firings without changing the rows, and a
 * recorded firing advances the row's mark so that the next check passes over that occurrence. Time
 * is read through one replaceable clock, so a fixed clock gives repeatable decisions.
 */
#include "reminderplanner.h"

#include "caltime.h"
#include "expansion.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvi::calendar {

std::optional<ReminderRow> ReminderRow::fromJson(const QJsonObject &row)
{
    const QJsonValue event = row.value(u"event");
    if (!event.isObject())
        return std::nullopt;
    ReminderRow r;
    r.id = row.value(u"id").toString();
    r.minutes_before = row.value(u"minutes_before").toInt();
    r.last_fired_for = parseTimestamp(row.value(u"last_fired_for").toString());
    r.event = CalendarEvent::fromJson(event.toObject());
    return r;
}

ReminderPlanner::ReminderPlanner(Clock clock) : m_clock(std::move(clock)) {}

QDateTime ReminderPlanner::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

void ReminderPlanner::load(const QJsonArray &rows)
{
    m_rows.clear();
    for (const QJsonValue &v : rows) {
        if (auto row = ReminderRow::fromJson(v.toObject()))
            m_rows.append(*row);
    }
    m_cacheTimeMs = now().toMSecsSinceEpoch();
}

bool ReminderPlanner::needsReload() const
{
    // Zero is the stale mark. Otherwise a cache aged exactly 300 seconds still holds, and one
    // millisecond more asks for a reload.
    return m_cacheTimeMs == 0 || now().toMSecsSinceEpoch() - m_cacheTimeMs > kReloadAfterMs;
}

QList<ReminderFiring> ReminderPlanner::due() const
{
    QList<ReminderFiring> out;
    if (m_stopped)
        return out;
    const QDateTime at = now();
    const qint64 nowMs = at.toMSecsSinceEpoch();
    for (const ReminderRow &row : m_rows) {
        const qint64 lead = qint64(row.minutes_before) * 60'000;
        // With a lead of 10 minutes at 09:50 the window is 09:40 to 10:01. Anything overlapping it
        // comes back, even an occurrence that began hours ago, so each start is still tested
        // below.
        const QList<Occurrence> occurrences =
            expandEvent(row.event, at.addMSecs(-kMaxLatenessMs), at.addMSecs(lead + 60'000));
        for (const Occurrence &o : occurrences) {
            const qint64 start = o.start.toMSecsSinceEpoch();
            const qint64 fireAt = start - lead;
            // In that example a 10:00 start is due now, while a 10:00:30 start has its moment at
            // 09:50:30 and waits for a later tick.
            if (fireAt > nowMs || nowMs - fireAt > kMaxLatenessMs || start < nowMs - kMaxStartAgeMs)
                continue;
            // The mark is a start time, so it also rules out the occurrences before it.
            if (row.last_fired_for.isValid() && row.last_fired_for >= o.start)
                continue;
            out.append({row.id, o.start});
        }
    }
    return out;
}

void ReminderPlanner::recordFired(const QString &reminderId, const QDateTime &occurrenceStart)
{
    for (ReminderRow &row : m_rows) {
        // Overlapping ticks may answer out of order: never move the mark back.
        if (row.id == reminderId &&
            (!row.last_fired_for.isValid() || row.last_fired_for < occurrenceStart))
            row.last_fired_for = occurrenceStart;
    }
}

bool ReminderPlanner::holds(const QString &table, const QString &id) const
{
    const bool reminder = table == u"event_reminders";
    return !id.isEmpty() && std::any_of(m_rows.cbegin(), m_rows.cend(), [&](const ReminderRow &r) {
        return (reminder ? r.id : r.event.id) == id;
    });
}

} // namespace korvi::calendar
