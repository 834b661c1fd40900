#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The platform console's rules: its sections and paths, the units people type limits in,
// budget meters, and the lines each page writes. Plain functions over the backend's rows.
namespace korvi::console {

inline constexpr qint64 kMegabyte = 1048576;

struct ConsoleSection
{
    QString key; // path segment under /superadmin
    QString label;
    QString icon;
};
// In navigation order.
const QList<ConsoleSection> &consoleSections();

// Where a path under /superadmin leads: a known section (and the ticket of soporte/{id}),
// or nothing, when the console replaces it with the overview.
struct ConsoleLocation
{
    QString section;
    QString ticketId;
};
ConsoleLocation parseConsolePath(const QString &path);
// The path itself when the console knows it, else "/superadmin/resumen".
QString resolveConsolePath(const QString &path);

// Only platform administrators see more than the restricted notice.
bool consoleAllowed(bool platformAdmin);

// A typed number as a whole number that is not negative: non-numbers become 0, decimals
// round half away from zero, negatives become 0. A decimal comma counts as a point.
qint64 cleanWholeNumber(const QString &typed);
// Stored bytes shown as whole megabytes.
qint64 megabytesShown(qint64 bytes);
// A typed megabyte figure as the bytes to store.
qint64 bytesFromTyped(const QString &typedMegabytes);
// A JSON number that may arrive as text.
double numberOf(const QJsonValue &v);

// Usage against a budget: 0 when the budget is 0 or missing, else at most 100.
double budgetPercent(double used, double budget);
// "danger" from 95, "warning" from 80, else "primary".
QString percentTone(double percent);
// "5.000 min" (rounded, Spanish digit grouping).
QString formatMinutes(double minutes);
// "12.3 GB".
QString formatGigabytes(double gigabytes);

struct BudgetMeter
{
    QString label;
    double percent = 0;
    QString tone;
    QString percentText; // "{p rounded} %"
    QString line;        // "{used} de {budget} presupuestados"
};
// The overview's meters: video minutes and transfer (when video is configured), then file
// storage and downloads.
QList<BudgetMeter> overviewMeters(const QJsonObject &overview);

struct AlertLine
{
    QString thresholdText; // "80 %"
    QString tone;
    QString text; // " · {kind} ({month})"
    QString when; // "Hace …"
};
AlertLine alertLine(const QJsonObject &alert, const QDateTime &now);

// Companies and plans.
QString planTitle(const QJsonObject &plan);      // "{name} ({id})"
QString planLimitText(const QJsonValue &max);    // "Hasta {n} personas" / "Personas ilimitadas"
QString membersText(const QJsonObject &company); // "{members}" plus " / {max}"
QString companyOwnerLine(const QJsonObject &company); // "{owner or —} · desde {d MMM yyyy}"

// Accounts.
bool isEmailAddress(const QString &text);
bool searchReady(const QString &text); // trimmed, at least 3 characters
QString accountCompanies(const QJsonArray &orgs);
QString accountLine(const QJsonObject &account, const QDateTime &now);
QString sessionsText(int n);
QString sessionsClosedText(int n);
// The role a new account gets by default: the `worker` one, else the last returned.
QString preselectedRole(const QJsonArray &roles);

// Audit.
QString auditActionLabel(const QString &action);
QString auditLine(const QJsonObject &entry);

// Support and access requests.
QString ticketStatusLabel(const QString &status);
QString ticketStatusTone(const QString &status); // primary, warning, success, muted
QString priorityLabel(const QString &priority);
QString ticketListLine(const QJsonObject &ticket, const QDateTime &now);
QString ticketHeaderLine(const QJsonObject &ticket);
QString requestStatusLabel(const QString &status);
QString requestKindLabel(const QString &kind);
QString requestContactLine(const QJsonObject &request);
QString requestOriginLine(const QJsonObject &request, const QDateTime &now);

// Dates as the console writes them (device zone, Spanish).
QString dayText(const QString &timestamp);      // d MMM yyyy
QString dayTimeText(const QString &timestamp);  // d MMM yyyy HH:mm
QString shortDayTime(const QString &timestamp); // d MMM HH:mm

} // namespace korvi::console

namespace korvi::console {
// "Crear cuenta" is possible: a name of 2 or more characters, an address, and with a company
// a role.
bool accountFormReady(const QString &fullName, const QString &email, const QString &orgId,
                      const QString &roleId);
} // namespace korvi::console
