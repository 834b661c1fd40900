/*
 * Converts between instants, held as milliseconds since the epoch, and the wall readings of named
 * zones, and reads and writes timestamp text. A wall reading travels as the milliseconds a UTC
 * clock showing the same date and time would have, so changing zones is just adding or subtracting
 * an offset. Conversions that take a zone name get their ZoneClock from zoneFor, which keeps one
 * cache per thread. That separation matters because offsetSeconds changes its remembered spans
 * inside a const method and takes no lock.
 */
#include "caltime.h"

#include <QHash>

#include <limits>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace korvi::calendar {

namespace {
constexpr qint64 kUnixEpochJulianDay = 2440588;

// Rounds down where C++ division rounds toward zero. For -1 ms, plain division by a day gives 0,
// while this gives -1, so the reading becomes 23:59:59.999 on 1969-12-31.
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
    // Because days was rounded down, the rest lies between 0 and kMsPerDay - 1 even before 1970,
    // which also makes the cast to int lossless.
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
    // Unfilled spans run from 1 to 0, so no instant falls inside them and they need no separate
    // check.
    for (const Span &s : m_spans) {
        if (ms >= s.from && ms < s.to)
            return s.offset;
    }
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    // The span starts at ms itself and is widened only where the transitions prove the offset
    // holds. With no later transition it stays open to the end of the range.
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
    // The slots are filled in turn, so a fifth span replaces the oldest one.
    m_spans[m_next] = span;
    m_next = (m_next + 1) % m_spans.size();
    return span.offset;
}

// The reference points into this thread's hash. Looking up a new name can move the stored values,
// so don't hold it across a call for another zone.
const ZoneClock &zoneFor(QStringView name)
{
    thread_local QHash<QString, ZoneClock> cache;
    const QString key = name.toString();
    auto it = cache.constFind(key);
    if (it == cache.constEnd()) {
        QTimeZone zone(key.toUtf8());
        // The UTC fallback is stored under the requested name, so a bad name is also resolved only
        // once per thread.
        if (!zone.isValid())
            zone = QTimeZone::utc();
        it = cache.insert(key, ZoneClock(zone));
    }
    return it.value();
}

// The first offset is looked up as if the wall value were an instant, the second at the resulting
// estimate. In Europe/Madrid on 2025-03-30, the skipped 02:30 first finds +2 h, giving 00:30Z. The
// offset there is +1 h, so the result is 01:30Z, which the clock shows as 03:30.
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
    // Only an empty time means midnight. Text that can't be read as HH:mm makes the whole result
    // invalid, whereas the overload above turns an invalid QTime into midnight.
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

namespace {
// The shapes the backend writes ("2025-03-03T09:00:00.123+00:00", "Z", no offset), read
// without QDateTime's general parser: a load holds thousands of them. Anything else is
// left to the general parser.
std::optional<qint64> parseCommonTimestamp(QStringView s)
{
    // Gives -1 when the field runs past the end or holds anything but ASCII digits, so callers can
    // test for a negative value.
    const auto digits = [&s](qsizetype at, qsizetype n) -> int {
        if (at + n > s.size())
            return -1;
        int v = 0;
        for (qsizetype i = at; i < at + n; ++i) {
            const char16_t c = s[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            v = v * 10 + (c - u'0');
        }
        return v;
    };
    // The size test comes first because the separator checks index up to 16; 19 characters is a
    // full date and time to the second.
    if (s.size() < 19 || s[4] != u'-' || s[7] != u'-' || (s[10] != u'T' && s[10] != u' ') ||
        s[13] != u':' || s[16] != u':')
        return std::nullopt;
    const int y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2);
    const int h = digits(11, 2), mi = digits(14, 2), sec = digits(17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0 || h > 23 || mi > 59 || sec > 59 ||
        !QDate::isValid(y, mo, d))
        return std::nullopt;
    qsizetype at = 19;
    int msec = 0;
    if (at < s.size() && s[at] == u'.') {
        qsizetype n = 0;
        while (at + 1 + n < s.size() && s[at + 1 + n].isDigit())
            ++n;
        if (n < 1 || n > 3)
            return std::nullopt;
        msec = digits(at + 1, n);
        // Scales a short fraction to milliseconds: ".5" reads as 5, then becomes 50 and 500.
        for (qsizetype k = n; k < 3; ++k)
            msec *= 10;
        at += 1 + n;
    }
    int offset = 0; // seconds east of UTC
    if (at < s.size()) {
        const char16_t sign = s[at].unicode();
        if (sign == u'Z' && at + 1 == s.size()) {
            // UTC
        } else if (sign == u'+' || sign == u'-') {
            const qsizetype rest = s.size() - at - 1;
            int oh = digits(at + 1, 2), om = 0;
            // Accepts +hh:mm, +hhmm and +hh by the length left after the sign. Testing for 5 first
            // keeps the colon lookup within the text.
            if (rest == 5 && s[at + 3] == u':')
                om = digits(at + 4, 2);
            else if (rest == 4)
                om = digits(at + 3, 2);
            else if (rest != 2)
                return std::nullopt;
            if (oh < 0 || om < 0 || oh > 23 || om > 59)
                return std::nullopt;
            offset = (oh * 60 + om) * 60 * (sign == u'-' ? -1 : 1);
        } else {
            return std::nullopt;
        }
    }
    // The offset is east of UTC, so it is subtracted: 09:00 at -03:00 has offset -10800 and
    // becomes 12:00Z.
    return wallMs(QDate(y, mo, d), QTime(h, mi, sec, msec)) - qint64(offset) * 1000;
}
} // namespace

QDateTime parseTimestamp(const QString &text)
{
    if (text.isEmpty())
        return {}; // a null column, the common case for recurrence_until
    if (const std::optional<qint64> ms = parseCommonTimestamp(QStringView(text).trimmed()))
        return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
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
