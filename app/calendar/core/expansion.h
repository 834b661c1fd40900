#pragma once

#include "calendarevent.h"

#include <QDateTime>
#include <QList>

#include <optional>

namespace korvi::calendar {

// Most occurrences kept for one event and window; the expansion stops once it has kept more.
constexpr int kMaxOccurrencesPerEvent = 1000;

// Occurrences of one event that overlap [from, to). Cancelled events yield nothing; a
// series is generated on the wall clock of its own zone, so 09:00 stays 09:00 across
// daylight-saving changes.
QList<Occurrence> expandEvent(const CalendarEvent &event, const QDateTime &from,
                              const QDateTime &to);

// Every event expanded, by start ascending; on equal starts the longer occurrence first.
// A large load is spread over up to `maxThreads` threads (0: as many as the machine has,
// at most 8); the result does not depend on it.
QList<Occurrence> expandEvents(const QList<CalendarEvent> &events, const QDateTime &from,
                               const QDateTime &to, int maxThreads = 0);

void sortOccurrences(QList<Occurrence> &occurrences);

// The occurrence that a link to an event opens: the first one from a day ago to a year
// ahead, else the first one of the stored row itself. Empty when there is none.
std::optional<Occurrence> occurrenceForLink(const CalendarEvent &event, const QDateTime &now);

} // namespace korvi::calendar
