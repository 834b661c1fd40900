/*
 * Turns a notification's link object into an in-app route by trying its keys in a fixed order,
 * from conversation down to admin, and stopping at the first usable one. Values are read as text
 * by key() and encoded by part() before they join a path or query. A link with no usable key opens
 * the root route.
 */
#include "notificationroute.h"

#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace korvi::notifications {

namespace {
// Link values come from rows written by the backend; a non-string or empty value counts as
// absent, and values are percent-encoded so they stay one path segment or query value.
QString key(const QJsonObject &link, QLatin1StringView name)
{
    const QJsonValue v = link.value(name);
    if (v.isString())
        return v.toString();
    // A JSON number is accepted as well: 42 becomes "42" and routes like its string form.
    if (v.isDouble())
        return QString::number(v.toInteger());
    return {};
}

QString part(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}
} // namespace

QString notificationRoute(const QJsonObject &link)
{
    if (const QString c = key(link, "conversation_id"_L1); !c.isEmpty()) {
        const QString m = key(link, "message_id"_L1);
        return u"/chat/"_s + part(c) + (m.isEmpty() ? QString() : u"?m="_s + part(m));
    }
    if (const QString m = key(link, "meeting_id"_L1); !m.isEmpty())
        return u"/reuniones/"_s + part(m);
    if (const QString e = key(link, "event_id"_L1); !e.isEmpty())
        return u"/calendario?evento="_s + part(e);
    if (!key(link, "file_id"_L1).isEmpty())
        return u"/archivos?espacio=compartidos"_s;
    if (const QString t = key(link, "support_ticket"_L1); !t.isEmpty())
        return u"/admin/soporte/"_s + part(t);
    // Presence decides here: a non-null value that is not text reads as an empty string and still
    // ends at the summary route.
    if (link.contains("admin"_L1) && !link.value("admin"_L1).isNull()) {
        const QString admin = link.value("admin"_L1).toString();
        const QString ticket = key(link, "ticket_id"_L1);
        if (admin == "support"_L1 && !ticket.isEmpty())
            return u"/superadmin/soporte/"_s + part(ticket);
        if (admin == "requests"_L1)
            return u"/superadmin/solicitudes"_s;
        return u"/superadmin/resumen"_s;
    }
    return u"/"_s;
}

} // namespace korvi::notifications
