#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace korvi::org {

// Options of a selector: id and display name (an empty id is "none"), plus the key and rank
// of roles. ChoiceList reads `name` as its text role.
struct Choice
{
    QString id;
    QString name;
    QString key;
    int rank = 0;
};

class ChoiceModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by its owner")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, KeyRole, RankRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_choices.size()); }
    const QList<Choice> &choices() const { return m_choices; }
    void setChoices(QList<Choice> choices);

    // -1 when absent.
    Q_INVOKABLE int indexOf(const QString &id) const;
    Q_INVOKABLE QString idAt(int index) const;
    Q_INVOKABLE QString nameAt(int index) const;

signals:
    void countChanged();

private:
    QList<Choice> m_choices;
};

} // namespace korvi::org
