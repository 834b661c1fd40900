#pragma once

#include "realtimechannel.h"
#include "realtimeprotocol.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <chrono>

namespace korvi::backend {

class BackendClient;

// One websocket for the session, multiplexing every channel; heartbeats,
// reconnection with back-off and rejoin, and a 20 events/s cap on user pushes.
class RealtimeClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int kEventsPerSecond = 20;
    static constexpr int kMaxQueued = 200;

    explicit RealtimeClient(BackendClient *client, QObject *parent = nullptr);
    ~RealtimeClient() override;

    // A new channel, owned by `owner` (or the caller, when null).
    RealtimeChannel *channel(const QString &name, const ChannelOptions &options = {},
                             QObject *owner = nullptr);
    // Leaves and deletes the channel; needs no client (a channel whose client is gone just goes).
    static void removeChannel(RealtimeChannel *channel);

    // The token channels join with; pushed to every joined channel when it changes.
    // Empty: the anonymous key.
    void setAccessToken(const QString &token);
    QString accessToken() const;

    QUrl socketUrl() const;
    bool isConnected() const;
    void disconnectSocket();

    // Tests shorten the timings.
    void setHeartbeatInterval(std::chrono::milliseconds interval);
    void setReconnectDelays(QList<int> delaysMs);
    void setJoinTimeout(std::chrono::milliseconds timeout) { m_joinTimeout = timeout; }
    std::chrono::milliseconds joinTimeout() const { return m_joinTimeout; }
    int reconnectDelay(int attempt) const;
    // Drops the connection as a network failure would (reconnects with back-off).
    void simulateConnectionLoss();

signals:
    void connected();
    void disconnected();

private:
    friend class RealtimeChannel;

    QString nextRef() { return QString::number(++m_ref); }
    void ensureConnected();
    void push(const PhxMessage &msg);
    // User events (broadcast, presence) count against the rate cap.
    bool pushThrottled(const PhxMessage &msg);
    void flushThrottled();
    void attach(RealtimeChannel *channel);
    void detach(RealtimeChannel *channel);
    void onConnected();
    void onDisconnected();
    void onText(const QString &frame);
    void heartbeat();
    void maybeIdleDisconnect();

    QPointer<BackendClient> m_backend;
    QWebSocket m_socket;
    QList<QPointer<RealtimeChannel>> m_channels;
    QString m_accessToken;
    quint64 m_ref = 0;
    QString m_pendingHeartbeat;
    QTimer m_heartbeatTimer;
    QTimer m_reconnectTimer;
    QTimer m_idleTimer;
    QTimer m_throttleTimer;
    QList<int> m_reconnectDelays{1000, 2000, 5000, 10000};
    int m_reconnectAttempts = 0;
    bool m_connecting = false;
    bool m_manualClose = false;
    std::chrono::milliseconds m_joinTimeout{10000};
    QElapsedTimer m_clock;
    QQueue<qint64> m_sentAt;      // send times within the last second
    QQueue<PhxMessage> m_waiting; // over the cap, sent as the window frees up
};

} // namespace korvi::backend
