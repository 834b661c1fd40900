#pragma once

#include "accountvalues.h"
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

// A pending `invitations` row; `role` carries only the role's name.
struct InvitationValue
{
    Q_GADGET
    QML_VALUE_TYPE(invitation)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(QString expires_at MEMBER expires_at)
    Q_PROPERTY(QString created_at MEMBER created_at)
    Q_PROPERTY(QString invited_by MEMBER invited_by)
    Q_PROPERTY(korvi::account::Role role MEMBER role)

public:
    QString id, email, status, expires_at, created_at, invited_by;
    account::Role role;

    static InvitationValue fromJson(const QJsonObject &o);
    bool operator==(const InvitationValue &) const = default;
};

using Invitations = QList<InvitationValue>;

struct InvitationsForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::org::Invitations)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::org::InvitationValue)
};

// What the organisation page reads besides structure and roster: the company's roles (for the
// role filter, highest rank first) and, for those who manage members, pending invitations.
// Failed reads give empty lists; the later answer wins.
class OrganizationData : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvi::account::Roles roles READ roles NOTIFY rolesChanged)
    Q_PROPERTY(korvi::org::Invitations invitations READ invitations NOTIFY invitationsChanged)
    // The role filter's entries: "Todos los roles" (id "") first, then the roles as listed.
    Q_PROPERTY(QStringList roleFilterIds READ roleFilterIds NOTIFY rolesChanged)
    Q_PROPERTY(QStringList roleFilterNames READ roleFilterNames NOTIFY rolesChanged)
    // The invite dialog's roles and its default choice (-1: none).
    Q_PROPERTY(korvi::org::ChoiceModel *inviteRoles READ inviteRoles CONSTANT)
    Q_PROPERTY(int defaultInviteRole READ defaultInviteRole NOTIFY rolesChanged)

public:
    explicit OrganizationData(QObject *parent = nullptr);

    account::Roles roles() const { return m_roles; }
    Invitations invitations() const { return m_invitations; }
    QStringList roleFilterIds() const;
    QStringList roleFilterNames() const;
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
    Q_INVOKABLE QString invitationSent(const korvi::org::InvitationValue &invitation) const;
    Q_INVOKABLE bool invitationExpired(const korvi::org::InvitationValue &invitation) const;
    // "vence el {d MMM}".
    Q_INVOKABLE QString invitationDue(const korvi::org::InvitationValue &invitation) const;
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
    account::Roles m_roles;
    Invitations m_invitations;
    ChoiceModel *m_inviteRoles;
    int m_defaultInviteRole = -1;
    quint64 m_rolesTicket = 0;
    quint64 m_invitationsTicket = 0;
};

} // namespace korvi::org
