/*
 * Keeps an editable copy of the signed-in user's profile, reads phone numbers and open sessions
 * from the backend, and writes edits, photo, password and session closings back. The calls made
 * from QML return a task that ends in a map with one "error" text, empty when there is nothing to
 * report. The coroutines hold a guard and test it after waiting, because the page may be gone or a
 * newer load may have begun. Opening and listing sessions also take a ticket from a counter, so a
 * late answer cannot replace a newer one. After a save or photo change the session provider
 * reloads, and its signal refills the fields.
 */
#include "profilepage.h"

#include "authclient.h"
#include "backendclient.h"
#include "errormessages.h"
#include "loadguard.h"
#include "profilerules.h"
#include "querybuilder.h"
#include "sessionprovider.h"
#include "storageclient.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QUuid>

using namespace Qt::Literals::StringLiterals;

namespace korvi::profile {
namespace {

// An empty text tells the caller there is no error to show. It is also what a coroutine returns
// once the page is gone.
QVariantMap answer(const QString &error)
{
    return {{u"error"_s, error}};
}

// Some errors come without a message; the code then goes through the same translation.
QString messageOf(const backend::BackendError &e)
{
    return account::errorMessage(e.message.isEmpty() ? e.code : e.message);
}

// UTC with milliseconds, the same format sessionRow() parses.
QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Blank input counts as cleared: "   " is stored as null, not as an empty string.
QJsonValue textOrNull(const QString &text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(t);
}

// The column is the one whose clash turns the insert into an update, so the first save creates the
// row and later ones change it.
backend::WriteOptions upsertOn(const QString &column)
{
    backend::WriteOptions o;
    o.upsert = true;
    o.onConflict = column;
    return o;
}

// An update that matches no row is not an error by itself. Asking for the written rows lets
// runPhoto() tell the two apart.
backend::WriteOptions returningRows()
{
    backend::WriteOptions o;
    o.returning = backend::Returning::Representation;
    return o;
}

// Built outside the coroutines: GCC cannot keep an initializer list in a coroutine frame.
QStringList one(const QString &path)
{
    return QStringList(path);
}

QJsonObject oneValue(const QString &key, const QJsonValue &value)
{
    QJsonObject o;
    o.insert(key, value);
    return o;
}

// Time zone and status become null when blank; the name is trimmed but stays a string.
QJsonObject profileRow(const QString &name, const QString &zone, const QString &status)
{
    return {{u"full_name"_s, name.trimmed()},
            {u"timezone"_s, textOrNull(zone)},
            {u"status_text"_s, textOrNull(status)}};
}

// The id is part of the row because an upsert may have to insert it.
QJsonObject privateRow(const QString &user, const QString &phone)
{
    return {{u"id"_s, user}, {u"phone"_s, textOrNull(phone)}, {u"updated_at"_s, now()}};
}

QJsonObject contactRow(const QString &membership, const QString &org, const QString &user,
                       const QString &workPhone)
{
    return {{u"membership_id"_s, membership},
            {u"org_id"_s, org},
            {u"user_id"_s, user},
            {u"work_phone"_s, textOrNull(workPhone)},
            {u"updated_at"_s, now()}};
}

// The caller passes the time, so all sessions of one load are measured against the same moment.
// The values are given by position and must follow the order of SessionRow.
SessionRow sessionRow(const QJsonObject &s, const QDateTime &at)
{
    return {s.value(u"id").toString(),
            sessionDevice(s.value(u"user_agent").toString(), s.value(u"ip").toString()),
            sessionActivity(
                QDateTime::fromString(s.value(u"updated_at").toString(), Qt::ISODateWithMs),
                QDateTime::fromString(s.value(u"created_at").toString(), Qt::ISODateWithMs), at),
            s.value(u"is_current").toBool()};
}

} // namespace

ProfilePage::ProfilePage(QObject *parent)
    : ProfilePage(account::SessionProvider::instance(), parent)
{
}

// Takes the provider as an argument so that one other than the shared instance can be used. It may
// be null: the page then stays empty, and the methods below test for it.
ProfilePage::ProfilePage(account::SessionProvider *account, QObject *parent)
    : QObject(parent), m_account(account)
{
    if (!m_account)
        return;
    // A later profile reload (a presence change, say) refills what the profile holds.
    connect(m_account, &account::SessionProvider::profileChanged, this, [this] {
        // This replaces name, time zone, status and photo. The phone numbers come from other
        // tables and keep their values.
        fillFromProfile();
        emit accountChanged();
    });
    connect(m_account, &account::SessionProvider::currentChanged, this,
            &ProfilePage::accountChanged);
    fillFromProfile();
    // The switch belongs to the membership and not to the profile, so it is read here once and a
    // profile reload leaves it alone.
    m_showPhone =
        m_account->current().value(u"membership").toObject().value(u"show_phone").toBool();
    // The counter is raised before it is passed, so this load holds the current ticket.
    open(++m_openTicket);
}

void ProfilePage::fillFromProfile()
{
    // Without a provider the empty object clears every field.
    const QJsonObject p = m_account ? m_account->profile() : QJsonObject();
    m_fullName = p.value(u"full_name").toString();
    m_timezone = p.value(u"timezone").toString();
    m_status = p.value(u"status_text").toString();
    emit fullNameChanged();
    emit timezoneChanged();
    emit statusChanged();
    const QString path = p.value(u"avatar_path").toString();
    // A reload that names the same photo keeps the current address and asks for no new one. The
    // path is stored before signing starts, because signAvatar() compares against it when the
    // answer arrives.
    if (path != m_avatarFor) {
        m_avatarFor = path;
        m_avatarUrl.clear();
        emit avatarUrlChanged();
        if (!path.isEmpty())
            signAvatar(path);
    }
}

// An answer for a path the profile no longer names is dropped.
QCoro::Task<> ProfilePage::signAvatar(QString path)
{
    // No ticket is needed, since comparing the path does that job. The path is a parameter by
    // value because a reference could dangle once the coroutine is suspended.
    const LoadGuard guard(this);
    auto url = co_await m_account->signedUrls().url(u"avatars"_s, path, 3600);
    if (!guard.alive() || path != m_avatarFor || !url)
        co_return;
    m_avatarUrl = *url;
    emit avatarUrlChanged();
}

// Each setter signals only on a real change, which keeps two-way QML bindings from looping. The
// macro is removed again right after its last use.
#define KORVI_SETTER(name, member, type, signal)                                                   \
    void ProfilePage::name(type v)                                                                 \
    {                                                                                              \
        if (member == v)                                                                           \
            return;                                                                                \
        member = v;                                                                                \
        emit signal();                                                                             \
    }
KORVI_SETTER(setFullName, m_fullName, const QString &, fullNameChanged)
KORVI_SETTER(setStatus, m_status, const QString &, statusChanged)
KORVI_SETTER(setPhone, m_phone, const QString &, phoneChanged)
KORVI_SETTER(setTimezone, m_timezone, const QString &, timezoneChanged)
KORVI_SETTER(setWorkPhone, m_workPhone, const QString &, workPhoneChanged)
KORVI_SETTER(setShowPhone, m_showPhone, bool, showPhoneChanged)
#undef KORVI_SETTER

QString ProfilePage::nameError() const
{
    return nameProblem(m_fullName);
}

QString ProfilePage::statusError() const
{
    return statusProblem(m_status);
}

QString ProfilePage::email() const
{
    // The profile's address wins; the one in the session's user is used while the profile has
    // none.
    if (!m_account)
        return {};
    const QString fromProfile = m_account->profile().value(u"email").toString();
    return fromProfile.isEmpty()
               ? m_account->session().value(u"user").toObject().value(u"email").toString()
               : fromProfile;
}

QString ProfilePage::tradeName() const
{
    return m_account ? m_account->currentEntry().org.trade_name : QString();
}

QString ProfilePage::avatarPath() const
{
    return m_account ? m_account->profile().value(u"avatar_path").toString() : QString();
}

QStringList ProfilePage::timeZones()
{
    // Built on the first call and kept, so later calls do not gather the zones again.
    static const QStringList zones = timeZoneChoices();
    return zones;
}

QString ProfilePage::membershipId() const
{
    return m_account ? m_account->current().value(u"membership").toObject().value(u"id").toString()
                     : QString();
}

// Takes the flag by reference so that saving, photo and password can each have their own while
// sharing one signal.
void ProfilePage::setBusy(bool &flag, bool on)
{
    if (flag == on)
        return;
    flag = on;
    emit busyChanged();
}

// The opening reads fail silently: the fields and the list stay empty.
QCoro::Task<> ProfilePage::open(quint64 ticket)
{
    const LoadGuard guard(this, m_openTicket, ticket);
    auto *client = m_account->client();
    const QString user = m_account->userId();
    if (!client || user.isEmpty())
        co_return;
    // Both reads are set up before either is awaited, so the second need not wait for the first to
    // finish.
    auto privateTask = client->from(u"profile_private"_s)
                           .select(u"phone"_s)
                           .eq(u"id"_s, user)
                           .maybeSingle()
                           .exec();
    auto contactTask = client->from(u"member_contacts"_s)
                           .select(u"work_phone"_s)
                           .eq(u"membership_id"_s, membershipId())
                           .maybeSingle()
                           .exec();
    // The session list is not awaited and has its own counter, so reloading it later does not make
    // the phone reads stale.
    loadSessions(++m_sessionsTicket);
    auto priv = co_await std::move(privateTask);
    auto contact = co_await std::move(contactTask);
    if (guard.stale())
        co_return;
    // A user who never saved a phone has no row, so the answer may hold no object even when the
    // request worked.
    if (priv && priv->isObject())
        m_phone = priv->toObject().value(u"phone").toString();
    if (contact && contact->isObject())
        m_workPhone = contact->toObject().value(u"work_phone").toString();
    emit phoneChanged();
    emit workPhoneChanged();
}

void ProfilePage::reloadSessions()
{
    // Raising the counter makes a load still under way stale, so its older list is dropped.
    loadSessions(++m_sessionsTicket);
}

QCoro::Task<> ProfilePage::loadSessions(quint64 ticket)
{
    const LoadGuard guard(this, m_sessionsTicket, ticket);
    auto *client = m_account ? m_account->client() : nullptr;
    if (!client)
        co_return;
    auto rows = co_await client->rpc(u"my_sessions"_s).exec();
    if (guard.stale())
        co_return;
    // Cleared only once the answer is here, so the old list stays visible during a reload.
    m_sessions.clear();
    const QDateTime at = QDateTime::currentDateTimeUtc();
    const QJsonArray list = rows ? rows->toArray() : QJsonArray();
    for (const auto &v : list)
        m_sessions << sessionRow(v.toObject(), at);
    // Set after a failed request too, with an empty list, so the page does not wait for ever.
    m_sessionsLoaded = true;
    emit sessionsChanged();
}

QCoro::QmlTask ProfilePage::save()
{
    return runSave();
}

QCoro::Task<QVariantMap> ProfilePage::runSave()
{
    const LoadGuard guard(this);
    auto *client = m_account ? m_account->client() : nullptr;
    const QString user = m_account ? m_account->userId() : QString();
    if (!client || user.isEmpty())
        co_return answer(u"Sin conexión con el servidor. Revisa tu conexión a internet."_s);
    // Joining the two texts merely tests whether either is set. When both are, the name's problem
    // is the one reported.
    if (const QString e = nameError() + statusError(); !e.isEmpty())
        co_return answer(nameError().isEmpty() ? statusError() : nameError());
    const QString membership = membershipId();
    // Raised after the checks, so the early returns above have no flag to clear.
    setBusy(m_saving, true);
    // The four writes go to four tables and are set up before the first wait. They take the field
    // values as they are now, so text typed while saving is not included.
    auto profileTask = client->from(u"profiles"_s)
                           .update(profileRow(m_fullName, m_timezone, m_status))
                           .eq(u"id"_s, user)
                           .exec();
    auto privateTask = client->from(u"profile_private"_s)
                           .upsert(privateRow(user, m_phone), upsertOn(u"id"_s))
                           .exec();
    auto membershipTask = client->from(u"memberships"_s)
                              .update(oneValue(u"show_phone"_s, m_showPhone))
                              .eq(u"id"_s, membership)
                              .exec();
    auto contactTask =
        client->from(u"member_contacts"_s)
            .upsert(contactRow(membership, m_account->currentOrgId(), user, m_workPhone),
                    upsertOn(u"membership_id"_s))
            .exec();
    // All four answers are collected before any is judged, so the page stays busy until the last
    // one. Their order decides which failure is shown: if the private and the contact write both
    // fail, the private one's message appears.
    QList<backend::Result<QJsonValue>> results;
    results << co_await std::move(profileTask);
    results << co_await std::move(privateTask);
    results << co_await std::move(membershipTask);
    results << co_await std::move(contactTask);
    // Once the page is gone no member may be touched, not even the busy flag.
    if (!guard.alive())
        co_return answer({});
    setBusy(m_saving, false);
    // Partial success stays: the first failure is shown, nothing is rolled back.
    for (const auto &r : results) {
        if (!r)
            co_return answer(messageOf(r.error()));
    }
    // Reached only when all four writes succeeded.
    if (m_account) {
        m_account->refreshProfile();
        m_account->refresh();
    }
    co_return answer({});
}

QCoro::QmlTask ProfilePage::changePhoto(const QUrl &file)
{
    return runPhoto(file.isLocalFile() ? file.toLocalFile() : file.toString());
}

// The new object is written first, the profile pointed at it next, and only then the old one
// removed: a failure at any step leaves the old photo shown and no object nobody points to.
QCoro::Task<QVariantMap> ProfilePage::runPhoto(QString localPath)
{
    const LoadGuard guard(this);
    auto *client = m_account ? m_account->client() : nullptr;
    const QString user = m_account ? m_account->userId() : QString();
    if (!client || user.isEmpty())
        co_return answer(u"Sin conexión con el servidor. Revisa tu conexión a internet."_s);
    const QFileInfo info(localPath);
    // Type and size are checked before the contents are read into memory, so an oversized file is
    // turned down early.
    const QString mime = QMimeDatabase().mimeTypeForFile(info).name();
    if (const QString problem = avatarFileProblem(mime, info.size()); !problem.isEmpty())
        co_return answer(problem);
    QFile f(localPath);
    if (!f.open(QIODevice::ReadOnly))
        co_return answer(u"No se pudo leer la imagen."_s);
    const EncodedAvatar picture = prepareAvatar(f.readAll(), info.fileName());
    // Empty data is how a picture that could not be prepared shows itself.
    if (picture.data.isEmpty())
        co_return answer(u"No se pudo leer la imagen."_s);

    setBusy(m_photoBusy, true);
    // A fresh id in each path keeps the upload from overwriting the current photo and makes
    // fillFromProfile() notice the change. The namespace is spelled out because the member
    // avatarPath() hides the free function.
    const QString path = profile::avatarPath(
        user, QUuid::createUuid().toString(QUuid::WithoutBraces), picture.extension);
    auto *storage = client->storage();
    auto uploaded = co_await storage->upload(u"avatars"_s, path, picture.data, picture.contentType);
    if (!guard.alive())
        co_return answer({});
    if (!uploaded) {
        setBusy(m_photoBusy, false);
        co_return answer(messageOf(uploaded.error()));
    }
    // Has to be read before the update, while the profile still names the previous photo.
    const QString old = avatarPath();
    auto updated = co_await client->from(u"profiles"_s)
                       .update(oneValue(u"avatar_path"_s, path), returningRows())
                       .eq(u"id"_s, user)
                       .select(u"avatar_path"_s)
                       .exec();
    if (!guard.alive())
        co_return answer({});
    // No row written counts as a failure too (the profile would not point at the new object).
    if (!updated || updated->toArray().isEmpty()) {
        // Takes the upload back, as no profile points at it. Only the busy flag needs the page to
        // be alive still.
        co_await storage->remove(u"avatars"_s, one(path));
        if (guard.alive())
            setBusy(m_photoBusy, false);
        // An answer without an error but with no rows means the update was let through and matched
        // nothing, which is reported as missing permission.
        co_return answer(updated ? u"No tienes permiso para realizar esta acción."_s
                                 : messageOf(updated.error()));
    }
    // A first photo has no predecessor, so there is nothing to remove.
    if (!old.isEmpty() && old != path)
        co_await storage->remove(u"avatars"_s, one(old));
    if (!guard.alive())
        co_return answer({});
    setBusy(m_photoBusy, false);
    // The reload brings the new path, and fillFromProfile() then has it signed.
    if (m_account)
        m_account->refreshProfile();
    co_return answer({});
}

QCoro::QmlTask ProfilePage::changePassword(const QString &password, const QString &confirmation)
{
    // The problem text is handed to the small coroutine as a parameter and not captured: captures
    // live in the temporary lambda, which is gone after this statement, while parameters are kept
    // in the coroutine's own frame.
    if (const QString problem = passwordProblem(password, confirmation); !problem.isEmpty())
        return [](QString p) -> QCoro::Task<QVariantMap> { co_return answer(p); }(problem);
    return runPassword(password);
}

QCoro::Task<QVariantMap> ProfilePage::runPassword(QString password)
{
    const LoadGuard guard(this);
    auto *client = m_account ? m_account->client() : nullptr;
    if (!client)
        co_return answer(u"Sin conexión con el servidor. Revisa tu conexión a internet."_s);
    setBusy(m_passwordBusy, true);
    // Only the password is filled in; the other attributes keep their defaults.
    backend::UserAttributes attributes;
    attributes.password = password;
    auto r = co_await client->auth()->updateUser(attributes);
    if (!guard.alive())
        co_return answer({});
    setBusy(m_passwordBusy, false);
    if (!r)
        co_return answer(messageOf(r.error()));
    // The backend ends the other sign-ins along with the old password.
    reloadSessions();
    co_return answer({});
}

QCoro::QmlTask ProfilePage::closeOthers()
{
    return runCloseOthers();
}

QCoro::Task<QVariantMap> ProfilePage::runCloseOthers()
{
    const LoadGuard guard(this);
    auto *client = m_account ? m_account->client() : nullptr;
    if (!client)
        co_return answer(u"Sin conexión con el servidor. Revisa tu conexión a internet."_s);
    // This scope ends the user's other sign-ins and keeps the current one, so the page goes on
    // working.
    auto r = co_await client->auth()->signOut(backend::AuthClient::SignOutScope::Others);
    if (!guard.alive())
        co_return answer({});
    if (!r)
        co_return answer(messageOf(r.error()));
    reloadSessions();
    co_return answer({});
}

QCoro::QmlTask ProfilePage::closeSession(const QString &sessionId)
{
    return runCloseSession(sessionId);
}

// The id is taken by value because the caller's string may be gone after the first wait.
QCoro::Task<QVariantMap> ProfilePage::runCloseSession(QString sessionId)
{
    const LoadGuard guard(this);
    auto *client = m_account ? m_account->client() : nullptr;
    if (!client)
        co_return answer(u"Sin conexión con el servidor. Revisa tu conexión a internet."_s);
    // The id is the one sessionRow() stored, and the argument is passed to the backend function by
    // name.
    auto r =
        co_await client->rpc(u"revoke_my_session"_s, oneValue(u"p_session"_s, sessionId)).exec();
    if (!guard.alive())
        co_return answer({});
    if (!r)
        co_return answer(messageOf(r.error()));
    // The list is read again instead of removing the row here, so it shows what the backend now
    // holds.
    reloadSessions();
    co_return answer({});
}

} // namespace korvi::profile
