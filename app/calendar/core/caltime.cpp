#include "caltime.h"

#include <QHash>

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace korvi::calendar {

namespace {
constexpr qint64 kUnixEpochJulianDay = 2440588;

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

qint64 wallMs(QDate date, QTime time)
{
    return (date.toJulianDay() - kUnixEpochJulianDay) * kMsPerDay + time.msecsSinceStartOfDay();
}

WallClock splitWallMs(qint64 ms)
{
    const qint64 days = floorDiv(ms, kMsPerDay);
    const qint64 rest = ms - days * kMsPerDay;
    return {QDate::fromJulianDay(days + kUnixEpochJulianDay),
            QTime::fromMSecsSinceStartOfDay(int(rest))};
}
} // namespace

QString deviceZoneName()
{
    const QByteArray id = QTimeZone::systemTimeZoneId();
    return id.isEmpty() ? u"UTC"_s : QString::fromUtf8(id);
}

ZoneClock::ZoneClock(QTimeZone zone) : m_zone(std::move(zone)) {}

int ZoneClock::offsetSeconds(qint64 ms) const
{
    for (const Span &s : m_spans) {
        if (ms >= s.from && ms < s.to)
            return s.offset;
    }
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    Span span{ms, std::numeric_limits<qint64>::max(), m_zone.offsetFromUtc(at)};
    const QTimeZone::OffsetData next = m_zone.nextTransition(at);
    if (next.atUtc.isValid())
        span.to = next.atUtc.toMSecsSinceEpoch();
    const QTimeZone::OffsetData previous = m_zone.previousTransition(at);
    // Only a span that really has this offset may be reused backwards.
    if (previous.atUtc.isValid() && previous.offsetFromUtc == span.offset)
        span.from = previous.atUtc.toMSecsSinceEpoch();
    else if (!previous.atUtc.isValid())
        span.from = std::numeric_limits<qint64>::min();
    if (span.to <= ms)
        return span.offset; // a transition the database reports oddly: answer, do not keep
    m_spans[m_next] = span;
    m_next = (m_next + 1) % m_spans.size();
    return span.offset;
}

const ZoneClock &zoneFor(QStringView name)
{
    thread_local QHash<QString, ZoneClock> cache;
    const QString key = name.toString();
    auto it = cache.constFind(key);
    if (it == cache.constEnd()) {
        QTimeZone zone(key.toUtf8());
        if (!zone.isValid())
            zone = QTimeZone::utc();
        it = cache.insert(key, ZoneClock(zone));
    }
    return it.value();
}

qint64 wallMsToInstantMs(qint64 wall, const ZoneClock &zone)
{
    const qint64 estimate = wall - qint64(zone.offsetSeconds(wall)) * 1000;
    return wall - qint64(zone.offsetSeconds(estimate)) * 1000;
}

qint64 instantMsToWallMs(qint64 instant, const ZoneClock &zone)
{
    return instant + qint64(zone.offsetSeconds(instant)) * 1000;
}

QDateTime wallTimeToInstant(QDate date, QTime time, QStringView zone)
{
    if (!date.isValid())
        return {};
    if (!time.isValid())
        time = QTime(0, 0);
    return QDateTime::fromMSecsSinceEpoch(wallMsToInstantMs(wallMs(date, time), zoneFor(zone)),
                                          Qt::UTC);
}

QDateTime wallTimeToInstant(const QString &date, const QString &time, QStringView zone)
{
    const QDate d = QDate::fromString(date, u"yyyy-MM-dd"_s);
    const QTime t = time.isEmpty() ? QTime(0, 0) : QTime::fromString(time, u"HH:mm"_s);
    if (!d.isValid() || !t.isValid())
        return {};
    return wallTimeToInstant(d, t, zone);
}

WallClock wallClockAt(const QDateTime &instant, QStringView zone)
{
    if (!instant.isValid())
        return {};
    return splitWallMs(instantMsToWallMs(instant.toMSecsSinceEpoch(), zoneFor(zone)));
}

WallTime instantToWallTime(const QDateTime &instant, QStringView zone)
{
    const WallClock c = wallClockAt(instant, zone);
    if (!c.date.isValid())
        return {};
    return {c.date.toString(u"yyyy-MM-dd"_s), c.time.toString(u"HH:mm"_s)};
}

QDateTime startOfDay(QDate day, QStringView zone)
{
    return wallTimeToInstant(day, QTime(0, 0), zone);
}

QDateTime parseTimestamp(const QString &text)
{
    QString s = text.trimmed();
    if (s.size() > 10 && s.at(10) == u' ')
        s[10] = u'T';
    QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!dt.isValid())
        return {};
    // A reading without an offset is taken as UTC, never as the device's clock.
    if (dt.timeSpec() == Qt::LocalTime)
        dt = QDateTime(dt.date(), dt.time(), Qt::UTC);
    return dt.toUTC();
}

QString formatTimestamp(const QDateTime &instant)
{
    if (!instant.isValid())
        return {};
    return instant.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace korvi::calendar
