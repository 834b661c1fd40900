#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace korvi::console {

// Rows of one console list. Each model names its roles once (the backend's field names plus
// the display lines the rules write); QML delegates declare them as required properties.
class RowModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    explicit RowModel(QList<QByteArray> roles, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(QList<QVariantMap> rows);
    const QList<QVariantMap> &rows() const { return m_rows; }
    // One row by index (empty past the end), for dialogs opened from a delegate.
    Q_INVOKABLE QVariantMap get(int row) const;
    // The `id` of one row (empty past the end).
    Q_INVOKABLE QString idAt(int row) const;
    // The index of the row whose `id` role is `id`, or -1.
    Q_INVOKABLE int indexOf(const QString &id) const;

signals:
    void countChanged();

private:
    QList<QByteArray> m_roles;
    QList<QVariantMap> m_rows;
};

} // namespace korvi::console

#include <QObject>
#include <QVariantList>

namespace korvi::console {

// The console's paths and sections for QML.
class ConsoleRoutes : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ConsoleRoutes(QObject *parent = nullptr) : QObject(parent) {}
    // {key, label, icon, route} in navigation order.
    Q_INVOKABLE QVariantList sections() const;
    // The path itself when the console knows it, else the overview's.
    Q_INVOKABLE QString resolve(const QString &path) const;
    Q_INVOKABLE QString section(const QString &path) const;
    Q_INVOKABLE QString ticketId(const QString &path) const;
    Q_INVOKABLE bool allowed(bool platformAdmin) const;
};

} // namespace korvi::console
