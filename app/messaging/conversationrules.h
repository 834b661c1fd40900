#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvi::messaging {

// One row of my_conversations with `unread` as a number (it may arrive as a numeric string).
QJsonObject normalizeSummary(const QJsonObject &row);
QList<QJsonObject> normalizeSummaries(const QJsonArray &rows);

bool isChannelKind(const QString &kind); // public, private, department

// The conversation list's sections and the Explorar count.
struct GroupedConversations
{
    QList<QJsonObject> channels; // by name, locale-aware, null names as empty text
    QList<QJsonObject> direct;   // dm and group in the backend's order
    int browsable = 0;           // public or department channels the user has not joined
};
GroupedConversations groupConversations(const QList<QJsonObject> &rows);

// Unread messages of joined, unmuted conversations.
int unreadTotal(const QList<QJsonObject> &rows);
// A row shows the count pill (and is bold) only with unread messages and not muted.
bool showsUnread(const QJsonObject &row);

// Display name. `dmPartnerName`: the roster's full name of the other person, if any;
// `memberFirstNames`: the other members' first names where the caller has them.
QString conversationTitle(const QString &kind, const QJsonValue &name,
                          const std::optional<QString> &dmPartnerName,
                          const QStringList &memberFirstNames = {});

// Channel name at creation: trimmed, lower case, whitespace runs to "-", only a-z, 0-9,
// Spanish accented letters, "_" and "-" kept.
QString channelSlug(const QString &input);
bool isValidChannelSlug(const QString &slug);
// Name stored by the settings dialog: channels trimmed, lower case, whitespace runs to "-";
// groups trimmed, or null when empty.
QJsonValue renamedName(const QString &kind, const QString &input);
// Optional texts: as typed, or null when empty.
QJsonValue textOrNull(const QString &text);

// Validation of "Crear canal": empty when the call may go ahead.
QString newChannelError(const QString &kind, const QString &slug, const QString &unitId);

// Channels the browser offers: not joined, public or department, name containing the
// lower-cased search.
QList<QJsonObject> browsableChannels(const QList<QJsonObject> &rows, const QString &search);

// Second line of a member row: "Creador", "Administrador", else the job title.
QString memberRoleLine(const QString &role, const QString &jobTitle);

// Who may do what (the backend enforces; these only show or hide).
struct Gate
{
    QStringList perms;
    QString roleKey;  // the user's role key in the company
    int unitsLed = 0; // non-archived units the user leads
    bool can(const QString &key) const { return perms.contains(key); }

    bool canCreatePublicOrPrivate() const;
    bool canCreateDepartment() const;
    bool canCreateKind(const QString &kind) const;
    // Every non-archived unit, or only those the user leads.
    bool choosesAnyUnit() const;
    bool canCreateGroup() const;
};
// Moderation inside one conversation: channels.manage, or member role owner/admin.
bool canModerate(const QStringList &perms, const QString &memberRole);
bool canAddMembers(const QString &kind, bool moderates);
bool canRemoveMember(const QString &kind, bool moderates, bool isSelf);
bool canOpenSettings(const QString &kind, bool moderates);

// The units offered by the department choice, in the given (name) order.
QJsonArray departmentUnits(const QJsonArray &units, bool anyUnit, const QString &userId);
int unitsLedBy(const QJsonArray &units, const QString &userId);

} // namespace korvi::messaging
