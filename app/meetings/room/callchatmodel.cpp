/*
 * Mirrors the room's chat log as list rows and counts unread messages. The messages stay in the
 * room; the model keeps how many rows it has announced, the sender names it has seen and the
 * unread count. Log changes arrive in changed(), which updates a row, appends one or falls back to
 * reset().
 */
#include "callchatmodel.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace korvi::meetings {

CallChatModel::CallChatModel(QObject *parent) : QAbstractListModel(parent) {}

void CallChatModel::setRoom(QObject *room)
{
    auto *r = qobject_cast<CallRoom *>(room);
    if (r == m_room)
        return;
    // The previous room must stop feeding this model before the pointer moves on.
    disconnect(m_changes);
    disconnect(m_names);
    m_room = r;
    if (r) {
        m_changes = connect(r, &CallRoom::chatChanged, this, &CallChatModel::changed);
        m_names = connect(r, &CallRoom::participantConnected, this, [this](const QString &who) {
            if (const auto *p = m_room ? m_room->participant(who) : nullptr)
                m_senderNames.insert(who, p->name);
        });
    }
    emit roomChanged();
    reset();
}

void CallChatModel::reset()
{
    // Messages already in the log become rows without counting as unread.
    beginResetModel();
    m_rows = m_room ? int(m_room->chat().messages().size()) : 0;
    endResetModel();
    emit countChanged();
    if (m_unread) {
        m_unread = 0;
        emit unreadChanged();
    }
}

void CallChatModel::setPanelOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    emit panelOpenChanged();
    if (open && m_unread) {
        m_unread = 0;
        emit unreadChanged();
    }
}

bool CallChatModel::send(const QString &typed)
{
    return m_room && m_room->sendChat(typed);
}

void CallChatModel::changed(int index, bool replaced)
{
    if (!m_room)
        return;
    const auto &messages = m_room->chat().messages();
    if (index < 0 || index >= messages.size())
        return;
    const auto &m = messages.at(index);
    // Saved while the sender is still present, because data() needs the name after they leave.
    if (const auto *p = m_room->participant(m.from))
        m_senderNames.insert(m.from, p->name);
    if (replaced && index < m_rows) {
        emit dataChanged(this->index(index), this->index(index));
        return;
    }
    // The log clears itself on a new connection: follow it instead of adding past its end.
    if (index != m_rows) {
        reset();
        return;
    }
    // rowCount() answers from m_rows, not from the log, which already holds the new message. The
    // count therefore grows exactly between the begin and end calls, as views require.
    beginInsertRows({}, m_rows, m_rows);
    ++m_rows;
    endInsertRows();
    emit countChanged();
    if (!m_open && m.from != m_room->localIdentity()) {
        ++m_unread;
        emit unreadChanged();
    }
}

int CallChatModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QVariant CallChatModel::data(const QModelIndex &index, int role) const
{
    // The log is checked as well as m_rows, since it can shrink before the model hears of it.
    if (!m_room || !index.isValid() || index.row() >= m_rows ||
        index.row() >= m_room->chat().messages().size())
        return {};
    const auto &m = m_room->chat().messages().at(index.row());
    switch (role) {
    case MessageIdRole:
        return m.id;
    case NameRole: {
        const auto *p = m_room->participant(m.from);
        QString name = p ? p->name : m_senderNames.value(m.from);
        return name.isEmpty() ? u"Participante"_s : name;
    }
    case TimeRole:
        return QDateTime::fromMSecsSinceEpoch(m.timestamp).toString(u"HH:mm"_s);
    case MessageRole:
        return m.message;
    case MineRole:
        return m.from == m_room->localIdentity();
    default:
        return {};
    }
}

QHash<int, QByteArray> CallChatModel::roleNames() const
{
    return {{MessageIdRole, "messageId"},
            {NameRole, "name"},
            {TimeRole, "time"},
            {MessageRole, "message"},
            {MineRole, "mine"}};
}

} // namespace korvi::meetings
