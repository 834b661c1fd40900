#pragma once
// Rules of the start screen, plain C++ over Qt Core so tests call them directly: the greeting,
// which cards show and where, and the rows each card derives from what the backend returned.

#include "calendarevent.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QTimeZone>

namespace korvi::home {

// "¡Hola, Ana! 👋", or "¡Hola! 👋" without a name.
QString greeting(const QString &fullName);
QString welcomeText(const QString &tradeName);

// Card keys in their fixed order; also the default choice.
QStringList allCards();
QString cardLabel(const QString &key);
// The stored `dashboard` value: its `widgets` list (unknown keys dropped), or all cards when
// there is no list.
QStringList chosenCards(const QJsonValue &dashboard);
QJsonObject dashboardValue(const QStringList &keys);
// Ticking appends, unticking removes.
QStringList toggledCard(QStringList keys, const QString &key, bool on);
// The chosen cards of one column, top to bottom, whatever the order of `chosen`.
QStringList columnCards(const QStringList &chosen, bool left);

// Local midnight to the next local midnight around `now`.
struct DayWindow
{
    QDateTime from, to;
};
DayWindow dayWindow(const QDateTime &now, const QTimeZone &zone);

struct AgendaRow
{
    QString eventId, title, time;
    bool org = false;
};
constexpr int kAgendaRows = 6;
QList<AgendaRow> agendaRows(const QList<calendar::CalendarEvent> &events, const DayWindow &day,
                            const QTimeZone &zone);

struct MeetingCardRow
{
    QString id, title, weekday, day, time, inviteCode;
    bool live = false;
};
MeetingCardRow meetingCardRow(const QJsonObject &meeting, const QTimeZone &zone);

constexpr int kTeamTiles = 5;
QJsonArray teamTiles(const QJsonArray &memberRows);

constexpr int kPendingConversations = 6;
// Member rows with unread messages, in the returned order; `unread` may be a numeric string.
QJsonArray pendingConversations(const QJsonArray &rows);
int unreadOf(const QJsonObject &row);
QStringList directPartners(const QJsonArray &conversations);
QString pendingName(const QJsonObject &row, const QHash<QString, QString> &names);

constexpr int kActivityRows = 5;
QString notificationRoute(const QJsonObject &link);
QString notificationIcon(const QString &kind);
// The body in curly quotes and " · " when there is one, then the relative time.
QString activitySecondLine(const QString &body, const QString &relativeTime);

} // namespace korvi::home
