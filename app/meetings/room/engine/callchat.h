#pragma once
// In-call chat as the meeting service's clients carry it: each message goes out twice, as a
// text stream on `lk.chat` (whose id is the message id) and as a reliable data packet on
// `lk-chat-topic` holding a small JSON object, so that older clients see it too. Receivers
// take both and keep one message per sender and id.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace korvi::meetings {

inline constexpr auto kChatStreamTopic = "lk.chat";
inline constexpr auto kChatPacketTopic = "lk-chat-topic";
inline constexpr int kChatMaxLength = 1000;

struct CallChatMessage
{
    QString id;
    qint64 timestamp = 0; // epoch milliseconds
    QString message;
    QString from; // sender identity
    std::optional<qint64> editTimestamp;
};

// The text to send for what the user typed: trimmed; empty when nothing or too much is left.
QString chatTextToSend(const QString &typed);

// The legacy packet for a message sent as a text stream.
QByteArray encodeChatPacket(const QString &id, qint64 timestamp, const QString &message,
                            bool ignoreLegacy);

struct ChatPacket
{
    QString id;
    qint64 timestamp = 0;
    QString message;
    bool ignoreLegacy = false;
};
// nullopt for anything that is not a chat packet (wrong JSON, missing id or message).
std::optional<ChatPacket> decodeChatPacket(const QByteArray &payload);

class CallChatLog
{
public:
    enum class Change { None, Added, Replaced };

    // A message that arrived (by either path) or was sent; a later one with the same sender
    // and id replaces the earlier, keeping its timestamp and recording the new one as edit time.
    // `index` receives the position of the message added or replaced.
    Change add(const CallChatMessage &msg, int *index = nullptr);
    // A legacy packet from `from`; ignored when its sender also sends the stream.
    Change addPacket(const QString &from, const QByteArray &payload, int *index = nullptr);

    const QList<CallChatMessage> &messages() const { return m_messages; }
    void clear() { m_messages.clear(); }

private:
    QList<CallChatMessage> m_messages; // arrival order
};

} // namespace korvi::meetings
