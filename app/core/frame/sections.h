#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace korvi::frame {

// Where a section's entry sits in the frame.
enum class Placement { Main, More, Hidden };

// What the signed-in user must hold for the section's entry to show. Gates only
// hide entries; the screens check access themselves.
struct Gate
{
    enum class Kind { None, AnyPermission, PlatformAdmin };
    Kind kind = Kind::None;
    QStringList permissions; // AnyPermission: any one of these keys
};

// One row of the workspace: the first path segment it owns, what the navigation
// shows, and the screen the main area loads by URL.
struct Section
{
    QString key;   // first path segment ("" for Home)
    QString label; // navigation text
    QString icon;
    QString route;      // where the entry navigates
    bool nested = true; // paths below `route` belong to it
    QUrl screen;
    Placement placement = Placement::Hidden;
    int shortcut = 0; // primary modifier + this digit; 0 for none
    Gate gate;
};

// What the gates are evaluated against: the account's grants in the current company.
struct Grants
{
    QSet<QString> permissions;
    bool permissionsReady = false;
    bool platformAdmin = false;
};

// The sections in navigation order.
const QList<Section> &workspaceSections();
const Section *sectionByKey(const QString &key);
bool sectionAllowed(const Section &section, const Grants &grants);
// Keys of the entries a user sees in one place of the frame, in order.
QStringList visibleSectionKeys(Placement placement, const Grants &grants);

// A screen the main area loads when a section has none of its own yet.
extern const char kPlaceholderScreen[];

} // namespace korvi::frame
