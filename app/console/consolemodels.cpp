/*
 * Holds console lists as rows of name-to-value maps and shows them to QML, where a role number is
 * just an offset into the model's list of role names. Callers replace the contents through
 * setRows, which compares old and new rows by id and signals the removed, inserted and altered
 * stretches. The second half is a QML front for the path and section rules and keeps no state of
 * its own.
 */
#include "consolemodels.h"

namespace korvi::console {

RowModel::RowModel(QList<QByteArray> roles, QObject *parent)
    : QAbstractListModel(parent), m_roles(std::move(roles))
{
}

int RowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RowModel::data(const QModelIndex &index, int role) const
{
    // Inverse of roleNames: Qt::UserRole + 1 maps to column 0, so built-in roles such as
    // Qt::DisplayRole come out negative and yield an empty value.
    const int column = role - Qt::UserRole - 1;
    if (!index.isValid() || index.row() >= m_rows.size() || column < 0 || column >= m_roles.size())
        return {};
    return m_rows.at(index.row()).value(QString::fromLatin1(m_roles.at(column)));
}

QHash<int, QByteArray> RowModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, m_roles.at(i));
    return names;
}

void RowModel::setRows(QList<QVariantMap> rows)
{
    // A reload keeps the delegates of the rows it still has: only the stretch between the common
    // head and tail (by id) is replaced, so a live change neither rebuilds the list nor pulls a
    // row from under the pointer.
    const auto id = [](const QVariantMap &row) { return row.value(QStringLiteral("id")); };
    const qsizetype oldCount = m_rows.size();
    const qsizetype newCount = rows.size();
    qsizetype head = 0;
    while (head < oldCount && head < newCount && id(m_rows.at(head)) == id(rows.at(head)))
        ++head;
    qsizetype tail = 0;
    // The tail stops at the head, so no row is counted twice: ids a becoming a, a give head 1 and
    // tail 0, hence one insertion at 1. Rows without an id compare equal and so pair up by
    // position.
    while (tail < oldCount - head && tail < newCount - head &&
           id(m_rows.at(oldCount - 1 - tail)) == id(rows.at(newCount - 1 - tail)))
        ++tail;
    // Ids a, b, c, d becoming a, x, c, d give head 1 and tail 2: row 1 is removed, then x is
    // inserted at 1.
    if (oldCount - tail > head) {
        beginRemoveRows({}, int(head), int(oldCount - tail - 1));
        m_rows.remove(head, oldCount - tail - head);
        endRemoveRows();
    }
    if (newCount - tail > head) {
        beginInsertRows({}, int(head), int(newCount - tail - 1));
        for (qsizetype i = head; i < newCount - tail; ++i)
            m_rows.insert(i, rows.at(i));
        endInsertRows();
    }
    // Both lists now have the same length and the same ids row for row, so only changed contents
    // remain; dataChanged covers the span from the first to the last changed row.
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < newCount; ++i) {
        if (m_rows.at(i) == rows.at(i))
            continue;
        m_rows[i] = rows.at(i);
        if (first < 0)
            first = i;
        last = i;
    }
    if (first >= 0)
        emit dataChanged(index(int(first)), index(int(last)));
    if (oldCount != newCount)
        emit countChanged();
}

QVariantMap RowModel::get(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : QVariantMap();
}

QString RowModel::idAt(int row) const
{
    return get(row).value(QStringLiteral("id")).toString();
}

int RowModel::indexOf(const QString &id) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).value(QStringLiteral("id")).toString() == id)
            return i;
    }
    return -1;
}

} // namespace korvi::console

#include "consolerules.h"

namespace korvi::console {

QVariantList ConsoleRoutes::sections() const
{
    QVariantList list;
    for (const ConsoleSection &s : consoleSections())
        list << QVariantMap{{QStringLiteral("key"), s.key},
                            {QStringLiteral("label"), s.label},
                            {QStringLiteral("icon"), s.icon},
                            {QStringLiteral("route"), QStringLiteral("/superadmin/") + s.key}};
    return list;
}

QString ConsoleRoutes::resolve(const QString &path) const
{
    return resolveConsolePath(path);
}

QString ConsoleRoutes::section(const QString &path) const
{
    return parseConsolePath(path).section;
}

QString ConsoleRoutes::ticketId(const QString &path) const
{
    return parseConsolePath(path).ticketId;
}

bool ConsoleRoutes::allowed(bool platformAdmin) const
{
    return consoleAllowed(platformAdmin);
}

} // namespace korvi::console
