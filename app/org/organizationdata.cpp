/*
 * Supplies the organisation page with roles and pending invitations, and runs the calls behind
 * inviting and revoking. A load method raises a ticket and starts a coroutine, which queries the
 * backend, compares its ticket once the answer is in, then replaces the stored list and emits the
 * change signal. Creating and revoking invitations call remote procedures and hand QML a map whose
 * `error` is empty on success. Those two leave the stored invitations alone, so the list changes
 * when loadInvitations runs again.
 */
#include "organizationdata.h"

#include "backendclient.h"
#include "errormessages.h"
#include "format.h"
#include "memberrules.h"
#include "sessionprovider.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>

using namespace Qt::Literals::StringLiterals;

namespace korvi::org {

namespace {

// A null pointer means success and gives an empty `error`. Otherwise the backend's message goes
// through errorMessage, or its code when the message is empty.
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
    : QObject(parent), m_account(account::SessionProvider::instance()),
      m_inviteRoles(new ChoiceModel(this))
{
}

// Decodes the same rows twice: as account roles for the filter lists and as RoleChoice for the
// invite dialog. The order of the rows is kept in m_roles, so the caller decides how the filter is
// sorted.
void OrganizationData::setRoles(QJsonArray roles)
{
    m_roles.clear();
    QList<RoleChoice> all;
    for (const auto &v : std::as_const(roles)) {
        m_roles.append(account::Role::fromJson(v.toObject()));
        all.append(RoleChoice::fromJson(v.toObject()));
    }
    // Without a session the rank is 0, and the assignable roles are then worked out for that rank.
    const int rank = m_account ? m_account->currentEntry().role.rank : 0;
    const QList<RoleChoice> options = org::inviteRoles(all, rank);
    QList<Choice> choices;
    for (const RoleChoice &r : options)
        choices.append({r.id, r.name, r.key, r.rank});
    m_inviteRoles->setChoices(std::move(choices));
    // The default is an index into `options`. It fits the model because `choices` was filled from
    // the same list in the same order, so filtering or sorting one of them alone would select the
    // wrong role.
    m_defaultInviteRole = org::defaultInviteRole(options);
    emit rolesChanged();
}

QStringList OrganizationData::roleFilterIds() const
{
    QStringList ids{QString()};
    for (const account::Role &r : m_roles)
        ids << r.id;
    return ids;
}

QStringList OrganizationData::roleFilterNames() const
{
    QStringList names{u"Todos los roles"_s};
    for (const account::Role &r : m_roles)
        names << r.name;
    return names;
}

void OrganizationData::loadRoles()
{
    if (!m_account || !m_account->client())
        return;
    fetchRoles(++m_rolesTicket, m_account->currentOrgId());
}

QCoro::Task<> OrganizationData::fetchRoles(quint64 ticket, QString orgId)
{
    // The object can be destroyed while the query is pending, so it is checked through this
    // pointer before a member is touched again.
    QPointer self(this);
    backend::OrderOptions desc;
    desc.ascending = false;
    auto rows = co_await m_account->client()
                    ->from(u"roles"_s)
                    .select(u"*"_s)
                    .eq(u"org_id"_s, orgId)
                    .order(u"rank"_s, desc)
                    .exec();
    // With loads 4 and 5 both under way, the answer to 4 is dropped even if it arrives last,
    // because m_rolesTicket is already 5. `self` has to be tested first, as the ticket is a
    // member.
    if (!self || ticket != m_rolesTicket)
        co_return;
    setRoles(rows ? rows->toArray() : QJsonArray());
}

void OrganizationData::loadInvitations()
{
    if (!m_account || !m_account->client())
        return;
    if (!m_account->can(u"members.manage"_s)) {
        // Raising the ticket without starting a query discards an answer still on its way, which
        // would otherwise refill the list after the permission was lost.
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
                    .select(u"id,email,status,expires_at,created_at,invited_by,role:roles(name)"_s)
                    .eq(u"org_id"_s, orgId)
                    .eq(u"status"_s, u"pending"_s)
                    .order(u"created_at"_s, desc)
                    .exec();
    if (!self || ticket != m_invitationsTicket)
        co_return;
    m_invitations.clear();
    // A failed query runs through this loop as an empty array, so the old invitations are gone and
    // the signal is still emitted.
    for (const auto &v : rows ? rows->toArray() : QJsonArray())
        m_invitations.append(InvitationValue::fromJson(v.toObject()));
    emit invitationsChanged();
}

QCoro::QmlTask OrganizationData::revokeInvitation(const QString &invitationId)
{
    // The lambda captures nothing and takes its data as parameters, because a coroutine keeps its
    // parameters in its own frame, while captures would die with the temporary lambda at the first
    // suspension. It does not use `this` either, so the call can finish after this object is gone.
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

QCoro::QmlTask OrganizationData::invite(const QString &email, const QString &roleId,
                                        const QString &jobTitleId, const QString &unitId)
{
    const QString orgId = m_account ? m_account->currentOrgId() : QString();
    QJsonObject args;
    args.insert(u"p_org"_s, orgId);
    args.insert(u"p_email"_s, email.trimmed());
    args.insert(u"p_role"_s, roleId);
    // An unset job title or unit is sent as JSON null rather than as an empty string, which would
    // be a value of its own.
    args.insert(u"p_job_title"_s, jobTitleId.isEmpty() ? QJsonValue() : QJsonValue(jobTitleId));
    args.insert(u"p_unit"_s, unitId.isEmpty() ? QJsonValue() : QJsonValue(unitId));
    return [](QPointer<account::SessionProvider> account,
              QJsonObject args) -> QCoro::Task<QVariantMap> {
        auto *c = account ? account->client() : nullptr;
        if (!c)
            co_return noClient();
        auto r = co_await c->rpc(u"create_invitation"_s, args).exec();
        if (!r)
            co_return outcome(&r.error());
        // One row {id, token}; tolerate a bare object too.
        const QJsonObject row = r->isArray() ? r->toArray().first().toObject() : r->toObject();
        // An empty array or a row without a token also ends up as an empty string here, and is
        // reported as a failure although the call itself succeeded.
        const QString token = row.value(u"token"_s).toString();
        if (token.isEmpty())
            co_return QVariantMap{{u"error"_s, u"No se pudo crear la invitación."_s}};
        QVariantMap out = outcome(nullptr);
        out.insert(u"link"_s, invitationLink(token));
        co_return out;
    }(m_account, args);
}

InvitationValue InvitationValue::fromJson(const QJsonObject &o)
{
    const auto text = [&o](QStringView key) { return o.value(key).toString(); };
    return {text(u"id"),
            text(u"email"),
            text(u"status"),
            text(u"expires_at"),
            text(u"created_at"),
            text(u"invited_by"),
            account::Role::fromJson(o.value(u"role").toObject())};
}

namespace {
// Tries ISO with milliseconds first, then plain ISO. Text that neither accepts gives an invalid
// date, which the callers test for.
QDateTime parseTime(const QString &timestamp)
{
    QDateTime at = QDateTime::fromString(timestamp, Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(timestamp, Qt::ISODate);
    return at;
}
} // namespace

QString OrganizationData::invitationSent(const InvitationValue &invitation) const
{
    return invitation.role.name + u" · enviada "_s +
           ui::Format::relativeTime(invitation.created_at).toLower() + u" · "_s;
}

bool OrganizationData::invitationExpired(const InvitationValue &invitation) const
{
    const QDateTime at = parseTime(invitation.expires_at);
    // An unreadable expiry counts as not expired, and invitationDue shows no date for it.
    return at.isValid() && at <= QDateTime::currentDateTimeUtc();
}

QString OrganizationData::invitationDue(const InvitationValue &invitation) const
{
    const QDateTime at = parseTime(invitation.expires_at);
    if (!at.isValid())
        return {};
    // The day is taken after converting to local time, since a moment late in the UTC evening can
    // already fall on the next day for the user.
    return u"vence el "_s + QLocale(QLocale::Spanish).toString(at.toLocalTime().date(), u"d MMM"_s);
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

namespace korvi::org {

void OrganizationData::copyText(const QString &text) const
{
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

} // namespace korvi::org
