#include "homerules.h"

#include "expansion.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace korvi::home {

QString greeting(const QString &fullName)
{
    const QString first = fullName.trimmed().section(u' ', 0, 0, QString::SectionSkipEmpty);
    return first.isEmpty() ? u"¡Hola! 👋"_s : u"¡Hola, "_s + first + u"! 👋"_s;
}

QString welcomeText(const QString &tradeName)
{
    return u"Bienvenido a tu espacio de trabajo en "_s + tradeName + u'.';
}

QStringList allCards()
{
    return {u"meetings"_s,      u"activity"_s, u"teams"_s,
            u"quick_actions"_s, u"calendar"_s, u"messages"_s};
}

QString cardLabel(const QString &key)
{
    static const QHash<QString, QString> labels{
        {u"meetings"_s, u"Próximas reuniones"_s}, {u"activity"_s, u"Actividad reciente"_s},
        {u"teams"_s, u"Tus equipos"_s},           {u"quick_actions"_s, u"Accesos rápidos"_s},
        {u"calendar"_s, u"Agenda de hoy"_s},      {u"messages"_s, u"Mensajes pendientes"_s}};
    return labels.value(key);
}

QStringList chosenCards(const QJsonValue &dashboard)
{
    const QJsonValue widgets = dashboard.toObject().value(u"widgets");
    if (!widgets.isArray())
        return allCards();
    const QStringList known = allCards();
    QStringList out;
    for (const auto &v : widgets.toArray()) {
        const QString key = v.toString();
        if (known.contains(key) && !out.contains(key))
            out << key;
    }
    return out;
}

QJsonObject dashboardValue(const QStringList &keys)
{
    return {{u"widgets"_s, QJsonArray::fromStringList(keys)}};
}

QStringList toggledCard(QStringList keys, const QString &key, bool on)
{
    keys.removeAll(key);
    if (on)
        keys << key;
    return keys;
}

QStringList columnCards(const QStringList &chosen, bool left)
{
    const QStringList order = left ? QStringList{u"meetings"_s, u"teams"_s, u"calendar"_s}
                                   : QStringList{u"activity"_s, u"quick_actions"_s, u"messages"_s};
    QStringList out;
    for (const QString &key : order) {
        if (chosen.contains(key))
            out << key;
    }
    return out;
}

DayWindow dayWindow(const QDateTime &now, const QTimeZone &zone)
{
    const QDate today = now.toTimeZone(zone).date();
    return {QDateTime(today, QTime(0, 0), zone), QDateTime(today.addDays(1), QTime(0, 0), zone)};
}

QList<AgendaRow> agendaRows(const QList<calendar::CalendarEvent> &events, const DayWindow &day,
                            const QTimeZone &zone)
{
    const auto occurrences = calendar::expandEvents(events, day.from, day.to);
    QList<AgendaRow> rows;
    for (const auto &o : occurrences) {
        if (rows.size() == kAgendaRows)
            break;
        AgendaRow r;
        r.eventId = o.event->id;
        r.title = o.event->title;
        r.org = o.event->calendar == u"org";
        r.time = o.event->all_day ? u"Todo el día"_s
                                  : o.start.toTimeZone(zone).toString(u"HH:mm"_s) + u" – "_s +
                                        o.end.toTimeZone(zone).toString(u"HH:mm"_s);
        rows << r;
    }
    return rows;
}

MeetingCardRow meetingCardRow(const QJsonObject &m, const QTimeZone &zone)
{
    MeetingCardRow r;
    r.id = m.value(u"id").toString();
    r.title = m.value(u"title").toString();
    r.inviteCode = m.value(u"invite_code").toString();
    r.live = m.value(u"status").toString() == u"live";
    const QDateTime start =
        QDateTime::fromString(m.value(u"scheduled_start").toString(), Qt::ISODateWithMs)
            .toTimeZone(zone);
    const QDateTime end =
        QDateTime::fromString(m.value(u"scheduled_end").toString(), Qt::ISODateWithMs)
            .toTimeZone(zone);
    const QLocale es(QLocale::Spanish, QLocale::Spain);
    if (start.isValid()) {
        r.weekday = es.toString(start.date(), u"ddd"_s).remove(u'.');
        r.day = QString::number(start.date().day());
        r.time = start.toString(u"HH:mm"_s);
        if (end.isValid())
            r.time += u" – "_s + end.toString(u"HH:mm"_s);
    }
    const QString host = m.value(u"host").toObject().value(u"full_name").toString().trimmed();
    if (!host.isEmpty())
        r.time += u" · "_s + host;
    return r;
}

QJsonArray teamTiles(const QJsonArray &memberRows)
{
    QJsonArray out;
    for (const auto &v : memberRows) {
        const QJsonObject unit = v.toObject().value(u"unit").toObject();
        if (unit.isEmpty() || unit.value(u"is_archived").toBool())
            continue;
        out.append(unit);
        if (out.size() == kTeamTiles)
            break;
    }
    return out;
}

int unreadOf(const QJsonObject &row)
{
    const QJsonValue v = row.value(u"unread");
    return v.isString() ? v.toString().toInt() : v.toInt();
}

QJsonArray pendingConversations(const QJsonArray &rows)
{
    QJsonArray out;
    for (const auto &v : rows) {
        const QJsonObject row = v.toObject();
        if (!row.value(u"is_member").toBool() || unreadOf(row) <= 0)
            continue;
        out.append(row);
        if (out.size() == kPendingConversations)
            break;
    }
    return out;
}

QStringList directPartners(const QJsonArray &conversations)
{
    QStringList ids;
    for (const auto &v : conversations) {
        const QJsonObject row = v.toObject();
        const QString other = row.value(u"other_user_id").toString();
        if (row.value(u"kind").toString() == u"dm" && !other.isEmpty() && !ids.contains(other))
            ids << other;
    }
    return ids;
}

QString pendingName(const QJsonObject &row, const QHash<QString, QString> &names)
{
    const QString kind = row.value(u"kind").toString();
    const QString name = row.value(u"name").toString();
    if (kind == u"dm") {
        const QString partner = names.value(row.value(u"other_user_id").toString()).trimmed();
        return partner.isEmpty() ? u"Mensaje directo"_s : partner;
    }
    if (kind == u"group")
        return name.trimmed().isEmpty() ? u"Grupo"_s : name;
    return u"#"_s + name;
}

QString notificationRoute(const QJsonObject &link)
{
    const auto text = [&](QStringView key) {
        const QJsonValue v = link.value(key);
        return v.isString() ? v.toString()
                            : (v.isDouble() ? QString::number(v.toDouble()) : QString());
    };
    if (const QString c = text(u"conversation_id"); !c.isEmpty()) {
        const QString m = text(u"message_id");
        return u"/chat/"_s + c + (m.isEmpty() ? QString() : u"?m="_s + m);
    }
    if (const QString m = text(u"meeting_id"); !m.isEmpty())
        return u"/reuniones/"_s + m;
    if (const QString e = text(u"event_id"); !e.isEmpty())
        return u"/calendario?evento="_s + e;
    if (!text(u"file_id").isEmpty())
        return u"/archivos?espacio=compartidos"_s;
    if (const QString t = text(u"support_ticket"); !t.isEmpty())
        return u"/admin/soporte/"_s + t;
    if (link.contains(u"admin")) {
        const QString admin = text(u"admin");
        if (admin == u"support" && !text(u"ticket_id").isEmpty())
            return u"/superadmin/soporte/"_s + text(u"ticket_id");
        if (admin == u"requests")
            return u"/superadmin/solicitudes"_s;
        return u"/superadmin/resumen"_s;
    }
    return u"/"_s;
}

QString notificationIcon(const QString &kind)
{
    static const QHash<QString, QString> icons{
        {u"mention"_s, u"at-sign"_s},         {u"dm"_s, u"message-circle"_s},
        {u"meeting_invite"_s, u"video"_s},    {u"event_invite"_s, u"calendar"_s},
        {u"event_reminder"_s, u"calendar"_s}, {u"file_shared"_s, u"file-text"_s}};
    return icons.value(kind, u"activity"_s);
}

QString activitySecondLine(const QString &body, const QString &relativeTime)
{
    if (body.trimmed().isEmpty())
        return relativeTime;
    return u"“"_s + body + u"” · "_s + relativeTime;
}

} // namespace korvi::home
