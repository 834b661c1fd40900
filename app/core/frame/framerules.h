#pragma once

#include <QString>
#include <QStringList>

namespace korvi::frame {

// Password rule for new passwords: the message to show, or empty when it passes.
QString passwordRuleError(const QString &password);

// Company identifier derived from a name: accents dropped, runs of anything
// but a-z0-9 become one "-", no "-" at the ends, at most 48 characters.
QString slugForm(const QString &text);
bool isValidSlug(const QString &slug);
extern const char16_t kSlugError[];

// The invitation token inside a bare code, an app link or a web link.
QString inviteTokenFromInput(const QString &input);

// A korvi: link, parsed. The code exchange of an auth callback happens later.
struct DeepLink
{
    enum class Kind { Ignore, Error, AuthCallback, Invite, Meeting };
    Kind kind = Kind::Ignore;
    QString value;         // error message, auth code, invite token or meeting code
    bool recovery = false; // auth callback from a password-recovery e-mail
};
DeepLink parseDeepLink(const QString &text);
extern const char16_t kExpiredLinkMessage[];

// The workspace route table: a location outside it becomes "/".
QString resolveWorkspaceLocation(const QString &location);
// Primary modifier + digit: the navigation item's route, or empty.
QString navigationShortcutRoute(int digit);

// First names for greetings: the full name up to the first space.
QString firstName(const QString &fullName);

} // namespace korvi::frame
