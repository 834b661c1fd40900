#pragma once

// The console's overview, companies, plans and consumption limits.

#include "consolemodels.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

namespace korvi::console {

// The counts of `platform_overview`.
struct OverviewFigures
{
    Q_GADGET
    QML_VALUE_TYPE(overviewFigures)
    Q_PROPERTY(int orgs_active MEMBER orgs_active)
    Q_PROPERTY(int orgs_suspended MEMBER orgs_suspended)
    Q_PROPERTY(int users MEMBER users)
    Q_PROPERTY(int users_30d MEMBER users_30d)
    Q_PROPERTY(int members_active MEMBER members_active)
    Q_PROPERTY(int tickets_open MEMBER tickets_open)
    Q_PROPERTY(int requests_new MEMBER requests_new)

public:
    int orgs_active = 0;
    int orgs_suspended = 0;
    int users = 0;
    int users_30d = 0;
    int members_active = 0;
    int tickets_open = 0;
    int requests_new = 0;

    static OverviewFigures fromJson(const QJsonObject &o);
    bool operator==(const OverviewFigures &) const = default;
};

// /superadmin/resumen: called once on entry; an error replaces the page.
class PlatformOverview : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(korvi::console::OverviewFigures figures READ figures NOTIFY changed)
    // label, percent, tone, percentText, line
    Q_PROPERTY(korvi::console::RowModel *meters READ meters CONSTANT)
    // thresholdText, tone, text, when
    Q_PROPERTY(korvi::console::RowModel *alerts READ alerts CONSTANT)

public:
    explicit PlatformOverview(QObject *parent = nullptr);
    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    OverviewFigures figures() const { return m_figures; }
    RowModel *meters() { return &m_meters; }
    RowModel *alerts() { return &m_alerts; }
    Q_INVOKABLE void reload();
    void apply(const QJsonObject &overview);

signals:
    void changed();

private:
    QCoro::Task<> load(quint64 ticket);
    bool m_loading = true;
    QString m_error;
    OverviewFigures m_figures;
    RowModel m_meters;
    RowModel m_alerts;
    quint64 m_ticket = 0;
};

// /superadmin/empresas: search (250 ms after the last keystroke), plan, suspend, reactivate.
class CompanyDirectory : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // id, trade_name, ownerLine, membersText, members, storageText, activityText, plan_id,
    // planIndex, status, statusText, suspended_reason
    Q_PROPERTY(korvi::console::RowModel *rows READ rows CONSTANT)
    // id, name, title
    Q_PROPERTY(korvi::console::RowModel *plans READ plans CONSTANT)

public:
    static constexpr int kDebounceMs = 250;
    explicit CompanyDirectory(QObject *parent = nullptr);
    QString search() const { return m_search; }
    void setSearch(const QString &text);
    bool loading() const { return m_loading; }
    RowModel *rows() { return &m_rows; }
    RowModel *plans() { return &m_plans; }

    Q_INVOKABLE void reload();
    // Each answers {error}; success and failure also show their toast.
    Q_INVOKABLE QCoro::QmlTask setPlan(const QString &orgId, const QString &planId);
    Q_INVOKABLE QCoro::QmlTask reactivate(const QString &orgId);
    // The reason goes exactly as typed.
    Q_INVOKABLE QCoro::QmlTask suspend(const QString &orgId, const QString &reason);
    Q_INVOKABLE bool reasonReady(const QString &reason) const;
    Q_INVOKABLE QString suspendText(int members) const;
    // The rows of one `platform_orgs` answer, and of a `plans` read.
    void applyCompanies(const QJsonArray &rows);
    void applyPlans(const QJsonArray &plans);

signals:
    void searchChanged();
    void loadingChanged();

private:
    QCoro::Task<> load(quint64 ticket, QString search);
    QCoro::Task<> loadPlans();
    QCoro::Task<QVariantMap> runStatus(QString orgId, QString status, QString reason);
    QCoro::Task<QVariantMap> runPlan(QString orgId, QString planId);
    void setLoading(bool on);
    QString m_search;
    bool m_loading = true;
    QTimer m_debounce;
    RowModel m_rows;
    RowModel m_plans;
    quint64 m_ticket = 0;
};

// /superadmin/planes.
class PlanCatalogue : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // id, name, title, limitText, maxText (the field's text: empty when unlimited)
    Q_PROPERTY(korvi::console::RowModel *rows READ rows CONSTANT)

public:
    explicit PlanCatalogue(QObject *parent = nullptr);
    bool loading() const { return m_loading; }
    RowModel *rows() { return &m_rows; }
    Q_INVOKABLE void reload();
    // A blank maximum is unlimited; any number typed goes unchanged. {error}.
    Q_INVOKABLE QCoro::QmlTask save(const QString &planId, const QString &name,
                                    const QString &maxMembers);

signals:
    void loadingChanged();

private:
    QCoro::Task<> load(quint64 ticket);
    QCoro::Task<QVariantMap> runSave(QString planId, QString name, QString maxMembers);
    bool m_loading = true;
    RowModel m_rows;
    quint64 m_ticket = 0;
};

// Plans as every console page lists them: by maximum, unlimited last.
QList<QVariantMap> planRows(const QJsonArray &plans);

// /superadmin/consumo: both settings rows, shown in the units people type.
class ConsumptionLimits : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString provider READ provider NOTIFY changed)
    Q_PROPERTY(QString minutes READ minutes NOTIFY changed)
    Q_PROPERTY(QString gigabytes READ gigabytes NOTIFY changed)
    Q_PROPERTY(QString participants READ participants NOTIFY changed)
    Q_PROPERTY(QString totalMb READ totalMb NOTIFY changed)
    Q_PROPERTY(QString companyMb READ companyMb NOTIFY changed)
    Q_PROPERTY(QString fileMb READ fileMb NOTIFY changed)
    Q_PROPERTY(QString egressMb READ egressMb NOTIFY changed)

public:
    explicit ConsumptionLimits(QObject *parent = nullptr);
    bool loading() const { return m_loading; }
    QString provider() const;
    QString minutes() const;
    QString gigabytes() const;
    QString participants() const;
    QString totalMb() const;
    QString companyMb() const;
    QString fileMb() const;
    QString egressMb() const;

    Q_INVOKABLE void reload();
    // Typed figures are cleaned to whole numbers that are not negative. {error}.
    Q_INVOKABLE QCoro::QmlTask saveVideo(const QString &provider, const QString &minutes,
                                         const QString &gigabytes, const QString &participants);
    // Typed in MB, stored in bytes. {error}.
    Q_INVOKABLE QCoro::QmlTask saveFiles(const QString &totalMb, const QString &companyMb,
                                         const QString &fileMb, const QString &egressMb);

    // The bodies the two saves send, for tests.
    QJsonObject videoUpdate(const QString &provider, const QString &minutes,
                            const QString &gigabytes, const QString &participants) const;
    static QJsonObject filesUpdate(const QString &totalMb, const QString &companyMb,
                                   const QString &fileMb, const QString &egressMb);
    void apply(const QJsonObject &video, const QJsonObject &storage);

signals:
    void changed();

private:
    QCoro::Task<> load(quint64 ticket);
    QCoro::Task<QVariantMap> runUpdate(QString table, QJsonObject values, QString success);
    bool m_loading = true;
    QJsonObject m_video;
    QJsonObject m_storage;
    quint64 m_ticket = 0;
};

} // namespace korvi::console
