/*
 * Turns availability rows into dated busy blocks and finds which users clash with a chosen time.
 * The window bounds both the expansion in busyBlocks and the scale used by availabilityPosition;
 * usersInConflict then works on the finished blocks, and availabilitySummary words a count of
 * users.
 */
#include "availability.h"

#include "caltime.h"
#include "expansion.h"

#include <QJsonObject>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvi::calendar {

TimeRange availabilityWindow(const QString &date, const QString &zone)
{
    return {wallTimeToInstant(date, u"07:00"_s, zone), wallTimeToInstant(date, u"21:00"_s, zone)};
}

QList<BusyBlock> busyBlocks(const QJsonArray &rows, const QString &zone, const TimeRange &window,
                            const QDateTime &skipStart, const QDateTime &skipEnd)
{
    QList<BusyBlock> out;
    for (const QJsonValue &v : rows) {
        QJsonObject row = v.toObject();
        // Set before parsing, because fromJson takes the zone and status from the row; a recurring
        // block then repeats on the form's wall clock.
        row.insert(u"timezone"_s, zone);
        row.insert(u"status"_s, u"confirmed"_s);
        const CalendarEvent event = CalendarEvent::fromJson(row);
        for (const Occurrence &o : expandEvent(event, window.from, window.to)) {
            if (skipStart.isValid() && o.start == skipStart && o.end == skipEnd)
                continue;
            out.append({row.value(u"user_id").toString(), o.start, o.end});
        }
    }
    return out;
}

QStringList usersInConflict(const QList<BusyBlock> &blocks, const QDateTime &start,
                            const QDateTime &end)
{
    QStringList users;
    for (const BusyBlock &b : blocks) {
        // Touching is no clash: a block of 10:00 to 11:00 leaves a start at 11:00 free. The
        // contains test lists a user once however many blocks overlap.
        if (b.start < end && b.end > start && !users.contains(b.user_id))
            users.append(b.user_id);
    }
    return users;
}

QString availabilitySummary(int usersInConflict)
{
    if (usersInConflict > 0)
        return QString::number(usersInConflict) + u" con conflicto"_s;
    return u"Todos disponibles"_s;
}

double availabilityPosition(const QDateTime &at, const TimeRange &window)
{
    const double span = double(window.to.toMSecsSinceEpoch() - window.from.toMSecsSinceEpoch());
    if (span <= 0)
        return 0;
    // In a 07:00 to 21:00 window, 10:30 gives 3.5 / 14 = 0.25; instants outside it stick to 0 or
    // 1.
    const double x = double(at.toMSecsSinceEpoch() - window.from.toMSecsSinceEpoch()) / span;
    return std::clamp(x, 0.0, 1.0);
}

} // namespace korvi::calendar
