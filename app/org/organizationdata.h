#pragma once

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

namespace korvi::account {
class SessionProvider;
}

namespace korvi::org {

// What the organisation page reads besides structure and roster: the company's roles (for the
// role filter, highest rank first) and, for those who manage members, pending invitations.
// Failed reads give empty lists; the later answer wins.
class OrganizationData : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QJsonArray roles READ roles NOTIFY rolesChanged)
    Q_PROPERTY(QJsonArray invitations READ invitations NOTIFY invitationsChanged)

public:
    explicit OrganizationData(QObject *parent = nullptr);

    QJsonArray roles() const { return m_roles; }
    QJsonArray invitations() const { return m_invitations; }

    Q_INVOKABLE void loadRoles();
    // Only holders of `members.manage` read invitations; for others the list stays empty.
    Q_INVOKABLE void loadInvitations();
    // {error}
    Q_INVOKABLE QCoro::QmlTask revokeInvitation(const QString &invitationId);
    // {error}: a plain invitation by e-mail and role.
    Q_INVOKABLE QCoro::QmlTask invite(const QString &email, const QString &roleId);
    // "d MMM yyyy" in Spanish.
    Q_INVOKABLE QString expiryLabel(const QString &timestamp) const;

signals:
    void rolesChanged();
    void invitationsChanged();

private:
    QCoro::Task<> fetchRoles(quint64 ticket, QString orgId);
    QCoro::Task<> fetchInvitations(quint64 ticket, QString orgId);

    QPointer<account::SessionProvider> m_account;
    QJsonArray m_roles;
    QJsonArray m_invitations;
    quint64 m_rolesTicket = 0;
    quint64 m_invitationsTicket = 0;
};

} // namespace korvi::org
