#pragma once
// The in-call chat as the panel lists it, and the unread count of the "Chat" button: every
// message received while the panel is closed counts; opening the panel clears the count.

#include "callroom.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace korvi::meetings {

class CallChatModel : public QAbstractListModel
{
    Q_OBJECT
    QML_NAMED_ELEMENT(CallChat)
    Q_PROPERTY(QObject *room READ room WRITE setRoom NOTIFY roomChanged)
    Q_PROPERTY(bool panelOpen READ panelOpen WRITE setPanelOpen NOTIFY panelOpenChanged)
    Q_PROPERTY(int unread READ unread NOTIFY unreadChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { MessageIdRole = Qt::UserRole + 1, NameRole, TimeRole, MessageRole, MineRole };

    explicit CallChatModel(QObject *parent = nullptr);

    QObject *room() const { return m_room.data(); }
    void setRoom(QObject *room);
    bool panelOpen() const { return m_open; }
    void setPanelOpen(bool open);
    int unread() const { return m_unread; }

    // The input's text: false when nothing is left to send (blank or over 1,000 characters).
    Q_INVOKABLE bool send(const QString &typed);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void roomChanged();
    void panelOpenChanged();
    void unreadChanged();
    void countChanged();

private:
    void changed(int index, bool replaced);
    void reset();

    QPointer<CallRoom> m_room;
    QMetaObject::Connection m_changes;
    QMetaObject::Connection m_names;
    QHash<QString, QString> m_senderNames; // kept after a sender leaves
    int m_rows = 0;
    int m_unread = 0;
    bool m_open = false;
};

} // namespace korvi::meetings
