#pragma once

#include "structurerules.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqml.h>

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

class QQmlEngine;
class QJSEngine;

namespace korvi::account {
class SessionProvider;
}
namespace korvi::backend {
class RealtimeChannel;
}

namespace korvi::org {

// A `job_titles` row as QML reads it.
struct JobTitle
{
    Q_GADGET
    QML_VALUE_TYPE(jobTitle)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString org_id MEMBER org_id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString reports_to_id MEMBER reports_to_id)
    Q_PROPERTY(QString created_at MEMBER created_at)

public:
    QString id, org_id, name, reports_to_id, created_at;

    static JobTitle fromJson(const QJsonObject &o);
    bool operator==(const JobTitle &) const = default;
};

using JobTitles = QList<JobTitle>;

struct JobTitlesForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::org::JobTitles)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::org::JobTitle)
};

// The app-wide `korvi:structure` event: units, unit members or job titles changed on this
// device. Every open StructureData reloads 250 ms later.
class StructureBus : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr const char16_t *kName = u"korvi:structure";
    static StructureBus *instance();
    static StructureBus *create(QQmlEngine *, QJSEngine *);
    Q_INVOKABLE void raise() { emit changed(); }

signals:
    void changed();

private:
    StructureBus() = default;
};

// The company's units, unit members and job titles, for one screen (each holds its own).
// `units` is null until the first load ends; a realtime change on `structure:` + company or
// `korvi:structure` reloads everything after 250 ms. Failed reads give empty lists.
class StructureData : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant units READ unitsValue NOTIFY changed)
    Q_PROPERTY(QJsonArray members READ members NOTIFY changed)
    Q_PROPERTY(korvi::org::JobTitles titles READ titleValues NOTIFY changed)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(int activeUnitCount READ activeUnitCount NOTIFY changed)

public:
    static constexpr int kDebounceMs = 250;

    explicit StructureData(QObject *parent = nullptr);
    StructureData(account::SessionProvider *account, QObject *parent = nullptr);
    ~StructureData() override;

    QVariant unitsValue() const;
    const QJsonArray &units() const { return m_units; }
    const QJsonArray &members() const { return m_members; }
    const QJsonArray &titles() const { return m_titles; }
    JobTitles titleValues() const;
    const QHash<QString, QJsonObject> &unitIndex() const { return m_unitIndex; }
    const MemberIndex &memberIndex() const { return m_memberIndex; }
    bool loaded() const { return m_loaded; }
    int revision() const { return m_revision; }
    int activeUnitCount() const;
    // Replaces the data (a completed load; tests fill it directly).
    void setData(QJsonArray units, QJsonArray members, QJsonArray titles);

    Q_INVOKABLE void reload();
    // Starts (or restarts) the debounce timer.
    Q_INVOKABLE void scheduleReload();

    // Reads for the screens.
    Q_INVOKABLE QJsonObject unit(const QString &id) const { return m_unitIndex.value(id); }
    Q_INVOKABLE QString unitName(const QString &id) const;
    Q_INVOKABLE QJsonArray filteredUnits(const QString &tab, const QString &search) const;
    Q_INVOKABLE bool belongsToAny(const QString &userId) const;
    Q_INVOKABLE int memberCount(const QString &unitId) const;
    Q_INVOKABLE QStringList memberIds(const QString &unitId) const;
    Q_INVOKABLE bool isMember(const QString &unitId, const QString &userId) const;
    // Non-archived units whose parent is this one, by name.
    Q_INVOKABLE QJsonArray childUnits(const QString &unitId) const;
    // Non-archived units by name (pickers, filters); `except` and its subtree are kept, as
    // the backend refuses the loop with its own message.
    Q_INVOKABLE QJsonArray activeUnits(const QString &except = {}) const;
    // The unit tree as [{id, depth, name, kind, color, icon}].
    Q_INVOKABLE QVariantList treeRows() const;
    Q_INVOKABLE QString titleName(const QString &titleId) const;
    // A title picker's entries [{id, name}]: `noneLabel` with id "" first, then the titles with
    // `prefix` before their names.
    Q_INVOKABLE QVariantList titleChoices(const QString &noneLabel,
                                          const QString &prefix = {}) const;
    Q_INVOKABLE QStringList personUnitNames(const QJsonObject &person) const;

    // Static display rules for QML.
    Q_INVOKABLE QString kindLabel(const QString &kind) const { return unitKindLabel(kind); }
    Q_INVOKABLE QString colorKey(const QString &key) const { return unitColorKey(key); }
    Q_INVOKABLE QString iconKey(const QString &key) const { return unitIconKey(key); }
    Q_INVOKABLE QStringList colorKeys() const { return unitColorKeys(); }
    Q_INVOKABLE QStringList iconKeys() const { return unitIconKeys(); }
    Q_INVOKABLE QString countLabel(int n, const QString &one, const QString &many) const;
    Q_INVOKABLE QString channelName(const QString &unitName) const
    {
        return unitChannelName(unitName);
    }

    // Writes. Each resolves to {error, id}: `error` is empty on success or holds the Spanish
    // message; success raises `korvi:structure`.
    Q_INVOKABLE QCoro::QmlTask saveUnit(const QString &unitId, const QVariantMap &fields);
    Q_INVOKABLE QCoro::QmlTask setArchived(const QString &unitId, bool archived);
    Q_INVOKABLE QCoro::QmlTask addMembers(const QString &unitId, const QStringList &userIds);
    Q_INVOKABLE QCoro::QmlTask removeMember(const QString &unitId, const QString &userId);
    Q_INVOKABLE QCoro::QmlTask addTitle(const QString &name, const QString &reportsToId);
    Q_INVOKABLE QCoro::QmlTask deleteTitle(const QString &titleId);
    // The unit's channel, joined or created: {error, id}.
    Q_INVOKABLE QCoro::QmlTask openUnitChannel(const QString &unitId);

signals:
    void changed();

private:
    void init();
    void rebuild();
    QCoro::Task<> load(quint64 ticket, QString orgId);
    QCoro::Task<QVariantMap> runSaveUnit(QString orgId, QString unitId, QJsonObject row,
                                         QString lead);
    QCoro::Task<QVariantMap> runOpenChannel(QString orgId, QString unitId, QJsonObject createArgs);

    QPointer<account::SessionProvider> m_account;
    QString m_orgId;
    QJsonArray m_units, m_members, m_titles;
    QHash<QString, QJsonObject> m_unitIndex;
    MemberIndex m_memberIndex;
    bool m_loaded = false;
    int m_revision = 0;
    quint64 m_ticket = 0;
    QTimer m_debounce;
    QPointer<backend::RealtimeChannel> m_channel;
};

} // namespace korvi::org
