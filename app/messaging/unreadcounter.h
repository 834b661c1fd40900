#pragma once

#include "debouncer.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace korvi::account {
class SessionProvider;
}
namespace korvi::backend {
class RealtimeChannel;
}

namespace korvi::messaging {

class ChatEvents;

// The unread total of the current company (the Chat badge): joined, unmuted conversations
// of my_conversations. Bursts on `unread:` collapse into one fetch 400 ms after the last event;
// `korvi:read` fetches at once. Follows the account context's company and user.
class UnreadCounter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int total READ total NOTIFY totalChanged)

public:
    static constexpr int kDebounceMs = 400;

    explicit UnreadCounter(QObject *parent = nullptr);
    UnreadCounter(account::SessionProvider *account, ChatEvents *events, QObject *parent = nullptr);
    ~UnreadCounter() override;

    int total() const { return m_total; }
    Q_INVOKABLE void refresh();

    Debouncer &debouncer() { return m_debounce; }
    QString channelName() const;

signals:
    void totalChanged();
    // Every completed fetch (tests wait on it).
    void fetched();

private:
    void init();
    void rebuild();
    void teardown();
    QCoro::Task<> fetch(quint64 ticket, QString orgId);

    QPointer<account::SessionProvider> m_account;
    QPointer<ChatEvents> m_events;
    QString m_orgId;
    QString m_userId;
    int m_total = 0;
    quint64 m_ticket = 0;
    Debouncer m_debounce;
    QPointer<backend::RealtimeChannel> m_channel;
};

} // namespace korvi::messaging
