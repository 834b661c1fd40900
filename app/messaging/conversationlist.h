#pragma once

#include "conversationrules.h"
#include "conversationvalues.h"
#include "debouncer.h"
#include "peopleroster.h"

#include <QAbstractListModel>
#include <QJsonArray>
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

// The rows of one section of the conversation list.
class ConversationRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("rows of a ConversationList")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        KindRole,
        NameRole,
        TitleRole,
        TopicRole,
        MutedRole,
        UnreadRole,
        ShowUnreadRole, // count pill and bold text
        TimeLabelRole,
        LastMessageAtRole,
        OtherUserIdRole,
        IconRole, // hash, lock or users; empty for dm (the partner's avatar)
    };
    Q_ENUM(Role)

    explicit ConversationRowsModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }

    void setRows(QList<QJsonObject> rows);
    void setRoster(org::PeopleRoster *roster) { m_roster = roster; }
    void titlesChanged();
    const QList<QJsonObject> &rows() const { return m_rows; }

signals:
    void countChanged();

private:
    QList<QJsonObject> m_rows;
    QPointer<org::PeopleRoster> m_roster;
};

// The Chat screen's list: my_conversations of the current company split into "Canales" and
// "Mensajes directos y grupos", the Explorar count, and every row for the dialogs. Events on
// `convlist:`, `korvi:read` and `korvi:convs` share one 300 ms timer; reload() fetches at once.
class ConversationList : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(korvi::messaging::ConversationRowsModel *channels READ channels CONSTANT)
    Q_PROPERTY(korvi::messaging::ConversationRowsModel *direct READ direct CONSTANT)
    Q_PROPERTY(int browsableCount READ browsableCount NOTIFY rowsChanged)
    Q_PROPERTY(korvi::messaging::ConversationSummaries rows READ rows NOTIFY rowsChanged)

public:
    static constexpr int kDebounceMs = 300;

    explicit ConversationList(QObject *parent = nullptr);
    ConversationList(account::SessionProvider *account, ChatEvents *events,
                     QObject *parent = nullptr);
    ~ConversationList() override;

    bool loading() const { return m_loading; }
    ConversationRowsModel *channels() { return &m_channels; }
    ConversationRowsModel *direct() { return &m_direct; }
    int browsableCount() const { return m_browsable; }
    ConversationSummaries rows() const;
    const QList<QJsonObject> &summaries() const { return m_rows; }

    Q_INVOKABLE void reload();
    // One row by conversation id (empty when not listed).
    Q_INVOKABLE korvi::messaging::ConversationSummary summary(const QString &id) const;
    // What the channel browser lists for a search text.
    Q_INVOKABLE korvi::messaging::ConversationSummaries browsable(const QString &search) const;
    Q_INVOKABLE QString title(const QString &id) const;

    // Applies an answer as a fetch would (tests, and the fetch itself).
    void setSummaries(QList<QJsonObject> rows);
    Debouncer &debouncer() { return m_debounce; }

signals:
    void loadingChanged();
    void rowsChanged();
    void fetched();

private:
    void init();
    void rebuild();
    void teardown();
    void followRoster();
    QCoro::Task<> fetch(quint64 ticket, QString orgId);
    const QJsonObject *find(const QString &id) const;

    QPointer<account::SessionProvider> m_account;
    QPointer<ChatEvents> m_events;
    QString m_orgId;
    bool m_loading = true;
    QList<QJsonObject> m_rows;
    int m_browsable = 0;
    ConversationRowsModel m_channels;
    ConversationRowsModel m_direct;
    quint64 m_ticket = 0;
    Debouncer m_debounce;
    QPointer<backend::RealtimeChannel> m_channel;
    QPointer<org::PeopleRoster> m_roster;
    QMetaObject::Connection m_rosterConn;
};

// The display name of a summary, with the dm partner's name from the roster.
QString summaryTitle(const QJsonObject &summary, const org::PeopleRoster *roster);

} // namespace korvi::messaging
