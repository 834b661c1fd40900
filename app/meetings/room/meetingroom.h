#pragma once
// The meeting room's connection: the grant, the call engine's room and its options, the
// watchdog, the heartbeat and session end, the reactions to a disconnection, and the screen
// the room shows (lobby, connecting, call, failure screens).

#include "callroom.h"
#include "meetingaccess.h"
#include "meetingrules.h"
#include "screenshare.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMediaDevices>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <memory>

namespace korvi::account {
class SessionProvider;
}

namespace korvi::meetings {

class CallParticipantsModel;
class CameraFeed;
class CallPrefsStore;

class MeetingRoomController : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(MeetingRoomConnection)
    Q_PROPERTY(QString meetingId READ meetingId WRITE setMeetingId NOTIFY meetingIdChanged)
    // "loading", "none", "ended", "cancelled", "lobby", "unavailable", "failure",
    // "connecting", "call"
    Q_PROPERTY(QString screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY screenChanged)
    Q_PROPERTY(QString failureTitle READ failureTitle NOTIFY screenChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY screenChanged)
    Q_PROPERTY(QString title READ title NOTIFY screenChanged)
    Q_PROPERTY(QVariantMap meeting READ meeting NOTIFY screenChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString joinError READ joinError NOTIFY busyChanged)
    Q_PROPERTY(bool isHost READ isHost NOTIFY screenChanged)
    Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY reconnectingChanged)
    Q_PROPERTY(QString unavailableText READ unavailableText CONSTANT)
    Q_PROPERTY(korvi::meetings::CallParticipantsModel *participants READ participants CONSTANT)
    Q_PROPERTY(QObject *room READ roomObject NOTIFY roomChanged)
    Q_PROPERTY(bool cameraOn READ cameraOn NOTIFY devicesChanged)
    Q_PROPERTY(bool microphoneOn READ microphoneOn NOTIFY devicesChanged)
    // The call's device choices (CallPrefs fields).
    Q_PROPERTY(QVariantMap prefs READ prefs NOTIFY devicesChanged)
    // The local picture: camera frames are shown here too.
    Q_PROPERTY(QVideoSink *localVideoSink READ localVideoSink WRITE setLocalVideoSink NOTIFY
                   localVideoSinkChanged)
    // Screen sharing: whether this system can capture screens, whether I share, a start in
    // progress, and the last chosen mode ("detail" or "motion").
    Q_PROPERTY(bool shareAvailable READ shareAvailable CONSTANT)
    Q_PROPERTY(bool shareAudioAvailable READ shareAudioAvailable CONSTANT)
    Q_PROPERTY(bool sharing READ sharing NOTIFY shareChanged)
    Q_PROPERTY(bool shareBusy READ shareBusy NOTIFY shareChanged)
    Q_PROPERTY(QString shareMode READ shareMode NOTIFY shareChanged)

public:
    explicit MeetingRoomController(QObject *parent = nullptr);
    MeetingRoomController(account::SessionProvider *account, QObject *parent = nullptr);
    ~MeetingRoomController() override;

    QString meetingId() const { return m_id; }
    void setMeetingId(const QString &id);
    QString screen() const;
    QString failure() const { return m_failure; }
    QString failureTitle() const;
    QString failureText() const;
    QString title() const;
    QVariantMap meeting() const { return m_meeting.toVariantMap(); }
    bool busy() const { return m_busy; }
    QString joinError() const { return m_joinError; }
    bool isHost() const { return m_grant && m_grant->isHost; }
    bool reconnecting() const { return m_reconnecting; }
    QString unavailableText() const;
    CallParticipantsModel *participants() const { return m_participants.get(); }
    CallRoom *room() const { return m_room.get(); }
    QObject *roomObject() const { return m_room.get(); }

    // The lobby's "Unirme ahora" (prefs as CallPrefs fields) and the failure screens'
    // "Volver a entrar".
    Q_INVOKABLE void join(const QVariantMap &prefs);
    Q_INVOKABLE void retry();
    // "Salir": no toast, no failure screen.
    Q_INVOKABLE void leave();
    // "Finalizar para todos" after the confirm.
    Q_INVOKABLE void endForAll();
    // Host actions on another participant ("Silenciar a {name}", "Quitar a {name}" after its
    // confirm); each ends in a toast.
    Q_INVOKABLE void muteParticipant(const QString &identity);
    Q_INVOKABLE void removeParticipant(const QString &identity);
    // Local playback volume of a participant, 0 to 1.
    Q_INVOKABLE void setParticipantVolume(const QString &identity, double volume);
    Q_INVOKABLE double participantVolume(const QString &identity) const;
    Q_INVOKABLE void setMicrophone(bool on);
    // The "Audio y video" panel's choice: kind "microphone", "camera" or "speaker"; an empty
    // id is the system's device. Saved on success, a danger toast otherwise.
    Q_INVOKABLE void switchDevice(const QString &kind, const QString &deviceId);
    QVariantMap prefs() const { return m_prefs.toJson().toVariantMap(); }
    // The meetings module's guest-link panel for the call, when it has one (empty otherwise).
    Q_INVOKABLE QUrl guestsPanelUrl() const;
    Q_INVOKABLE void setCamera(bool on);
    bool cameraOn() const;
    bool microphoneOn() const { return m_room && m_room->microphoneEnabled(); }
    QVideoSink *localVideoSink() const { return m_localSink; }
    void setLocalVideoSink(QVideoSink *sink);

    bool shareAvailable() const { return m_shareAvailable; }
    // Computer audio is not captured on any platform yet.
    bool shareAudioAvailable() const { return false; }
    bool sharing() const { return m_share && m_share->sharing(); }
    bool shareBusy() const { return m_shareBusy; }
    QString shareMode() const { return m_shareMode; }
    // The picker's choices: maps of key, kind ("screen" or "window"), title and thumbnail (an
    // image address), leaving out this program's windows.
    Q_INVOKABLE QVariantList shareSources();
    // Shares the source of that key with a mode; a running share is replaced.
    Q_INVOKABLE void startShare(const QString &mode, const QString &key);
    Q_INVOKABLE void stopShare();

    // Whether the meeting service's native core loaded on this platform.
    static bool callsAvailable();
    // Test hooks.
    void setWatchdogInterval(int ms) { m_watchdog.setInterval(ms); }
    void setHeartbeatInterval(int ms) { m_heartbeat.setInterval(ms); }

signals:
    void meetingIdChanged();
    void screenChanged();
    void busyChanged();
    void reconnectingChanged();
    void roomChanged();
    // Where to go, replacing the room's entry in the history.
    void leaveRequested(const QString &path);
    void toast(const QString &text, const QString &tone);
    void heartbeatSent(const QString &sid);
    void devicesChanged();
    void localVideoSinkChanged();
    void shareChanged();

private:
    QCoro::Task<> loadMeeting(quint64 ticket);
    QCoro::Task<> runJoin(quint64 attempt, bool retry);
    QCoro::Task<> runEnd();
    QCoro::Task<> runMute(QString identity, QString name, QString trackSid);
    QCoro::Task<> runRemove(QString identity, QString name);
    void connectRoom();
    void dropRoom();
    void sendHeartbeat();
    void sendSessionLeft();
    void onDisconnected(CallRoom::DisconnectReason reason);
    void setFailure(const QString &failure);
    void finish(const QString &path);
    bool quiet() const;
    void startCamera();
    void devicesListChanged();

    QPointer<account::SessionProvider> m_account;
    QString m_id;
    quint64 m_loadTicket = 0;
    quint64 m_attempt = 0;
    bool m_loading = false;
    QJsonObject m_meeting;
    std::optional<MeetingGrant> m_grant;
    CallPrefs m_prefs;
    bool m_busy = false;
    QString m_joinError;
    QString m_failure;
    bool m_connected = false;
    bool m_leaving = false;
    bool m_reconnecting = false;
    QString m_lastSid;
    QElapsedTimer m_sinceReconnect;
    std::unique_ptr<CallRoom> m_room;
    std::unique_ptr<CallParticipantsModel> m_participants;
    std::unique_ptr<CameraFeed> m_camera;
    std::unique_ptr<ScreenShare> m_share;
    bool m_shareAvailable = false;
    bool m_shareBusy = false;
    QString m_shareMode = QStringLiteral("detail");
    QList<CaptureSource> m_shareSources; // as last listed
    std::unique_ptr<CallPrefsStore> m_store;
    QPointer<QVideoSink> m_localSink;
    QMediaDevices m_devices;
    QTimer m_watchdog;
    QTimer m_heartbeat;
};

} // namespace korvi::meetings
