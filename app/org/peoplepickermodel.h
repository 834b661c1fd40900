/*
 * Declares the list model behind a people picker: filter settings go in as properties, rows come
 * out as roles, and the choice is kept beside them as user ids. Changing a filter setting
 * recomputes the rows, while a presence update or a new choice refreshes a single role of the
 * existing ones.
 */
#pragma once

#include "peopleroster.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace korvi::org {

// The candidates of a people picker: active roster people matching the search (name, e-mail,
// job title), without oneself and the given ids, at most `maxShown`, in roster order; plus
// the choice (several, or one that replaces the previous).
class PeoplePickerModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvi::org::PeopleRoster *roster READ roster WRITE setRoster NOTIFY rosterChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(bool multiple READ multiple WRITE setMultiple NOTIFY multipleChanged)
    Q_PROPERTY(bool excludeSelf READ excludeSelf WRITE setExcludeSelf NOTIFY excludeSelfChanged)
    Q_PROPERTY(QStringList excludeIds READ excludeIds WRITE setExcludeIds NOTIFY excludeIdsChanged)
    Q_PROPERTY(int maxShown READ maxShown WRITE setMaxShown NOTIFY maxShownChanged)
    Q_PROPERTY(QStringList chosen READ chosen WRITE setChosen NOTIFY chosenChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY chosenChanged)

public:
    // Starts above Qt::UserRole to keep clear of Qt's own roles. A new role also needs a name in
    // roleNames() and a case in data().
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        FullNameRole,
        SubtitleRole,
        PresenceRole,
        ChosenRole
    };
    Q_ENUM(Role)

    explicit PeoplePickerModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    PeopleRoster *roster() const { return m_roster; }
    void setRoster(PeopleRoster *roster);
    QString search() const { return m_search; }
    void setSearch(const QString &s);
    bool multiple() const { return m_multiple; }
    void setMultiple(bool on);
    bool excludeSelf() const { return m_excludeSelf; }
    void setExcludeSelf(bool on);
    QStringList excludeIds() const { return m_excludeIds; }
    void setExcludeIds(const QStringList &ids);
    int maxShown() const { return m_maxShown; }
    void setMaxShown(int n);
    QStringList chosen() const { return m_chosen; }
    void setChosen(const QStringList &ids);
    int count() const { return int(m_rows.size()); }
    // Counts the chosen ids, not the visible rows: with 3 chosen and a search that leaves 1 of
    // them, the text is still built for 3. Empty for a single choice or when nothing is chosen.
    QString selectedText() const;

    // Activating a row: toggles it, or with a single choice makes it the choice.
    Q_INVOKABLE void toggle(const QString &userId);

signals:
    void rosterChanged();
    void searchChanged();
    void multipleChanged();
    void excludeSelfChanged();
    void excludeIdsChanged();
    void maxShownChanged();
    void chosenChanged();
    void countChanged();

private:
    void refilter();
    void refreshPresence();

    // Not owned. It turns null when the roster is destroyed, so data() and refilter() test it
    // before use.
    QPointer<PeopleRoster> m_roster;
    QString m_search;
    bool m_multiple = true;
    bool m_excludeSelf = true;
    QStringList m_excludeIds;
    int m_maxShown = 300;
    QStringList m_chosen;
    // A snapshot from the last refilter(), replaced as a whole inside a model reset.
    QList<QJsonObject> m_rows;
    // Kept so that setRoster() can cut exactly these two links to the previous roster.
    QMetaObject::Connection m_peopleConn, m_presenceConn;
};

} // namespace korvi::org
