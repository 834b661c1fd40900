#pragma once

#include "sections.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace korvi::account {
class SessionProvider;
}

namespace korvi::frame {

// The entries of one place of the frame (the navigation bar or the "Más" menu)
// that the signed-in user may see, rebuilt when their grants change.
class SectionModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Place place READ place WRITE setPlace NOTIFY placeChanged)

public:
    enum class Place { Navigation, More };
    Q_ENUM(Place)
    enum Role { KeyRole = Qt::UserRole + 1, LabelRole, IconRole, RouteRole, ShortcutRole };

    explicit SectionModel(QObject *parent = nullptr);
    // Tests hand their own account context; QML uses the process's one.
    SectionModel(account::SessionProvider *account, QObject *parent);

    Place place() const { return m_place; }
    void setPlace(Place place);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static Grants grantsOf(const account::SessionProvider &account);

signals:
    void placeChanged();

private:
    void rebuild();

    QPointer<account::SessionProvider> m_account;
    Place m_place = Place::Navigation;
    QList<const Section *> m_rows;
};

} // namespace korvi::frame
