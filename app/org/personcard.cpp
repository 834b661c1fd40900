/*
 * Builds the view of one person from the roster and the company structure, and sends the contact
 * and management requests made from it. Changes of roster, structure, permissions, account or user
 * id lead to refresh(), which recomputes the person, the reporting line and, for those who may
 * manage the person, the form choices, then emits changed(). The actions copy what they need from
 * the current person, run as coroutines and resolve to a map whose error is empty on success.
 * Management actions do not patch the person: they ask the roster to reload, and its revision
 * signal leads back to refresh().
 */
#include "personcard.h"

#include "backendclient.h"
#include "errormessages.h"
#include "externalopener.h"
#include "format.h"
#include "peopleroster.h"
#include "sessionprovider.h"
#include "shellservices.h"
#include "structuredata.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;

namespace korvi::org {

namespace {

// One starter for the whole process, shared by the cards and empty until setMeetingStarter() fills
// it. As a function-local static it is built on first use, so it can be set even while other
// globals are still being initialised.
PersonCard::MeetingStarter &meetingStarter()
{
    static PersonCard::MeetingStarter starter;
    return starter;
}

const QString kNoClient = u"Sin conexión con el servidor. Revisa tu conexión a internet."_s;

// The error key is present on success too, as an empty string, so QML can test one key in both
// cases. result("", "route", "/chat/7") gives {error: "", route: "/chat/7"}; without a key the map
// holds the error alone.
QVariantMap result(const QString &error, const QString &key = {}, const QString &value = {})
{
    QVariantMap out{{u"error"_s, error}};
    if (!key.isEmpty())
        out.insert(key, value);
    return out;
}

// The message is preferred for the lookup, and the code stands in when the message is empty.
QString mapped(const backend::BackendError &e)
{
    return account::errorMessage(e.message.isEmpty() ? e.code : e.message);
}

} // namespace

int PersonLineModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent asks for the children of a row, and rows have none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant PersonLineModel::data(const QModelIndex &index, int role) const
{
    // An index kept from before a reset can lie past the end of a shorter list, and m_rows.at()
    // requires a row in range.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &r = m_rows.at(index.row());
    switch (role) {
    case UserIdRole:
        return r.userId;
    case FullNameRole:
        return r.fullName;
    case JobTitleRole:
        return r.jobTitle;
    case LevelRole:
        return r.level;
    case CurrentRole:
        return r.current;
    }
    return {};
}

QHash<int, QByteArray> PersonLineModel::roleNames() const
{
    // QML delegates reach the values by these names, so a role added to the enum and data() needs
    // an entry here as well.
    return {{UserIdRole, "userId"},
            {FullNameRole, "fullName"},
            {JobTitleRole, "jobTitle"},
            {LevelRole, "level"},
            {CurrentRole, "current"}};
}

void PersonLineModel::setRows(QList<Row> rows)
{
    // The swap must happen between begin and end so that views drop their old indexes and read
    // again. countChanged follows once the new size is readable, and it is emitted even if the
    // size stayed the same.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    emit countChanged();
}

void PersonCard::setMeetingStarter(MeetingStarter starter)
{
    meetingStarter() = std::move(starter);
}

PersonCard::PersonCard(QObject *parent) : PersonCard(account::SessionProvider::instance(), parent)
{
}

PersonCard::PersonCard(account::SessionProvider *account, QObject *parent)
    : QObject(parent), m_account(account), m_line(new PersonLineModel(this)),
      m_roleChoices(new ChoiceModel(this)), m_titleChoices(new ChoiceModel(this)),
      m_unitChoices(new ChoiceModel(this)), m_managerChoices(new ChoiceModel(this))
{
    // Only the hub is connected here. The roster's own revision signal is connected by the first
    // refresh(), so the card does not follow presence or people before that.
    auto *hub = PeopleHub::instance();
    connect(hub, &PeopleHub::rosterChanged, this, &PersonCard::refresh);
    if (m_account) {
        connect(m_account, &account::SessionProvider::permsChanged, this, &PersonCard::refresh);
        connect(m_account, &account::SessionProvider::currentChanged, this, [this] {
            // Roles are fetched per company, so the old ones go before refresh() could offer them
            // under the new context. loadRoles() has to run again to fill them.
            m_roles.clear();
            refresh();
        });
    }
}

void PersonCard::setUserId(const QString &id)
{
    if (id == m_userId)
        return;
    m_userId = id;
    // Emitted before the recompute: a handler connected directly still reads the former person
    // here and gets the new one with changed().
    emit userIdChanged();
    refresh();
}

void PersonCard::setStructure(StructureData *structure)
{
    if (structure == m_structure)
        return;
    // Without this, a structure that was replaced but still lives would go on refreshing the card.
    if (m_structure)
        disconnect(m_structure, nullptr, this, nullptr);
    m_structure = structure;
    if (m_structure)
        connect(m_structure, &StructureData::changed, this, &PersonCard::refresh);
    emit structureChanged();
    refresh();
}

PeopleRoster *PersonCard::roster() const
{
    return PeopleHub::instance()->roster();
}

QString PersonCard::companyName() const
{
    return m_account ? m_account->currentEntry().org.trade_name : QString();
}

bool PersonCard::showContact() const
{
    return present() && !m_person.is_self && m_person.status == u"active";
}

bool PersonCard::canCall() const
{
    return showContact() && m_account && m_account->can(u"meetings.create"_s);
}

void PersonCard::setRoles(QList<RoleChoice> roles)
{
    m_roles = std::move(roles);
    refresh();
}

void PersonCard::loadRoles()
{
    // fetchRoles() uses the account and its client without checking them, so this guard is its
    // precondition. Without a client the roles already held stay as they are.
    if (!m_account || !m_account->client())
        return;
    // Raising the ticket first makes earlier requests stale: after two quick calls with tickets 1
    // and 2, the reply to 1 finds m_rolesTicket at 2 and is dropped, whichever arrives first.
    fetchRoles(++m_rolesTicket, m_account->currentOrgId());
}

QCoro::Task<> PersonCard::fetchRoles(quint64 ticket, QString orgId)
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
    // The card may have been destroyed during the wait, so self is tested before the member
    // m_rolesTicket is read.
    if (!self || ticket != m_rolesTicket)
        co_return;
    QList<RoleChoice> roles;
    // A failed request counts as an empty list, so it replaces the previous roles with none.
    for (const auto &v : rows ? rows->toArray() : QJsonArray())
        roles.append(RoleChoice::fromJson(v.toObject()));
    setRoles(std::move(roles));
}

// Recomputes everything from the current sources instead of tracking what changed, so any signal
// can call it, in any order. The order inside matters: roster connection, person and line, right
// to manage, choices, and changed() at the end.
void PersonCard::refresh()
{
    PeopleRoster *people = roster();
    // Moves the revision connection when the hub holds another roster. The comparison also keeps
    // repeated refreshes from connecting twice, which would multiply the calls per revision.
    if (people != m_rosterSeen) {
        if (m_rosterSeen)
            disconnect(m_rosterSeen, nullptr, this, nullptr);
        m_rosterSeen = people;
        if (people)
            connect(people, &PeopleRoster::revisionChanged, this, &PersonCard::refresh);
    }
    // Starts blank, so an id that is not in the roster leaves no trace of the former person and
    // present() turns false.
    PersonView v;
    const QJsonObject p = people ? people->byId(m_userId) : QJsonObject();
    const QString selfId = m_account ? m_account->userId() : QString();
    const int selfRank = m_account ? m_account->currentEntry().role.rank : 0;
    QList<PersonLineModel::Row> lineRows;
    if (!p.isEmpty()) {
        v.id = p.value(u"id"_s).toString();
        v.full_name = p.value(u"full_name"_s).toString();
        v.is_self = v.id == selfId;
        // An entry named "Ana" shows as "Ana", or as "Ana (tú)" when it is the signed-in user; an
        // empty name gives "Usuario". full_name keeps the raw value.
        v.display_name = (v.full_name.isEmpty() ? u"Usuario"_s : v.full_name) +
                         (v.is_self ? u" (tú)"_s : QString());
        v.email = p.value(u"email"_s).toString();
        v.presence = p.value(u"presence"_s).toString();
        v.job_title = p.value(u"job_title"_s).toString();
        v.job_title_id = p.value(u"job_title_id"_s).toString();
        v.role_id = p.value(u"role_id"_s).toString();
        v.role_name = p.value(u"role_name"_s).toString();
        v.role_rank = p.value(u"role_rank"_s).toInt();
        v.unit_id = p.value(u"unit_id"_s).toString();
        v.manager_user_id = p.value(u"manager_user_id"_s).toString();
        v.membership_id = p.value(u"membership_id"_s).toString();
        v.work_phone = p.value(u"work_phone"_s).toString();
        v.status = p.value(u"status"_s).toString();
        v.joined_label = ui::Format::relativeTime(p.value(u"joined_at"_s).toVariant());
        QString line = people->presenceLabel(v.presence);
        const QString statusText = p.value(u"status_text"_s).toString();
        if (!statusText.isEmpty())
            line += u" · "_s + statusText;
        // Every status other than "active" gets this suffix, after the optional status text: label
        // · text · Acceso suspendido.
        if (v.status != u"active")
            line += u" · Acceso suspendido"_s;
        v.status_line = line;

        if (m_structure) {
            const auto &units = m_structure->unitIndex();
            QStringList names;
            for (const QString &id : unitPath(units, v.unit_id))
                names.append(units.value(id).value(u"name"_s).toString());
            v.unit_path = names.join(u" › "_s);
            const QStringList all = personUnitIds(p, units, m_structure->memberIndex());
            // With a path, the line shows the kind and name of the primary unit. With none, it
            // falls back to the names of the units personUnitIds() finds, and to a dash if there
            // are none.
            if (!names.isEmpty()) {
                const QJsonObject primary = units.value(v.unit_id);
                v.unit_line = unitKindLabel(primary.value(u"kind"_s).toString()) + u' ' +
                              primary.value(u"name"_s).toString();
            } else {
                QStringList unitNames;
                for (const QString &id : all)
                    unitNames.append(units.value(id).value(u"name"_s).toString());
                v.unit_line = unitNames.isEmpty() ? u"—"_s : unitNames.join(u", "_s);
            }
            // The primary unit is left out: with units A, B and C and A as primary, also_in reads
            // "B, C".
            if (all.size() > 1) {
                QStringList others;
                for (const QString &id : all) {
                    if (id != v.unit_id)
                        others.append(units.value(id).value(u"name"_s).toString());
                }
                v.also_in = others.join(u", "_s);
            }
        } else {
            v.unit_line = u"—"_s;
        }

        QHash<QString, QJsonObject> byId;
        for (const QJsonObject &e : people->entries())
            byId.insert(e.value(u"id"_s).toString(), e);
        // An id without an entry still yields a row, with empty name and title, because value()
        // returns an empty object for it.
        const auto row = [&](const QString &id, int level, bool current) {
            const QJsonObject e = byId.value(id);
            return PersonLineModel::Row{id, e.value(u"full_name"_s).toString(),
                                        e.value(u"job_title"_s).toString(), level, current};
        };
        const QStringList chain = reportingChain(byId, v.id);
        const QStringList reports = directReports(people->entries(), v.id);
        // Levels are indentation depths. A chain of two managers takes 0 and 1, the person 2 and
        // the reports 3; without managers the person is at 0 and the reports at 1.
        int level = 0;
        for (const QString &id : chain)
            lineRows.append(row(id, level++, false));
        lineRows.append(row(v.id, level, true));
        for (const QString &id : reports)
            lineRows.append(row(id, level + 1, false));
        // The person's own row is in the model in either case, so the row count cannot tell
        // whether there is a line worth showing.
        m_hasLine = !chain.isEmpty() || !reports.isEmpty();
    } else {
        m_hasLine = false;
    }
    m_canManage = !p.isEmpty() && mayManagePerson(m_account && m_account->can(u"members.manage"_s),
                                                  selfId, selfRank, v.id, v.role_rank);
    // Stored before the model resets, so code that reacts to the reset already reads the new
    // person, hasLine and canManage.
    m_person = v;
    m_line->setRows(std::move(lineRows));

    // The choices are rebuilt only for someone who may manage this person. That condition implies
    // a non-empty entry, and so a roster, which is why people is used below without a null check.
    if (m_canManage) {
        QList<Choice> roles;
        for (const RoleChoice &r : editRoles(m_roles, selfRank, v.role_id))
            roles.append({r.id, r.name, r.key, r.rank});
        m_roleChoices->setChoices(std::move(roles));
        // The first choice has an empty id, which save() turns into a request to clear the field.
        // The unit and manager lists begin the same way.
        QList<Choice> titles{{QString(), u"Sin cargo"_s, {}, 0}};
        QList<Choice> units{{QString(), u"Sin unidad"_s, {}, 0}};
        if (m_structure) {
            for (const auto &t : m_structure->titles()) {
                const QJsonObject o = t.toObject();
                titles.append({o.value(u"id"_s).toString(), o.value(u"name"_s).toString(), {}, 0});
            }
            for (const auto &u : m_structure->activeUnits()) {
                const QJsonObject o = u.toObject();
                units.append({o.value(u"id"_s).toString(), o.value(u"name"_s).toString(), {}, 0});
            }
        }
        m_titleChoices->setChoices(std::move(titles));
        m_unitChoices->setChoices(std::move(units));
        QList<Choice> managers{{QString(), u"Nadie"_s, {}, 0}};
        for (const QJsonObject &e : people->entries()) {
            const QString id = e.value(u"id"_s).toString();
            // A person cannot be their own manager, and people who are not active are not offered.
            if (id == v.id || e.value(u"status"_s).toString() != u"active")
                continue;
            const QString name = e.value(u"full_name"_s).toString();
            managers.append({id, name.isEmpty() ? e.value(u"email"_s).toString() : name, {}, 0});
        }
        m_managerChoices->setChoices(std::move(managers));
    }
    emit changed();
}

QCoro::QmlTask PersonCard::chat()
{
    const QString org = m_account ? m_account->currentOrgId() : QString();
    // The lambda captures nothing and takes its data as parameters on purpose: a coroutine keeps
    // copies of its parameters, while captures would die with the temporary lambda at the first
    // suspension. The other actions follow the same pattern.
    return [](QPointer<account::SessionProvider> account, QString org,
              QString other) -> QCoro::Task<QVariantMap> {
        auto *c = account ? account->client() : nullptr;
        if (!c)
            co_return result(kNoClient);
        QJsonObject args;
        args.insert(u"p_org"_s, org);
        args.insert(u"p_other"_s, other);
        auto r = co_await c->rpc(u"get_or_create_dm"_s, args).exec();
        if (!r)
            co_return result(mapped(r.error()));
        co_return result(QString(), u"route"_s, u"/chat/"_s + r->toString());
    }(m_account, org, m_person.id);
}

QCoro::QmlTask PersonCard::call(bool video)
{
    const QString org = m_account ? m_account->currentOrgId() : QString();
    const QString title =
        (video ? u"Videollamada"_s : u"Llamada"_s) + u" con "_s + m_person.full_name;
    return [](QPointer<account::SessionProvider> account, QString org, QString title, QString other,
              bool video) -> QCoro::Task<QVariantMap> {
        auto *c = account ? account->client() : nullptr;
        // Calling an empty std::function throws, so a missing starter is reported like a missing
        // connection.
        if (!c || !meetingStarter())
            co_return result(kNoClient);
        const QVariantMap created = co_await meetingStarter()(org, title);
        const QString error = created.value(u"error"_s).toString();
        if (!error.isEmpty())
            co_return result(error);
        const QString id = created.value(u"meetingId"_s).toString();
        // The provider may have gone while the meeting was being created; the QPointer is null in
        // that case.
        if (!account)
            co_return result(kNoClient);
        QJsonObject args;
        args.insert(u"p_meeting"_s, id);
        args.insert(u"p_users"_s, QJsonArray{other});
        auto r = co_await account->client()->rpc(u"invite_to_meeting"_s, args).exec();
        if (!r)
            co_return result(mapped(r.error()));
        // For a meeting "m1", a video call gives /reuniones/m1/sala and a voice call
        // /reuniones/m1/sala?audio=1.
        co_return result(QString(), u"route"_s,
                         u"/reuniones/"_s + id + u"/sala"_s + (video ? QString() : u"?audio=1"_s));
    }(m_account, org, title, m_person.id, video);
}

QString PersonCard::mailUrl() const
{
    return m_person.email.isEmpty() ? QString() : u"mailto:"_s + m_person.email;
}

void PersonCard::openMail() const
{
    const QString url = mailUrl();
    // Does nothing when there is no shell, no opener or no e-mail address.
    if (auto *shell = shell::ShellServices::instance(); shell && shell->opener() && !url.isEmpty())
        shell->opener()->openUrl(url);
}

QCoro::QmlTask PersonCard::save(const QString &roleId, const QString &titleId,
                                const QString &unitId, const QString &managerId)
{
    QJsonObject args{{u"p_membership"_s, m_person.membership_id}};
    // Null stands for no role change: it is sent when the choice is empty or equals the role the
    // person already has.
    args.insert(u"p_role"_s,
                roleId.isEmpty() || roleId == m_person.role_id ? QJsonValue() : QJsonValue(roleId));
    // Each optional field travels as a value and a clear flag: "t1" sends "t1" with false, an
    // empty id sends null with true.
    const auto optional = [&](const QString &key, const QString &flag, const QString &id) {
        args.insert(key, id.isEmpty() ? QJsonValue() : QJsonValue(id));
        args.insert(flag, id.isEmpty());
    };
    optional(u"p_job_title"_s, u"p_clear_job_title"_s, titleId);
    optional(u"p_unit"_s, u"p_clear_unit"_s, unitId);
    optional(u"p_manager"_s, u"p_clear_manager"_s, managerId);
    return [](QPointer<account::SessionProvider> account,
              QJsonObject args) -> QCoro::Task<QVariantMap> {
        auto *c = account ? account->client() : nullptr;
        if (!c)
            co_return result(kNoClient);
        auto r = co_await c->rpc(u"update_member"_s, args).exec();
        if (!r)
            co_return result(mapped(r.error()));
        // The roster is looked up after the wait, since the hub may hold another one, or none, by
        // then.
        if (auto *people = PeopleHub::instance()->roster())
            people->reload();
        co_return result(QString());
    }(m_account, args);
}

QCoro::QmlTask PersonCard::setStatus(const QString &status)
{
    const QString org = m_account ? m_account->currentOrgId() : QString();
    return [](QPointer<account::SessionProvider> account, QString org, QString membership,
              QString user, QString status) -> QCoro::Task<QVariantMap> {
        auto *c = account ? account->client() : nullptr;
        if (!c)
            co_return result(kNoClient);
        QJsonObject args;
        args.insert(u"p_membership"_s, membership);
        args.insert(u"p_status"_s, status);
        auto r = co_await c->rpc(u"update_member"_s, args).exec();
        if (!r)
            co_return result(mapped(r.error()));
        // Runs after the status update succeeded, and tests the account again because the provider
        // may have been destroyed meanwhile.
        if (status == u"suspended" && account) {
            // Awaited so the sign-ins are gone before the card says so; its outcome is not
            // the user's concern here.
            QJsonObject revoke;
            revoke.insert(u"p_org"_s, org);
            revoke.insert(u"p_user"_s, user);
            co_await account->client()->rpc(u"revoke_member_sessions"_s, revoke).exec();
        }
        if (auto *people = PeopleHub::instance()->roster())
            people->reload();
        co_return result(QString());
    }(m_account, org, m_person.membership_id, m_person.id, status);
}

QCoro::QmlTask PersonCard::remove()
{
    // The membership id is copied at the call, so the request keeps its target even if the card
    // moves to another person while it is pending.
    return [](QPointer<account::SessionProvider> account,
              QString membership) -> QCoro::Task<QVariantMap> {
        auto *c = account ? account->client() : nullptr;
        if (!c)
            co_return result(kNoClient);
        QJsonObject args;
        args.insert(u"p_membership"_s, membership);
        auto r = co_await c->rpc(u"remove_member"_s, args).exec();
        if (!r)
            co_return result(mapped(r.error()));
        if (auto *people = PeopleHub::instance()->roster())
            people->reload();
        co_return result(QString());
    }(m_account, m_person.membership_id);
}

} // namespace korvi::org
