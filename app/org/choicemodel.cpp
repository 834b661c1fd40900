/*
 * Holds the options of a selector as a flat list that is replaced whole, never edited row by row.
 * setChoices() resets the model only when the new list counts as different, and the lookups
 * translate between an option's id and its row.
 */
#include "choicemodel.h"

namespace korvi::org {

int ChoiceModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_choices.size());
}

QVariant ChoiceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_choices.size())
        return {};
    const Choice &c = m_choices.at(index.row());
    switch (role) {
    case IdRole:
        return c.id;
    case Qt::DisplayRole:
    case NameRole:
        return c.name;
    case KeyRole:
        return c.key;
    case RankRole:
        return c.rank;
    }
    return {};
}

QHash<int, QByteArray> ChoiceModel::roleNames() const
{
    return {{IdRole, "id"}, {NameRole, "name"}, {KeyRole, "key"}, {RankRole, "rank"}};
}

void ChoiceModel::setChoices(QList<Choice> choices)
{
    // The sizes are compared first, because std::equal() is given no end for the second list and
    // would read past it if it were shorter.
    const bool same = choices.size() == m_choices.size() &&
                      std::equal(choices.cbegin(), choices.cend(), m_choices.cbegin(),
                                 [](const Choice &a, const Choice &b) {
                                     return a.id == b.id && a.name == b.name;
                                 });
    if (same)
        return;
    // A reset makes views rebuild their rows, which is why an unchanged list returns before this
    // point.
    beginResetModel();
    m_choices = std::move(choices);
    endResetModel();
    emit countChanged();
}

int ChoiceModel::indexOf(const QString &id) const
{
    for (int i = 0; i < m_choices.size(); ++i) {
        if (m_choices[i].id == id)
            return i;
    }
    return -1;
}

QString ChoiceModel::idAt(int index) const
{
    // An index outside the list, such as the -1 from indexOf(), gives an empty string.
    return index >= 0 && index < m_choices.size() ? m_choices[index].id : QString();
}

QString ChoiceModel::nameAt(int index) const
{
    return index >= 0 && index < m_choices.size() ? m_choices[index].name : QString();
}

} // namespace korvi::org
