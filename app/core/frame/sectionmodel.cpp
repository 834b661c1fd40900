/*
 * Filters the workspace section table down to the rows of one place that the account's grants
 * allow, and serves them to QML as a list. The constructor, setPlace and the account's permission
 * and company signals all lead to rebuild, the one place where the rows change. The rows are
 * pointers into the table, which lives as long as the process, so no section is copied.
 */
#include "sectionmodel.h"

#include "sessionprovider.h"

namespace korvi::frame {

SectionModel::SectionModel(QObject *parent)
    : SectionModel(account::SessionProvider::instance(), parent)
{
}

SectionModel::SectionModel(account::SessionProvider *account, QObject *parent)
    : QAbstractListModel(parent), m_account(account)
{
    // Without an account the model still works: rebuild uses empty grants, which leave just the
    // ungated sections.
    if (m_account) {
        connect(m_account, &account::SessionProvider::permsChanged, this, &SectionModel::rebuild);
        connect(m_account, &account::SessionProvider::orgsChanged, this, &SectionModel::rebuild);
    }
    rebuild();
}

void SectionModel::setPlace(Place place)
{
    if (place == m_place)
        return;
    m_place = place;
    // Handlers of this signal still see the rows of the previous place, since the rebuild follows
    // it.
    emit placeChanged();
    rebuild();
}

Grants SectionModel::grantsOf(const account::SessionProvider &account)
{
    const QStringList perms = account.perms();
    return Grants{QSet<QString>(perms.begin(), perms.end()), account.permsReady(),
                  account.isPlatformAdmin()};
}

void SectionModel::rebuild()
{
    const Grants grants = m_account ? grantsOf(*m_account) : Grants{};
    const Placement placement = m_place == Place::More ? Placement::More : Placement::Main;
    QList<const Section *> rows;
    for (const Section &s : workspaceSections()) {
        if (s.placement == placement && sectionAllowed(s, grants))
            rows.append(&s);
    }
    // Comparing addresses is enough, as each section has one fixed entry in the table. Skipping
    // the reset spares views from recreating their delegates when a signal changes nothing
    // visible.
    if (rows == m_rows)
        return;
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

int SectionModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SectionModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Section &s = *m_rows.at(index.row());
    switch (role) {
    case KeyRole:
        return s.key;
    case LabelRole:
    case Qt::DisplayRole:
        return s.label;
    case IconRole:
        return s.icon;
    case RouteRole:
        return s.route;
    case ShortcutRole:
        return s.shortcut;
    }
    return {};
}

QHash<int, QByteArray> SectionModel::roleNames() const
{
    // Delegates bind to these names, so renaming one breaks them; the icon is exposed as
    // "iconName".
    return {{KeyRole, "key"},
            {LabelRole, "label"},
            {IconRole, "iconName"},
            {RouteRole, "route"},
            {ShortcutRole, "shortcut"}};
}

} // namespace korvi::frame
