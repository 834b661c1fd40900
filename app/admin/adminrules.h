#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Rules of the administration screens, as plain functions.
namespace korvi::admin {

// The sections of /admin in their order, and who sees them (an empty list: every member).
struct AdminSection
{
    QString path;
    QString label;
    QString icon;
    QStringList anyOf;
};
const QList<AdminSection> &adminSections();
QStringList visibleSections(const QStringList &perms);
// The path to replace `path` with (no history entry), or empty when it may stay.
QString adminRedirect(const QString &path, const QStringList &visible);
// "resumen" for "/admin/resumen/x".
QString adminSectionOf(const QString &path);

// "App KORVI · Linux", "Chrome · Windows", "Dispositivo desconocido"...
QString deviceLabel(const QString &userAgent);
// Sign-ins another user may close: their own, everybody's from rank 100, lower ranks
// otherwise; someone missing from the roster counts as rank 100.
bool sessionManageable(const QString &selfId, int selfRank, const QString &userId,
                       std::optional<int> userRank);
// The `session_id` claim of an access token, empty when it cannot be read.
QString tokenSessionId(const QString &accessToken);

QString auditActionLabel(const QString &action);
QString auditDetail(const QJsonObject &metadata);
struct AuditType
{
    QString label;
    QStringList patterns;
};
const QList<AuditType> &auditTypes();
// The bounds of "Desde" (local midnight) and "Hasta" (the end of that day).
QDateTime auditFrom(QDate day);
QDateTime auditUntil(QDate day);

// Roles: the rank field's upper bound, a new role's rank, and who edits which role.
int roleRankMax(int actorRank);
int newRoleRank(int actorRank);
bool roleEditable(const QString &roleKey, int roleRank, int actorRank);
QString categoryHeading(const QString &category);

// Settings: the domains typed, split at commas and spaces, one leading "@" dropped.
QStringList parseInviteDomains(const QString &text);
// Company data: the first validation message, or empty.
QString companyFormError(const QString &tradeName, const QString &legalName,
                         const QString &contactEmail);
// Logo: the refusal message, or empty; and the object path for a file name.
constexpr qint64 kLogoMaxBytes = 5242880;
QString logoError(const QString &contentType, qint64 size);
QString logoPath(const QString &orgId, const QString &fileName, const QString &uuid);
QString logoContentType(const QString &fileName);

// Support labels.
QString supportStatusLabel(const QString &status);
QString supportPriorityLabel(const QString &priority);
// The new-request form's first message, or empty.
QString newTicketError(const QString &subject, const QString &body);

// "{n} sesión(es)" and friends.
QString countWith(int n, const QString &word);

} // namespace korvi::admin
