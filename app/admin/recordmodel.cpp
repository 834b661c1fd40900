/*
 * Serves a table of QVariant rows to QML, where column i of a row answers to role Qt::UserRole + 1
 * + i. The constructor fixes the role names, setRows() and append() change the rows between the
 * begin and end calls that attached views rely on, and data() and value() look cells up by role
 * number or name.
 */
#include "recordmodel.h"

namespace korvi::admin {

RecordModel::RecordModel(QList<QByteArray> roles, QObject *parent)
    : QAbstractListModel(parent), m_roles(std::move(roles))
{
}

int RecordModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RecordModel::data(const QModelIndex &index, int role) const
{
    // Reverses roleNames(): UserRole + 1 is column 0. Built-in roles such as DisplayRole come out
    // negative and get an empty QVariant.
    const int column = role - Qt::UserRole - 1;
    if (!index.isValid() || index.row() >= m_rows.size() || column < 0 ||
        column >= m_rows.at(index.row()).size())
        return {};
    return m_rows.at(index.row()).at(column);
}

QHash<int, QByteArray> RecordModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, m_roles.at(i));
    return names;
}

void RecordModel::setRows(QList<QVariantList> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    emit countChanged();
}

void RecordModel::append(QList<QVariantList> rows)
{
    if (rows.isEmpty())
        return;
    // The last index is inclusive: 3 rows plus 2 new ones announce 3 to 4. An empty list would
    // announce an inverted range, hence the return above.
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + rows.size()) - 1);
    m_rows.append(std::move(rows));
    endInsertRows();
    emit countChanged();
}

QVariant RecordModel::value(int row, const QByteArray &role) const
{
    const int column = int(m_roles.indexOf(role));
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_rows.at(row).size())
        return {};
    return m_rows.at(row).at(column);
}

QVariant RecordModel::get(int row, const QString &role) const
{
    return value(row, role.toUtf8());
}

} // namespace korvi::admin
