#pragma once

#include "realtimeprotocol.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace korvi::backend {

class RealtimeClient;

enum class ChangeEvent { All, Insert, Update, Delete };

struct ChannelOptions
{
    bool broadcastSelf = false;
    bool broadcastAck = false;
    QString presenceKey; // presence is enabled when a key is given
    bool isPrivate = false;
};

// A row change as delivered to a binding.
struct PostgresChange
{
    QString schema;
    QString table;
    QString eventType; // INSERT, UPDATE, DELETE
    QString commitTimestamp;
    QJsonObject newRecord;
    QJsonObject oldRecord;
    QJsonValue errors;
};

// One named channel on the shared socket, owned by the screen or holder that
// opened it. Destroying it leaves the channel and drops its bindings.
class RealtimeChannel : public QObject
{
    Q_OBJECT

public:
    enum class State { Closed, Joining, Joined, Errored, Leaving };
    Q_ENUM(State)
    using ChangeHandler = std::function<void(const PostgresChange &)>;

    ~RealtimeChannel() override;

    QString name() const { return m_name; }
    QString topic() const { return QStringLiteral("realtime:") + m_name; }
    State state() const { return m_state; }
    const ChannelOptions &options() const { return m_options; }

    // Bindings are fixed at join time: add them before subscribe().
    RealtimeChannel &onPostgresChanges(ChangeEvent event, const QString &table,
                                       const QString &filter, ChangeHandler handler,
                                       const QString &schema = QStringLiteral("public"));
    void subscribe();
    void unsubscribe();

    // Broadcast to the other subscribers (never echoed unless broadcastSelf).
    // Pushes before the join completes are buffered. False when dropped.
    bool send(const QString &event, const QJsonObject &payload);
    bool track(const QJsonObject &meta);
    bool untrack();
    QMap<QString, QList<QJsonObject>> presenceState() const { return m_presence.view(); }

    // The join payload as sent; for tests.
    QJsonObject joinPayload() const;

signals:
    void subscribed(); // every successful join
    void rejoined();   // a later successful join: changes in between were missed
    void channelError(const QString &reason);
    void timedOut();
    void closed();
    void broadcastReceived(const QString &event, const QJsonObject &message);
    void presenceSync();
    void presenceJoin(const QString &key, const QList<QJsonObject> &current,
                      const QList<QJsonObject> &joined);
    void presenceLeave(const QString &key, const QList<QJsonObject> &current,
                       const QList<QJsonObject> &left);
    void systemMessage(const QJsonObject &payload);

private:
    friend class RealtimeClient;
    RealtimeChannel(RealtimeClient *client, QString name, ChannelOptions options, QObject *parent);

    struct Binding
    {
        ChangeEvent event;
        QString schema;
        QString table;
        QString filter;
        ChangeHandler handler;
        std::optional<qint64> serverId;
    };

    void sendJoin();
    void handle(const PhxMessage &msg);
    void handleJoinReply(const QJsonObject &payload);
    void handleChange(const QJsonObject &payload);
    void handlePresence(const PhxMessage &msg);
    void socketClosed();
    void scheduleRejoin();
    bool pushUser(const QString &event, const QJsonObject &payload);
    void flushBuffer();

    QPointer<RealtimeClient> m_client;
    QString m_name;
    ChannelOptions m_options;
    State m_state = State::Closed;
    bool m_wantJoined = false;
    bool m_everJoined = false;
    QString m_joinRef;
    QList<Binding> m_bindings;
    QList<std::pair<QString, QJsonObject>> m_buffer;
    std::optional<QJsonObject> m_trackedMeta;
    PresenceState m_presence;
    bool m_presenceSynced = false;
    QList<QJsonObject> m_pendingDiffs;
    QTimer m_joinTimer;
    QTimer m_rejoinTimer;
    int m_rejoinAttempts = 0;
};

} // namespace korvi::backend
