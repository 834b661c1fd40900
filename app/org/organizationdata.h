#pragma once

#include "choicemodel.h"

#include <QJsonArray>
#include <QJsonObject>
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
    // The invite dialog's roles and its default choice (-1: none).
    Q_PROPERTY(korvi::org::ChoiceModel *inviteRoles READ inviteRoles CONSTANT)
    Q_PROPERTY(int defaultInviteRole READ defaultInviteRole NOTIFY rolesChanged)

public:
    explicit OrganizationData(QObject *parent = nullptr);

    QJsonArray roles() const { return m_roles; }
    QJsonArray invitations() const { return m_invitations; }
    ChoiceModel *inviteRoles() const { return m_inviteRoles; }
    int defaultInviteRole() const { return m_defaultInviteRole; }
    void setRoles(QJsonArray roles);

    Q_INVOKABLE void loadRoles();
    // Only holders of `members.manage` read invitations; for others the list stays empty.
    Q_INVOKABLE void loadInvitations();
    // {error}
    Q_INVOKABLE QCoro::QmlTask revokeInvitation(const QString &invitationId);
    // {error, link}: the link carries the token, shown once and never kept here.
    Q_INVOKABLE QCoro::QmlTask invite(const QString &email, const QString &roleId,
                                      const QString &jobTitleId = {}, const QString &unitId = {});
    // "{role} · enviada {hace …} · " and whether it has expired.
    Q_INVOKABLE QString invitationSent(const QJsonObject &invitation) const;
    Q_INVOKABLE bool invitationExpired(const QJsonObject &invitation) const;
    // "vence el {d MMM}".
    Q_INVOKABLE QString invitationDue(const QJsonObject &invitation) const;
    Q_INVOKABLE void copyText(const QString &text) const;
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
    ChoiceModel *m_inviteRoles;
    int m_defaultInviteRole = -1;
    quint64 m_rolesTicket = 0;
    quint64 m_invitationsTicket = 0;
};

} // namespace korvi::org
