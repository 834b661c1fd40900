/*
 * Decides from plain strings and flags what the screens before and around the workspace accept,
 * show or open. Nothing is stored between calls: each result follows from the arguments, plus the
 * section table that resolveWorkspaceLocation and navigationShortcutRoute search. Raw text such as
 * a deep link or a pasted invitation is first reduced to a value, and "nothing to do" comes back
 * as an empty string or an ignored link instead of an error. rootLanding works on the screen names
 * that rootScreen returns, so the two must keep the same spelling.
 */
#include "framerules.h"

#include "sections.h"

#include <QUrl>
#include <QUrlQuery>

using namespace Qt::Literals::StringLiterals;

namespace korvi::frame {

const char16_t kSlugError[] =
    u"El identificador debe tener entre 3 y 48 caracteres: letras minúsculas, números y guiones.";
const char16_t kExpiredLinkMessage[] = u"El enlace expiró o ya fue usado. Solicita uno nuevo.";

QString passwordRuleError(const QString &password)
{
    // Length counts UTF-16 units of any kind, while the three classes below look at ASCII alone:
    // "Ñ" adds to the length but is no uppercase letter here. "abcdefghi1" has 10 characters and
    // gets the second message.
    if (password.size() < 10)
        return u"Al menos 10 caracteres."_s;
    bool lower = false, upper = false, digit = false;
    for (const QChar c : password) {
        lower |= c >= u'a' && c <= u'z';
        upper |= c >= u'A' && c <= u'Z';
        digit |= c >= u'0' && c <= u'9';
    }
    if (!lower || !upper || !digit)
        return u"Incluye mayúsculas, minúsculas y números."_s;
    return {};
}

QString slugForm(const QString &text)
{
    // Decomposition splits an accented letter into its base letter and combining marks, so
    // dropping U+0300 to U+036F keeps the letter: "Café Ñandú" becomes "cafe-nandu".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    bool pendingDash = false;
    for (const QChar ch : decomposed) {
        const char16_t u = ch.unicode();
        if (u >= 0x0300 && u <= 0x036F)
            continue; // combining marks
        const QChar c = ch.toLower();
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            // The dash is written when the next kept character arrives, so a run of separators
            // gives one dash and leading or trailing separators give none.
            if (pendingDash && !out.isEmpty())
                out.append(u'-');
            pendingDash = false;
            out.append(c);
        } else {
            pendingDash = true;
        }
    }
    return out.left(48);
}

bool isValidSlug(const QString &slug)
{
    // The length check must come first, because front() and back() below need a non-empty string.
    // "a-b" passes; "-ab" and "Abc" do not.
    if (slug.size() < 3 || slug.size() > 48)
        return false;
    auto alnum = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); };
    for (const QChar c : slug) {
        if (!alnum(c) && c != u'-')
            return false;
    }
    return alnum(slug.front()) && alnum(slug.back());
}

QString inviteTokenFromInput(const QString &input)
{
    const QString trimmed = input.trimmed();
    qsizetype cut = -1;
    for (qsizetype i = trimmed.indexOf(u"token="_s); i >= 0;
         i = trimmed.indexOf(u"token="_s, i + 1)) {
        if (i > 0 && (trimmed.at(i - 1) == u'?' || trimmed.at(i - 1) == u'&'))
            cut = i + 6;
    }
    return cut < 0 ? trimmed : trimmed.mid(cut);
}

DeepLink parseDeepLink(const QString &text)
{
    DeepLink ignore;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(u"korvi"_s, Qt::CaseInsensitive) != 0)
        return ignore;
    QString target = url.host();
    if (target.isEmpty()) {
        target = url.path();
        while (target.startsWith(u'/'))
            target.remove(0, 1);
    }
    target = target.toLower();
    // The parameters stay encoded until they are split, so an encoded "&" inside a value does not
    // cut it short. The fragment is read when the query is empty.
    QString params = url.query(QUrl::FullyEncoded);
    if (params.isEmpty())
        params = url.fragment(QUrl::FullyEncoded);
    const QUrlQuery query(params);
    auto param = [&](const QString &key) {
        return query.hasQueryItem(key) ? query.queryItemValue(key, QUrl::FullyDecoded) : QString();
    };

    if (target == u"auth-callback") {
        // An error outranks a code in the same link. QUrlQuery leaves "+" as it is, hence the
        // replacement by spaces.
        if (query.hasQueryItem(u"error_description"_s))
            return {DeepLink::Kind::Error, param(u"error_description"_s).replace(u'+', u' '),
                    false};
        const QString code = param(u"code"_s);
        if (code.isEmpty())
            return ignore;
        const bool recovery = param(u"type"_s) == u"recovery" || text.contains(u"recovery"_s);
        return {DeepLink::Kind::AuthCallback, code, recovery};
    }
    if (target == u"invite") {
        const QString token = param(u"token"_s);
        return token.isEmpty() ? ignore : DeepLink{DeepLink::Kind::Invite, token, false};
    }
    if (target == u"reunion") {
        const QString code = param(u"codigo"_s);
        return code.isEmpty() ? ignore : DeepLink{DeepLink::Kind::Meeting, code, false};
    }
    return ignore;
}

QString resolveWorkspaceLocation(const QString &location)
{
    // The query is ignored for matching but kept in the result: "chat/42?x=1" matches as
    // "/chat/42" and returns "/chat/42?x=1". "/calendario/2027" becomes "/", because that section
    // is not nested.
    QString path = location.section(u'?', 0, 0);
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    for (const Section &s : workspaceSections()) {
        if (path == s.route || (s.nested && path.startsWith(s.route + u'/')))
            return location.startsWith(u'/') ? location : u'/' + location;
    }
    return u"/"_s;
}

QString navigationShortcutRoute(int digit)
{
    // Rows without a shortcut hold 0, so a digit of 0 would otherwise match the first of them.
    if (digit <= 0)
        return {};
    for (const Section &s : workspaceSections()) {
        if (s.shortcut == digit)
            return s.route;
    }
    return {};
}

QString rootScreen(const RootState &s)
{
    // The order of these checks is the priority. A pending password change comes before the
    // workspace, and a company comes before the console, so an administrator with a company gets
    // the workspace even under /superadmin.
    if (s.loading)
        return u"loading"_s;
    if (!s.signedIn)
        return s.path == u"/recuperar" ? u"recovery"_s : u"signin"_s;
    if (s.recovery || s.mustChangePassword)
        return u"password"_s;
    if (s.hasCompany)
        return u"workspace"_s;
    if (s.platformAdmin && (s.path == u"/superadmin" || s.path.startsWith(u"/superadmin/")))
        return u"console"_s;
    return u"onboarding"_s;
}

QString rootLanding(const QString &previousScreen, const QString &screen, bool platformAdmin,
                    const QString &path)
{
    // Arriving from "console" does not count, so an administrator who goes from there to the
    // onboarding stays on it instead of being sent back.
    const bool arriving = previousScreen == u"loading" || previousScreen == u"signin" ||
                          previousScreen == u"password";
    if (arriving && screen == u"onboarding" && platformAdmin && path == u"/")
        return u"/superadmin/resumen"_s;
    return {};
}

QString firstName(const QString &fullName)
{
    const QString t = fullName.trimmed();
    const auto space = t.indexOf(u' ');
    return space < 0 ? t : t.left(space);
}

} // namespace korvi::frame
