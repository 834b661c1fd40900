/*
 * Keeps the in-call chat and converts messages to and from the legacy JSON packet. addPacket
 * decodes a packet and hands it to add, where text-stream messages end up too, so both paths meet
 * on one key of id and sender.
 */
#include "callchat.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace korvi::meetings {

QString chatTextToSend(const QString &typed)
{
    const QString text = typed.trimmed();
    // Length counts UTF-16 units after trimming: 1000 pass, 1001 give an empty text, which
    // sendChat takes as nothing to send.
    if (text.isEmpty() || text.size() > kChatMaxLength)
        return {};
    return text;
}

QByteArray encodeChatPacket(const QString &id, qint64 timestamp, const QString &message,
                            bool ignoreLegacy)
{
    // JSON numbers are doubles; epoch milliseconds stay far below 2^53, so the cast loses nothing.
    const QJsonObject o{
        {u"id"_s, id},
        {u"timestamp"_s, static_cast<double>(timestamp)},
        {u"message"_s, message},
        {u"ignoreLegacy"_s, ignoreLegacy},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<ChatPacket> decodeChatPacket(const QByteArray &payload)
{
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(payload, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const auto o = doc.object();
    const auto id = o.value(u"id"_s);
    const auto message = o.value(u"message"_s);
    if (!id.isString() || id.toString().isEmpty() || !message.isString())
        return std::nullopt;
    ChatPacket p;
    p.id = id.toString();
    p.message = message.toString();
    // A missing or non-numeric timestamp reads as 0 and does not reject the packet.
    p.timestamp = static_cast<qint64>(o.value(u"timestamp"_s).toDouble());
    p.ignoreLegacy = o.value(u"ignoreLegacy"_s).toBool(false);
    return p;
}

CallChatLog::Change CallChatLog::add(const CallChatMessage &msg, int *index)
{
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        auto &m = m_messages[i];
        // Two senders may use the same id without touching each other's messages.
        if (m.id == msg.id && m.from == msg.from) {
            m.message = msg.message;
            m.editTimestamp = msg.timestamp;
            if (index)
                *index = int(i);
            return Change::Replaced;
        }
    }
    m_messages.append(msg);
    if (index)
        *index = int(m_messages.size()) - 1;
    return Change::Added;
}

CallChatLog::Change CallChatLog::addPacket(const QString &from, const QByteArray &payload,
                                           int *index)
{
    const auto p = decodeChatPacket(payload);
    if (!p || p->ignoreLegacy)
        return Change::None;
    return add(CallChatMessage{p->id, p->timestamp, p->message, from, std::nullopt}, index);
}

} // namespace korvi::meetings
