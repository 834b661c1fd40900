#pragma once
// One call: a room of the meeting service, driven through the service's native core.
//
// Everything here lives on the thread that created the object (the UI thread). The core calls
// back on its own threads; those bytes are copied and queued here, so every signal below is
// emitted on the owner's thread, and events of an earlier connection are never seen.

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "callaudioplayer.h"
#include "callchat.h"
#include "ffiruntime.h"

namespace korvi::meetings {

enum class TrackSource { Unknown, Camera, Microphone, ScreenShare, ScreenShareAudio };
enum class TrackKind { Unknown, Audio, Video };

struct CallPublication
{
    QString sid;
    QString name;
    TrackKind kind = TrackKind::Unknown;
    TrackSource source = TrackSource::Unknown;
    bool muted = false;
    bool subscribed = false;
    QString mimeType;
    QSize dimensions;
};

struct CallParticipant
{
    QString sid;
    QString identity;
    QString name;
    QString metadata;
    bool speaking = false;
    qint64 lastSpokeAt = 0; // epoch ms, 0 = never
    int quality = -1;       // 3 excellent, 2 good, 1 poor, 0 lost, -1 not reported
    QList<CallPublication> publications;

    const CallPublication *publication(TrackSource source) const;
};

// One RTP stream of a track, as its statistics report it.
struct CallRtpStats
{
    bool outbound = false;
    QString kind; // "audio" or "video"
    QString rid;  // simulcast layer id, empty without layers
    quint64 bytes = 0;
    double framesPerSecond = 0;
    quint32 framesDecoded = 0;
    quint32 frameWidth = 0;
    quint32 frameHeight = 0;
    QString qualityLimitationReason;     // "none", "bandwidth", "cpu", "other"
    std::optional<double> roundTripTime; // seconds
    quint64 packetsReceived = 0;
    qint64 packetsLost = 0;
    double jitter = 0; // seconds
    QString codec;     // mime type, e.g. "video/VP8"
};

// One decoded remote frame as the core gives it: I420, the three planes packed without padding
// (Y w*h, then U and V of ((w+1)/2)*((h+1)/2) each).
struct CallVideoFrame
{
    int width = 0;
    int height = 0;
    QByteArray planes;
    qint64 timestampUs = 0;
};

struct CallTrackStats
{
    QString participantIdentity; // empty for mine
    QString trackSid;
    TrackSource source = TrackSource::Unknown;
    QList<CallRtpStats> streams;
};

class CallRoom : public QObject
{
    Q_OBJECT

public:
    enum class State { Disconnected, Connecting, Connected, Reconnecting };
    Q_ENUM(State)
    enum class DisconnectReason {
        ClientInitiated,
        RoomDeleted,
        ParticipantRemoved,
        DuplicateIdentity,
        Other
    };
    Q_ENUM(DisconnectReason)

    struct Options
    {
        bool autoSubscribe = true;
        bool adaptiveStream = true;
        bool dynacast = true;
        quint64 connectTimeoutMs = 20000;
        // Chat packets tell receivers that the text stream carries the message too.
        bool serverSupportsTextStreams = true;
    };

    struct VideoPublishOptions
    {
        TrackSource source = TrackSource::Camera;
        QSize size{1280, 720};
        quint64 maxBitrate = 1'700'000;
        double maxFramerate = 30;
        bool simulcast = true;
        bool maintainResolution = false; // else balanced (camera) / framerate
    };

    explicit CallRoom(QObject *parent = nullptr);
    ~CallRoom() override;

    // Needs FfiRuntime::load() to have succeeded; false when it has not.
    bool connectToRoom(const QString &url, const QString &token, const Options &options);
    Options options() const { return m_options; }
    void disconnectFromRoom();

    State state() const { return m_state; }
    QString localSid() const { return m_local.sid; }
    QString localIdentity() const { return m_local.identity; }
    const CallParticipant &localParticipant() const { return m_local; }
    QList<CallParticipant> remoteParticipants() const;
    const CallParticipant *participant(const QString &identity) const;
    QStringList activeSpeakers() const { return m_activeSpeakers; }

    // Chat: false when the typed text leaves nothing to send.
    bool sendChat(const QString &typed);
    const CallChatLog &chat() const { return m_chat; }

    // Data packets to everyone (or to the listed identities).
    bool publishData(const QByteArray &payload, const QString &topic, bool reliable,
                     const QStringList &destinations = {});
    // A text stream on a topic; returns its id, empty on failure.
    QString sendText(const QString &text, const QString &topic, const QString &id = {});

    // Microphone through the core's platform audio (system devices, with echo cancellation,
    // noise suppression and gain control). Published on first enable, muted after.
    bool setMicrophoneEnabled(bool enabled);
    bool microphoneEnabled() const { return m_micEnabled; }
    QStringList recordingDevices() const;
    QStringList playoutDevices() const;
    bool setRecordingDevice(const QString &deviceId);
    bool setPlayoutDevice(const QString &deviceId);

    // Camera or screen from our own frames: publish, then push frames; unpublish to stop.
    bool publishVideo(const VideoPublishOptions &options);
    bool pushVideoFrame(TrackSource source, const QImage &frame, qint64 timestampUs);
    bool setVideoMuted(TrackSource source, bool muted);
    bool unpublishVideo(TrackSource source);

    // Remote video frames arrive through videoFrame() while a sink is on.
    bool setVideoSink(const QString &identity, TrackSource source, bool enabled);
    // Subscribing to a remote publication (autoSubscribe covers the usual case).
    bool setSubscribed(const QString &identity, const QString &trackSid, bool subscribed);

    // Adaptive stream: the size a remote picture is shown at, so that the service sends the
    // layer that fits it.
    bool setVideoDimension(const QString &identity, TrackSource source, const QSize &size);

    // Local playback of one participant's audio, 0 to 1 (1 unless set). The core mixes remote
    // audio into its own playout and can only turn a track on or off there: at 1 it plays the
    // track, at 0 nothing does, and in between the track is off in the core and we play its
    // samples ourselves, scaled.
    void setParticipantVolume(const QString &identity, double volume);
    double participantVolume(const QString &identity) const;
    // Opens the system's playout so remote audio is heard even with the microphone off.
    bool startPlayout() { return m_rt && ensurePlatformAudio(); }

    // Statistics of every local and subscribed remote track; answered by statsReady().
    void requestStats();

    // Test hook of the core: a reconnect, node failure and the like.
    bool simulate(int scenario);

    // Bytes of one event of the core, on the owner's thread (the listener queues them here).
    void processEvent(const QByteArray &bytes);

signals:
    void stateChanged(CallRoom::State state);
    void connected();
    void connectFailed(const QString &error);
    void reconnecting();
    void reconnected();
    void disconnected(CallRoom::DisconnectReason reason);
    void participantConnected(const QString &identity);
    void participantDisconnected(const QString &identity);
    void participantChanged(const QString &identity);
    void activeSpeakersChanged(const QStringList &identities);
    void chatChanged(int index, bool replaced);
    void dataReceived(const QString &identity, const QString &topic, const QByteArray &payload);
    void textReceived(const QString &identity, const QString &topic, const QString &id,
                      const QString &text);
    // source is a TrackSource. The picture is converted only while something listens to
    // videoFrame(); renderers take the planes of videoFrameI420() as they are.
    void videoFrame(const QString &identity, int source, const QImage &frame);
    void videoFrameI420(const QString &identity, int source,
                        const korvi::meetings::CallVideoFrame &frame);
    void localTrackPublished(const QString &trackSid);
    void statsReady(const QList<korvi::meetings::CallTrackStats> &stats);

private:
    struct RemoteTrack
    {
        QString identity;
        QString sid;
        TrackSource source = TrackSource::Unknown;
        FfiHandle track;
        FfiHandle publication;
        FfiHandle videoStream;
        QByteArray planes; // the last frame's, reused while nobody else holds it
        FfiHandle audioStream;
        std::unique_ptr<CallAudioPlayer> player; // while audioStream is open
    };
    struct LocalVideo
    {
        FfiHandle source;
        FfiHandle track;
        QString sid;
        QSize size;
    };
    enum class Pending {
        Connect,
        Disconnect,
        PublishMic,
        PublishVideo,
        SendText,
        ReadText,
        PublishData,
        Stats
    };
    struct PendingCall
    {
        Pending kind = Pending::Connect;
        QString identity;
        QString topic;
        QString id;
        qint64 timestamp = 0;
        TrackSource source = TrackSource::Unknown;
        QString trackSid;
        FfiHandle handle; // kept alive until the answer (a stream reader)
        QByteArray
            payload; // data being sent, kept until the answer; for chat, the packet to send after
    };
    struct StatsBatch
    {
        int waiting = 0;
        QList<CallTrackStats> stats;
    };

    void handleRoomEvent(const livekit::proto::RoomEvent &ev);
    void handleConnect(const livekit::proto::ConnectCallback &cb);
    void handleVideoStream(const livekit::proto::VideoStreamEvent &ev);
    void handleStats(const PendingCall &call, const livekit::proto::GetStatsCallback &cb);
    void addParticipant(const livekit::proto::OwnedParticipant &p);
    void addPublication(CallParticipant &who, const livekit::proto::OwnedTrackPublication &pub);
    CallParticipant *find(const QString &identity);
    CallPublication *findPublication(const QString &identity, const QString &sid);
    RemoteTrack *remoteTrack(const QString &identity, TrackSource source);
    void applyVolume(RemoteTrack &track);
    void handleAudioStream(const livekit::proto::AudioStreamEvent &ev);
    void setState(State s);
    void finish(DisconnectReason reason);
    void resetRoom();
    std::uint64_t expect(PendingCall call);
    bool ensurePlatformAudio();

    FfiRuntime *m_rt = nullptr;
    std::uint64_t m_listener = 0;
    // The connect request in flight, read on the core's callback thread (see the listener).
    std::atomic<std::uint64_t> m_connectAsync{0};
    Options m_options;
    State m_state = State::Disconnected;
    bool m_clientDisconnect = false;

    FfiHandle m_room;
    FfiHandle m_localHandle;
    CallParticipant m_local;
    QList<CallParticipant> m_remotes;                  // join order
    std::map<QString, FfiHandle> m_publicationHandles; // identity + '/' + sid
    std::vector<RemoteTrack> m_remoteTracks;
    // Every video stream this room opened, until its end: the core's stream events reach every
    // room of the process, and only the stream's own room may take (and so free) a frame.
    std::unordered_set<std::uint64_t> m_videoStreams;
    std::unordered_set<std::uint64_t> m_audioStreams; // the same, for our scaled playback
    QStringList m_activeSpeakers;
    std::map<std::uint64_t, PendingCall> m_pending; // async id -> what it answers
    StatsBatch m_statsBatch;
    CallChatLog m_chat;

    FfiHandle m_platformAudio;
    FfiHandle m_micSource;
    FfiHandle m_micTrack;
    QString m_micSid;
    bool m_micEnabled = false;
    std::map<int, LocalVideo> m_video; // by TrackSource
    QHash<QString, double> m_volumes;  // by identity, set ones only
    QString m_playoutDevice;           // as last chosen, for our own playback
};

} // namespace korvi::meetings

Q_DECLARE_METATYPE(korvi::meetings::CallTrackStats)
Q_DECLARE_METATYPE(korvi::meetings::CallVideoFrame)
