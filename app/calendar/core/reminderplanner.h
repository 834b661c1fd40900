#pragma once

#include "calendarevent.h"

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace korvi::calendar {

// One `event_reminders` row of the signed-in user, with its event.
struct ReminderRow
{
    QString id;
    int minutes_before = 0;
    QDateTime last_fired_for;
    CalendarEvent event;

    // Rows whose event could not be read give nothing.
    static std::optional<ReminderRow> fromJson(const QJsonObject &row);
};

struct ReminderFiring
{
    QString reminder_id;
    QDateTime occurrence_start;
    bool operator==(const ReminderFiring &) const = default;
};

// The decisions of the reminder engine, without timers or backend calls: the holder ticks
// every kTickMs, reloads when needsReload(), calls `fire_event_reminder` for each of due()
// one after the other and reports each answer with recordFired().
class ReminderPlanner
{
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int kTickMs = 30'000;
    static constexpr int kReloadAfterMs = 300'000;
    static constexpr int kChangeTickDelayMs = 500;
    static constexpr qint64 kMaxLatenessMs = 600'000;
    static constexpr qint64 kMaxStartAgeMs = 900'000;

    explicit ReminderPlanner(Clock clock = {});

    QDateTime now() const;

    void stop() { m_stopped = true; }
    bool stopped() const { return m_stopped; }

    // A load result (a failed read counts as empty); the cache time becomes now.
    void load(const QJsonArray &rows);
    // A realtime change or `korvi:calendar`: the next tick reloads.
    void markStale() { m_cacheTimeMs = 0; }
    bool needsReload() const;

    QList<ReminderFiring> due() const;
    // After the backend answered, whatever the answer: this device fires an occurrence once.
    void recordFired(const QString &reminderId, const QDateTime &occurrenceStart);

    const QList<ReminderRow> &rows() const { return m_rows; }
    // Whether a loaded row has this id: a reminder of `event_reminders`, else an event.
    bool holds(const QString &table, const QString &id) const;

private:
    Clock m_clock;
    QList<ReminderRow> m_rows;
    qint64 m_cacheTimeMs = 0; // 0: stale
    bool m_stopped = false;
};

} // namespace korvi::calendar
