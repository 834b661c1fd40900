/*
 * Turns guest rows, link rows and dates into the texts, addresses and yes-or-no answers of the
 * guest panel. The functions keep no state, and those that compare times take the current instant
 * as an argument. Dates arrive as ISO text, and one that cannot be parsed counts as absent.
 */
#include "guestrules.h"

#include <QLocale>
#include <QTimeZone>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace korvi::meetings {
namespace {

QString encoded(const QString &s)
{
    // Encoding keeps a title from breaking the query: "a & b" becomes a%20%26%20b. The result is
    // plain ASCII, so Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

QDateTime instant(const QJsonObject &o, const QString &key)
{
    return QDateTime::fromString(o.value(key).toString(), Qt::ISODateWithMs);
}

} // namespace

QString webJoinLink(const QString &webHost, const QString &token)
{
    QString host = webHost;
    while (host.endsWith(u'/'))
        host.chop(1);
    // Browsers do not send the part after # to the server, so the token stays out of the page
    // request.
    return host + u"/join/#"_s + token;
}

QString invitationText(const QString &title, const QString &link)
{
    // One arg() call fills both places, so a title containing "%2" is left as typed.
    return u"Te invito a la reunión «%1» en KORVI Workspace. Entra desde tu navegador, sin "
           u"instalar nada: %2"_s.arg(title, link);
}

QString whatsappShareUrl(const QString &invitation)
{
    return u"https://wa.me/?text="_s + encoded(invitation);
}

QString mailtoUrl(const QString &title, const QString &invitation)
{
    return u"mailto:?subject="_s + encoded(u"Invitación: "_s + title) + u"&body="_s +
           encoded(invitation);
}

QStringList expiryChoiceLabels()
{
    return {u"Al terminar la reunión (+12 h)"_s, u"24 horas"_s, u"7 días"_s, u"30 días"_s};
}

int expiryChoiceHours(int index)
{
    // Same order as the labels: index 2 is 168 hours, or 7 days. Zero, also given for an unknown
    // index, means no fixed time.
    static constexpr int hours[] = {0, 24, 168, 720};
    return index >= 0 && index < 4 ? hours[index] : 0;
}

QDateTime expiryFor(int index, const QDateTime &now)
{
    const int h = expiryChoiceHours(index);
    // 720 hours are 2592000000 ms, more than a 32-bit int holds, hence the qint64.
    return h == 0 ? QDateTime() : now.addMSecs(qint64(h) * 3600000);
}

bool linkReusable(const QJsonObject &link, const QDateTime &now)
{
    const QDateTime expires = instant(link, u"expires_at"_s);
    // A link already expired gives a negative distance and fails as well.
    return !link.value(u"token"_s).toString().isEmpty() && expires.isValid() &&
           now.msecsTo(expires) > kLinkReuseMarginMs;
}

QString expiryLine(const QDateTime &expiresAt)
{
    const QLocale cl(u"es_CL"_s);
    const QDateTime local = expiresAt.toLocalTime();
    // Chile's medium date (20-12-2026) and the locale's short time.
    return u"Caduca el %1. Al finalizar la reunión se desactiva solo."_s.arg(
        cl.toString(local.date(), u"dd-MM-yyyy"_s) + u", "_s +
        cl.toString(local.time(), QLocale::ShortFormat));
}

bool guestInCall(const QJsonObject &guest, const QDateTime &now)
{
    if (guest.value(u"status"_s).toString() != u"admitted")
        return false;
    const QDateTime seen = instant(guest, u"last_seen_at"_s);
    // A time slightly ahead of now gives a negative distance and still counts as in the call.
    return seen.isValid() && seen.msecsTo(now) < kGuestInCallMs;
}

QString guestStatusLabel(const QString &status)
{
    if (status == u"waiting")
        return u"En sala de espera"_s;
    if (status == u"admitted")
        return u"Admitido"_s;
    if (status == u"rejected")
        return u"Rechazado"_s;
    if (status == u"removed")
        return u"Expulsado"_s;
    if (status == u"left")
        return u"Salió"_s;
    if (status == u"expired")
        return u"Enlace cerrado"_s;
    // An unknown status is shown as it came.
    return status;
}

QString guestDetailLine(const QJsonObject &guest, const QDateTime &now)
{
    QString line = guestInCall(guest, now) ? u"En la llamada"_s
                                           : guestStatusLabel(guest.value(u"status"_s).toString());
    const QDateTime joined = instant(guest, u"joined_at"_s);
    // Joined at 14:05 local time, a guest in the call reads "En la llamada · 14:05"; without a
    // join time only the state remains.
    if (joined.isValid())
        line += u" · "_s + QLocale(u"es_CL"_s).toString(joined.toLocalTime().time(), u"HH:mm"_s);
    return line;
}

} // namespace korvi::meetings
