/*
 * Loads the platform pages' data, turns it into RowModel rows or texts, and sends their edits to
 * the backend. Each page object's reload raises a ticket and starts a load coroutine that asks its
 * LoadGuard after waiting, so an answer gone stale is dropped; otherwise it fills the members and
 * signals. Saves await the call, return a map whose error is empty on success, and reload so the
 * page shows what the backend stored. Coroutine parameters are taken by value because they are
 * used after a suspension, when the caller's arguments may be gone.
 */
#include "platformdata.h"

#include "backendclient.h"
#include "consolecall.h"
#include "consolerules.h"
#include "format.h"
#include "loadguard.h"
#include "uploads.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace korvi::console {

namespace {

// Reads a count that may arrive as text, rounded to the nearest whole; an absent key gives 0.
int count(const QJsonObject &o, const char16_t *key)
{
    return int(std::lround(numberOf(o.value(QString::fromUtf16(key)))));
}

QString wholeText(const QJsonValue &v)
{
    return QString::number(std::llround(numberOf(v)));
}

} // namespace

OverviewFigures OverviewFigures::fromJson(const QJsonObject &o)
{
    // The values are placed by position and share one type, so swapping two of them would compile
    // and show one figure under another's name.
    return {count(o, u"orgs_active"), count(o, u"orgs_suspended"), count(o, u"users"),
            count(o, u"users_30d"),   count(o, u"members_active"), count(o, u"tickets_open"),
            count(o, u"requests_new")};
}

// ---- Overview

PlatformOverview::PlatformOverview(QObject *parent)
    : QObject(parent), m_meters({"label", "percent", "tone", "percentText", "line"}),
      m_alerts({"thresholdText", "tone", "text", "when"})
{
    // The role lists above must match the keys apply writes, since RowModel finds a value by its
    // role's name and leaves an unknown one empty.
    reload();
}

void PlatformOverview::reload()
{
    // The new ticket makes loads still waiting stale, so of several quick reloads only the newest
    // may write.
    load(++m_ticket);
}

QCoro::Task<> PlatformOverview::load(quint64 ticket)
{
    const LoadGuard guard(this, m_ticket, ticket);
    auto *client = consoleClient();
    if (!client)
        co_return;
    auto result = co_await client->rpc(u"platform_overview"_s).exec();
    if (guard.stale())
        co_return;
    m_loading = false;
    // A failed load keeps the figures and rows already shown and only adds the error text.
    if (!result) {
        m_error = failureText(result.error());
        emit changed();
        co_return;
    }
    // Cleared before apply, whose changed signal makes bindings read the error again.
    m_error.clear();
    apply(result->toObject());
}

void PlatformOverview::apply(const QJsonObject &overview)
{
    m_loading = false;
    m_figures = OverviewFigures::fromJson(overview);
    QList<QVariantMap> meters;
    for (const BudgetMeter &m : overviewMeters(overview))
        meters << QVariantMap{{u"label"_s, m.label},
                              {u"percent"_s, m.percent},
                              {u"tone"_s, m.tone},
                              {u"percentText"_s, m.percentText},
                              {u"line"_s, m.line}};
    // Meters and alerts carry no id, so setRows pairs them by position and updates them in place.
    m_meters.setRows(meters);
    QList<QVariantMap> alerts;
    // One moment for the whole batch, so that the alerts' relative times agree with each other.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QJsonValue &v : overview.value(u"alerts"_s).toArray()) {
        const AlertLine a = alertLine(v.toObject(), now);
        alerts << QVariantMap{{u"thresholdText"_s, a.thresholdText},
                              {u"tone"_s, a.tone},
                              {u"text"_s, a.text},
                              {u"when"_s, a.when}};
    }
    m_alerts.setRows(alerts);
    emit changed();
}

// ---- Plans

QList<QVariantMap> planRows(const QJsonArray &plans)
{
    QList<QJsonObject> sorted;
    for (const QJsonValue &v : plans)
        sorted << v.toObject();
    // By maximum ascending, unlimited last (the query asks the same; kept for the order of
    // equal maxima across reloads).
    std::stable_sort(sorted.begin(), sorted.end(), [](const QJsonObject &a, const QJsonObject &b) {
        const bool an = a.value(u"max_members"_s).isNull();
        const bool bn = b.value(u"max_members"_s).isNull();
        // With one side unlimited, the limited one comes first: a precedes b exactly when b is the
        // null one. Maxima null, 50, 10 end as 10, 50, null; two nulls both count as 0 below and
        // keep their order.
        if (an != bn)
            return bn;
        return numberOf(a.value(u"max_members"_s)) < numberOf(b.value(u"max_members"_s));
    });
    QList<QVariantMap> rows;
    for (const QJsonObject &p : sorted) {
        // maxText is empty for an unlimited plan, the same form runSave turns back into null.
        const QJsonValue max = p.value(u"max_members"_s);
        rows << QVariantMap{{u"id"_s, p.value(u"id"_s).toString()},
                            {u"name"_s, p.value(u"name"_s).toString()},
                            {u"title"_s, planTitle(p)},
                            {u"limitText"_s, planLimitText(max)},
                            {u"maxText"_s, max.isNull() ? QString() : wholeText(max)}};
    }
    return rows;
}

namespace {

QCoro::Task<backend::Result<QJsonValue>> fetchPlans()
{
    auto *client = consoleClient();
    // Handing back an error instead of an empty list lets callers treat a missing client like a
    // failed query.
    if (!client)
        co_return backend::BackendError{u"no client"_s, {}, {}, {}, 0, true};
    auto pending = client->from(u"plans"_s)
                       .select(u"id,name,max_members,is_active"_s)
                       .order(u"max_members"_s, {.ascending = true, .nullsFirst = false})
                       .exec();
    co_return co_await std::move(pending);
}

} // namespace

PlanCatalogue::PlanCatalogue(QObject *parent)
    : QObject(parent), m_rows({"id", "name", "title", "limitText", "maxText"})
{
    reload();
}

void PlanCatalogue::reload()
{
    load(++m_ticket);
}

QCoro::Task<> PlanCatalogue::load(quint64 ticket)
{
    const LoadGuard guard(this, m_ticket, ticket);
    auto result = co_await fetchPlans();
    if (guard.stale())
        co_return;
    // A failure empties the list, and loading ends either way.
    m_rows.setRows(result ? planRows(result->toArray()) : QList<QVariantMap>());
    m_loading = false;
    emit loadingChanged();
}

QCoro::QmlTask PlanCatalogue::save(const QString &planId, const QString &name,
                                   const QString &maxMembers)
{
    return runSave(planId, name, maxMembers);
}

QCoro::Task<QVariantMap> PlanCatalogue::runSave(QString planId, QString name, QString maxMembers)
{
    const LoadGuard guard(this);
    auto *client = consoleClient();
    if (!client)
        co_return QVariantMap{{u"error"_s, u"Sin conexión con el servidor."_s}};
    // Null stands for unlimited and comes only from a blank field. "25" is sent as a number, while
    // "abc" or "2.5" is sent as typed, since falling back to null would lift the limit.
    QJsonValue max(QJsonValue::Null);
    if (!maxMembers.trimmed().isEmpty()) {
        bool ok = false;
        const qint64 n = maxMembers.trimmed().toLongLong(&ok);
        max = ok ? QJsonValue(n) : QJsonValue(maxMembers.trimmed());
    }
    auto pending =
        client
            ->rpc(u"platform_update_plan"_s,
                  {{u"p_plan"_s, planId}, {u"p_name"_s, name}, {u"p_max_members"_s, max}})
            .exec();
    auto result = co_await std::move(pending);
    if (!result)
        co_return outcome(&result.error(), true);
    toast(u"Plan guardado"_s);
    // The catalogue may have been destroyed during the wait, so the guard is asked before reload
    // touches its members; toast and outcome need no object.
    if (guard.alive())
        reload();
    co_return outcome(nullptr, false);
}

// ---- Companies

CompanyDirectory::CompanyDirectory(QObject *parent)
    : QObject(parent),
      m_rows({"id", "trade_name", "ownerLine", "membersText", "members", "storageText",
              "activityText", "plan_id", "planIndex", "status", "statusText", "suspended_reason"}),
      m_plans({"id", "name", "title"})
{
    // Starting a running timer begins the interval again, so a burst of typing leads to one load
    // after the last keystroke's pause.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &CompanyDirectory::reload);
    // Plans and companies load side by side and may finish in either order: applyCompanies looks
    // plans up as it goes, and applyPlans corrects the rows that came first.
    loadPlans();
    reload();
}

void CompanyDirectory::setSearch(const QString &text)
{
    // An unchanged text neither signals nor restarts the wait.
    if (text == m_search)
        return;
    m_search = text;
    emit searchChanged();
    m_debounce.start();
}

void CompanyDirectory::setLoading(bool on)
{
    if (on == m_loading)
        return;
    m_loading = on;
    emit loadingChanged();
}

void CompanyDirectory::reload()
{
    // A direct reload already uses the current search, so the pending timer would only repeat it.
    m_debounce.stop();
    load(++m_ticket, m_search);
}

// Takes no ticket, as the constructor starts it once instead of reload. If it fails, the plan list
// stays empty and the rows keep planIndex -1.
QCoro::Task<> CompanyDirectory::loadPlans()
{
    const LoadGuard guard(this);
    auto result = co_await fetchPlans();
    if (guard.stale() || !result)
        co_return;
    applyPlans(result->toArray());
}

void CompanyDirectory::applyPlans(const QJsonArray &plans)
{
    // Must come before the loop, because indexOf looks in the new list.
    m_plans.setRows(planRows(plans));
    // Rows name their plan by index into this list.
    QList<QVariantMap> rows = m_rows.rows();
    for (QVariantMap &r : rows)
        r.insert(u"planIndex"_s, m_plans.indexOf(r.value(u"plan_id"_s).toString()));
    // The ids are unchanged, so setRows neither removes nor inserts and just updates the rows in
    // place.
    m_rows.setRows(rows);
}

QCoro::Task<> CompanyDirectory::load(quint64 ticket, QString search)
{
    const LoadGuard guard(this, m_ticket, ticket);
    auto *client = consoleClient();
    if (!client)
        co_return;
    auto pending = client->rpc(u"platform_orgs"_s, {{u"p_search"_s, search}}).exec();
    auto result = co_await std::move(pending);
    if (guard.stale())
        co_return;
    setLoading(false);
    // A failed search clears the list, so rows of an earlier search don't stand under the new
    // text.
    if (!result) {
        toast(failureText(result.error()), u"danger"_s);
        m_rows.setRows({});
        co_return;
    }
    applyCompanies(result->toArray());
}

void CompanyDirectory::applyCompanies(const QJsonArray &answer)
{
    setLoading(false);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QVariantMap> rows;
    for (const QJsonValue &v : answer) {
        const QJsonObject o = v.toObject();
        const QString status = o.value(u"status"_s).toString();
        const QString activity = o.value(u"last_activity"_s).toString();
        // A company with no activity or an unreadable time gets a dash.
        const QDateTime at = ui::Format::toDateTime(activity);
        // planIndex is -1 while the plans haven't arrived or when the plan isn't listed. Any
        // status but suspended reads "Activa", and members stays a number beside its text form.
        rows << QVariantMap{
            {u"id"_s, o.value(u"id"_s).toString()},
            {u"trade_name"_s, o.value(u"trade_name"_s).toString()},
            {u"ownerLine"_s, companyOwnerLine(o)},
            {u"membersText"_s, membersText(o)},
            {u"members"_s, count(o, u"members")},
            {u"storageText"_s,
             files::formatBytes(static_cast<qint64>(numberOf(o.value(u"storage_bytes"_s))))},
            {u"activityText"_s, at.isValid() ? ui::Format::relativeTime(at, now) : u"—"_s},
            {u"plan_id"_s, o.value(u"plan_id"_s).toString()},
            {u"planIndex"_s, m_plans.indexOf(o.value(u"plan_id"_s).toString())},
            {u"status"_s, status},
            {u"statusText"_s, status == u"suspended" ? u"Suspendida"_s : u"Activa"_s},
            {u"suspended_reason"_s, o.value(u"suspended_reason"_s).toString()}};
    }
    m_rows.setRows(rows);
}

QCoro::QmlTask CompanyDirectory::setPlan(const QString &orgId, const QString &planId)
{
    return runPlan(orgId, planId);
}

QCoro::Task<QVariantMap> CompanyDirectory::runPlan(QString orgId, QString planId)
{
    const LoadGuard guard(this);
    auto *client = consoleClient();
    if (!client)
        co_return QVariantMap{{u"error"_s, u"Sin conexión con el servidor."_s}};
    auto pending =
        client->rpc(u"platform_set_org_plan"_s, {{u"p_org"_s, orgId}, {u"p_plan"_s, planId}})
            .exec();
    auto result = co_await std::move(pending);
    if (guard.alive())
        reload(); // also after a refusal: the selector goes back to the stored plan
    if (!result)
        co_return outcome(&result.error(), true);
    toast(u"Plan actualizado"_s);
    co_return outcome(nullptr, false);
}

QCoro::QmlTask CompanyDirectory::reactivate(const QString &orgId)
{
    // The reason is a null string, not an empty one, so textOrNull sends JSON null.
    return runStatus(orgId, u"active"_s, QString());
}

QCoro::QmlTask CompanyDirectory::suspend(const QString &orgId, const QString &reason)
{
    return runStatus(orgId, u"suspended"_s, reason);
}

// Shared by suspend and reactivate, which differ in status and reason. Unlike runPlan, it reloads
// only after success, as a refusal returns first.
QCoro::Task<QVariantMap> CompanyDirectory::runStatus(QString orgId, QString status, QString reason)
{
    const LoadGuard guard(this);
    auto *client = consoleClient();
    if (!client)
        co_return QVariantMap{{u"error"_s, u"Sin conexión con el servidor."_s}};
    auto pending = client
                       ->rpc(u"platform_set_org_status"_s, {{u"p_org"_s, orgId},
                                                            {u"p_status"_s, status},
                                                            {u"p_reason"_s, textOrNull(reason)}})
                       .exec();
    auto result = co_await std::move(pending);
    if (!result)
        co_return outcome(&result.error(), true);
    toast(status == u"active" ? u"Empresa reactivada"_s : u"Empresa suspendida"_s);
    if (guard.alive())
        reload();
    co_return outcome(nullptr, false);
}

bool CompanyDirectory::reasonReady(const QString &reason) const
{
    // A reason made of spaces alone doesn't count.
    return !reason.trimmed().isEmpty();
}

QString CompanyDirectory::suspendText(int members) const
{
    return u"Sus %1 miembro(s) perderán el acceso a mensajes, archivos, calendario y reuniones "
           u"hasta que la reactives. No se borra ningún dato."_s.arg(members);
}

// ---- Consumption limits

ConsumptionLimits::ConsumptionLimits(QObject *parent) : QObject(parent)
{
    reload();
}

void ConsumptionLimits::reload()
{
    load(++m_ticket);
}

QCoro::Task<> ConsumptionLimits::load(quint64 ticket)
{
    const LoadGuard guard(this, m_ticket, ticket);
    auto *client = consoleClient();
    if (!client)
        co_return;
    // Each settings table is read through the row whose id is true. Both queries are issued before
    // the first wait, so the second doesn't have to start after the first has finished.
    auto video = client->from(u"video_settings"_s).select().eq(u"id"_s, true).maybeSingle().exec();
    auto storage =
        client->from(u"storage_settings"_s).select().eq(u"id"_s, true).maybeSingle().exec();
    auto videoRow = co_await std::move(video);
    if (guard.stale())
        co_return;
    // The object may go or a newer reload may start during either wait, so the guard is asked
    // after both.
    auto storageRow = co_await std::move(storage);
    if (guard.stale())
        co_return;
    // A failed query or a missing row becomes an empty object, whose figures read as 0.
    apply(videoRow ? videoRow->toObject() : QJsonObject(),
          storageRow ? storageRow->toObject() : QJsonObject());
}

void ConsumptionLimits::apply(const QJsonObject &video, const QJsonObject &storage)
{
    m_video = video;
    m_storage = storage;
    m_loading = false;
    emit changed();
}

// Falls back to livekit_cloud while nothing is loaded or the field is empty.
QString ConsumptionLimits::provider() const
{
    const QString p = m_video.value(u"provider"_s).toString();
    return p.isEmpty() ? u"livekit_cloud"_s : p;
}

QString ConsumptionLimits::minutes() const
{
    return wholeText(m_video.value(u"monthly_minutes_budget"_s));
}

QString ConsumptionLimits::gigabytes() const
{
    return wholeText(m_video.value(u"monthly_gb_budget"_s));
}

QString ConsumptionLimits::participants() const
{
    return wholeText(m_video.value(u"max_participants"_s));
}

namespace {
// Opposite direction to filesUpdate: 52428800 stored bytes give "50", and an absent key gives "0".
QString megabytes(const QJsonObject &o, const char16_t *key)
{
    return QString::number(
        megabytesShown(static_cast<qint64>(numberOf(o.value(QString::fromUtf16(key))))));
}
} // namespace

QString ConsumptionLimits::totalMb() const
{
    return megabytes(m_storage, u"total_budget_bytes");
}

QString ConsumptionLimits::companyMb() const
{
    return megabytes(m_storage, u"org_quota_bytes");
}

QString ConsumptionLimits::fileMb() const
{
    return megabytes(m_storage, u"max_file_bytes");
}

QString ConsumptionLimits::egressMb() const
{
    return megabytes(m_storage, u"monthly_egress_budget_bytes");
}

// Typed figures go through cleanWholeNumber, so blank or negative text is stored as 0.
QJsonObject ConsumptionLimits::videoUpdate(const QString &provider, const QString &minutes,
                                           const QString &gigabytes,
                                           const QString &participants) const
{
    return {{u"provider"_s, provider},
            {u"monthly_minutes_budget"_s, cleanWholeNumber(minutes)},
            {u"monthly_gb_budget"_s, cleanWholeNumber(gigabytes)},
            {u"max_participants"_s, cleanWholeNumber(participants)},
            // Not edited here: written back as loaded.
            {u"max_token_minutes"_s, m_video.value(u"max_token_minutes"_s)}};
}

// Takes megabytes and writes bytes: "50" becomes 52428800.
QJsonObject ConsumptionLimits::filesUpdate(const QString &totalMb, const QString &companyMb,
                                           const QString &fileMb, const QString &egressMb)
{
    return {{u"total_budget_bytes"_s, bytesFromTyped(totalMb)},
            {u"org_quota_bytes"_s, bytesFromTyped(companyMb)},
            {u"max_file_bytes"_s, bytesFromTyped(fileMb)},
            {u"monthly_egress_budget_bytes"_s, bytesFromTyped(egressMb)}};
}

QCoro::QmlTask ConsumptionLimits::saveVideo(const QString &provider, const QString &minutes,
                                            const QString &gigabytes, const QString &participants)
{
    return runUpdate(u"video_settings"_s, videoUpdate(provider, minutes, gigabytes, participants),
                     u"Límites de video guardados"_s);
}

QCoro::QmlTask ConsumptionLimits::saveFiles(const QString &totalMb, const QString &companyMb,
                                            const QString &fileMb, const QString &egressMb)
{
    return runUpdate(u"storage_settings"_s, filesUpdate(totalMb, companyMb, fileMb, egressMb),
                     u"Límites de almacenamiento guardados"_s);
}

// Both saves end here, with the table to write and the toast text for success; the filter limits
// the update to the row whose id is true.
QCoro::Task<QVariantMap> ConsumptionLimits::runUpdate(QString table, QJsonObject values,
                                                      QString success)
{
    const LoadGuard guard(this);
    auto *client = consoleClient();
    if (!client)
        co_return QVariantMap{{u"error"_s, u"Sin conexión con el servidor."_s}};
    // Asking for the row back makes a refused update (no row changed) visible.
    backend::WriteOptions options;
    options.returning = backend::Returning::Representation;
    auto pending = client->from(table).update(values, options).eq(u"id"_s, true).exec();
    auto result = co_await std::move(pending);
    if (!result)
        co_return outcome(&result.error(), true);
    if (result->toArray().isEmpty()) {
        // An update that matched no row comes back as a success with an empty list, so an error is
        // built here to pass through outcome like a refused call.
        const backend::BackendError refused{u"permission denied"_s, {}, {}, {}, 403, false};
        co_return outcome(&refused, true);
    }
    toast(success);
    // Reloading shows the figures as stored, after cleaning and rounding.
    if (guard.alive())
        reload();
    co_return outcome(nullptr, false);
}

} // namespace korvi::console
