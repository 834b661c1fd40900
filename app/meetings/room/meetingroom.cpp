/*
 * Drives a meeting page from loading its row to leaving the call, and derives the visible screen
 * from a few members instead of storing it. join() or retry() asks the token function for a grant,
 * the grant opens a CallRoom, and the room's signals then move the state to connected, failed or
 * left. m_loadTicket and m_attempt tell late answers and events from current ones, and coroutines
 * that touch members after waiting hold a QPointer to notice that the controller died. Leaving
 * goes through finish() or the destructor, which report the session as left before dropping the
 * room.
 */
#include "meetingroom.h"

#include "backendclient.h"
#include "callparticipants.h"
#include "camerafeed.h"
#include "errormessages.h"
#include "ffiruntime.h"
#include "incallflag.h"
#include "lobby.h"
#include "querybuilder.h"
#include "sessionprovider.h"

#include <QBuffer>
#include <QDirIterator>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace korvi::meetings {
namespace {

// Serves both as the room's own connect timeout and as the interval of m_watchdog.
constexpr int kWatchdogMs = 20000;
constexpr int kHeartbeatMs = 60000;
constexpr qint64 kQuietAfterReconnectMs = 5000;

} // namespace

bool MeetingRoomController::callsAvailable()
{
    // The runtime may already have been loaded elsewhere. Otherwise loading is tried once per
    // process and the result kept, so after a failure a newly installed component is noticed at
    // the next start of the application.
    if (FfiRuntime::instance())
        return true;
    static const bool loaded = [] {
        const QByteArray dir = qgetenv("KORVI_FFI_LIB_DIR");
        std::string why;
        const bool ok =
            FfiRuntime::load(dir.isEmpty() ? FfiRuntime::defaultLibDir() : dir.toStdString(), &why);
        if (!ok)
            qWarning("llamada: %s", why.c_str());
        return ok;
    }();
    return loaded;
}

MeetingRoomController::MeetingRoomController(QObject *parent)
    : MeetingRoomController(account::SessionProvider::instance(), parent)
{
}

MeetingRoomController::MeetingRoomController(account::SessionProvider *account, QObject *parent)
    : QObject(parent), m_account(account),
      m_participants(std::make_unique<CallParticipantsModel>()),
      m_camera(std::make_unique<CameraFeed>()), m_store(std::make_unique<CallPrefsStore>())
{
    // The camera stops before devicesChanged goes out, so listeners that read cameraOn() see the
    // state after the failure.
    connect(m_camera.get(), &CameraFeed::failed, this, [this](const QString &error) {
        emit toast(deviceErrorText(error, u"camera"_s, false), u"danger"_s);
        m_camera->stop();
        emit devicesChanged();
    });
    connect(&m_devices, &QMediaDevices::audioInputsChanged, this,
            &MeetingRoomController::devicesListChanged);
    connect(&m_devices, &QMediaDevices::videoInputsChanged, this,
            &MeetingRoomController::devicesListChanged);
    // Creates a capturer just to learn whether one is available, and discards it.
    m_shareAvailable = ScreenCapturer::create() != nullptr;
    m_watchdog.setSingleShot(true);
    m_watchdog.setInterval(kWatchdogMs);
    // Speaks for an attempt that has a grant but has neither connected nor failed, so a failure
    // already on screen keeps its own text.
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        if (m_grant && !m_connected && m_failure.isEmpty())
            setFailure(u"timeout"_s);
    });
    m_heartbeat.setInterval(kHeartbeatMs);
    connect(&m_heartbeat, &QTimer::timeout, this, &MeetingRoomController::sendHeartbeat);
    // Quitting reports the session too. The sid is used up by the first report, so the
    // destructor's later call sends nothing for it.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MeetingRoomController::sendSessionLeft);
}

MeetingRoomController::~MeetingRoomController()
{
    sendSessionLeft();
    m_leaving = true;
    dropRoom();
    if (auto *flag = org::InCallFlag::instance())
        flag->setActive(false);
}

void MeetingRoomController::setMeetingId(const QString &id)
{
    if (id == m_id)
        return;
    m_id = id;
    emit meetingIdChanged();
    m_loading = true;
    emit screenChanged();
    // Each load carries its own ticket. If meeting A starts with ticket 1 and B follows with 2,
    // A's late row finds 2 in m_loadTicket and is thrown away.
    loadMeeting(++m_loadTicket);
}

QCoro::Task<> MeetingRoomController::loadMeeting(quint64 ticket)
{
    QPointer self(this);
    auto *client = m_account ? m_account->client() : nullptr;
    if (!client) {
        m_loading = false;
        emit screenChanged();
        co_return;
    }
    auto row = co_await client->from(u"meetings"_s)
                   .select(u"*"_s)
                   .eq(u"id"_s, m_id)
                   .eq(u"org_id"_s, m_account->currentOrgId())
                   .maybeSingle()
                   .exec();
    if (!self || ticket != m_loadTicket)
        co_return;
    // A query error, a missing row and a meeting of another organisation all become an empty
    // object, which screen() reports as "none".
    m_meeting = row && row->isObject() ? row->toObject() : QJsonObject();
    m_loading = false;
    emit screenChanged();
}

// The order of the tests is the rule. The status is the one loaded by setMeetingId(), so "ended"
// gives way to a grant and a call in progress stays visible, whereas "cancelled" wins even over a
// grant. callsAvailable() comes after both, so a finished meeting shows its state on a machine
// without the call component. A failure is tested before m_connected, so it hides the call.
QString MeetingRoomController::screen() const
{
    if (m_loading)
        return u"loading"_s;
    if (m_meeting.isEmpty())
        return u"none"_s;
    const QString status = m_meeting.value(u"status").toString();
    if (status == u"ended" && !m_grant)
        return u"ended"_s;
    if (status == u"cancelled")
        return u"cancelled"_s;
    if (!callsAvailable())
        return u"unavailable"_s;
    if (!m_grant)
        return u"lobby"_s;
    if (!m_failure.isEmpty())
        return u"failure"_s;
    return m_connected ? u"call"_s : u"connecting"_s;
}

QString MeetingRoomController::unavailableText() const
{
    return u"Las videollamadas no están disponibles en este equipo: falta el componente de "
           u"llamadas de KORVI. Reinstala la aplicación o únete desde otro equipo."_s;
}

QString MeetingRoomController::failureTitle() const
{
    if (m_failure == u"timeout")
        return u"No se pudo conectar a la llamada"_s;
    if (m_failure == u"failed")
        return u"Todavía no se puede volver a entrar"_s;
    if (m_failure == u"lost")
        return u"Se perdió la conexión con la llamada"_s;
    return {};
}

QString MeetingRoomController::failureText() const
{
    if (m_failure == u"timeout")
        return u"La conexión tardó demasiado. Revisa tu internet o si una red corporativa "
               u"bloquea las videollamadas, e inténtalo de nuevo."_s;
    if (m_failure == u"failed")
        return m_joinError.isEmpty() ? u"Revisa tu conexión a internet e inténtalo de nuevo."_s
                                     : m_joinError;
    if (m_failure == u"lost")
        return u"No logramos reconectar automáticamente. Revisa tu internet e inténtalo de "
               u"nuevo; la reunión sigue disponible."_s;
    return {};
}

QString MeetingRoomController::title() const
{
    if (m_grant && !m_grant->title.isEmpty())
        return m_grant->title;
    return m_meeting.value(u"title").toString();
}

void MeetingRoomController::join(const QVariantMap &prefs)
{
    // Passes through text so the lobby's map is read by the same parser as the stored preferences.
    // The result stays in m_prefs, and retry() connects with the same choices.
    m_prefs = readCallPrefs(QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(prefs)).toJson(QJsonDocument::Compact)));
    runJoin(m_attempt, false);
}

void MeetingRoomController::retry()
{
    runJoin(m_attempt, true);
}

// Asks for a grant and opens the room when it arrives; m_busy lets one request run at a time. An
// error in the lobby leaves m_grant empty, so the lobby stays and m_joinError holds the reason. On
// a retry the earlier grant is still present, so the error needs the "failed" state for
// failureText() to show it.
QCoro::Task<> MeetingRoomController::runJoin(quint64 attempt, bool retry)
{
    QPointer self(this);
    if (m_busy)
        co_return;
    m_busy = true;
    m_joinError.clear();
    emit busyChanged();
    QJsonObject body;
    body.insert(u"meeting_id"_s, m_id);
    body.insert(u"action"_s, u"join"_s);
    const auto answer = co_await callTokenFunction(m_account ? m_account->client() : nullptr, body);
    if (!self)
        co_return;
    m_busy = false;
    if (attempt != m_attempt) {
        emit busyChanged();
        co_return;
    }
    if (!answer.error.isEmpty()) {
        m_joinError = answer.error;
        emit busyChanged();
        if (retry)
            setFailure(u"failed"_s);
        co_return;
    }
    // The old outcome is cleared before the new grant is announced. Raising m_attempt makes the
    // connected and connectFailed handlers of the previous room stop matching.
    m_connected = false;
    m_failure.clear();
    ++m_attempt;
    m_grant = grantFrom(answer.data);
    emit busyChanged();
    emit screenChanged();
    connectRoom();
}

void MeetingRoomController::dropRoom()
{
    // Camera and share were started on the current room, so they end before it does.
    m_camera->stop();
    if (m_share) {
        m_share.reset();
        m_shareBusy = false;
        emit shareChanged();
    }
    m_watchdog.stop();
    m_heartbeat.stop();
    if (!m_room)
        return;
    // From here m_room is null, so code reached during the closing finds no room. The signals are
    // cut before disconnecting, which keeps a deliberate close out of onDisconnected(). The model
    // lets go of its pointer before the local room is destroyed at the end of the function.
    auto room = std::move(m_room);
    room->disconnect(this);
    m_participants->setRoom(nullptr);
    room->disconnectFromRoom();
    emit roomChanged();
}

void MeetingRoomController::connectRoom()
{
    // A room of an earlier attempt goes first; its events are no longer heard.
    dropRoom();
    m_reconnecting = false;
    m_room = std::make_unique<CallRoom>();
    CallRoom *room = m_room.get();
    const quint64 attempt = m_attempt;
    connect(room, &CallRoom::connected, this, [this, room, attempt] {
        if (attempt != m_attempt || room != m_room.get())
            return;
        m_connected = true;
        m_watchdog.stop();
        emit screenChanged();
        if (auto *flag = org::InCallFlag::instance())
            flag->setActive(true);
        // Others are heard although my microphone stays off.
        room->startPlayout();
        // Devices are set before the microphone is enabled, so capture begins on the chosen one.
        // An empty id leaves the room's own selection alone.
        if (!m_prefs.audioIn.isEmpty())
            room->setRecordingDevice(m_prefs.audioIn);
        if (!m_prefs.audioOut.isEmpty())
            room->setPlayoutDevice(m_prefs.audioOut);
        if (m_prefs.audio && !room->setMicrophoneEnabled(true))
            emit toast(deviceErrorText(u"NotReadableError"_s, u"microphone"_s, false), u"danger"_s);
        if (m_prefs.video)
            startCamera();
        emit devicesChanged();
        // Sent now because the timer's first tick is a full minute away.
        sendHeartbeat();
        m_heartbeat.start();
    });
    connect(room, &CallRoom::connectFailed, this, [this, room, attempt](const QString &error) {
        if (attempt != m_attempt || room != m_room.get())
            return;
        // The detail goes to the log; on screen this failure reads the same as a timeout.
        qWarning("llamada: %s", qPrintable(error));
        setFailure(u"timeout"_s);
    });
    connect(room, &CallRoom::reconnecting, this, [this] {
        m_reconnecting = true;
        // Restarted when the connection returns, so the quiet period in quiet() is counted from
        // the recovery and not from the drop.
        m_sinceReconnect.start();
        emit reconnectingChanged();
    });
    connect(room, &CallRoom::reconnected, this, [this] {
        m_reconnecting = false;
        m_sinceReconnect.start();
        emit reconnectingChanged();
        emit toast(u"Conexión recuperada"_s, u"info"_s);
        sendHeartbeat();
    });
    connect(room, &CallRoom::disconnected, this, [this, room](CallRoom::DisconnectReason r) {
        if (room == m_room.get())
            onDisconnected(r);
    });
    // My own switches can change from outside (a host mutes me).
    connect(room, &CallRoom::participantChanged, this, [this, room](const QString &who) {
        if (who == room->localIdentity())
            emit devicesChanged();
    });
    connect(room, &CallRoom::participantConnected, this, [this, room](const QString &who) {
        if (!quiet()) {
            const auto *p = room->participant(who);
            const QString name = p && !p->name.isEmpty() ? p->name : u"Alguien"_s;
            emit toast(name + u" se unió"_s, u"info"_s);
        }
    });
    connect(room, &CallRoom::participantDisconnected, this, [this](const QString &who) {
        if (!quiet()) {
            QString name = m_participants->nameOf(who);
            emit toast((name.isEmpty() ? u"Alguien"_s : name) + u" salió"_s, u"info"_s);
        }
    });
    // Handlers and model are attached before connecting, so events raised early in the connection
    // reach them.
    m_participants->setRoom(room);
    emit roomChanged();

    CallRoom::Options options;
    options.adaptiveStream = true;
    options.dynacast = true;
    options.connectTimeoutMs = kWatchdogMs;
    // Starts before the attempt, because setFailure() below has to be able to stop it when the
    // room refuses at once.
    m_watchdog.start();
    if (!room->connectToRoom(m_grant->url, m_grant->token, options)) {
        qWarning("llamada: no se pudo iniciar la conexión");
        setFailure(u"timeout"_s);
    }
}

// Holds back the "se unió" and "salió" toasts while the room is not fully connected and for 5 s
// after a reconnection, when joins and departures may just reflect the drop. Someone joining 3 s
// after recovery is not announced; at 6 s they are. Before the first drop m_sinceReconnect is
// invalid and the delay does not apply.
bool MeetingRoomController::quiet() const
{
    return !m_room || m_room->state() != CallRoom::State::Connected || m_reconnecting ||
           (m_sinceReconnect.isValid() && m_sinceReconnect.elapsed() < kQuietAfterReconnectMs);
}

void MeetingRoomController::sendHeartbeat()
{
    if (!m_room || m_room->state() != CallRoom::State::Connected || m_room->localSid().isEmpty())
        return;
    auto *client = m_account ? m_account->client() : nullptr;
    if (!client)
        return;
    // Kept outside the room so that sendSessionLeft() can still name the session once the room has
    // gone or lost its connection.
    m_lastSid = m_room->localSid();
    const QString sid = m_lastSid;
    QPointer self(this);
    // The lambda captures nothing and takes everything as parameters. Those live in the
    // coroutine's frame, while captures would die with the temporary closure at the end of this
    // statement, before the answer arrives.
    [](backend::BackendClient *c, QString meeting, QString sid,
       QPointer<MeetingRoomController> self) -> QCoro::Task<> {
        QJsonObject args;
        args.insert(u"p_meeting"_s, meeting);
        args.insert(u"p_sid"_s, sid);
        auto r = co_await c->rpc(u"meeting_heartbeat"_s, args).exec();
        if (!r)
            qWarning("latido: %s", qPrintable(r.error().message));
        else if (self)
            emit self->heartbeatSent(sid);
    }(client, m_id, sid, self);
}

void MeetingRoomController::sendSessionLeft()
{
    if (m_lastSid.isEmpty())
        return;
    auto *client = m_account ? m_account->client() : nullptr;
    // Taking the sid also empties it, so finish(), the quit handler and the destructor can all
    // call this and a session is reported once. A later heartbeat fills it again.
    const QString sid = std::exchange(m_lastSid, QString());
    if (!client)
        return;
    // Not awaited: the window may be closing.
    [](backend::BackendClient *c, QString meeting, QString sid) -> QCoro::Task<> {
        QJsonObject args;
        args.insert(u"p_meeting"_s, meeting);
        args.insert(u"p_sid"_s, sid);
        co_await c->rpc(u"meeting_session_left"_s, args).exec();
    }(client, m_id, sid);
}

void MeetingRoomController::onDisconnected(CallRoom::DisconnectReason reason)
{
    // m_leaving marks an exit already under way; reacting to its disconnect would show a second
    // message or a false loss.
    if (m_leaving || reason == CallRoom::DisconnectReason::ClientInitiated)
        return;
    switch (reason) {
    case CallRoom::DisconnectReason::RoomDeleted:
        emit toast(u"El anfitrión finalizó la reunión"_s, u"success"_s);
        finish(u"/reuniones/"_s + m_id);
        return;
    case CallRoom::DisconnectReason::ParticipantRemoved:
        emit toast(u"El anfitrión te quitó de la llamada"_s, u"danger"_s);
        finish(u"/reuniones"_s);
        return;
    case CallRoom::DisconnectReason::DuplicateIdentity:
        emit toast(u"Entraste a esta reunión desde otro dispositivo"_s, u"info"_s);
        finish(u"/reuniones"_s);
        return;
    // Other reasons count as a lost connection. The grant and the room stay, so screen() shows the
    // failure and retry() can ask again, while the session is reported as left and the in-call
    // flag lowered.
    default:
        m_connected = false;
        if (auto *flag = org::InCallFlag::instance())
            flag->setActive(false);
        sendSessionLeft();
        setFailure(u"lost"_s);
        return;
    }
}

// Leaves the room and the grant in place. A successful retry clears m_failure, and connectRoom()
// then drops the old room.
void MeetingRoomController::setFailure(const QString &failure)
{
    m_failure = failure;
    m_watchdog.stop();
    emit screenChanged();
}

// The common way out. m_leaving goes up first so the closing is not read as a loss, and the
// session is reported before the room goes. Grant, connection and flag are cleared before
// leaveRequested, so whoever changes page finds the call already closed.
void MeetingRoomController::finish(const QString &path)
{
    m_leaving = true;
    sendSessionLeft();
    dropRoom();
    m_grant.reset();
    m_connected = false;
    if (auto *flag = org::InCallFlag::instance())
        flag->setActive(false);
    emit screenChanged();
    emit leaveRequested(path);
}

void MeetingRoomController::leave()
{
    finish(u"/reuniones"_s);
}

void MeetingRoomController::endForAll()
{
    runEnd();
}

QCoro::Task<> MeetingRoomController::runEnd()
{
    QPointer self(this);
    // Raised before the request because ending the meeting deletes the room, and that event can
    // arrive ahead of the answer. Without it the host would be told that the host ended the
    // meeting. A refusal lowers it again, since the call goes on.
    m_leaving = true;
    QJsonObject body;
    body.insert(u"meeting_id"_s, m_id);
    body.insert(u"action"_s, u"end"_s);
    const auto answer = co_await callTokenFunction(m_account ? m_account->client() : nullptr, body);
    if (!self)
        co_return;
    if (!answer.error.isEmpty()) {
        m_leaving = false;
        emit toast(answer.error, u"danger"_s);
        co_return;
    }
    finish(u"/reuniones/"_s + m_id);
}

void MeetingRoomController::muteParticipant(const QString &identity)
{
    const CallParticipant *p = m_room ? m_room->participant(identity) : nullptr;
    const CallPublication *mic = p ? p->publication(TrackSource::Microphone) : nullptr;
    // p is non-null only when m_room is, so the last test can use m_room. A participant who is
    // already muted, has no microphone track or is oneself causes no request.
    if (!p || !mic || mic->muted || identity == m_room->localIdentity())
        return;
    // The name is read now, because the participant may have left the model by the time the answer
    // comes.
    runMute(identity, m_participants->nameOf(identity), mic->sid);
}

// The strings are taken by value: the coroutine outlives the call, and references to the caller's
// temporaries would dangle after the first wait.
QCoro::Task<> MeetingRoomController::runMute(QString identity, QString name, QString trackSid)
{
    QPointer self(this);
    QJsonObject body{{u"meeting_id"_s, m_id},
                     {u"action"_s, u"mute"_s},
                     {u"identity"_s, identity},
                     {u"track_sid"_s, trackSid},
                     {u"muted"_s, true}};
    const auto answer = co_await callTokenFunction(m_account ? m_account->client() : nullptr, body);
    if (!self)
        co_return;
    if (!answer.error.isEmpty())
        emit toast(answer.error, u"danger"_s);
    else
        emit toast((name.isEmpty() ? u"Participante"_s : name) + u" silenciado"_s, u"success"_s);
}

void MeetingRoomController::removeParticipant(const QString &identity)
{
    if (!m_room || identity.isEmpty() || identity == m_room->localIdentity())
        return;
    runRemove(identity, m_participants->nameOf(identity));
}

QCoro::Task<> MeetingRoomController::runRemove(QString identity, QString name)
{
    QPointer self(this);
    auto *client = m_account ? m_account->client() : nullptr;
    const QString shown = name.isEmpty() ? u"Participante"_s : name;
    // An external guest is refused in the backend first, so the link does not let them back.
    if (identity.startsWith(u"guest-")) {
        // The backend gets the id without its six-character prefix: "guest-42" is sent as "42". If
        // this step fails the removal ends here, so the guest is not put out of the call while the
        // link would still admit them.
        if (!client)
            co_return;
        QJsonObject args{{u"p_guest"_s, identity.mid(6)}, {u"p_action"_s, u"remove"_s}};
        auto r = co_await client->rpc(u"decide_guest"_s, args).exec();
        if (!self)
            co_return;
        if (!r) {
            const auto &e = r.error();
            emit toast(account::errorMessage(e.message.isEmpty() ? e.code : e.message),
                       u"danger"_s);
            co_return;
        }
    }
    QJsonObject body{
        {u"meeting_id"_s, m_id}, {u"action"_s, u"remove"_s}, {u"identity"_s, identity}};
    const auto answer = co_await callTokenFunction(client, body);
    if (!self)
        co_return;
    if (!answer.error.isEmpty())
        emit toast(answer.error, u"danger"_s);
    else
        emit toast(shown + u" salió de la llamada"_s, u"success"_s);
}

void MeetingRoomController::setParticipantVolume(const QString &identity, double volume)
{
    if (m_room)
        m_room->setParticipantVolume(identity, volume);
    // Sent even without a room, so the view reads the volume again; participantVolume() then
    // answers 1.0.
    m_participants->volumeChanged(identity);
}

double MeetingRoomController::participantVolume(const QString &identity) const
{
    return m_room ? m_room->participantVolume(identity) : 1.0;
}

void MeetingRoomController::switchDevice(const QString &kind, const QString &deviceId)
{
    if (!m_room)
        return;
    bool ok = true;
    QString field;
    if (kind == u"microphone") {
        // The preference follows the room: a device that it refuses changes neither m_prefs nor
        // the store. The speaker branch works the same way.
        ok = m_room->setRecordingDevice(deviceId);
        field = u"audioIn"_s;
        if (ok)
            m_prefs.audioIn = deviceId;
    } else if (kind == u"speaker") {
        ok = m_room->setPlayoutDevice(deviceId);
        field = u"audioOut"_s;
        if (ok)
            m_prefs.audioOut = deviceId;
    } else if (kind == u"camera") {
        field = u"videoIn"_s;
        // With the camera off there is nothing to try, so the choice is just recorded and saved
        // for the next start. With it on, the old capture stops before the new device opens, and
        // the previous id is kept for going back.
        const QString previous = m_prefs.videoIn;
        m_prefs.videoIn = deviceId;
        if (m_camera->running()) {
            m_camera->stop();
            QString error;
            ok = m_camera->start(m_room.get(), deviceId, &error);
            if (!ok) {
                // Back to the camera that worked.
                m_prefs.videoIn = previous;
                // ok stays false even if the earlier camera comes back, so the toast below appears
                // and the refused id is not saved.
                m_camera->start(m_room.get(), previous, &error);
            }
        }
    } else {
        return;
    }
    if (!ok) {
        emit toast(deviceErrorText(u"NotReadableError"_s,
                                   kind == u"camera" ? u"camera"_s : u"microphone"_s, false),
                   u"danger"_s);
        return;
    }
    m_store->save({{field, deviceId}});
    emit devicesChanged();
}

QUrl MeetingRoomController::guestsPanelUrl() const
{
    QDirIterator it(u":/qt/qml/Korvi/Meetings"_s, {u"GuestsCallPanel.qml"_s}, QDir::Files,
                    QDirIterator::Subdirectories);
    // The iterator yields a path such as ":/qt/qml/…", so putting "qrc" in front makes a valid
    // resource URL. If the panel is not among the resources the URL is empty.
    return it.hasNext() ? QUrl(u"qrc"_s + it.next()) : QUrl();
}

void MeetingRoomController::setMicrophone(bool on)
{
    if (m_room && !m_room->setMicrophoneEnabled(on))
        emit toast(deviceErrorText(u"NotReadableError"_s, u"microphone"_s, false), u"danger"_s);
    // Emitted after a refusal too, so a switch that was moved by hand returns to the real state.
    emit devicesChanged();
}

bool MeetingRoomController::cameraOn() const
{
    return m_camera->running();
}

void MeetingRoomController::setCamera(bool on)
{
    if (!m_room)
        return;
    if (on) {
        startCamera();
    } else {
        // Capture ends but the publication remains, muted, which is what lets startCamera() lift
        // the mute later.
        m_camera->stop();
        m_room->setVideoMuted(TrackSource::Camera, true);
    }
    emit devicesChanged();
}

void MeetingRoomController::setLocalVideoSink(QVideoSink *sink)
{
    if (sink == m_localSink)
        return;
    m_localSink = sink;
    m_camera->setPreviewSink(sink);
    emit localVideoSinkChanged();
}

// Serves the camera switch, the moment of connection and the restart after an unplugged camera. It
// reads the device from m_prefs.videoIn, so callers update that first.
void MeetingRoomController::startCamera()
{
    if (!m_room)
        return;
    CallRoom::VideoPublishOptions video;
    video.size = m_prefs.hd ? QSize(1920, 1080) : QSize(1280, 720);
    video.maxBitrate = m_prefs.hd ? 3'000'000 : 1'700'000;
    video.maxFramerate = 30;
    video.simulcast = true;
    // Published once; later a mute is lifted instead.
    if (!m_room->publishVideo(video))
        m_room->setVideoMuted(TrackSource::Camera, false);
    QString error;
    if (!m_camera->start(m_room.get(), m_prefs.videoIn, &error))
        emit toast(deviceErrorText(error, u"camera"_s, false), u"danger"_s);
}

namespace {

// The prefix keeps a screen and a window with the same number apart: "screen:1" and "window:1".
QString sourceKey(const CaptureSource &s)
{
    return (s.kind == CaptureSource::Kind::Screen ? u"screen:"_s : u"window:"_s) +
           QString::number(s.id);
}

} // namespace

// Lists what can be shared and remembers it in m_shareSources, where startShare() looks up the
// chosen key. It therefore has to run before a share can start, and a new listing replaces the
// keys of the one before.
QVariantList MeetingRoomController::shareSources()
{
    QVariantList out;
    auto capturer = ScreenCapturer::create();
    if (!capturer) {
        m_shareSources.clear();
        return out;
    }
    // Our own windows, by their native ids (X window ids on X11).
    QSet<quint64> own;
    for (auto *w : QGuiApplication::topLevelWindows()) {
        // winId() creates a native window when there is none, so windows without a handle are
        // skipped.
        if (w->handle())
            own.insert(static_cast<quint64>(w->winId()));
    }
    m_shareSources = pickableSources(capturer->sources(QSize(320, 180)), own);
    for (const auto &s : std::as_const(m_shareSources)) {
        QString thumb;
        // The thumbnail travels inside the row as a data URL, so the list needs no image provider.
        // A source without one gets an empty string.
        if (!s.thumbnail.isNull()) {
            QByteArray jpeg;
            QBuffer buf(&jpeg);
            buf.open(QIODevice::WriteOnly);
            s.thumbnail.save(&buf, "JPG", 80);
            thumb = u"data:image/jpeg;base64,"_s + QString::fromLatin1(jpeg.toBase64());
        }
        out << QVariantMap{
            {u"key"_s, sourceKey(s)},
            {u"kind"_s, s.kind == CaptureSource::Kind::Screen ? u"screen"_s : u"window"_s},
            {u"title"_s, s.title},
            {u"thumbnail"_s, thumb}};
    }
    return out;
}

void MeetingRoomController::startShare(const QString &mode, const QString &key)
{
    if (!m_room || m_shareBusy)
        return;
    // A key that is not in the last listing is ignored without a message.
    const auto it = std::find_if(m_shareSources.cbegin(), m_shareSources.cend(),
                                 [&](const CaptureSource &s) { return sourceKey(s) == key; });
    if (it == m_shareSources.cend())
        return;
    // Copied because shareChanged below may lead a listener to call shareSources(), which replaces
    // the list and would leave the iterator dangling.
    const CaptureSource source = *it;
    // Blocks a second startShare() made from a shareChanged handler while this one is still
    // running.
    m_shareBusy = true;
    // Anything other than "motion" counts as "detail".
    m_shareMode = mode == u"motion"_s ? mode : u"detail"_s;
    emit shareChanged();
    // The running share stops first; its track goes before the new one is published.
    m_share.reset();
    auto capturer = ScreenCapturer::create();
    bool ok = false;
    if (capturer) {
        m_share = std::make_unique<ScreenShare>(m_room.get(), std::move(capturer));
        // Queued because the handler destroys the share; run directly, it would delete the object
        // in the middle of its own signal.
        connect(
            m_share.get(), &ScreenShare::ended, this,
            [this] {
                m_share.reset();
                emit shareChanged();
            },
            Qt::QueuedConnection);
        ok = m_share->start(source,
                            m_shareMode == u"motion"_s ? ShareMode::Motion : ShareMode::Detail);
        if (!ok)
            m_share.reset();
    }
    m_shareBusy = false;
    emit shareChanged();
    if (!ok)
        emit toast(deviceErrorText(u"NotReadableError"_s, u"screen"_s, false), u"danger"_s);
}

void MeetingRoomController::stopShare()
{
    if (!m_share)
        return;
    m_share.reset();
    emit shareChanged();
}

// An unplugged device that was chosen: back to the system's, and the choice is forgotten.
void MeetingRoomController::devicesListChanged()
{
    // Outside a connected call nothing is open on these devices, so the choice is left as it is.
    if (!m_room || !m_connected)
        return;
    if (!m_prefs.audioIn.isEmpty()) {
        bool present = false;
        for (const auto &d : QMediaDevices::audioInputs())
            present = present || QString::fromUtf8(d.id()) == m_prefs.audioIn;
        if (!present) {
            // An empty id asks the room for the system's microphone. Saving the empty id clears
            // the stored choice, so the next call does not look for the missing device.
            m_room->setRecordingDevice(QString());
            m_prefs.audioIn.clear();
            m_store->save({{u"audioIn"_s, QString()}});
            emit toast(u"Se desconectó el micrófono; usando el del sistema"_s, u"info"_s);
        }
    }
    if (!m_prefs.videoIn.isEmpty()) {
        bool present = false;
        for (const auto &d : QMediaDevices::videoInputs())
            present = present || QString::fromUtf8(d.id()) == m_prefs.videoIn;
        if (!present) {
            // Cleared before startCamera(), which reads this field; otherwise it would try to open
            // the camera that has just gone. A camera that was off stays off.
            m_prefs.videoIn.clear();
            m_store->save({{u"videoIn"_s, QString()}});
            if (m_camera->running())
                startCamera();
            emit toast(u"Se desconectó la cámara; usando la del sistema"_s, u"info"_s);
        }
    }
}

} // namespace korvi::meetings
