#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace korvi::org {

// "{n} {singular}" when n is 1, else "{n} {plural}".
QString countLabel(int n, const QString &singular, const QString &plural);

// "Departamento", "Área", "Equipo" (empty for an unknown kind).
QString unitKindLabel(const QString &kind);
// Palette and icon keys, with the fallbacks for keys outside the sets.
QStringList unitColorKeys();
QStringList unitIconKeys();
QString unitColorKey(const QString &key);
QString unitIconKey(const QString &key);

// A unit's channel name: lower case, accents dropped, every other run of characters "-",
// trimmed of "-"; "equipo" when nothing is left.
QString unitChannelName(const QString &unitName);

// Who belongs where: unit id -> member ids and user id -> unit ids, from org_unit_members.
struct MemberIndex
{
    QHash<QString, QStringList> byUnit;
    QHash<QString, QSet<QString>> byUser;
};
MemberIndex indexMembers(const QJsonArray &members);

enum class UnitTab { Mine, All, Departments, Areas, Teams, Archived };
UnitTab unitTabFromKey(const QString &key);
// The Equipos list: tab, then name search (case-insensitive), in load order.
QJsonArray filterUnits(const QJsonArray &units, const MemberIndex &members, UnitTab tab,
                       const QString &search, const QString &userId);
// "Mis equipos" gives way to "Todos" for someone who is in no unit's member list.
bool belongsToAnyUnit(const MemberIndex &members, const QString &userId);

// The unit tree as rows to draw: {id, depth}, top level first, children in name order after
// their parent, archived units (and everything under them) left out, 10 levels below the top
// at most. Units caught in a parent loop never reach the top and are not drawn.
struct UnitTreeRow
{
    QString id;
    int depth = 0;
};
QList<UnitTreeRow> unitTreeRows(const QJsonArray &units);

// The distinct existing, non-archived units of a person: primary unit first, then memberships.
QStringList personUnitIds(const QJsonObject &person, const QHash<QString, QJsonObject> &units,
                          const MemberIndex &members);

// The directory's filter. `haystack` is the person's lower-case "name email title".
struct DirectoryFilter
{
    QString search;
    QString unitId;
    QString roleId;
    bool canManageMembers = false;
};
QString directoryHaystack(const QJsonObject &person);
bool directoryMatches(const QJsonObject &person, const QString &haystack,
                      const QStringList &unitIds, const DirectoryFilter &filter);

} // namespace korvi::org
