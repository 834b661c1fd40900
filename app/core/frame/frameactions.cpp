/*
 * Gives QML one object for sign-in, password, invitation, company and meeting actions, plus
 * profile settings and small helper queries. Public actions return a QmlTask wrapping a private
 * coroutine, which finds the backend client, awaits the request and resolves to a map. In that map
 * an empty error means success, and any other text is a message to show; some results add a value
 * such as orgId. Session state lives in SessionProvider, looked up when needed because it may be
 * null. The other helpers mostly forward to the frame rules, so QML and C++ apply the same ones.
 */
#include "frameactions.h"

#include "authclient.h"
#include "backendclient.h"
#include "errormessages.h"
#include "framerules.h"
#include "loadguard.h"
#include "sections.h"
#include "sessionprovider.h"

#include <QJSEngine>
#include <QSettings>

#include "theme.h"
#include <QJsonArray>
#include <QTimeZone>

using namespace Qt::Literals::StringLiterals;
using korvi::account::SessionProvider;
using korvi::backend::BackendError;

namespace korvi::frame {

namespace {

// The shape shared by failed actions: error holds a message for the user and no other key is set.
QVariantMap failure(const QString &message)
{
    return {{u"error"_s, message}};
}

// Prefers the backend's message and falls back to its code when that is empty, then lets
// errorMessage() produce the text to show.
QVariantMap failure(const BackendError &e)
{
    return failure(account::errorMessage(e.message.isEmpty() ? e.code : e.message));
}

// Returns null when there is no session provider, so callers must check before use. It is looked
// up anew for each action instead of being stored.
backend::BackendClient *client()
{
    auto *account = SessionProvider::instance();
    return account ? account->client() : nullptr;
}

const QString kNoClient = u"Sin conexión con el servidor. Revisa tu conexión a internet."_s;

} // namespace

FrameActions::FrameActions(QObject *parent) : QObject(parent) {}

// One instance serves all engines and lives until the process ends. CppOwnership is essential:
// otherwise a QML engine could delete the static object that others still use.
FrameActions *FrameActions::create(QQmlEngine *, QJSEngine *)
{
    static FrameActions *actions = new FrameActions;
    QJSEngine::setObjectOwnership(actions, QJSEngine::CppOwnership);
    return actions;
}

// Only the email is trimmed; spaces in a password may be intended and are passed on.
QCoro::QmlTask FrameActions::signIn(const QString &email, const QString &password)
{
    return runSignIn(email.trimmed(), password);
}

// Parameters are taken by value because the coroutine outlives the call: a reference to the
// caller's string could dangle after the first co_await.
QCoro::Task<QVariantMap> FrameActions::runSignIn(QString email, QString password)
{
    auto *c = client();
    if (!c)
        co_return failure(kNoClient);
    auto result = co_await c->auth()->signInWithPassword(email, password);
    if (!result)
        co_return failure(result.error());
    // Success is an empty string rather than a missing key, so QML can read error without testing
    // for it.
    co_return QVariantMap{{u"error"_s, QString()}};
}

QCoro::QmlTask FrameActions::requestRecovery(const QString &email)
{
    return runRecovery(email.trimmed());
}

QCoro::Task<QVariantMap> FrameActions::runRecovery(QString email)
{
    auto *c = client();
    if (!c)
        co_return failure(kNoClient);
    auto result = co_await c->auth()->resetPasswordForEmail(email);
    if (!result)
        co_return failure(result.error());
    co_return QVariantMap{{u"error"_s, QString()}};
}

QCoro::QmlTask FrameActions::setNewPassword(const QString &password)
{
    return runNewPassword(password);
}

// The rule is checked before the client is looked up, so a weak password is reported even without
// a connection. The password and the cleared flag go in one update, so a failed request leaves
// neither step done here.
QCoro::Task<QVariantMap> FrameActions::runNewPassword(QString password)
{
    const QString rule = korvi::frame::passwordRuleError(password);
    if (!rule.isEmpty())
        co_return failure(rule);
    auto *c = client();
    if (!c)
        co_return failure(kNoClient);
    backend::UserAttributes attributes;
    attributes.password = password;
    QJsonObject data;
    data.insert(u"must_change_password"_s, false);
    attributes.data = data;
    auto updated = co_await c->auth()->updateUser(attributes);
    if (!updated)
        co_return failure(updated.error());
    // Recovery mode ends only after the update succeeded; on an earlier return the user stays in
    // it and can try again.
    if (auto *account = SessionProvider::instance())
        account->setRecoveryMode(false);
    // The new session carries the cleared flag.
    auto refreshed = co_await c->auth()->refreshSession();
    // The result is ignored on purpose: the password has already changed, so a failed refresh must
    // not be reported as a failed change.
    Q_UNUSED(refreshed);
    co_return QVariantMap{{u"error"_s, QString()}};
}

QCoro::QmlTask FrameActions::pendingInvitations()
{
    return runPending();
}

// Unlike the other actions, this one leaves error empty even without a client or after a failed
// call; rows is then an empty list.
QCoro::Task<QVariantMap> FrameActions::runPending()
{
    auto *c = client();
    if (!c)
        co_return QVariantMap{{u"error"_s, QString()}, {u"rows"_s, QVariantList{}}};
    auto rows = co_await c->rpc(u"my_pending_invitations"_s).exec();
    // A failed load shows no invitations, silently.
    const QVariantList list = rows ? rows->toArray().toVariantList() : QVariantList{};
    co_return QVariantMap{{u"error"_s, QString()}, {u"rows"_s, list}};
}

// The empty second argument makes runAccept() use the id.
QCoro::QmlTask FrameActions::acceptInvitation(const QString &invitationId)
{
    return runAccept(invitationId, {});
}

// The input is reduced to its token first, by the same helper that inviteToken() exposes.
QCoro::QmlTask FrameActions::acceptInvitationToken(const QString &input)
{
    return runAccept({}, inviteTokenFromInput(input));
}

// Sends exactly one argument: the invitation id if there is one, otherwise the token. With both
// empty, an empty token is sent and the backend decides.
QCoro::Task<QVariantMap> FrameActions::runAccept(QString invitationId, QString token)
{
    auto *c = client();
    if (!c)
        co_return failure(kNoClient);
    QJsonObject args;
    if (!invitationId.isEmpty())
        args.insert(u"p_invitation"_s, invitationId);
    else
        args.insert(u"p_token"_s, token);
    auto result = co_await c->rpc(u"accept_invitation"_s, args).exec();
    if (!result)
        co_return failure(result.error());
    // The call returns the organization id as a bare JSON string; toString() gives an empty string
    // for another type.
    const QString orgId = result->toString();
    // Looked up again after the wait, since the provider may be null by now. The account is
    // refreshed before switching to the organization just joined.
    if (auto *account = SessionProvider::instance()) {
        account->refresh();
        account->switchOrg(orgId);
    }
    co_return QVariantMap{{u"error"_s, QString()}, {u"orgId"_s, orgId}};
}

QCoro::QmlTask FrameActions::createOrganization(const QVariantMap &form)
{
    return runCreate(form);
}

// The slug is checked locally first, so a malformed one costs no request and gets the specific
// slug message.
QCoro::Task<QVariantMap> FrameActions::runCreate(QVariantMap form)
{
    const QString slug = form.value(u"slug"_s).toString();
    if (!korvi::frame::isValidSlug(slug))
        co_return failure(QString::fromUtf16(kSlugError));
    auto *c = client();
    if (!c)
        co_return failure(kNoClient);
    // Missing, empty or blank fields become JSON null instead of an empty string; a value of " CL
    // " is sent as "CL".
    auto optional = [&](const QString &key) -> QJsonValue {
        const QString v = form.value(key).toString().trimmed();
        return v.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(v);
    };
    QJsonObject args;
    // The names and the slug are sent as given, without the trimming that the optional fields get.
    args.insert(u"p_legal_name"_s, form.value(u"legal_name"_s).toString());
    args.insert(u"p_trade_name"_s, form.value(u"trade_name"_s).toString());
    args.insert(u"p_slug"_s, slug);
    args.insert(u"p_tax_id"_s, optional(u"tax_id"_s));
    args.insert(u"p_timezone"_s, optional(u"timezone"_s));
    args.insert(u"p_contact_email"_s, optional(u"contact_email"_s));
    args.insert(u"p_contact_phone"_s, optional(u"contact_phone"_s));
    args.insert(u"p_country"_s, optional(u"country"_s));
    auto result = co_await c->rpc(u"create_organization"_s, args).exec();
    if (!result)
        co_return failure(result.error());
    const QString orgId = result->toString();
    // Same follow-up as for an accepted invitation: refresh the account, then switch to the new
    // organization.
    if (auto *account = SessionProvider::instance()) {
        account->refresh();
        account->switchOrg(orgId);
    }
    co_return QVariantMap{{u"error"_s, QString()}, {u"orgId"_s, orgId}};
}

QCoro::QmlTask FrameActions::joinMeetingByCode(const QString &code)
{
    return runJoinMeeting(code);
}

QCoro::Task<QVariantMap> FrameActions::runJoinMeeting(QString code)
{
    auto *c = client();
    if (!c)
        co_return failure(kNoClient);
    QJsonObject args;
    args.insert(u"p_code"_s, code);
    auto result = co_await c->rpc(u"join_meeting_by_code"_s, args).exec();
    if (!result)
        co_return failure(result.error());
    const QJsonValue v = *result;
    // Accepts either an object with an id field or the bare id as a string. An object without an
    // id gives an empty meetingId with no error.
    const QString id = v.isObject() ? v.toObject().value(u"id"_s).toString() : v.toString();
    co_return QVariantMap{{u"error"_s, QString()}, {u"meetingId"_s, id}};
}

QCoro::QmlTask FrameActions::exchangeAuthCode(const QString &code)
{
    return runExchange(code);
}

QCoro::Task<QVariantMap> FrameActions::runExchange(QString code)
{
    auto *c = client();
    if (!c)
        co_return failure(kNoClient);
    auto session = co_await c->auth()->exchangeCodeForSession(code);
    // Whatever the cause, the user sees the expired-link message; the backend's own error text is
    // not passed on.
    if (!session)
        co_return failure(QString::fromUtf16(kExpiredLinkMessage));
    co_return QVariantMap{{u"error"_s, QString()}};
}

// The last argument asks for the profile to be reloaded once the write succeeds. The returned task
// is dropped; a QCoro task keeps running without its handle.
void FrameActions::setPresence(const QString &presence)
{
    updateProfile(u"presence"_s, presence, true);
}

// Applies the theme and stores it locally before contacting the server, so the change is immediate
// and remains if the profile write fails or nobody is signed in.
void FrameActions::setAppearance(const QString &appearance)
{
    ui::Theme::instance()->setAppearance(appearance);
    QSettings().setValue(u"korvi-appearance"_s, appearance);
    updateProfile(u"appearance"_s, appearance, false);
}

// The local half of setAppearance(): it updates the theme and the stored value but writes nothing
// to the profile.
void FrameActions::followAppearance(const QString &appearance)
{
    ui::Theme::instance()->setAppearance(appearance);
    QSettings().setValue(u"korvi-appearance"_s, appearance);
}

// Reads the key that both setters write; light is used until one of them has stored a value.
QString FrameActions::storedAppearance()
{
    return QSettings().value(u"korvi-appearance"_s, u"light"_s).toString();
}

// Writes one column of the user's own profile row. Errors are not reported: without an account,
// client or user id it does nothing, and a failed request only skips the reload.
QCoro::Task<> FrameActions::updateProfile(QString column, QString value, bool reload)
{
    auto *account = SessionProvider::instance();
    auto *c = client();
    if (!account || !c || account->userId().isEmpty())
        co_return;
    // Created before the request so that it can tell afterwards whether the account state moved on
    // meanwhile; a stale result then triggers no reload.
    const LoadGuard guard(account);
    QJsonObject values;
    values.insert(column, value);
    // The id filter limits the update to the current user's row; without it the request would
    // address the whole table.
    auto result =
        co_await c->from(u"profiles"_s).update(values).eq(u"id"_s, account->userId()).exec();
    if (result && reload && !guard.stale())
        account->refreshProfile();
}

QString FrameActions::slugForm(const QString &text) const
{
    return korvi::frame::slugForm(text);
}

bool FrameActions::isValidSlug(const QString &slug) const
{
    return korvi::frame::isValidSlug(slug);
}

QString FrameActions::slugError() const
{
    return QString::fromUtf16(kSlugError);
}

QString FrameActions::passwordRuleError(const QString &password) const
{
    return korvi::frame::passwordRuleError(password);
}

QString FrameActions::inviteToken(const QString &input) const
{
    return inviteTokenFromInput(input);
}

// The values fill the struct by position, so their order must match its fields. Swapping two of
// the flags would still compile and silently choose another screen.
QString FrameActions::rootScreen(bool loading, bool signedIn, bool recovery,
                                 bool mustChangePassword, bool hasCompany, bool platformAdmin,
                                 const QString &path) const
{
    return korvi::frame::rootScreen(
        {loading, signedIn, recovery, mustChangePassword, hasCompany, platformAdmin, path});
}

QString FrameActions::rootLanding(const QString &previousScreen, const QString &screen,
                                  bool platformAdmin, const QString &path) const
{
    return korvi::frame::rootLanding(previousScreen, screen, platformAdmin, path);
}

QString FrameActions::firstName(const QString &fullName) const
{
    return korvi::frame::firstName(fullName);
}

// Always returns at least one entry: the fallback zone stands in for an empty list, and the system
// zone is added if missing.
QStringList FrameActions::timeZones() const
{
    QStringList zones;
    for (const QByteArray &id : QTimeZone::availableTimeZoneIds())
        zones.append(QString::fromLatin1(id));
    if (zones.isEmpty())
        zones.append(u"America/Santiago"_s);
    // The device's own zone may be missing from the list (Etc/UTC on servers): keep it choosable,
    // so the default is the device zone and not the first name of the list.
    const QString system = systemTimeZone();
    if (!zones.contains(system)) {
        zones.append(system);
        // Sorted only after an insertion, to move the appended zone to its alphabetical place;
        // otherwise the order given by Qt is kept.
        zones.sort();
    }
    return zones;
}

// Uses the same fallback as timeZones(), so the value returned here can be found in that list.
QString FrameActions::systemTimeZone() const
{
    const QByteArray id = QTimeZone::systemTimeZoneId();
    return id.isEmpty() ? u"America/Santiago"_s : QString::fromLatin1(id);
}

QVariantMap FrameActions::parseDeepLink(const QString &link) const
{
    const DeepLink d = korvi::frame::parseDeepLink(link);
    // Indexed by the numeric value of d.kind, so the order must follow the enum; a new kind needs
    // its name added at the same position, or the lookup reads the wrong entry or past the end.
    static const char *const kinds[] = {"ignore", "error", "auth", "invite", "meeting"};
    return {{u"kind"_s, QString::fromLatin1(kinds[int(d.kind)])},
            {u"value"_s, d.value},
            {u"recovery"_s, d.recovery}};
}

QString FrameActions::resolveWorkspaceLocation(const QString &location) const
{
    return korvi::frame::resolveWorkspaceLocation(location);
}

QString FrameActions::navigationShortcutRoute(int digit) const
{
    return korvi::frame::navigationShortcutRoute(digit);
}

// An unknown key leads to the placeholder screen, so QML always gets something to load.
QUrl FrameActions::sectionScreen(const QString &key) const
{
    const Section *section = sectionByKey(key);
    return section ? section->screen : QUrl(QString::fromLatin1(kPlaceholderScreen));
}

// An unknown key gives an empty label, while sectionScreen() answers the same key with a
// placeholder.
QString FrameActions::sectionLabel(const QString &key) const
{
    const Section *section = sectionByKey(key);
    return section ? section->label : QString();
}

} // namespace korvi::frame
