/*
 * Turns raw meeting rows, stored preferences and device readings into the texts and values that
 * the meeting screens show. For the list, listRow works out the next occurrence, splitTabs divides
 * the rows into tabs and whenLabel words each one; the last two read the times listRow stored, so
 * it has to run first. The current time and the zone are passed in, and nothing is kept between
 * calls. Unreadable input leads to invalid times, empty objects or defaults instead of errors.
 */
#include "meetingrules.h"

#include "calendarevent.h"
#include "expansion.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace korvi::meetings {
namespace {

const char16_t *const kWeekdayShort[] = {u"lun", u"mar", u"mié", u"jue", u"vie", u"sáb", u"dom"};
const char16_t *const kWeekdayLong[] = {u"lunes",   u"martes", u"miércoles", u"jueves",
                                        u"viernes", u"sábado", u"domingo"};
const char16_t *const kMonthShort[] = {u"ene", u"feb", u"mar",  u"abr", u"may", u"jun",
                                       u"jul", u"ago", u"sept", u"oct", u"nov", u"dic"};
const char16_t *const kMonthLong[] = {u"enero",      u"febrero", u"marzo",     u"abril",
                                      u"mayo",       u"junio",   u"julio",     u"agosto",
                                      u"septiembre", u"octubre", u"noviembre", u"diciembre"};

QDateTime instant(const QJsonValue &v)
{
    if (!v.isString())
        return {};
    QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(v.toString(), Qt::ISODate);
    return t;
}

QString hhmm(const QDateTime &t, const QTimeZone &zone)
{
    return t.toTimeZone(zone).toString(u"HH:mm"_s);
}

// Needs a valid time: an invalid date has weekday and month 0, which would index these tables at
// -1. Both callers check the start first.
QString longDay(const QDateTime &t, const QTimeZone &zone)
{
    const QDate d = t.toTimeZone(zone).date();
    return QString::fromUtf16(kWeekdayLong[d.dayOfWeek() - 1]) + u' ' + QString::number(d.day()) +
           u" de "_s + QString::fromUtf16(kMonthLong[d.month() - 1]);
}

// Broken JSON, empty text and a top-level array all come back as an empty object, so callers
// simply find no keys in it.
QJsonObject parseObject(const QString &text)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    return err.error == QJsonParseError::NoError && doc.isObject() ? doc.object() : QJsonObject();
}

} // namespace

QString shortWeekday(const QDate &day)
{
    return day.isValid() ? QString::fromUtf16(kWeekdayShort[day.dayOfWeek() - 1]) : QString();
}

MeetingListRow listRow(const QJsonObject &meeting, const QDateTime &now)
{
    MeetingListRow r;
    r.row = meeting;
    r.nextStart = instant(meeting.value(u"scheduled_start"));
    r.nextEnd = instant(meeting.value(u"scheduled_end"));
    const QJsonValue ev = meeting.value(u"event");
    if (!ev.isObject())
        return r;
    const auto event = calendar::CalendarEvent::fromJson(ev.toObject());
    r.recurring = event.isSeries();
    // A live, ended or cancelled meeting keeps its own stored times even if its event repeats.
    if (!r.recurring || r.status() != u"scheduled")
        return r;
    // The window opens three hours back so that an occurrence already under way can still be
    // found. At 10:30, one from 10:00 to 11:00 has not ended and is taken; one that ended at
    // exactly 10:30 is passed over, since the end must lie after now.
    const auto occurrences = calendar::expandEvent(event, now.addSecs(-3 * 3600), now.addDays(400));
    for (const auto &o : occurrences) {
        if (o.end > now) {
            r.nextStart = o.start;
            r.nextEnd = o.end;
            return r;
        }
    }
    // No occurrence ends within the window: no next end; the label falls back to the own start.
    r.nextStart = instant(meeting.value(u"scheduled_start"));
    // Clearing the end matters to splitTabs, which keeps a scheduled row without a valid end in
    // the upcoming tab; the stored end could already lie in the past and move the row.
    r.nextEnd = QDateTime();
    return r;
}

MeetingTabs splitTabs(const QList<MeetingListRow> &rows, const QDateTime &now)
{
    MeetingTabs tabs;
    for (const auto &r : rows) {
        const QString s = r.status();
        // Live meetings count as upcoming whatever their times say. Cancelled, ended and unknown
        // statuses go to the past tab, as does a scheduled meeting whose end has been reached.
        if (s == u"live" || (s == u"scheduled" && (!r.nextEnd.isValid() || r.nextEnd > now)))
            tabs.upcoming.append(r);
        else
            tabs.past.append(r);
    }
    // The sort is stable, so rows of equal rank keep their loaded order. Within the live group and
    // within the rest, a missing start counts as 0 and so goes ahead of dates after 1970.
    std::stable_sort(tabs.upcoming.begin(), tabs.upcoming.end(),
                     [](const MeetingListRow &a, const MeetingListRow &b) {
                         const bool la = a.status() == u"live", lb = b.status() == u"live";
                         if (la != lb)
                             return la;
                         const qint64 sa =
                             a.nextStart.isValid() ? a.nextStart.toMSecsSinceEpoch() : 0;
                         const qint64 sb =
                             b.nextStart.isValid() ? b.nextStart.toMSecsSinceEpoch() : 0;
                         return sa < sb;
                     });
    return tabs;
}

QString whenLabel(const MeetingListRow &row, const QDateTime &now, const QTimeZone &zone,
                  const QString &hostName)
{
    QString label;
    const QString s = row.status();
    if (s == u"cancelled") {
        label = u"Cancelada"_s;
    } else if (s == u"ended") {
        label = u"Finalizó"_s;
        const QDateTime ended = instant(row.row.value(u"ended_at"));
        if (ended.isValid()) {
            const QDateTime e = ended.toTimeZone(zone);
            label += u' ' + QString::number(e.date().day()) + u' ' +
                     QString::fromUtf16(kMonthShort[e.date().month() - 1]) + u' ' +
                     hhmm(ended, zone);
        }
    } else if (s == u"live") {
        label = u"En curso"_s;
    } else if (row.nextStart.isValid()) {
        // Both days are taken in the display zone, not in UTC. In a zone three hours behind, a
        // start at 02:30 UTC on 6 March, seen at 02:00 UTC, reads "Hoy · 23:30", as both fall on 5
        // March there.
        const QDate day = row.nextStart.toTimeZone(zone).date();
        const QDate today = now.toTimeZone(zone).date();
        if (day == today)
            label = u"Hoy"_s;
        else if (day == today.addDays(1))
            label = u"Mañana"_s;
        else
            label = QString::fromUtf16(kWeekdayShort[day.dayOfWeek() - 1]) + u' ' +
                    QString::number(day.day()) + u' ' +
                    QString::fromUtf16(kMonthShort[day.month() - 1]);
        label += u" · "_s + hhmm(row.nextStart, zone);
        if (row.nextEnd.isValid())
            label += u"–"_s + hhmm(row.nextEnd, zone);
    }
    // The separator is left out when nothing precedes the name, as for a scheduled meeting without
    // a start.
    if (!hostName.isEmpty() && !row.row.value(u"host_id").toString().isEmpty())
        label += (label.isEmpty() ? u""_s : u" · "_s) + hostName;
    return label;
}

QString detailsStatusLine(const QJsonObject &meeting, const QTimeZone &zone)
{
    const QString s = meeting.value(u"status").toString();
    QString line;
    if (s == u"live")
        line = u"En curso"_s;
    else if (s == u"cancelled")
        line = u"Cancelada"_s;
    else if (s == u"ended")
        line = u"Finalizada"_s;
    else if (const QDateTime start = instant(meeting.value(u"scheduled_start")); start.isValid())
        line = longDay(start, zone) + u" · "_s + hhmm(start, zone);
    else
        line = u"Programada"_s;
    if (!meeting.value(u"event_id").toString().isEmpty())
        line += u" · en el calendario"_s;
    return line;
}

QString lobbyWhenLine(const QJsonObject &meeting, const QTimeZone &zone)
{
    const QDateTime start = instant(meeting.value(u"scheduled_start"));
    if (!start.isValid())
        return {};
    QString line = longDay(start, zone) + u" · "_s + hhmm(start, zone);
    if (const QDateTime end = instant(meeting.value(u"scheduled_end")); end.isValid())
        line += u" – "_s + hhmm(end, zone);
    return line;
}

// Takes a bare code or a link, from which everything up to and including the 7 characters of
// "codigo=" is cut. The rest must be exactly the code, so a link with more text after it is
// refused.
std::optional<QString> parseJoinCode(const QString &input)
{
    QString code = input.trimmed();
    const qsizetype at = code.indexOf(u"codigo="_s);
    if (at >= 0)
        code = code.mid(at + 7);
    if (code.size() != 20)
        return std::nullopt;
    for (const QChar c : code)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    return code.toLower();
}

QString participantRoleLabel(const QString &role, bool joined)
{
    if (role == u"host")
        return u"Anfitrión"_s;
    if (role == u"cohost")
        return u"Coanfitrión"_s;
    return joined ? u"Se unió"_s : u"Invitado"_s;
}

// Any kind other than "screen" and "camera" is worded as the microphone. The error name is matched
// by fragments, ignoring case, so "NotAllowedError" and "PermissionDeniedError" land in the same
// group. The first group that matches wins: permission, then missing device, then busy device.
QString deviceErrorText(const QString &errorName, const QString &kind, bool macShell)
{
    const bool screen = kind == u"screen";
    const bool camera = kind == u"camera";
    const QString device = screen   ? u"la grabación de pantalla"_s
                           : camera ? u"la cámara"_s
                                    : u"el micrófono"_s;
    auto has = [&](std::initializer_list<const char16_t *> words) {
        for (const auto *w : words)
            if (errorName.contains(QString::fromUtf16(w), Qt::CaseInsensitive))
                return true;
        return false;
    };
    if (has({u"NotAllowed", u"Permission", u"Security"})) {
        // Screen recording has its own text on macOS, so this test must come before the general
        // macOS one.
        if (macShell && screen)
            return u"macOS no permite a KORVI grabar la pantalla. Actívalo en Ajustes del Sistema "
                   u"→ "
                   u"Privacidad y seguridad → Grabación de pantalla y audio del sistema, y vuelve "
                   u"a "
                   u"abrir KORVI."_s;
        if (macShell)
            return u"macOS no permite a KORVI usar "_s + device +
                   u". Actívalo en Ajustes del Sistema → Privacidad y seguridad → "_s +
                   (camera ? u"Cámara"_s : u"Micrófono"_s) + u'.';
        if (screen)
            return u"Se canceló o no se permitió compartir la pantalla."_s;
        return u"No hay permiso para usar "_s + device +
               u". Revisa la configuración de privacidad del sistema."_s;
    }
    if (has({u"NotFound", u"Overconstrained"}))
        return u"No se encontró "_s + device + u". Conéctala o elige otro dispositivo."_s;
    if (has({u"NotReadable", u"TrackStart", u"Abort"}))
        return device.left(1).toUpper() + device.mid(1) +
               u" está en uso por otra aplicación o no responde."_s;
    return u"No se pudo usar "_s + device + u'.';
}

QJsonObject CallPrefs::toJson() const
{
    QJsonObject o{{u"audio"_s, audio}, {u"video"_s, video}, {u"hd"_s, hd}};
    if (!audioIn.isEmpty())
        o.insert(u"audioIn"_s, audioIn);
    if (!videoIn.isEmpty())
        o.insert(u"videoIn"_s, videoIn);
    if (!audioOut.isEmpty())
        o.insert(u"audioOut"_s, audioOut);
    return o;
}

// A field is overwritten only when the stored value has the right type: with "hd": "yes" the text
// is ignored and hd stays false.
CallPrefs readCallPrefs(const QString &stored)
{
    CallPrefs p;
    const QJsonObject o = parseObject(stored);
    auto flag = [&](const char16_t *key, bool &out) {
        if (const QJsonValue v = o.value(QString::fromUtf16(key)); v.isBool())
            out = v.toBool();
    };
    auto text = [&](const char16_t *key, QString &out) {
        if (const QJsonValue v = o.value(QString::fromUtf16(key)); v.isString())
            out = v.toString();
    };
    flag(u"audio", p.audio);
    flag(u"video", p.video);
    flag(u"hd", p.hd);
    text(u"audioIn", p.audioIn);
    text(u"videoIn", p.videoIn);
    text(u"audioOut", p.audioOut);
    return p;
}

// Only the keys named in `changes` are touched. To forget a saved device, pass its key with null
// or an empty string; leaving the key out keeps the old device. A false flag is a real value and
// is stored.
QString mergeCallPrefs(const QString &stored, const QJsonObject &changes)
{
    QJsonObject o = parseObject(stored);
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        // An empty device id means the system default: the saved one goes.
        if (it.value().isNull() || (it.value().isString() && it.value().toString().isEmpty()))
            o.remove(it.key());
        else
            o.insert(it.key(), it.value());
    }
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The list is a copy, so sorting leaves the caller's order alone. Times of 500, 100, 300 and 150
// sort to 100, 150, 300, 500, and index 4 / 2 = 2 gives 300 ms, which is Fair. The limits apply to
// the rounded number: 199.6 becomes 200 and is Fair too.
ConnectionCheck classifyConnection(QList<double> times)
{
    ConnectionCheck c;
    if (times.isEmpty())
        return c;
    std::sort(times.begin(), times.end());
    c.ms = int(std::lround(times.at(times.size() / 2)));
    c.quality = c.ms < 200   ? ConnectionQuality::Good
                : c.ms < 450 ? ConnectionQuality::Fair
                             : ConnectionQuality::Poor;
    return c;
}

QString connectionLine(const ConnectionCheck &check)
{
    switch (check.quality) {
    case ConnectionQuality::Offline:
        return u"Sin conexión a internet"_s;
    case ConnectionQuality::Good:
        return u"Conexión buena (%1 ms)"_s.arg(check.ms);
    case ConnectionQuality::Fair:
        return u"Conexión aceptable (%1 ms)"_s.arg(check.ms);
    case ConnectionQuality::Poor:
        return u"Conexión lenta (%1 ms)"_s.arg(check.ms);
    }
    return {};
}

// An RMS of 0.1 gives 0.4, and one of 0.25 already fills the scale. An empty buffer returns 0
// before the division by count.
double micLevel(const float *samples, int count)
{
    if (count <= 0)
        return 0;
    double sum = 0;
    for (int i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return std::min(1.0, std::sqrt(sum / count) * 4);
}

// A segment lights once the level passes its lower edge: 0.4 gives 4.8, which exceeds 0 to 4 and
// lights 5. Zero lights none and 1 lights all 12.
int litSegments(double level)
{
    int n = 0;
    for (int i = 0; i < 12; ++i)
        if (level * 12 > i)
            ++n;
    return n;
}

// Missing or non-boolean fields read as false, so a participant is neither host nor guest unless
// the metadata says so.
ParticipantFlags participantFlags(const QString &metadata)
{
    const QJsonObject o = parseObject(metadata);
    return {o.value(u"host").toBool(), o.value(u"guest").toBool()};
}

} // namespace korvi::meetings
