/*
 * Decides who may manage whom, which roles a selector offers, and how people and units chain
 * upwards. The rules work only on the values passed in and keep no state. The role lists build on
 * assignableRoles(), which sorts by descending rank, and the later steps depend on that order.
 */
#include "memberrules.h"

#include <QSet>
#include <QUrl>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvi::org {

bool rankManages(int actorRank, int targetRank)
{
    // Below kOwnerRank the target must rank strictly lower: 3 over 2 passes, 3 over 3 does not.
    return actorRank >= kOwnerRank || targetRank < actorRank;
}

bool mayManagePerson(bool membersManage, const QString &selfId, int selfRank,
                     const QString &personId, int personRank)
{
    // Nobody manages themselves here, not even an owner.
    return membersManage && !personId.isEmpty() && personId != selfId &&
           rankManages(selfRank, personRank);
}

RoleChoice RoleChoice::fromJson(const QJsonObject &o)
{
    RoleChoice r;
    r.id = o.value(u"id"_s).toString();
    r.key = o.value(u"key"_s).toString();
    r.name = o.value(u"name"_s).toString();
    r.rank = o.value(u"rank"_s).toInt();
    r.is_system = o.value(u"is_system"_s).toBool();
    r.description = o.value(u"description"_s).toString();
    return r;
}

namespace {
void byRankDesc(QList<RoleChoice> &roles)
{
    // A stable sort keeps roles of equal rank in the order they came in.
    std::stable_sort(roles.begin(), roles.end(),
                     [](const RoleChoice &a, const RoleChoice &b) { return a.rank > b.rank; });
}
} // namespace

QList<RoleChoice> assignableRoles(QList<RoleChoice> roles, int actorRank)
{
    byRankDesc(roles);
    QList<RoleChoice> out;
    for (const RoleChoice &r : roles) {
        if (actorRank >= kOwnerRank || r.rank < actorRank)
            out.append(r);
    }
    return out;
}

QList<RoleChoice> inviteRoles(const QList<RoleChoice> &roles, int actorRank)
{
    QList<RoleChoice> out = assignableRoles(roles, actorRank);
    // An actor of owner rank gets the owner role from assignableRoles(), so it is removed by key.
    out.removeIf([](const RoleChoice &r) { return r.key == u"owner"; });
    return out;
}

int defaultInviteRole(const QList<RoleChoice> &options)
{
    for (int i = 0; i < options.size(); ++i) {
        if (options[i].key == u"worker")
            return i;
    }
    // The list is sorted by descending rank, so the last entry is the lowest role. An empty list
    // gives -1.
    return int(options.size()) - 1;
}

QList<RoleChoice> editRoles(const QList<RoleChoice> &roles, int actorRank,
                            const QString &currentRoleId)
{
    QList<RoleChoice> out = assignableRoles(roles, actorRank);
    const bool present = std::any_of(out.cbegin(), out.cend(),
                                     [&](const RoleChoice &r) { return r.id == currentRoleId; });
    // The person's current role may be outside the actor's reach; it is added so that the selector
    // can still show it, then sorted into place.
    if (!present) {
        for (const RoleChoice &r : roles) {
            if (r.id == currentRoleId)
                out.append(r);
        }
        byRankDesc(out);
    }
    return out;
}

QString invitationLink(const QString &token)
{
    return u"korvi://invite?token="_s + QString::fromLatin1(QUrl::toPercentEncoding(token));
}

QStringList reportingChain(const QHash<QString, QJsonObject> &people, const QString &personId)
{
    QStringList chain;
    // Starting with the person ends a loop early: if A reports to B and B to A, the chain of A is
    // just B.
    QSet<QString> seen{personId};
    QString next = people.value(personId).value(u"manager_user_id"_s).toString();
    while (!next.isEmpty() && !seen.contains(next) && chain.size() < 6) {
        const auto it = people.constFind(next);
        if (it == people.cend())
            break;
        seen.insert(next);
        // Prepending puts the topmost manager first and the direct one last.
        chain.prepend(next);
        next = it->value(u"manager_user_id"_s).toString();
    }
    return chain;
}

QStringList directReports(const QList<QJsonObject> &people, const QString &personId)
{
    QStringList out;
    for (const QJsonObject &p : people) {
        // Someone entered as their own manager is not their own report.
        if (p.value(u"status"_s).toString() == u"active" &&
            p.value(u"manager_user_id"_s).toString() == personId &&
            p.value(u"id"_s).toString() != personId)
            out.append(p.value(u"id"_s).toString());
    }
    return out;
}

QStringList unitPath(const QHash<QString, QJsonObject> &units, const QString &unitId)
{
    QStringList path;
    QSet<QString> seen;
    QString next = unitId;
    // Unlike reportingChain(), the path includes its starting unit, as the last entry. A repeated
    // or unknown parent ends it, as does a length of six.
    while (!next.isEmpty() && !seen.contains(next) && path.size() < 6) {
        const auto it = units.constFind(next);
        if (it == units.cend())
            break;
        seen.insert(next);
        path.prepend(next);
        next = it->value(u"parent_id"_s).toString();
    }
    return path;
}

} // namespace korvi::org
