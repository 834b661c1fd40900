/*
 * Turns backend JSON rows, typed text and paths into the values and Spanish lines the console
 * shows, without calling the backend. Numbers enter through numberOf, which accepts text as well,
 * and timestamps through instant, so a missing or malformed field ends as zero, a dash or an
 * omitted part instead of an error. Path functions share one fixed section table, and meters,
 * alerts and list lines are put together from the small formatters here. Relative times take the
 * current moment from the caller, so one batch of rows can share it.
 */
#include "consolerules.h"

#include "format.h"
#include "uploads.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace korvi::console {

namespace {

const QString kRoot = u"/superadmin"_s;

QDateTime instant(const QString &timestamp)
{
    return ui::Format::toDateTime(timestamp);
}

// Writes the timestamp in the device's zone, or a dash when it can't be read; the public day
// functions differ only in the pattern they pass.
QString localText(const QString &timestamp, const QString &pattern)
{
    const QDateTime at = instant(timestamp);
    if (!at.isValid())
        return u"—"_s;
    QString text = QLocale(QLocale::Spanish).toString(at.toLocalTime(), pattern);
    // Spanish month abbreviations without Qt's trailing period ("4 dic 2026").
    if (!pattern.contains(u"MMMM"_s))
        text.remove(u'.');
    return text;
}

// Relative time in lower case for use inside a sentence; an unreadable timestamp gives an empty
// string, not the dash of localText.
QString lowerRelative(const QString &timestamp, const QDateTime &now)
{
    const QDateTime at = instant(timestamp);
    if (!at.isValid())
        return {};
    return ui::Format::relativeTime(at, now).toLower();
}

// 2.5 gives 3 and -2.5 gives -3. The cast is defined only for results that fit in 64 bits, so
// unbounded input must be clamped first, as cleanWholeNumber does.
qint64 roundHalfAway(double v)
{
    return static_cast<qint64>(std::round(v));
}

} // namespace

// Built on first use and shared by reference afterwards. The key doubles as the path segment
// parseConsolePath accepts, so renaming one changes a route.
const QList<ConsoleSection> &consoleSections()
{
    static const QList<ConsoleSection> sections{
        {u"resumen"_s, u"Resumen"_s, u"activity"_s},
        {u"empresas"_s, u"Empresas"_s, u"building-2"_s},
        {u"planes"_s, u"Planes"_s, u"layers"_s},
        {u"usuarios"_s, u"Usuarios"_s, u"users"_s},
        {u"soporte"_s, u"Soporte"_s, u"headphones"_s},
        {u"solicitudes"_s, u"Solicitudes de acceso"_s, u"inbox"_s},
        {u"consumo"_s, u"Consumo y límites"_s, u"scale"_s},
        {u"superadmins"_s, u"Superadministradores"_s, u"crown"_s},
        {u"auditoria"_s, u"Auditoría de plataforma"_s, u"shield"_s},
    };
    return sections;
}

// Drops the query and trailing slashes, then splits what follows the root:
// /superadmin/soporte/42/?x=1 becomes soporte and 42. An unknown section, a bare /superadmin or a
// deeper path under another section gives an empty location.
ConsoleLocation parseConsolePath(const QString &path)
{
    QString p = path.section(u'?', 0, 0);
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    // The slash is part of the test so that a path such as /superadminx doesn't count as the
    // console.
    if (!p.startsWith(kRoot + u'/'))
        return {};
    const QStringList parts = p.mid(kRoot.size() + 1).split(u'/');
    const QString key = parts.first();
    bool known = false;
    for (const ConsoleSection &s : consoleSections())
        known |= s.key == key;
    if (!known)
        return {};
    if (parts.size() == 1)
        return {key, {}};
    // Only a ticket lies below a section.
    if (key == u"soporte" && parts.size() == 2 && !parts.at(1).isEmpty())
        return {key, parts.at(1)};
    return {};
}

// Repeats the trimming of parseConsolePath so that the returned path has no query or trailing
// slash: /superadmin/planes/?a=1 resolves to /superadmin/planes.
QString resolveConsolePath(const QString &path)
{
    if (parseConsolePath(path).section.isEmpty())
        return kRoot + u"/resumen"_s;
    QString p = path.section(u'?', 0, 0);
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

bool consoleAllowed(bool platformAdmin)
{
    return platformAdmin;
}

// "2,5" becomes 2.5 and then 3, while "1.234,5" turns into "1.234.5", fails to parse and gives 0.
// A value that isn't finite is refused as well.
qint64 cleanWholeNumber(const QString &typed)
{
    QString t = typed.trimmed();
    t.replace(u',', u'.');
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v) || v <= 0)
        return 0;
    // Beyond any budget a person means; keeps bytes × 1 MiB inside 64 bits.
    constexpr double kMost = 8.0e12;
    // Clamping comes before the rounding cast: 8.0e12 × 1048576 is about 8.39e18, below the signed
    // 64-bit limit of about 9.22e18, so bytesFromTyped can multiply without overflow.
    return roundHalfAway(std::min(v, kMost));
}

qint64 megabytesShown(qint64 bytes)
{
    return roundHalfAway(double(bytes) / double(kMegabyte));
}

qint64 bytesFromTyped(const QString &typedMegabytes)
{
    return cleanWholeNumber(typedMegabytes) * kMegabyte;
}

// Text is parsed with the C locale, so the decimal sign is a point whatever the device's language.
// Null, missing, boolean and unparsable values become 0, which callers can't tell from a real
// zero; where that matters, as in planLimitText, null is tested first.
double numberOf(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = QLocale::c().toDouble(v.toString().trimmed(), &ok);
        return ok ? d : 0;
    }
    return 0;
}

double budgetPercent(double used, double budget)
{
    // Written as a negation so that a NaN budget is refused along with zero and negative ones
    // before the division.
    if (!(budget > 0))
        return 0;
    return std::clamp(used / budget * 100.0, 0.0, 100.0);
}

QString percentTone(double percent)
{
    if (percent >= 95)
        return u"danger"_s;
    if (percent >= 80)
        return u"warning"_s;
    return u"primary"_s;
}

QString formatMinutes(double minutes)
{
    // Grouped from four digits on ("5.000"); the Spanish locale data groups only from five.
    const qint64 n = roundHalfAway(minutes);
    // The sign is set aside first so that it isn't counted as a digit: -500 would otherwise become
    // "-.500 min".
    QString digits = QString::number(n < 0 ? -n : n);
    // Working from the right keeps the remaining positions valid: 1234567 gets a point at 4, then
    // at 1, giving 1.234.567.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, u'.');
    return (n < 0 ? u"-"_s : QString()) + digits + u" min"_s;
}

QString formatGigabytes(double gigabytes)
{
    // Rounding to tenths before formatting sends 12.25 to 12.3; the decimal sign is a point, as
    // QString::number ignores the locale.
    return QString::number(std::round(gigabytes * 10) / 10, 'f', 1) + u" GB"_s;
}

namespace {

// Tone and text both come from the clamped percentage, but only the text is rounded: 79.6 reads
// "80 %" and still has the primary tone.
BudgetMeter meter(const QString &label, double used, double budget, const QString &usedText,
                  const QString &budgetText)
{
    BudgetMeter m;
    m.label = label;
    m.percent = budgetPercent(used, budget);
    m.tone = percentTone(m.percent);
    m.percentText = QString::number(roundHalfAway(m.percent)) + u" %"_s;
    m.line = usedText + u" de "_s + budgetText + u" presupuestados"_s;
    return m;
}

} // namespace

// The two video meters appear only when video is an object; the file meters are added regardless,
// and a missing storage object leaves their figures at 0.
QList<BudgetMeter> overviewMeters(const QJsonObject &overview)
{
    QList<BudgetMeter> meters;
    const QJsonValue video = overview.value(u"video"_s);
    if (video.isObject()) {
        const QJsonObject v = video.toObject();
        const QString provider = v.value(u"provider"_s).toString() == u"livekit_cloud"
                                     ? u"LiveKit Cloud"_s
                                     : u"LiveKit propio"_s;
        const double minutes = numberOf(v.value(u"minutes"_s));
        const double minutesBudget = numberOf(v.value(u"minutes_budget"_s));
        meters << meter(u"Video (%1) · minutos"_s.arg(provider), minutes, minutesBudget,
                        formatMinutes(minutes), formatMinutes(minutesBudget));
        const double gb = numberOf(v.value(u"est_gb"_s));
        const double gbBudget = numberOf(v.value(u"gb_budget"_s));
        meters << meter(u"Video · transferencia estimada"_s, gb, gbBudget, formatGigabytes(gb),
                        formatGigabytes(gbBudget));
    }
    const QJsonObject s = overview.value(u"storage"_s).toObject();
    const auto bytes = [&](const char16_t *key) {
        return static_cast<qint64>(numberOf(s.value(QString::fromUtf16(key))));
    };
    meters << meter(u"Almacenamiento de archivos"_s, double(bytes(u"used")),
                    double(bytes(u"budget")), files::formatBytes(bytes(u"used")),
                    files::formatBytes(bytes(u"budget")));
    meters << meter(u"Descargas de archivos (estimación)"_s, double(bytes(u"egress_month")),
                    double(bytes(u"egress_budget")), files::formatBytes(bytes(u"egress_month")),
                    files::formatBytes(bytes(u"egress_budget")));
    return meters;
}

// The threshold sets the tone through the same limits as the meters, so 95 reads as danger and 80
// as warning. A kind without a translation is shown as received.
AlertLine alertLine(const QJsonObject &alert, const QDateTime &now)
{
    AlertLine a;
    const double threshold = numberOf(alert.value(u"threshold"_s));
    a.thresholdText = QString::number(roundHalfAway(threshold)) + u" %"_s;
    a.tone = percentTone(threshold);
    const QString kind = alert.value(u"kind"_s).toString();
    QString kindText = kind;
    if (kind == u"video")
        kindText = u"Minutos de video"_s;
    else if (kind == u"storage")
        kindText = u"Almacenamiento"_s;
    else if (kind == u"egress")
        kindText = u"Descargas del mes"_s;
    // Only the first ten characters count, so a full timestamp also parses: 2026-03-01T00:00:00
    // gives "marzo 2026".
    const QDate month = QDate::fromString(alert.value(u"month"_s).toString().left(10), Qt::ISODate);
    const QString monthText =
        month.isValid() ? QLocale(QLocale::Spanish).toString(month, u"MMMM yyyy"_s) : QString();
    a.text = u" · "_s + kindText + u" ("_s + monthText + u')';
    const QDateTime at = instant(alert.value(u"created_at"_s).toString());
    a.when = at.isValid() ? ui::Format::relativeTime(at, now) : QString();
    return a;
}

QString planTitle(const QJsonObject &plan)
{
    return plan.value(u"name"_s).toString() + u" ("_s + plan.value(u"id"_s).toString() + u')';
}

// A missing maximum means unlimited, and must be tested before numberOf would turn it into 0.
QString planLimitText(const QJsonValue &max)
{
    if (max.isNull() || max.isUndefined())
        return u"Personas ilimitadas"_s;
    return u"Hasta %1 personas"_s.arg(roundHalfAway(numberOf(max)));
}

QString membersText(const QJsonObject &company)
{
    QString text = QString::number(roundHalfAway(numberOf(company.value(u"members"_s))));
    const QJsonValue max = company.value(u"max_members"_s);
    if (!max.isNull() && !max.isUndefined())
        text += u" / "_s + QString::number(roundHalfAway(numberOf(max)));
    return text;
}

QString companyOwnerLine(const QJsonObject &company)
{
    const QString owner = company.value(u"owner_email"_s).toString();
    return (owner.isEmpty() ? u"—"_s : owner) + u" · desde "_s +
           dayText(company.value(u"created_at"_s).toString());
}

bool isEmailAddress(const QString &text)
{
    // Asks for exactly one @ with text before it, no spaces, and a point after it with text on
    // both sides. Outer spaces fail the match, so accountFormReady trims first.
    static const QRegularExpression pattern(u"^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"_s);
    return pattern.match(text).hasMatch();
}

bool searchReady(const QString &text)
{
    return text.trimmed().size() >= 3;
}

// Any status but active marks the role, as in "Empresa A (Ventas, suspendido)"; an account with no
// companies reads "sin empresa".
QString accountCompanies(const QJsonArray &orgs)
{
    QStringList parts;
    for (const QJsonValue &v : orgs) {
        const QJsonObject o = v.toObject();
        QString role = o.value(u"role"_s).toString();
        if (o.value(u"status"_s).toString() != u"active")
            role += u", suspendido"_s;
        parts << o.value(u"org"_s).toString() + u" ("_s + role + u')';
    }
    return parts.isEmpty() ? u"sin empresa"_s : parts.join(u", "_s);
}

QString accountLine(const QJsonObject &account, const QDateTime &now)
{
    const QString last = account.value(u"last_sign_in_at"_s).toString();
    const QString lastText = last.isEmpty() ? u"nunca"_s : lowerRelative(last, now);
    return u"Alta "_s + dayText(account.value(u"created_at"_s).toString()) +
           u" · último acceso "_s + lastText + u" · "_s +
           accountCompanies(account.value(u"orgs"_s).toArray());
}

QString sessionsText(int n)
{
    return u"%1 sesión(es)"_s.arg(n);
}

QString sessionsClosedText(int n)
{
    return u"%1 sesión(es) cerrada(s)"_s.arg(n);
}

// With no worker role the last entry is taken, so the result depends on the order the backend
// returns. No roles give an empty id, which accountFormReady refuses when a company is chosen.
QString preselectedRole(const QJsonArray &roles)
{
    for (const QJsonValue &v : roles) {
        if (v.toObject().value(u"key"_s).toString() == u"worker")
            return v.toObject().value(u"id"_s).toString();
    }
    return roles.isEmpty() ? QString() : roles.last().toObject().value(u"id"_s).toString();
}

// An action without an entry comes back as its raw key, so a new backend action still yields a
// line.
QString auditActionLabel(const QString &action)
{
    static const QHash<QString, QString> labels{
        {u"platform.org_suspended"_s, u"suspendió una empresa"_s},
        {u"platform.org_reactivated"_s, u"reactivó una empresa"_s},
        {u"platform.org_plan"_s, u"cambió el plan de una empresa"_s},
        {u"platform.plan_updated"_s, u"editó un plan"_s},
        {u"platform.admin_added"_s, u"nombró a un superadministrador"_s},
        {u"platform.admin_removed"_s, u"quitó a un superadministrador"_s},
        {u"platform.user_sessions_revoked"_s, u"cerró las sesiones de un usuario"_s},
        {u"platform.settings"_s, u"cambió límites de consumo"_s},
        {u"platform.request_status"_s, u"cambió una solicitud de acceso"_s},
        {u"platform.user_created"_s, u"creó una cuenta"_s},
    };
    return labels.value(action, action);
}

// Joins the parts that are present, for example "Sistema suspendió una empresa · Empresa A ·
// «impago»". An entry without an actor name is put down to Sistema.
QString auditLine(const QJsonObject &entry)
{
    const QString actor = entry.value(u"actor"_s).toObject().value(u"full_name"_s).toString();
    QString line = (actor.isEmpty() ? u"Sistema"_s : actor) + u' ' +
                   auditActionLabel(entry.value(u"action"_s).toString());
    const QString company = entry.value(u"org"_s).toObject().value(u"trade_name"_s).toString();
    if (!company.isEmpty())
        line += u" · "_s + company;
    const QJsonObject meta = entry.value(u"metadata"_s).toObject();
    if (meta.value(u"reason"_s).isString())
        line += u" · «"_s + meta.value(u"reason"_s).toString() + u"»"_s;
    if (meta.value(u"email"_s).isString())
        line += u" · "_s + meta.value(u"email"_s).toString();
    return line;
}

QString ticketStatusLabel(const QString &status)
{
    if (status == u"open")
        return u"Abierta"_s;
    if (status == u"in_progress")
        return u"En curso"_s;
    if (status == u"resolved")
        return u"Resuelta"_s;
    if (status == u"closed")
        return u"Cerrada"_s;
    return status;
}

QString ticketStatusTone(const QString &status)
{
    if (status == u"in_progress")
        return u"warning"_s;
    if (status == u"resolved")
        return u"success"_s;
    if (status == u"closed")
        return u"muted"_s;
    return u"primary"_s;
}

QString priorityLabel(const QString &priority)
{
    if (priority == u"low")
        return u"Baja"_s;
    if (priority == u"normal")
        return u"Normal"_s;
    if (priority == u"high")
        return u"Alta"_s;
    if (priority == u"urgent")
        return u"Urgente"_s;
    return priority;
}

// The relative part comes from updated_at, so the line reflects the last change rather than the
// opening, which ticketHeaderLine gives.
QString ticketListLine(const QJsonObject &ticket, const QDateTime &now)
{
    const QString company = ticket.value(u"org"_s).toObject().value(u"trade_name"_s).toString();
    return (company.isEmpty() ? u"—"_s : company) + u" · prioridad "_s +
           priorityLabel(ticket.value(u"priority"_s).toString()).toLower() + u" · "_s +
           lowerRelative(ticket.value(u"updated_at"_s).toString(), now);
}

QString ticketHeaderLine(const QJsonObject &ticket)
{
    const QString company = ticket.value(u"org"_s).toObject().value(u"trade_name"_s).toString();
    return (company.isEmpty() ? u"—"_s : company) + u" · prioridad "_s +
           priorityLabel(ticket.value(u"priority"_s).toString()).toLower() + u" · abierta el "_s +
           dayTimeText(ticket.value(u"created_at"_s).toString());
}

QString requestStatusLabel(const QString &status)
{
    if (status == u"new")
        return u"Nueva"_s;
    if (status == u"contacted")
        return u"Contactada"_s;
    if (status == u"converted")
        return u"Convertida"_s;
    if (status == u"discarded")
        return u"Descartada"_s;
    return status;
}

QString requestKindLabel(const QString &kind)
{
    return kind == u"contact" ? u"Contacto"_s : u"Acceso"_s;
}

QString requestContactLine(const QJsonObject &request)
{
    QString line =
        request.value(u"full_name"_s).toString() + u" · "_s + request.value(u"email"_s).toString();
    const QString phone = request.value(u"phone"_s).toString();
    if (!phone.isEmpty())
        line += u" · "_s + phone;
    return line;
}

// The size is shown in brackets only when given, and an unreadable date is left out together with
// its separator.
QString requestOriginLine(const QJsonObject &request, const QDateTime &now)
{
    const QString company = request.value(u"company"_s).toString();
    QString line = requestKindLabel(request.value(u"kind"_s).toString()) + u" · "_s +
                   (company.isEmpty() ? u"sin empresa"_s : company);
    const QString size = request.value(u"company_size"_s).toString();
    if (!size.isEmpty())
        line += u" ("_s + size + u')';
    const QDateTime at = instant(request.value(u"created_at"_s).toString());
    if (at.isValid())
        line += u" · "_s + ui::Format::relativeTime(at, now);
    return line;
}

QString dayText(const QString &timestamp)
{
    return localText(timestamp, u"d MMM yyyy"_s);
}

QString dayTimeText(const QString &timestamp)
{
    return localText(timestamp, u"d MMM yyyy HH:mm"_s);
}

QString shortDayTime(const QString &timestamp)
{
    return localText(timestamp, u"d MMM HH:mm"_s);
}

} // namespace korvi::console

namespace korvi::console {

// Name and address are measured after trimming, so two spaces aren't a name. Without a company the
// role is ignored; with one, an empty role blocks the form.
bool accountFormReady(const QString &fullName, const QString &email, const QString &orgId,
                      const QString &roleId)
{
    return fullName.trimmed().size() >= 2 && isEmailAddress(email.trimmed()) &&
           (orgId.isEmpty() || !roleId.isEmpty());
}

} // namespace korvi::console
