#pragma once

#include "calendarviews.h"

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace korvi::calendar {

struct BusyBlock
{
    QString user_id;
    QDateTime start;
    QDateTime end;
};

// 07:00 to 21:00 of the form's start date, in the form's zone.
TimeRange availabilityWindow(const QString &date, const QString &zone);

// `get_availability` rows expanded over the window as confirmed events of the form's zone.
// A block exactly at skipStart-skipEnd is the event being edited and is left out (pass
// invalid instants when creating).
QList<BusyBlock> busyBlocks(const QJsonArray &rows, const QString &zone, const TimeRange &window,
                            const QDateTime &skipStart, const QDateTime &skipEnd);

// Users with a block overlapping [start, end), in the order of their first block.
QStringList usersInConflict(const QList<BusyBlock> &blocks, const QDateTime &start,
                            const QDateTime &end);

// "{n} con conflicto" or "Todos disponibles".
QString availabilitySummary(int usersInConflict);

// Position of an instant along the bar, 0 to 1.
double availabilityPosition(const QDateTime &at, const TimeRange &window);

} // namespace korvi::calendar
