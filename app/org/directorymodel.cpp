/*
 * Serves the people directory from three layers: copies of the roster and structure data, the
 * search text and unit ids prepared for each person, and a list of indexes of the people who pass
 * the filter. A change in a source runs prepare(), setSource() and refilter() in turn, while a
 * filter setter runs only refilter(). A view's row number must go through m_rows before it can
 * address a person.
 */
#include "directorymodel.h"

#include "peopleroster.h"
#include "structuredata.h"

using namespace Qt::Literals::StringLiterals;

namespace korvi::org {

DirectoryModel::DirectoryModel(QObject *parent) : QAbstractListModel(parent) {}

int DirectoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DirectoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    // With m_rows holding 0, 2 and 5, row 1 is person 2, and the unit ids are read at that same
    // index 2.
    const int i = m_rows.at(index.row());
    const QJsonObject &p = m_people.at(i);
    switch (role) {
    case PersonIdRole:
        return p.value(u"id"_s).toString();
    case FullNameRole:
        return p.value(u"full_name"_s).toString();
    case EmailRole:
        return p.value(u"email"_s).toString();
    case JobTitleRole:
        return p.value(u"job_title"_s).toString();
    case UnitsRole: {
        QStringList names;
        for (const QString &id : m_unitIds.at(i))
            names.append(m_units.value(id).value(u"name"_s).toString());
        return names.join(u", "_s);
    }
    case RoleNameRole:
        return p.value(u"role_name"_s).toString();
    case StatusRole:
        return p.value(u"status"_s).toString();
    default:
        return {};
    }
}

QHash<int, QByteArray> DirectoryModel::roleNames() const
{
    return {{PersonIdRole, "personId"}, {FullNameRole, "fullName"}, {EmailRole, "email"},
            {JobTitleRole, "jobTitle"}, {UnitsRole, "units"},       {RoleNameRole, "roleName"},
            {StatusRole, "status"}};
}

void DirectoryModel::setRoster(PeopleRoster *roster)
{
    if (m_roster == roster)
        return;
    // Without this, the previous roster would go on rebuilding the model with each of its changes.
    if (m_roster)
        disconnect(m_roster, nullptr, this, nullptr);
    m_roster = roster;
    if (m_roster)
        connect(m_roster, &PeopleRoster::peopleChanged, this, &DirectoryModel::prepare);
    emit rosterChanged();
    // The new roster may already hold its people and emit nothing further, so the rows are built
    // at once.
    prepare();
}

void DirectoryModel::setStructure(StructureData *structure)
{
    if (m_structure == structure)
        return;
    if (m_structure)
        disconnect(m_structure, nullptr, this, nullptr);
    m_structure = structure;
    if (m_structure)
        connect(m_structure, &StructureData::changed, this, &DirectoryModel::prepare);
    emit structureChanged();
    prepare();
}

void DirectoryModel::prepare()
{
    // A missing source counts as empty: without a roster there are no rows, and without a
    // structure the people are prepared against empty unit and member indexes.
    setSource(m_roster ? m_roster->entries() : QList<QJsonObject>{},
              m_structure ? m_structure->unitIndex() : QHash<QString, QJsonObject>{},
              m_structure ? m_structure->memberIndex() : MemberIndex{});
}

void DirectoryModel::setSource(QList<QJsonObject> people, QHash<QString, QJsonObject> units,
                               MemberIndex members)
{
    m_people = std::move(people);
    m_units = std::move(units);
    m_members = std::move(members);
    // Both lists are rebuilt in the order of m_people, since the filter and data() use one index
    // for all three.
    m_haystacks.clear();
    m_unitIds.clear();
    m_haystacks.reserve(m_people.size());
    m_unitIds.reserve(m_people.size());
    for (const QJsonObject &p : std::as_const(m_people)) {
        m_haystacks.append(directoryHaystack(p));
        m_unitIds.append(personUnitIds(p, m_units, m_members));
    }
    refilter();
}

// The new rows are computed before the reset begins, so the reset itself only swaps the list. It
// also runs after a source change, because the old indexes refer to the previous people.
void DirectoryModel::refilter()
{
    QList<int> rows;
    rows.reserve(m_people.size());
    for (int i = 0; i < m_people.size(); ++i)
        if (directoryMatches(m_people.at(i), m_haystacks.at(i), m_unitIds.at(i), m_filter))
            rows.append(i);
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    emit countsChanged();
}

void DirectoryModel::setSearch(const QString &text)
{
    if (m_filter.search == text)
        return;
    // The value is stored before the signal, so a slot that reads the property sees the new text.
    // The rows follow only after it.
    m_filter.search = text;
    emit filterChanged();
    refilter();
}

void DirectoryModel::setUnitId(const QString &id)
{
    if (m_filter.unitId == id)
        return;
    m_filter.unitId = id;
    emit filterChanged();
    refilter();
}

void DirectoryModel::setRoleId(const QString &id)
{
    if (m_filter.roleId == id)
        return;
    m_filter.roleId = id;
    emit filterChanged();
    refilter();
}

// This permission is part of the filter, so a change can alter which people are shown.
void DirectoryModel::setCanManageMembers(bool on)
{
    if (m_filter.canManageMembers == on)
        return;
    m_filter.canManageMembers = on;
    emit filterChanged();
    refilter();
}

QString DirectoryModel::countText() const
{
    // Gives for example "3 de 12", where the total also counts the people hidden by the filter.
    return QString::number(shownCount()) + u" de "_s + QString::number(totalCount());
}

QString DirectoryModel::personIdAt(int row) const
{
    // The row is one of the filtered list; outside it the id is empty.
    return row >= 0 && row < m_rows.size() ? m_people.at(m_rows.at(row)).value(u"id"_s).toString()
                                           : QString();
}

} // namespace korvi::org
