/*
 * Owns the one websocket that the channels share and routes incoming frames to them by topic. The
 * socket opens when a channel needs it, is checked by heartbeats, and is reopened with growing
 * delays after a loss as long as some channel still wants to be joined. User messages pass through
 * a queue with a per-second limit, while joins, leaves, tokens and heartbeats go out directly.
 * m_manualClose separates a wanted close from a loss, so it has to be set before the socket is
 * closed.
 */
#include "realtimeclient.h"

#include "backendclient.h"

#include <QNetworkRequest>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace korvi::backend {

RealtimeClient::RealtimeClient(BackendClient *client, QObject *parent)
    : QObject(parent), m_backend(client)
{
    // flushThrottled() measures its one-second window with this clock.
    m_clock.start();
    m_heartbeatTimer.setInterval(25s);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &RealtimeClient::heartbeat);
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &RealtimeClient::ensureConnected);
    // The socket is closed once no channel has needed it for two heartbeats.
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(50s);
    connect(&m_idleTimer, &QTimer::timeout, this, &RealtimeClient::maybeIdleDisconnect);
    m_throttleTimer.setSingleShot(true);
    connect(&m_throttleTimer, &QTimer::timeout, this, &RealtimeClient::flushThrottled);

    connect(&m_socket, &QWebSocket::connected, this, &RealtimeClient::onConnected);
    connect(&m_socket, &QWebSocket::disconnected, this, &RealtimeClient::onDisconnected);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &RealtimeClient::onText);
}

RealtimeClient::~RealtimeClient()
{
    m_manualClose = true;
    // Channels belong to their owners and may outlive the client; with m_client null their
    // destructors will not call back into it.
    for (const auto &ch : std::as_const(m_channels)) {
        if (ch)
            ch->m_client = nullptr;
    }
    // Disconnected first, so that abort() cannot run onDisconnected() on an object being
    // destroyed.
    m_socket.disconnect(this);
    m_socket.abort();
}

RealtimeChannel *RealtimeClient::channel(const QString &name, const ChannelOptions &options,
                                         QObject *owner)
{
    // The owner becomes the QObject parent and deletes the channel; the client keeps only a
    // QPointer. Each call makes a new channel, even for a name already in use.
    auto *ch = new RealtimeChannel(this, name, options, owner);
    attach(ch);
    return ch;
}

void RealtimeClient::removeChannel(RealtimeChannel *channel)
{
    if (!channel)
        return;
    // This leaves the state Closed, so the destructor sends no second leave and only detaches.
    channel->unsubscribe();
    delete channel;
}

void RealtimeClient::attach(RealtimeChannel *channel)
{
    m_channels.append(channel);
    m_idleTimer.stop();
}

void RealtimeClient::detach(RealtimeChannel *channel)
{
    // Also sweeps out pointers that have become null. When the list empties, the idle countdown
    // starts, and attach() stops it.
    m_channels.removeIf(
        [channel](const QPointer<RealtimeChannel> &c) { return !c || c.data() == channel; });
    if (m_channels.isEmpty())
        m_idleTimer.start();
}

void RealtimeClient::maybeIdleDisconnect()
{
    if (m_channels.isEmpty())
        disconnectSocket();
}

QString RealtimeClient::accessToken() const
{
    if (!m_accessToken.isEmpty())
        return m_accessToken;
    // Without a user token the channels authorise with the anon key.
    return m_backend ? m_backend->anonKey() : QString();
}

void RealtimeClient::setAccessToken(const QString &token)
{
    if (token == m_accessToken)
        return;
    m_accessToken = token;
    // Setting an empty token, as on sign-out, makes this the anon key, so joined channels are sent
    // that and not an empty string.
    const QString effective = accessToken();
    // Joined channels re-authorise with the new token; joining ones send it in the join.
    for (const auto &ch : std::as_const(m_channels)) {
        if (ch && ch->state() == RealtimeChannel::State::Joined)
            push({ch->topic(), u"access_token"_s, QJsonObject{{u"access_token"_s, effective}},
                  nextRef(), ch->m_joinRef});
    }
}

QUrl RealtimeClient::socketUrl() const
{
    if (!m_backend)
        return {};
    QUrl base = m_backend->baseUrl();
    // The socket scheme follows the base URL: https becomes wss, anything else ws.
    base.setScheme(base.scheme() == u"https" ? u"wss"_s : u"ws"_s);
    return QUrl::fromEncoded(
        base.toEncoded(QUrl::StripTrailingSlash) +
            "/realtime/v1/websocket?apikey=" + encode::form(m_backend->anonKey()) + "&vsn=1.0.0",
        QUrl::StrictMode);
}

bool RealtimeClient::isConnected() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void RealtimeClient::ensureConnected()
{
    // m_connecting covers the time between open() and the connected signal, when isConnected() is
    // still false and a second open() would disturb the first.
    if (isConnected() || m_connecting || !m_backend)
        return;
    m_manualClose = false;
    m_connecting = true;
    QNetworkRequest req(socketUrl());
    req.setHeader(QNetworkRequest::UserAgentHeader, BackendClient::userAgent());
    m_socket.open(req);
}

void RealtimeClient::disconnectSocket()
{
    // Set before close(), because onDisconnected() reads it to decide against reconnecting.
    // ensureConnected() clears it.
    m_manualClose = true;
    m_reconnectTimer.stop();
    m_heartbeatTimer.stop();
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.close();
}

void RealtimeClient::simulateConnectionLoss()
{
    // m_manualClose is left alone, so the drop takes the normal reconnect path.
    m_socket.abort();
}

void RealtimeClient::setHeartbeatInterval(std::chrono::milliseconds interval)
{
    m_heartbeatTimer.setInterval(interval);
}

void RealtimeClient::setReconnectDelays(QList<int> delaysMs)
{
    // An empty list is ignored because reconnectDelay() needs at least one entry.
    if (!delaysMs.isEmpty())
        m_reconnectDelays = std::move(delaysMs);
}

int RealtimeClient::reconnectDelay(int attempt) const
{
    // Attempts past the end reuse the last delay: with delays 1000, 2000, 5000, attempt 7 gives
    // index min(7, 2) = 2, so 5000 ms. Channels use the same table for rejoins.
    return m_reconnectDelays.at(std::min<qsizetype>(attempt, m_reconnectDelays.size() - 1));
}

void RealtimeClient::onConnected()
{
    m_connecting = false;
    m_reconnectAttempts = 0;
    m_pendingHeartbeat.clear();
    m_heartbeatTimer.start();
    emit connected();
    // Walks a copy, since joining or the slots it triggers may change m_channels. The QPointers
    // turn null for channels deleted meanwhile.
    const auto channels = m_channels;
    for (const auto &ch : channels) {
        if (ch && ch->m_wantJoined)
            ch->sendJoin();
    }
}

void RealtimeClient::onDisconnected()
{
    m_connecting = false;
    m_heartbeatTimer.stop();
    m_pendingHeartbeat.clear();
    m_waiting.clear(); // pushes of the old connection mean nothing to the next one
    const auto channels = m_channels;
    for (const auto &ch : channels) {
        // Runs before the reconnect decision, so channels are marked Errored or Closed while
        // m_wantJoined keeps the wish that the check below reads.
        if (ch)
            ch->socketClosed();
    }
    emit disconnected();
    if (m_manualClose)
        return;
    bool needed = false;
    for (const auto &ch : std::as_const(m_channels))
        needed = needed || (ch && ch->m_wantJoined);
    if (!needed)
        return;
    // ensureConnected() runs after the delay, and the counter returns to 0 in onConnected().
    m_reconnectTimer.start(reconnectDelay(m_reconnectAttempts));
    ++m_reconnectAttempts;
}

void RealtimeClient::heartbeat()
{
    if (!isConnected())
        return;
    // A reply has one full interval to arrive, 25 s by default. The abort leads to
    // onDisconnected(), which starts the reconnect.
    if (!m_pendingHeartbeat.isEmpty()) {
        // The last heartbeat went unanswered: the connection is dead even if TCP says otherwise.
        m_socket.abort();
        return;
    }
    m_pendingHeartbeat = nextRef();
    push({u"phoenix"_s, u"heartbeat"_s, QJsonObject{}, m_pendingHeartbeat, {}});
}

void RealtimeClient::push(const PhxMessage &msg)
{
    // Without a connection the message is dropped, not queued; channels send a new join after
    // reconnecting.
    if (isConnected())
        m_socket.sendTextMessage(msg.encode());
}

bool RealtimeClient::pushThrottled(const PhxMessage &msg)
{
    if (!isConnected())
        return false;
    // True means queued, not sent: the message may wait for a later window and is lost if the
    // socket closes first.
    if (m_waiting.size() >= kMaxQueued)
        return false;
    m_waiting.enqueue(msg);
    flushThrottled();
    return true;
}

void RealtimeClient::flushThrottled()
{
    const qint64 now = m_clock.elapsed();
    // m_sentAt holds the send times of the last second, oldest first, so its size is the number of
    // slots in use.
    while (!m_sentAt.isEmpty() && now - m_sentAt.head() >= 1000)
        m_sentAt.dequeue();
    while (!m_waiting.isEmpty() && m_sentAt.size() < kEventsPerSecond) {
        push(m_waiting.dequeue());
        m_sentAt.enqueue(now);
    }
    // Wakes when the oldest send leaves the window: at now = 5400 with a head of 4700, the wait is
    // 1000 - 700 = 300 ms. The minimum of 1 keeps the timer from firing at once in a loop.
    if (!m_waiting.isEmpty() && !m_throttleTimer.isActive())
        m_throttleTimer.start(int(std::max<qint64>(1, 1000 - (now - m_sentAt.head()))));
}

void RealtimeClient::onText(const QString &frame)
{
    const auto msg = PhxMessage::decode(frame);
    if (!msg)
        return;
    if (msg->topic == u"phoenix") {
        // Only the reply to the latest heartbeat clears the mark; an older ref does not prove the
        // connection is still alive.
        if (msg->event == u"phx_reply" && msg->ref == m_pendingHeartbeat)
            m_pendingHeartbeat.clear();
        return;
    }
    const auto channels = m_channels; // handlers may add or remove channels
    for (const auto &ch : channels) {
        // Channels sharing a topic each get the frame, and each one's handle() compares refs to
        // tell which replies concern its own join.
        if (ch && ch->topic() == msg->topic)
            ch->handle(*msg);
    }
}

} // namespace korvi::backend
