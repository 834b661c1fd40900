/*
 * Keeps a filtered copy of the roster's people and serves it as list rows. A change to the roster,
 * its people or a filter setting ends in refilter(), which replaces the rows in one model reset.
 * Presence and choice leave the rows alone and only announce that one role has to be read again.
 * The choice is a separate list of ids, so it survives filtering.
 */
#include "peoplepickermodel.h"

#include "rosterrules.h"

using namespace Qt::Literals::StringLiterals;

namespace korvi::org {

PeoplePickerModel::PeoplePickerModel(QObject *parent) : QAbstractListModel(parent) {}

int PeoplePickerModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

// An index that is invalid, out of range or from another model is turned away before at(), which
// needs an existing row. Presence and choice are looked up during the call, not stored in the row,
// so a dataChanged is enough to refresh them.
QVariant PeoplePickerModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QJsonObject &p = m_rows.at(index.row());
    const QString id = p.value(u"id"_s).toString();
    switch (role) {
    case Qt::DisplayRole:
    case FullNameRole:
        return p.value(u"full_name"_s).toString();
    case UserIdRole:
        return id;
    case SubtitleRole: {
        const QString title = p.value(u"job_title"_s).toString();
        return title.isEmpty() ? p.value(u"email"_s).toString() : title;
    }
    case PresenceRole:
        return m_roster ? m_roster->presenceOf(id) : u"offline"_s;
    case ChosenRole:
        return m_chosen.contains(id);
    default:
        return {};
    }
}

QHash<int, QByteArray> PeoplePickerModel::roleNames() const
{
    return {{UserIdRole, "userId"},
            {FullNameRole, "fullName"},
            {SubtitleRole, "subtitle"},
            {PresenceRole, "presence"},
            {ChosenRole, "chosen"}};
}

// The old roster's connections are cut first; otherwise its changes would still refilter a list
// that now shows another roster. A null roster leaves both unconnected and empties the list
// through refilter().
void PeoplePickerModel::setRoster(PeopleRoster *roster)
{
    if (m_roster == roster)
        return;
    disconnect(m_peopleConn);
    disconnect(m_presenceConn);
    m_roster = roster;
    if (m_roster) {
        m_peopleConn =
            connect(m_roster, &PeopleRoster::peopleChanged, this, &PeoplePickerModel::refilter);
        m_presenceConn = connect(m_roster, &PeopleRoster::presenceChanged, this,
                                 &PeoplePickerModel::refreshPresence);
    }
    emit rosterChanged();
    refilter();
}

void PeoplePickerModel::setSearch(const QString &s)
{
    if (s == m_search)
        return;
    m_search = s;
    emit searchChanged();
    refilter();
}

void PeoplePickerModel::setMultiple(bool on)
{
    if (on == m_multiple)
        return;
    m_multiple = on;
    emit multipleChanged();
}

void PeoplePickerModel::setExcludeSelf(bool on)
{
    if (on == m_excludeSelf)
        return;
    m_excludeSelf = on;
    emit excludeSelfChanged();
    refilter();
}

void PeoplePickerModel::setExcludeIds(const QStringList &ids)
{
    if (ids == m_excludeIds)
        return;
    m_excludeIds = ids;
    emit excludeIdsChanged();
    refilter();
}

void PeoplePickerModel::setMaxShown(int n)
{
    if (n == m_maxShown)
        return;
    m_maxShown = n;
    emit maxShownChanged();
    refilter();
}

// Order matters in the comparison, so the same ids in another order count as a new choice. The
// empty check is needed because with 0 rows the last index would be -1.
void PeoplePickerModel::setChosen(const QStringList &ids)
{
    if (ids == m_chosen)
        return;
    m_chosen = ids;
    emit chosenChanged();
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {ChosenRole});
}

QString PeoplePickerModel::selectedText() const
{
    return m_multiple && !m_chosen.isEmpty() ? selectedCountText(int(m_chosen.size())) : QString();
}

void PeoplePickerModel::toggle(const QString &userId)
{
    QStringList next = m_chosen;
    if (!m_multiple)
        next = QStringList{userId}; // a single choice stays chosen on a second click
    else if (next.contains(userId))
        next.removeAll(userId);
    else
        next.append(userId);
    setChosen(next);
}

void PeoplePickerModel::refilter()
{
    PickerFilter f;
    f.search = m_search;
    f.selfId = m_roster ? m_roster->selfId() : QString();
    f.excludeSelf = m_excludeSelf;
    f.excluded = QSet<QString>(m_excludeIds.cbegin(), m_excludeIds.cend());
    f.maxShown = m_maxShown;
    // Noted before the reset because countChanged depends on it: 5 rows replaced by 5 others reset
    // the model but leave the count silent.
    const int before = int(m_rows.size());
    beginResetModel();
    m_rows = m_roster ? pickerCandidates(m_roster->entries(), f) : QList<QJsonObject>();
    endResetModel();
    if (before != m_rows.size())
        emit countChanged();
}

void PeoplePickerModel::refreshPresence()
{
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {PresenceRole});
}

} // namespace korvi::org
