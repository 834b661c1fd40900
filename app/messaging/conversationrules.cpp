/*
 * Holds the rules for conversation rows, names and permissions as functions that work on their
 * arguments alone. Rows pass through normalizeSummaries first, since the grouping, the unread
 * counts and the browsing filter read typed values from them. Names typed by a user become slugs,
 * which are then validated before a channel is created. The permission checks combine company
 * permissions, the role in the conversation and its kind.
 */
#include "conversationrules.h"

#include <QCollator>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvi::messaging {

QJsonObject normalizeSummary(const QJsonObject &row)
{
    QJsonObject out = row;
    const QJsonValue unread = row.value(u"unread"_s);
    qint64 n = 0;
    // The count may come as text or as a number. " 7 " gives 7, and text that is no number gives
    // 0, as do null and a missing key.
    if (unread.isString())
        n = unread.toString().trimmed().toLongLong();
    else if (unread.isDouble())
        n = qint64(unread.toDouble());
    // Negative counts become 0. Missing flags are written out as false, and the remaining keys
    // pass through untouched.
    out.insert(u"unread"_s, double(qMax<qint64>(0, n)));
    out.insert(u"is_member"_s, row.value(u"is_member"_s).toBool());
    out.insert(u"muted"_s, row.value(u"muted"_s).toBool());
    return out;
}

QList<QJsonObject> normalizeSummaries(const QJsonArray &rows)
{
    QList<QJsonObject> out;
    out.reserve(rows.size());
    // An element that is not an object still yields a row, holding just the three defaults.
    for (const auto &v : rows)
        out.append(normalizeSummary(v.toObject()));
    return out;
}

bool isChannelKind(const QString &kind)
{
    return kind == u"public" || kind == u"private" || kind == u"department";
}

GroupedConversations groupConversations(const QList<QJsonObject> &rows)
{
    GroupedConversations g;
    for (const QJsonObject &r : rows) {
        const QString kind = r.value(u"kind"_s).toString();
        // Rows the user has not joined are only counted, and only if public or department; a
        // private one is skipped entirely. Joined rows of an unknown kind end up in neither list.
        if (!r.value(u"is_member"_s).toBool()) {
            if (kind == u"public" || kind == u"department")
                ++g.browsable;
            continue;
        }
        if (isChannelKind(kind))
            g.channels.append(r);
        else if (kind == u"dm" || kind == u"group")
            g.direct.append(r);
    }
    // Spanish order regardless of the system locale: "área" sorts before "zona", where comparing
    // code points would put it after. The stable sort keeps equal names in their incoming order,
    // and direct rows are not sorted at all.
    QCollator collator{QLocale(QLocale::Spanish)};
    std::stable_sort(g.channels.begin(), g.channels.end(),
                     [&](const QJsonObject &a, const QJsonObject &b) {
                         return collator.compare(a.value(u"name"_s).toString(),
                                                 b.value(u"name"_s).toString()) < 0;
                     });
    return g;
}

int unreadTotal(const QList<QJsonObject> &rows)
{
    // Summed in 64 bits and capped at the end, so a huge total shows as the largest int instead of
    // wrapping.
    qint64 total = 0;
    for (const QJsonObject &r : rows) {
        if (r.value(u"is_member"_s).toBool() && !r.value(u"muted"_s).toBool())
            total += qint64(r.value(u"unread"_s).toDouble());
    }
    return int(qMin<qint64>(total, std::numeric_limits<int>::max()));
}

bool showsUnread(const QJsonObject &row)
{
    return row.value(u"unread"_s).toDouble() > 0 && !row.value(u"muted"_s).toBool();
}

QString conversationTitle(const QString &kind, const QJsonValue &name,
                          const std::optional<QString> &dmPartnerName,
                          const QStringList &memberFirstNames)
{
    // A dm ignores its stored name. A group named "  " with members Ana and Luis becomes "Ana,
    // Luis", and "Grupo" when no member names are given.
    if (kind == u"dm")
        return dmPartnerName ? *dmPartnerName : u"Mensaje directo"_s;
    if (kind == u"group") {
        const QString n = name.toString();
        if (!n.trimmed().isEmpty())
            return n;
        if (!memberFirstNames.isEmpty())
            return memberFirstNames.join(u", "_s);
        return u"Grupo"_s;
    }
    return name.toString();
}

namespace {
QString lowerDashed(const QString &input)
{
    static const QRegularExpression spaces(u"\\s+"_s);
    // Trimming comes first, or outer spaces would turn into dashes. "  Ventas  Norte " becomes
    // "ventas-norte".
    return input.trimmed().toLower().replace(spaces, u"-"_s);
}
} // namespace

QString channelSlug(const QString &input)
{
    // Lists lowercase letters only, so it relies on lowerDashed having run; capitals would
    // otherwise be removed. Dashes around a removed sign stay: "Ventas & Marketing" becomes
    // "ventas--marketing".
    static const QRegularExpression disallowed(u"[^a-z0-9áéíóúñü_-]"_s);
    return lowerDashed(input).remove(disallowed);
}

bool isValidChannelSlug(const QString &slug)
{
    // Measures the slug, not the typed text: "a!" is reduced to "a" and is too short.
    return slug.size() >= 2;
}

QJsonValue renamedName(const QString &kind, const QString &input)
{
    // A blank name clears the group's name with null, after which conversationTitle falls back to
    // the members. Other kinds get a dashed lowercase name.
    if (kind == u"group") {
        const QString t = input.trimmed();
        return t.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(t);
    }
    return lowerDashed(input);
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString newChannelError(const QString &kind, const QString &slug, const QString &unitId)
{
    // Expects a slug already made by channelSlug. The name is checked before the unit, so one
    // message shows at a time; an empty result means no error.
    if (!isValidChannelSlug(slug))
        return u"El nombre debe tener al menos 2 caracteres."_s;
    if (kind == u"department" && unitId.isEmpty())
        return u"Elige el departamento, área o equipo."_s;
    return {};
}

QList<QJsonObject> browsableChannels(const QList<QJsonObject> &rows, const QString &search)
{
    const QString needle = search.toLower();
    QList<QJsonObject> out;
    for (const QJsonObject &r : rows) {
        const QString kind = r.value(u"kind"_s).toString();
        // The same test groupConversations counts with, so an empty search, which matches every
        // name, lists exactly as many rows as that count.
        if (r.value(u"is_member"_s).toBool() || (kind != u"public" && kind != u"department"))
            continue;
        if (!r.value(u"name"_s).toString().contains(needle))
            continue;
        out.append(r);
    }
    return out;
}

QString memberRoleLine(const QString &role, const QString &jobTitle)
{
    if (role == u"owner")
        return u"Creador"_s;
    if (role == u"admin")
        return u"Administrador"_s;
    // Other roles show the job title, which may be empty.
    return jobTitle;
}

bool Gate::canCreatePublicOrPrivate() const
{
    return can(u"channels.create"_s);
}

bool Gate::canCreateDepartment() const
{
    // Leading one unit is enough here, without either permission.
    return can(u"channels.manage"_s) || can(u"structure.manage"_s) || unitsLed > 0;
}

bool Gate::canCreateKind(const QString &kind) const
{
    if (kind == u"public" || kind == u"private")
        return canCreatePublicOrPrivate();
    if (kind == u"department")
        return canCreateDepartment();
    if (kind == u"group")
        return canCreateGroup();
    // A dm needs no permission; an unknown kind is refused.
    return kind == u"dm";
}

bool Gate::choosesAnyUnit() const
{
    // Unlike canCreateDepartment, leading a unit does not count: a leader may create a department
    // channel but not pick just any unit.
    return can(u"channels.manage"_s) || can(u"structure.manage"_s);
}

bool Gate::canCreateGroup() const
{
    return roleKey != u"guest";
}

bool canModerate(const QStringList &perms, const QString &memberRole)
{
    return perms.contains(u"channels.manage"_s) || memberRole == u"owner" || memberRole == u"admin";
}

bool canAddMembers(const QString &kind, bool moderates)
{
    // Groups and public channels take new members without moderation; private and department ones
    // need it.
    return kind != u"dm" && (moderates || kind == u"group" || kind == u"public");
}

bool canRemoveMember(const QString &kind, bool moderates, bool isSelf)
{
    // Moderators cannot remove themselves through this rule.
    return moderates && kind != u"dm" && !isSelf;
}

bool canOpenSettings(const QString &kind, bool moderates)
{
    return kind != u"dm" && moderates;
}

QJsonArray departmentUnits(const QJsonArray &units, bool anyUnit, const QString &userId)
{
    QJsonArray out;
    for (const auto &v : units) {
        const QJsonObject u = v.toObject();
        if (u.value(u"is_archived"_s).toBool())
            continue;
        // Without anyUnit, only units led by this user remain, in their incoming order.
        if (!anyUnit && u.value(u"lead_user_id"_s).toString() != userId)
            continue;
        out.append(u);
    }
    return out;
}

int unitsLedBy(const QJsonArray &units, const QString &userId)
{
    int n = 0;
    for (const auto &v : units) {
        const QJsonObject u = v.toObject();
        // A unit without a leader reads as an empty string, which would equal an empty user id, so
        // that id counts nothing.
        if (!u.value(u"is_archived"_s).toBool() && !userId.isEmpty() &&
            u.value(u"lead_user_id"_s).toString() == userId)
            ++n;
    }
    return n;
}

} // namespace korvi::messaging
