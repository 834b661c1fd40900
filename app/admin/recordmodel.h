#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace korvi::admin {

// A list whose rows reach QML as named roles (delegates declare them as required
// properties). Each owner fixes the role names once and fills whole rows.
class RecordModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by its owner")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    RecordModel(QList<QByteArray> roles, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    // A row holds one value per role, in the order of the names.
    void setRows(QList<QVariantList> rows);
    void append(QList<QVariantList> rows);
    QVariant value(int row, const QByteArray &role) const;
    Q_INVOKABLE QVariant get(int row, const QString &role) const;

signals:
    void countChanged();

private:
    QList<QByteArray> m_roles;
    QList<QVariantList> m_rows;
};

} // namespace korvi::admin
