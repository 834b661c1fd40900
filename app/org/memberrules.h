#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace korvi::org {

// Who manages whom: a rank of 100 or more manages everybody, any other rank only lower ranks.
constexpr int kOwnerRank = 100;
bool rankManages(int actorRank, int targetRank);
// The management half of the person card: `members.manage`, not oneself, and the rank rule.
bool mayManagePerson(bool membersManage, const QString &selfId, int selfRank,
                     const QString &personId, int personRank);

// A company role as the selectors read it.
struct RoleChoice
{
    QString id;
    QString key;
    QString name;
    int rank = 0;
    bool is_system = false;
    QString description;
    static RoleChoice fromJson(const QJsonObject &o);
};
// The roles a user may give: those below the user's rank, or all of them from rank 100,
// highest rank first (the input is any order).
QList<RoleChoice> assignableRoles(QList<RoleChoice> roles, int actorRank);
// The invite dialog offers the assignable roles without the owner's.
QList<RoleChoice> inviteRoles(const QList<RoleChoice> &roles, int actorRank);
// The default: the `worker` role, else the last (lowest) option, else none (-1).
int defaultInviteRole(const QList<RoleChoice> &options);
// The edit form: the person's current role plus the assignable ones, highest rank first.
QList<RoleChoice> editRoles(const QList<RoleChoice> &roles, int actorRank,
                            const QString &currentRoleId);

// "korvi://invite?token={token}".
QString invitationLink(const QString &token);

// The reporting line of a person in the roster (entries by user id): the chain upward from
// the manager, top-down, at most 6 people and never one already seen (the person counts as
// seen); the direct reports are the active people whose manager is the person, in the given
// order.
QStringList reportingChain(const QHash<QString, QJsonObject> &people, const QString &personId);
QStringList directReports(const QList<QJsonObject> &people, const QString &personId);
// From the primary unit up through `parent_id`, at most 6 units, shown top-down.
QStringList unitPath(const QHash<QString, QJsonObject> &units, const QString &unitId);

} // namespace korvi::org
