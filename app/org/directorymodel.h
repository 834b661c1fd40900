/*
 * Declares a list model that QML can create, connect to a roster and a structure object, and
 * narrow through its filter properties. The sources are only observed: their data is kept in
 * members, so reading a row does not go back to them. Properties may be set in any order, because
 * each setter that changes something brings the rows up to date itself.
 */
#pragma once

#include "peopleroster.h"
#include "structuredata.h"
#include "structurerules.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace korvi::org {

// The people directory: the roster filtered by search text, unit and role (suspended people
// only for those who manage members), in roster order. Each person's search text and units
// are prepared once per roster or structure change, so a keystroke only compares strings.
class DirectoryModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvi::org::PeopleRoster *roster READ roster WRITE setRoster NOTIFY rosterChanged)
    Q_PROPERTY(korvi::org::StructureData *structure READ structure WRITE setStructure NOTIFY
                   structureChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY filterChanged)
    Q_PROPERTY(QString unitId READ unitId WRITE setUnitId NOTIFY filterChanged)
    Q_PROPERTY(QString roleId READ roleId WRITE setRoleId NOTIFY filterChanged)
    Q_PROPERTY(
        bool canManageMembers READ canManageMembers WRITE setCanManageMembers NOTIFY filterChanged)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY countsChanged)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY countsChanged)
    // "{shown} de {total}".
    Q_PROPERTY(QString countText READ countText NOTIFY countsChanged)

public:
    // Starts above Qt::UserRole to stay clear of Qt's own roles. A new role also needs a case in
    // data() and a name in roleNames(), or QML cannot read it.
    enum Role {
        PersonIdRole = Qt::UserRole + 1,
        FullNameRole,
        EmailRole,
        JobTitleRole,
        UnitsRole,
        RoleNameRole,
        StatusRole,
    };

    explicit DirectoryModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    PeopleRoster *roster() const { return m_roster; }
    void setRoster(PeopleRoster *roster);
    StructureData *structure() const { return m_structure; }
    void setStructure(StructureData *structure);
    // Tests and the benchmark give the people and structure directly.
    void setSource(QList<QJsonObject> people, QHash<QString, QJsonObject> units,
                   MemberIndex members);

    QString search() const { return m_filter.search; }
    void setSearch(const QString &text);
    QString unitId() const { return m_filter.unitId; }
    void setUnitId(const QString &id);
    QString roleId() const { return m_filter.roleId; }
    void setRoleId(const QString &id);
    bool canManageMembers() const { return m_filter.canManageMembers; }
    void setCanManageMembers(bool on);
    int shownCount() const { return int(m_rows.size()); }
    int totalCount() const { return int(m_people.size()); }
    QString countText() const;
    Q_INVOKABLE QString personIdAt(int row) const;

signals:
    void rosterChanged();
    void structureChanged();
    // Shared by the four filter properties, so bindings on the other three are evaluated again
    // too.
    void filterChanged();
    // Emitted after every refilter, even when both numbers stay the same.
    void countsChanged();

private:
    // Reads both sources afresh and hands the result to setSource().
    void prepare();
    void refilter();

    // Not owned. The pointer turns null when the roster is destroyed, and the next prepare() then
    // treats it as absent.
    QPointer<PeopleRoster> m_roster;
    QPointer<StructureData> m_structure;
    // Index i stands for the same person here, in m_haystacks and in m_unitIds, so the three may
    // only change together.
    QList<QJsonObject> m_people;
    QHash<QString, QJsonObject> m_units;
    MemberIndex m_members;
    QStringList m_haystacks;
    QList<QStringList> m_unitIds;
    DirectoryFilter m_filter;
    // Indexes into m_people in ascending order, which is what keeps the roster order. They hold
    // only until the people are replaced, after which refilter() must run.
    QList<int> m_rows;
};

} // namespace korvi::org
