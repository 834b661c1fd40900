#include "organizationdata.h"

#include "backendclient.h"
#include "errormessages.h"
#include "sessionprovider.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>

using namespace Qt::Literals::StringLiterals;

namespace korvi::org {

namespace {

QVariantMap outcome(const backend::BackendError *e)
{
    if (!e)
        return {{u"error"_s, QString()}};
    return {{u"error"_s, account::errorMessage(e->message.isEmpty() ? e->code : e->message)}};
}

QVariantMap noClient()
{
    QVariantMap out;
    out.insert(u"error"_s, u"Sin conexión con el servidor. Revisa tu conexión a internet."_s);
    return out;
}

} // namespace

OrganizationData::OrganizationData(QObject *parent)
    : QObject(parent), m_account(account::SessionProvider::instance())
{
}

void OrganizationData::loadRoles()
{
    if (!m_account || !m_account->client())
        return;
    fetchRoles(++m_rolesTicket, m_account->currentOrgId());
}

QCoro::Task<> OrganizationData::fetchRoles(quint64 ticket, QString orgId)
{
    QPointer self(this);
    backend::OrderOptions desc;
    desc.ascending = false;
    auto rows = co_await m_account->client()
                    ->from(u"roles"_s)
                    .select(u"*"_s)
                    .eq(u"org_id"_s, orgId)
                    .order(u"rank"_s, desc)
                    .exec();
    if (!self || ticket != m_rolesTicket)
        co_return;
    m_roles = rows ? rows->toArray() : QJsonArray();
    emit rolesChanged();
}

void OrganizationData::loadInvitations()
{
    if (!m_account || !m_account->client())
        return;
    if (!m_account->can(u"members.manage"_s)) {
        ++m_invitationsTicket;
        if (!m_invitations.isEmpty()) {
            m_invitations = {};
            emit invitationsChanged();
        }
        return;
    }
    fetchInvitations(++m_invitationsTicket, m_account->currentOrgId());
}

QCoro::Task<> OrganizationData::fetchInvitations(quint64 ticket, QString orgId)
{
    QPointer self(this);
    backend::OrderOptions desc;
    desc.ascending = false;
    auto rows = co_await m_account->client()
                    ->from(u"invitations"_s)
                    .select(u"id,email,status,expires_at,created_at,roles(name)"_s)
                    .eq(u"org_id"_s, orgId)
                    .eq(u"status"_s, u"pending"_s)
                    .order(u"created_at"_s, desc)
                    .exec();
    if (!self || ticket != m_invitationsTicket)
        co_return;
    m_invitations = rows ? rows->toArray() : QJsonArray();
    emit invitationsChanged();
}

QCoro::QmlTask OrganizationData::revokeInvitation(const QString &invitationId)
{
    return [](QPointer<account::SessionProvider> account, QString id) -> QCoro::Task<QVariantMap> {
        auto *c = account ? account->client() : nullptr;
        if (!c)
            co_return noClient();
        QJsonObject args;
        args.insert(u"p_invitation"_s, id);
        auto r = co_await c->rpc(u"revoke_invitation"_s, args).exec();
        co_return r ? outcome(nullptr) : outcome(&r.error());
    }(m_account, invitationId);
}

QCoro::QmlTask OrganizationData::invite(const QString &email, const QString &roleId)
{
    const QString orgId = m_account ? m_account->currentOrgId() : QString();
    return [](QPointer<account::SessionProvider> account, QString orgId, QString email,
              QString roleId) -> QCoro::Task<QVariantMap> {
        auto *c = account ? account->client() : nullptr;
        if (!c)
            co_return noClient();
        // The answer carries the invitation's token: it is not kept or shown here.
        QJsonObject args;
        args.insert(u"p_org"_s, orgId);
        args.insert(u"p_email"_s, email.trimmed());
        args.insert(u"p_role"_s, roleId);
        auto r = co_await c->rpc(u"create_invitation"_s, args).exec();
        co_return r ? outcome(nullptr) : outcome(&r.error());
    }(m_account, orgId, email, roleId);
}

QString OrganizationData::expiryLabel(const QString &timestamp) const
{
    QDateTime at = QDateTime::fromString(timestamp, Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(timestamp, Qt::ISODate);
    if (!at.isValid())
        return {};
    return QLocale(QLocale::Spanish).toString(at.toLocalTime().date(), u"d MMM yyyy"_s);
}

} // namespace korvi::org
