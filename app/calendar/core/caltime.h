#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTime>
#include <QTimeZone>

#include <array>

namespace korvi::calendar {

// Date ("YYYY-MM-DD") and time ("HH:MM") that a zone's clock shows.
struct WallTime
{
    QString date;
    QString time;
    bool operator==(const WallTime &) const = default;
};

// The same reading with full precision, for computations.
struct WallClock
{
    QDate date;
    QTime time;
    bool operator==(const WallClock &) const = default;
};

constexpr qint64 kMsPerDay = 86'400'000;

// The system's IANA zone name, or "UTC" when the system gives none.
QString deviceZoneName();

// A zone of the IANA database with its offsets at whole-second precision. It remembers
// the last few spans between transitions, since expansion asks about the same months of
// the same zones thousands of times.
class ZoneClock
{
public:
    explicit ZoneClock(QTimeZone zone);
    int offsetSeconds(qint64 msSinceEpoch) const;
    const QTimeZone &zone() const { return m_zone; }

private:
    struct Span
    {
        qint64 from = 1;
        qint64 to = 0; // exclusive; empty until filled
        int offset = 0;
    };
    QTimeZone m_zone;
    mutable std::array<Span, 4> m_spans{};
    mutable size_t m_next = 0;
};

// Zones are looked up once per name; unknown or empty names behave as UTC.
const ZoneClock &zoneFor(QStringView name);

// Wall time read as if it were UTC, resolved in two steps so that a skipped or
// repeated clock reading still maps to exactly one instant.
qint64 wallMsToInstantMs(qint64 wallMs, const ZoneClock &zone);
qint64 instantMsToWallMs(qint64 instantMs, const ZoneClock &zone);

QDateTime wallTimeToInstant(QDate date, QTime time, QStringView zone);
// Time defaults to 00:00 when empty; an unreadable date gives an invalid QDateTime.
QDateTime wallTimeToInstant(const QString &date, const QString &time, QStringView zone);
WallTime instantToWallTime(const QDateTime &instant, QStringView zone);
WallClock wallClockAt(const QDateTime &instant, QStringView zone);

// Midnight (00:00 wall time) of a day in a zone, as an instant.
QDateTime startOfDay(QDate day, QStringView zone);

// Backend timestamps: ISO 8601 with an offset or "Z", optional fraction (kept to the
// millisecond), "T" or a space between date and time. Invalid input gives an invalid QDateTime.
QDateTime parseTimestamp(const QString &text);
// UTC with milliseconds, e.g. "2025-03-03T12:00:00.000Z".
QString formatTimestamp(const QDateTime &instant);

} // namespace korvi::calendar
