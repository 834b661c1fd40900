#pragma once

#include "calendarevent.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace korvi::calendar {

enum class CalendarView { Day, Week, Month };

// The stored preference; a missing or unknown value means the week view.
CalendarView viewFromString(const QString &value);
QString viewToString(CalendarView view);

struct TimeRange
{
    QDateTime from;
    QDateTime to;
};

// The window a view loads and expands, in the given (device) zone, weeks from Monday.
TimeRange calendarRange(CalendarView view, const QDateTime &cursor, const QString &zone);

// "Anterior" / "Siguiente": one month, week or day on the zone's calendar.
QDateTime stepCursor(CalendarView view, const QDateTime &cursor, int direction,
                     const QString &zone);

// Header title in Spanish with a capital first letter ("Marzo 2025", "3 – 9 de marzo 2025").
QString calendarTitle(CalendarView view, const QDateTime &cursor, const QString &zone);

// Month grid: first cell (Monday of the week of the 1st) and the rows shown (5 or 6).
QDate monthGridStart(QDate anyDayOfMonth);
int monthGridRows(QDate anyDayOfMonth);

// Month grid header, Monday first.
QStringList monthHeaderLabels();
// A month cell draws this many chips, then "+{n} más" for the rest.
constexpr int kMonthCellChips = 3;
QString moreLabel(int hidden);

// "Invitaciones", followed by " ({n} sin responder)" when invitations wait for an answer.
QString invitationsLabel(int pending);

// Hint over an empty day or week view.
QString emptyViewHint(bool canCreateMeetings);

// Time line of a time-grid block: "09:00 – 10:00", then " · {location}" when there is one.
QString blockTimeText(const Occurrence &occurrence, const QString &zone);

// Occurrences that a day cell holds, order kept: start before the next midnight and either
// end after its midnight or zero length starting that day.
QList<Occurrence> occurrencesOnDay(const QList<Occurrence> &occurrences, QDate day,
                                   const QString &zone);

// occurrencesOnDay for `days` consecutive days from `first` in one pass: for each day, the
// positions in `occurrences` it holds, order kept.
QList<QList<qsizetype>> occurrencesByDay(const QList<Occurrence> &occurrences, QDate first,
                                         int days, const QString &zone);

// All-day events and timed occurrences of 24 hours or more go to the all-day row.
bool inAllDayRow(const Occurrence &occurrence);

// Time grid geometry, in units of 48 per hour.
constexpr double kHourUnits = 48;
constexpr double kInitialScrollUnits = 360; // 07:30 at the top
constexpr double kMinBlockUnits = 20;
constexpr double kTimesShownAboveUnits = 34;
constexpr qint64 kMinColumnLengthMs = 20 * 60 * 1000;

struct DayColumn
{
    int index = 0; // position in the list given to layoutDayColumns
    QDateTime a;   // clamped start
    QDateTime b;   // clamped end, at least 20 minutes after the start
    int col = 0;
    int cols = 1;
};

// Side-by-side columns for the timed occurrences of one day.
QList<DayColumn> layoutDayColumns(const QList<Occurrence> &occurrences, QDate day,
                                  const QString &zone);

struct BlockGeometry
{
    double top = 0;
    double height = 0;
    double leftFraction = 0; // of the column width, then plus leftUnits
    double leftUnits = 2;
    double widthFraction = 1; // of the column width, then plus widthUnits
    double widthUnits = -4;
    bool showTimes = false;
};
BlockGeometry timeGridBlock(const Occurrence &occurrence, QDate day, const QString &zone, int col,
                            int cols);

double nowLineY(QTime time);

// A click on free time at height y: that day at 00:00 plus whole half hours.
QDateTime slotAt(QDate day, double y, const QString &zone);

// "Nuevo evento": minutes 0-29 give :30 of the hour, 30-59 the next full hour; seconds zero.
QDateTime nextHalfHour(const QDateTime &now, const QString &zone);

// Display colour: the row's colour, else meeting blue, company teal, or the theme's primary.
QString eventColor(const CalendarEvent &event, const QString &primaryColor);
QString eventColor(const Occurrence &occurrence, const QString &primaryColor);

// Visibility groups of the Calendar screen: "invited", "org" or "personal".
QString eventGroup(const CalendarEvent &event, const QString &myId,
                   const QHash<QString, QString> &myResponses);

struct CalendarToggles
{
    bool personal = true;
    bool org = true;
    bool invited = true;
};
QList<CalendarEvent> visibleEvents(const QList<CalendarEvent> &events, const QString &myId,
                                   const QHash<QString, QString> &myResponses,
                                   const CalendarToggles &toggles);

// Invitations of others still waiting for my answer and not yet over.
int pendingInvitationCount(const QList<CalendarEvent> &events, const QString &myId,
                           const QHash<QString, QString> &myResponses, const QDateTime &now);

} // namespace korvi::calendar
