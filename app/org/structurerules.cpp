/*
 * Pure functions that turn JSON rows of units, members and people into labels, filtered lists,
 * tree rows and search matches. They keep no state between calls apart from two constant key
 * lists. Membership questions go through the two maps that indexMembers builds, so it has to run
 * before filterUnits, belongsToAnyUnit and personUnitIds. For the directory, directoryHaystack and
 * personUnitIds prepare one person's text and units, and directoryMatches then tests them against
 * the filter.
 */
#include "structurerules.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvi::org {

QString countLabel(int n, const QString &singular, const QString &plural)
{
    return QString::number(n) + u' ' + (n == 1 ? singular : plural);
}

QString unitKindLabel(const QString &kind)
{
    if (kind == u"department")
        return u"Departamento"_s;
    if (kind == u"area")
        return u"Área"_s;
    if (kind == u"team")
        return u"Equipo"_s;
    return {};
}

QStringList unitColorKeys()
{
    return {u"teal"_s,   u"turquoise"_s, u"emerald"_s, u"lime"_s,   u"sky"_s,  u"indigo"_s,
            u"violet"_s, u"fuchsia"_s,   u"rose"_s,    u"orange"_s, u"slate"_s};
}

QStringList unitIconKeys()
{
    return {u"users"_s,   u"code"_s, u"megaphone"_s, u"briefcase"_s, u"wallet"_s, u"headphones"_s,
            u"palette"_s, u"cart"_s, u"truck"_s,     u"wrench"_s,    u"scale"_s};
}

QString unitColorKey(const QString &key)
{
    // Built on the first call and reused after that. The match is exact, so "Rose" falls back to
    // "teal" while "rose" is kept.
    static const QStringList keys = unitColorKeys();
    return keys.contains(key) ? key : u"teal"_s;
}

QString unitIconKey(const QString &key)
{
    static const QStringList keys = unitIconKeys();
    return keys.contains(key) ? key : u"users"_s;
}

QString unitChannelName(const QString &unitName)
{
    // Decomposition splits "í" into "i" plus a combining mark, which the loop drops, leaving the
    // plain letter. Lowering comes first because only a-z and 0-9 are kept: "Logística & Flota"
    // becomes "logistica-flota".
    const QString decomposed = unitName.toLower().normalized(QString::NormalizationForm_D);
    QString out;
    bool dash = false;
    for (const QChar c : decomposed) {
        // A combining mark is skipped without touching `dash`, so an accent inside a word does not
        // split it.
        if (c.unicode() >= 0x300 && c.unicode() <= 0x36f)
            continue;
        const bool keep = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (keep) {
            out += c;
            // Clearing the flag lets the next run of other characters write one dash again; " & "
            // gives a single "-".
            dash = false;
        } else if (!dash) {
            out += u'-';
            dash = true;
        }
    }
    while (out.startsWith(u'-'))
        out.remove(0, 1);
    while (out.endsWith(u'-'))
        out.chop(1);
    return out.isEmpty() ? u"equipo"_s : out;
}

MemberIndex indexMembers(const QJsonArray &members)
{
    MemberIndex index;
    for (const QJsonValue &v : members) {
        const QJsonObject row = v.toObject();
        const QString unit = row.value(u"unit_id"_s).toString();
        const QString user = row.value(u"user_id"_s).toString();
        // Rows lacking either id are skipped, so neither map has an empty key. A repeated row
        // would appear twice in the byUnit list but once in the byUser set.
        if (unit.isEmpty() || user.isEmpty())
            continue;
        index.byUnit[unit].append(user);
        index.byUser[user].insert(unit);
    }
    return index;
}

UnitTab unitTabFromKey(const QString &key)
{
    if (key == u"todos")
        return UnitTab::All;
    if (key == u"departamentos")
        return UnitTab::Departments;
    if (key == u"areas")
        return UnitTab::Areas;
    if (key == u"equipos")
        return UnitTab::Teams;
    if (key == u"archivados")
        return UnitTab::Archived;
    // An empty or unknown key also lands on Mine.
    return UnitTab::Mine;
}

QJsonArray filterUnits(const QJsonArray &units, const MemberIndex &members, UnitTab tab,
                       const QString &search, const QString &userId)
{
    const QSet<QString> mine = members.byUser.value(userId);
    const QString needle = search.trimmed();
    QJsonArray out;
    for (const QJsonValue &v : units) {
        const QJsonObject u = v.toObject();
        const bool archived = u.value(u"is_archived"_s).toBool();
        // Archived units pass only on the Archived tab and the others only elsewhere; a missing
        // flag reads as not archived.
        if ((tab == UnitTab::Archived) != archived)
            continue;
        const QString kind = u.value(u"kind"_s).toString();
        const QString id = u.value(u"id"_s).toString();
        bool keep = true;
        switch (tab) {
        case UnitTab::Mine:
            // The user id is checked for emptiness because a unit without a lead also reads as "",
            // and the two would match.
            keep = mine.contains(id) ||
                   (!userId.isEmpty() && u.value(u"lead_user_id"_s).toString() == userId);
            break;
        case UnitTab::Departments:
            keep = kind == u"department";
            break;
        case UnitTab::Areas:
            keep = kind == u"area";
            break;
        case UnitTab::Teams:
            keep = kind == u"team";
            break;
        case UnitTab::All:
        case UnitTab::Archived:
            break;
        }
        // The search ignores case but not accents: "logistica" does not find "Logística".
        if (keep && !needle.isEmpty())
            keep = u.value(u"name"_s).toString().contains(needle, Qt::CaseInsensitive);
        if (keep)
            out.append(u);
    }
    return out;
}

bool belongsToAnyUnit(const MemberIndex &members, const QString &userId)
{
    return !members.byUser.value(userId).isEmpty();
}

QList<UnitTreeRow> unitTreeRows(const QJsonArray &units)
{
    // Children by parent, in the load order (by name).
    QHash<QString, QList<QJsonObject>> children;
    QList<QJsonObject> top;
    for (const QJsonValue &v : units) {
        const QJsonObject u = v.toObject();
        if (u.value(u"is_archived"_s).toBool())
            continue;
        const QJsonValue parent = u.value(u"parent_id"_s);
        // Null, missing and empty parents all mean top level. A unit whose parent is archived or
        // absent is filed under an id the walk never visits, so it is not drawn.
        if (parent.isNull() || parent.isUndefined() || parent.toString().isEmpty())
            top.append(u);
        else
            children[parent.toString()].append(u);
    }
    const auto byName = [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(u"name"_s).toString().localeAwareCompare(b.value(u"name"_s).toString()) < 0;
    };
    QList<UnitTreeRow> rows;
    constexpr int kMaxDepth = 10;
    // The lambda receives itself as `self` in order to recurse, and needs the explicit return type
    // because it calls itself before one could be deduced.
    const auto walk = [&](auto &&self, const QList<QJsonObject> &level, int depth) -> void {
        QList<QJsonObject> sorted = level;
        std::stable_sort(sorted.begin(), sorted.end(), byName);
        for (const QJsonObject &u : sorted) {
            const QString id = u.value(u"id"_s).toString();
            rows.append({id, depth});
            // Top units have depth 0, so rows go down to depth 10 and the children of a row at
            // that depth are dropped.
            if (depth < kMaxDepth)
                self(self, children.value(id), depth + 1);
        }
    };
    walk(walk, top, 0);
    return rows;
}

QStringList personUnitIds(const QJsonObject &person, const QHash<QString, QJsonObject> &units,
                          const MemberIndex &members)
{
    QStringList out;
    const auto add = [&](const QString &id) {
        if (id.isEmpty() || out.contains(id))
            return;
        const auto it = units.constFind(id);
        if (it == units.constEnd() || it->value(u"is_archived"_s).toBool())
            return;
        out.append(id);
    };
    // The primary unit is added before the memberships to stay first; `add` then ignores its
    // repeat.
    add(person.value(u"unit_id"_s).toString());
    const QSet<QString> memberOf = members.byUser.value(person.value(u"id"_s).toString());
    // Set order is arbitrary; the column reads better in name order.
    QStringList rest(memberOf.begin(), memberOf.end());
    // An id with no known unit sorts as an empty name and is dropped by `add` afterwards.
    std::sort(rest.begin(), rest.end(), [&](const QString &a, const QString &b) {
        return units.value(a).value(u"name"_s).toString().localeAwareCompare(
                   units.value(b).value(u"name"_s).toString()) < 0;
    });
    for (const QString &id : rest)
        add(id);
    return out;
}

QString directoryHaystack(const QJsonObject &person)
{
    return (person.value(u"full_name"_s).toString() + u' ' + person.value(u"email"_s).toString() +
            u' ' + person.value(u"job_title"_s).toString())
        .toLower();
}

bool directoryMatches(const QJsonObject &person, const QString &haystack,
                      const QStringList &unitIds, const DirectoryFilter &filter)
{
    // Without the managing permission only active people pass; a missing status fails too.
    if (!filter.canManageMembers && person.value(u"status"_s).toString() != u"active")
        return false;
    if (!filter.roleId.isEmpty() && person.value(u"role_id"_s).toString() != filter.roleId)
        return false;
    if (!filter.unitId.isEmpty() && !unitIds.contains(filter.unitId))
        return false;
    // Only the search is lowered here, so the haystack must arrive in lower case, as
    // directoryHaystack returns it.
    return filter.search.isEmpty() || haystack.contains(filter.search.toLower());
}

} // namespace korvi::org
