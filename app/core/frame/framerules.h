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

// What the root shows for the account context's state (Account.loading, signed in, ...):
// "loading", "signin", "recovery", "password", "workspace", "console" (a platform
// administrator without a company, on a path under /superadmin) or "onboarding".
struct RootState
{
    bool loading = false;
    bool signedIn = false;
    bool recovery = false; // recovery mode after a recovery link
    bool mustChangePassword = false;
    bool hasCompany = false;
    bool platformAdmin = false;
    QString path;
};
QString rootScreen(const RootState &state);
// Where a platform administrator without a company lands when the root first shows them
// something past sign-in: the console instead of the onboarding at "/". Empty otherwise.
QString rootLanding(const QString &previousScreen, const QString &screen, bool platformAdmin,
                    const QString &path);

// First names for greetings: the full name up to the first space.
QString firstName(const QString &fullName);

} // namespace korvi::frame
