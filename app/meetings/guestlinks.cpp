/*
 * Keeps one meeting's active guest link and guest list current and runs the host's changes to them
 * on the backend. A change of meeting or of the enabled flag goes through follow(), which clears
 * the state, opens the channel and starts the timer; events, rejoins and ticks then lead to
 * reload(), which starts load() with a new ticket. The getters work out their values on demand
 * from the two JSON members load() fills. Host actions call a backend function and then reload, so
 * what is shown comes from the server and is not edited locally.
 */
#include "guestlinks.h"

#include "backendclient.h"
#include "errormessages.h"
#include "guestrules.h"
#include "meetingaccess.h"
#include "querybuilder.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "sessionprovider.h"
#include "shellservices.h"

#include <QClipboard>
#include <QGuiApplication>

#include <QDateTime>
#include <QTimeZone>

#ifndef KORVI_WEB_HOST
#define KORVI_WEB_HOST ""
#endif

using namespace Qt::StringLiterals;

namespace korvi::meetings {
namespace {

// Also the pace at which load() asks the backend to drop quiet waiting guests when no change event
// arrives.
constexpr int kReloadMs = 30000;
const QString kNoClient = u"Sin conexión con el servidor. Revisa tu conexión a internet."_s;

// Success carries an empty error string, not a missing key, so callers read the same field either
// way.
QVariantMap done()
{
    return {{u"error"_s, QString()}};
}

// An error without a message is looked up by its code instead.
QVariantMap failed(const backend::BackendError &e)
{
    return {{u"error"_s, account::errorMessage(e.message.isEmpty() ? e.code : e.message)}};
}

backend::BackendClient *sessionClient()
{
    auto *a = account::SessionProvider::instance();
    return a ? a->client() : nullptr;
}

} // namespace

QString webHost()
{
    return QString::fromUtf8(KORVI_WEB_HOST);
}

QCoro::Task<WebLinkAnswer> getOrCreateWebLink(backend::BackendClient *client, QString meetingId)
{
    WebLinkAnswer out;
    if (!client) {
        out.error = kNoClient;
        co_return out;
    }
    // The caller's raw pointer may die during an await. The guard is tested after each one, and a
    // lost client is answered with the no-connection text without touching it again.
    QPointer guard(client);
    auto active = co_await client->from(u"meeting_guest_links"_s)
                      .select(u"token,expires_at"_s)
                      .eq(u"meeting_id"_s, meetingId)
                      .is(u"revoked_at"_s, nullptr)
                      .maybeSingle()
                      .exec();
    if (!guard || !active) {
        out.error = guard ? account::errorMessage(active.error().message) : kNoClient;
        co_return out;
    }
    const QJsonObject row = active->toObject();
    // With no active row the object is empty and is refused for want of a token; a row without a
    // readable expiry is refused too. Both go on to create a link.
    if (linkReusable(row, QDateTime::currentDateTimeUtc())) {
        out.link = webJoinLink(webHost(), row.value(u"token"_s).toString());
        co_return out;
    }
    QJsonObject args;
    args.insert(u"p_meeting"_s, meetingId);
    args.insert(u"p_require_approval"_s, true);
    args.insert(u"p_require_email"_s, false);
    args.insert(u"p_expires_at"_s, QJsonValue::Null);
    auto created = co_await client->rpc(u"create_guest_link"_s, args).exec();
    if (!guard || !created) {
        out.error = guard ? account::errorMessage(created.error().message) : kNoClient;
        co_return out;
    }
    const QString token = created->toObject().value(u"token"_s).toString();
    // A successful answer without a token counts as a failure, so no address lacking its token is
    // handed out.
    if (token.isEmpty())
        out.error = u"No se pudo crear el enlace para invitados."_s;
    else
        out.link = webJoinLink(webHost(), token);
    co_return out;
}

GuestLinks::GuestLinks(QObject *parent) : GuestLinks(sessionClient(), parent) {}

// Nothing is loaded yet. As m_enabled starts true, setting a meeting is enough to begin; the timer
// is only configured here and started by follow().
GuestLinks::GuestLinks(backend::BackendClient *client, QObject *parent)
    : QObject(parent), m_client(client)
{
    m_timer.setInterval(kReloadMs);
    connect(&m_timer, &QTimer::timeout, this, &GuestLinks::reload);
}

GuestLinks::~GuestLinks()
{
    // The channel's handlers capture this, so it is removed before the members they use are
    // destroyed.
    backend::RealtimeClient::removeChannel(m_channel);
}

void GuestLinks::setMeetingId(const QString &id)
{
    // Setting the same id again must not clear the loaded state and reopen the channel.
    if (id == m_meetingId)
        return;
    m_meetingId = id;
    emit meetingIdChanged();
    follow();
}

void GuestLinks::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    emit enabledChanged();
    follow();
}

// One channel and one timer while enabled; a change of meeting starts over.
void GuestLinks::follow()
{
    backend::RealtimeClient::removeChannel(m_channel);
    m_channel = nullptr;
    m_timer.stop();
    // Makes loads still in flight stale. If one started with ticket 4, this moves to 5 and the
    // reload below to 6, so the old one returns without writing the previous meeting's rows.
    ++m_ticket;
    m_loaded = false;
    m_link = {};
    m_guests = {};
    // Sent before the early return, so disabling or clearing the meeting also empties the display.
    // m_announced is kept, so coming back to a meeting does not announce the same guests again.
    emit changed();
    if (!m_enabled || m_meetingId.isEmpty() || !m_client)
        return;
    const QString filter = u"meeting_id=eq."_s + m_meetingId;
    m_channel = m_client->realtime()->channel(u"guests:"_s + m_meetingId, {}, this);
    // Events serve only as a signal: their content is ignored and both tables are read again.
    for (const auto &table : {u"meeting_guests"_s, u"meeting_guest_links"_s})
        m_channel->onPostgresChanges(backend::ChangeEvent::All, table, filter,
                                     [this](const backend::PostgresChange &) { reload(); });
    // A delete carries only the row id, which the meeting filter never matches: taken
    // unfiltered, and only the shown link or a listed guest counts.
    const auto deleted = [this](const backend::PostgresChange &c) {
        const QString id = c.oldRecord.value(u"id"_s).toString();
        if (id.isEmpty())
            return;
        // Both members are read when the event arrives, so the id is compared with the latest
        // load, not with the state at subscription.
        bool held = m_link.value(u"id"_s).toString() == id;
        for (const auto &g : std::as_const(m_guests))
            held = held || g.toObject().value(u"id"_s).toString() == id;
        if (held)
            reload();
    };
    for (const auto &table : {u"meeting_guests"_s, u"meeting_guest_links"_s})
        m_channel->onPostgresChanges(backend::ChangeEvent::Delete, table, QString(), deleted);
    // Changes made while the channel was down may have been missed; a full reload makes up for
    // them.
    connect(m_channel, &backend::RealtimeChannel::rejoined, this, &GuestLinks::reload);
    m_channel->subscribe();
    m_timer.start();
    // The first load waits for neither the channel nor the first tick.
    reload();
}

void GuestLinks::reload()
{
    // Each call takes a new ticket, so when loads overlap only the latest may write its result.
    if (m_enabled && !m_meetingId.isEmpty())
        load(++m_ticket);
}

QCoro::Task<> GuestLinks::load(quint64 ticket)
{
    QPointer self(this);
    if (!m_client)
        co_return;
    // Waiting guests whose page went quiet are dropped first, so that neither the list nor the
    // badge keeps someone who closed the tab. Best effort: the reads go on regardless.
    QJsonObject args;
    args.insert(u"p_meeting"_s, m_meetingId);
    (void)co_await m_client->rpc(u"refresh_waiting_guests"_s, args).exec();
    // Object, ticket and client can all change during the await. self comes first because the
    // other two checks read members.
    if (!self || ticket != m_ticket || !m_client)
        co_return;
    // No await lies between building the two queries, so both use the same meeting id.
    auto link = m_client->from(u"meeting_guest_links"_s)
                    .select(u"*"_s)
                    .eq(u"meeting_id"_s, m_meetingId)
                    .is(u"revoked_at"_s, nullptr)
                    .maybeSingle()
                    .exec();
    auto guests =
        m_client->from(u"meeting_guests"_s)
            .select(u"id,meeting_id,display_name,email,status,created_at,joined_at,last_seen_at"_s)
            .eq(u"meeting_id"_s, m_meetingId)
            .order(u"created_at"_s)
            .exec();
    auto linkRow = co_await std::move(link);
    auto guestRows = co_await std::move(guests);
    // No member has been written so far, so a stale load leaves nothing half updated; link and
    // guests change together under one signal.
    if (!self || ticket != m_ticket)
        co_return;
    // A failed load shows no link and no guests.
    m_link = linkRow && linkRow->isObject() ? linkRow->toObject() : QJsonObject();
    m_guests = guestRows ? guestRows->toArray() : QJsonArray();
    // Means that a load has finished, even one whose reads failed.
    m_loaded = true;
    emit changed();
    for (const auto &v : std::as_const(m_guests)) {
        const QJsonObject g = v.toObject();
        const QString id = g.value(u"id"_s).toString();
        // The id is recorded before the signal, so later loads skip it. A guest who returns to
        // waiting under the same id is not announced again.
        if (g.value(u"status"_s).toString() == u"waiting" && !m_announced.contains(id)) {
            m_announced.insert(id);
            emit guestWaiting(id, g.value(u"display_name"_s).toString());
        }
    }
}

QString GuestLinks::webLink() const
{
    return hasLink() ? webJoinLink(webHost(), m_link.value(u"token"_s).toString()) : QString();
}

QString GuestLinks::expiryLine() const
{
    const QDateTime at =
        QDateTime::fromString(m_link.value(u"expires_at"_s).toString(), Qt::ISODateWithMs);
    // The qualifier is needed because the member function hides the free one of the same name. A
    // missing or null expiry gives an empty line.
    return at.isValid() ? meetings::expiryLine(at) : QString();
}

// Absent keys become empty or false, so link() yields a default value when there is no link.
GuestLinkValue GuestLinkValue::fromJson(const QJsonObject &o)
{
    return {o.value(u"id").toString(), o.value(u"require_approval").toBool(),
            o.value(u"require_email").toBool(), o.value(u"locked").toBool(),
            o.value(u"expires_at").toString()};
}

GuestValue GuestValue::fromJson(const QJsonObject &o)
{
    GuestValue g;
    g.id = o.value(u"id").toString();
    g.display_name = o.value(u"display_name").toString();
    g.email = o.value(u"email").toString();
    g.status = o.value(u"status").toString();
    g.created_at = o.value(u"created_at").toString();
    g.joined_at = o.value(u"joined_at").toString();
    g.last_seen_at = o.value(u"last_seen_at").toString();
    return g;
}

GuestValues GuestLinks::waiting() const
{
    GuestValues out;
    for (const auto &v : m_guests) {
        if (v.toObject().value(u"status"_s).toString() != u"waiting")
            continue;
        GuestValue g = GuestValue::fromJson(v.toObject());
        g.detail = g.email;
        out << g;
    }
    return out;
}

GuestValues GuestLinks::others() const
{
    // One instant for the whole list, so all guests are measured alike. inCall is computed on
    // reading and ages only when changed() prompts another read.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    GuestValues out;
    for (const auto &v : m_guests) {
        const QJsonObject o = v.toObject();
        if (o.value(u"status"_s).toString() == u"waiting")
            continue;
        GuestValue g = GuestValue::fromJson(o);
        g.inCall = guestInCall(o, now);
        g.detail = guestDetailLine(o, now);
        out << g;
    }
    return out;
}

int GuestLinks::waitingCount() const
{
    int n = 0;
    // The comparison adds 1 or 0: waiting, admitted, waiting gives 2.
    for (const auto &v : m_guests)
        n += v.toObject().value(u"status"_s).toString() == u"waiting";
    return n;
}

QStringList GuestLinks::expiryChoices() const
{
    return expiryChoiceLabels();
}

QString GuestLinks::invitation(const QString &title) const
{
    return invitationText(title, webLink());
}

QString GuestLinks::whatsappUrl(const QString &title) const
{
    return whatsappShareUrl(invitation(title));
}

QString GuestLinks::mailUrl(const QString &title) const
{
    return mailtoUrl(title, invitation(title));
}

void GuestLinks::copy(const QString &text) const
{
    if (auto *clip = QGuiApplication::clipboard())
        clip->setText(text);
}

bool GuestLinks::openExternally(const QString &url) const
{
    auto *shell = shell::ShellServices::instance();
    return shell && shell->openUrl(url);
}

// Name and arguments are taken by value because the coroutine outlives the caller's temporaries.
// If the object dies meanwhile, the result is still answered and only the reload is skipped.
QCoro::Task<QVariantMap> GuestLinks::rpc(QString name, QJsonObject args)
{
    QPointer self(this);
    auto *client = m_client.data();
    if (!client)
        co_return QVariantMap{{u"error"_s, kNoClient}};
    auto r = co_await client->rpc(name, args).exec();
    if (!r)
        co_return failed(r.error());
    if (self)
        self->reload();
    co_return done();
}

QCoro::QmlTask GuestLinks::generate(bool requireApproval, bool requireEmail, int expiryIndex)
{
    // The first choice gives an invalid date, sent as null to leave the expiry to the backend;
    // choice 1 sends now plus 24 hours.
    const QDateTime at = expiryFor(expiryIndex, QDateTime::currentDateTimeUtc());
    return rpc(u"create_guest_link"_s,
               {{u"p_meeting"_s, m_meetingId},
                {u"p_require_approval"_s, requireApproval},
                {u"p_require_email"_s, requireEmail},
                {u"p_expires_at"_s,
                 at.isValid() ? QJsonValue(at.toString(Qt::ISODateWithMs)) : QJsonValue::Null}});
}

QCoro::QmlTask GuestLinks::setSetting(const QString &key, bool value)
{
    static const QStringList keys = {u"require_approval"_s, u"require_email"_s, u"locked"_s};
    // The key becomes part of a parameter name, so only these three pass: "locked" is sent as
    // p_locked. The refusal is a finished task, giving callers the usual answer to await.
    if (!keys.contains(key) || !hasLink())
        return []() -> QCoro::Task<QVariantMap> {
            co_return QVariantMap{{u"error"_s, u"Ajuste no válido."_s}};
        }();
    return rpc(u"update_guest_link"_s,
               {{u"p_link"_s, m_link.value(u"id"_s)}, {u"p_"_s + key, value}});
}

QCoro::QmlTask GuestLinks::revoke()
{
    // After success the reload finds no row with an empty revoked_at, so the link disappears.
    return rpc(u"revoke_guest_link"_s, {{u"p_link"_s, m_link.value(u"id"_s)}});
}

QCoro::QmlTask GuestLinks::decide(const QString &guestId, const QString &action)
{
    // The meeting id is copied now, so a removal still targets this meeting if the object moves to
    // another while waiting.
    return runDecide(m_meetingId, guestId, action);
}

QCoro::Task<QVariantMap> GuestLinks::runDecide(QString meetingId, QString guestId, QString action)
{
    QPointer self(this);
    auto *client = m_client.data();
    if (!client)
        co_return QVariantMap{{u"error"_s, kNoClient}};
    QJsonObject args;
    args.insert(u"p_guest"_s, guestId);
    args.insert(u"p_action"_s, action);
    auto r = co_await client->rpc(u"decide_guest"_s, args).exec();
    if (!r)
        co_return failed(r.error());
    // Only a removal has this second step, and only after the backend accepted it.
    if (action == u"remove" && self) {
        // The guest is marked removed already; a call-side failure changes nothing.
        QJsonObject body;
        body.insert(u"meeting_id"_s, meetingId);
        body.insert(u"action"_s, u"remove"_s);
        body.insert(u"identity"_s, u"guest-"_s + guestId);
        co_await callTokenFunction(self->m_client.data(), body);
    }
    // Tested again because the object may have died during the call above.
    if (self)
        self->reload();
    co_return done();
}

} // namespace korvi::meetings
