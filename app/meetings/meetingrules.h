#pragma once
// Rules of the meetings screens: list rows and tabs, when labels, join codes, status and role
// lines, call preferences, device error texts, the connection check and the level meter.
// Plain functions over Qt Core, so tests call them without a window.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace korvi::meetings {

// A `meetings` row (with its `event` embedded) plus its next occurrence.
struct MeetingListRow
{
    QJsonObject row;
    QDateTime nextStart; // invalid = unknown
    QDateTime nextEnd;
    bool recurring = false;

    QString id() const { return row.value(u"id").toString(); }
    QString status() const { return row.value(u"status").toString(); }
    bool active() const { return status() == u"scheduled" || status() == u"live"; }
};

// Next occurrence: for a scheduled meeting of an event with a rule, the first occurrence
// ending after `now` within [now - 3 h, now + 400 days); otherwise the meeting's own times.
MeetingListRow listRow(const QJsonObject &meeting, const QDateTime &now);

struct MeetingTabs
{
    QList<MeetingListRow> upcoming; // live first, then by next start (a missing start is 0)
    QList<MeetingListRow> past;     // in loaded order
};
MeetingTabs splitTabs(const QList<MeetingListRow> &rows, const QDateTime &now);

// "Cancelada", "Finalizó 6 mar 14:30", "En curso", "Hoy · 10:00–11:00", "jue 6 mar · 10:00",
// then " · {host}" when a host name is given. Days and times are those of `zone`.
QString whenLabel(const MeetingListRow &row, const QDateTime &now, const QTimeZone &zone,
                  const QString &hostName = {});

// The details screen's status line: "En curso", "Cancelada", "Finalizada", "jueves 6 de
// marzo · 10:00" or "Programada", then " · en el calendario" for an event's meeting.
QString detailsStatusLine(const QJsonObject &meeting, const QTimeZone &zone);

// The lobby's "jueves 6 de marzo · 10:00 – 11:00", empty without a start.
QString lobbyWhenLine(const QJsonObject &meeting, const QTimeZone &zone);

// "lun" ... "dom".
QString shortWeekday(const QDate &day);

// The code typed or pasted (a whole app link is fine), in lower case; empty when it is not
// 20 hexadecimal characters.
std::optional<QString> parseJoinCode(const QString &input);
inline const char16_t *kBadCodeText = u"El código tiene 20 caracteres (o pega el enlace completo).";

// "Anfitrión", "Coanfitrión", "Se unió", "Invitado".
QString participantRoleLabel(const QString &role, bool joined);

// The device failure texts; kind is "camera", "microphone" or "screen".
QString deviceErrorText(const QString &errorName, const QString &kind, bool macShell);

struct CallPrefs
{
    bool audio = true;
    bool video = true;
    bool hd = false;
    QString audioIn; // empty = system default
    QString videoIn;
    QString audioOut;

    QJsonObject toJson() const;
    bool operator==(const CallPrefs &) const = default;
};
// The stored value merged over the defaults; anything unreadable gives the defaults.
CallPrefs readCallPrefs(const QString &stored);
// The stored object with `changes` merged in (other stored fields kept).
QString mergeCallPrefs(const QString &stored, const QJsonObject &changes);

enum class ConnectionQuality { Offline, Good, Fair, Poor };
struct ConnectionCheck
{
    ConnectionQuality quality = ConnectionQuality::Offline;
    int ms = 0;
};
// From the times of the successful requests (milliseconds): the median (upper middle for an
// even count), below 200 good, below 450 fair, else poor; none is offline.
ConnectionCheck classifyConnection(QList<double> times);
// "Sin conexión a internet", "Conexión buena (120 ms)"...
QString connectionLine(const ConnectionCheck &check);

// Microphone level from samples in [-1, 1]: RMS times 4, at most 1.
double micLevel(const float *samples, int count);
// Segments lit of the 12-segment bar.
int litSegments(double level);

// Participant metadata of a call: {"host": bool, "guest": bool}.
struct ParticipantFlags
{
    bool host = false;
    bool guest = false;
};
ParticipantFlags participantFlags(const QString &metadata);

} // namespace korvi::meetings
