#pragma once
// Rules of guest links and the waiting room that need no backend: the web join link, the
// invitation and its sharing addresses, the expiry choices, and how a guest is shown.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace korvi::meetings {

// A guest admitted and heard from within this long counts as in the call.
inline constexpr qint64 kGuestInCallMs = 150000;
// An active link that expires sooner than this is replaced instead of shared.
inline constexpr qint64 kLinkReuseMarginMs = 60000;

// The public web host's join address followed by "#" and the token.
QString webJoinLink(const QString &webHost, const QString &token);
QString invitationText(const QString &title, const QString &link);
QString whatsappShareUrl(const QString &invitation);
QString mailtoUrl(const QString &title, const QString &invitation);

// Labels of the expiry choices, in order; hours of each (0 = the backend's default).
QStringList expiryChoiceLabels();
int expiryChoiceHours(int index);
// The p_expires_at of a choice: null (invalid) for the default, else now + hours.
QDateTime expiryFor(int index, const QDateTime &now);

// The link can be shared as it is: it expires more than a minute from now.
bool linkReusable(const QJsonObject &link, const QDateTime &now);
// "Caduca el {expires_at}. Al finalizar la reunión se desactiva solo." (es-CL medium date).
QString expiryLine(const QDateTime &expiresAt);

bool guestInCall(const QJsonObject &guest, const QDateTime &now);
QString guestStatusLabel(const QString &status);
// The guests-list line after the name: status (or "En la llamada") and " · HH:MM" joined.
QString guestDetailLine(const QJsonObject &guest, const QDateTime &now);

} // namespace korvi::meetings
