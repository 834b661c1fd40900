#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>

namespace korvi::account {
class SessionProvider;
}
namespace korvi::backend {
class RealtimeChannel;
}

namespace korvi::notifications {

struct Notification
{
    QString id;
    QString orgId;
    QString userId;
    QString kind;
    QString title;
    QString body;
    QJsonObject link;
    QDateTime readAt;
    QDateTime createdAt;

    bool unread() const { return !readAt.isValid(); }
    static Notification fromJson(const QJsonObject &row);
};

// The held notifications, newest first.
class NotificationItems : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        KindRole,
        TitleRole,
        BodyRole,
        UnreadRole,
        CreatedAtRole,
        RouteRole,
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Notification> &rows() const { return m_rows; }
    int indexOf(const QString &id) const;
    void reset(QList<Notification> rows);
    void prepend(const Notification &n);
    void replace(int row, const Notification &n);
    void removeAt(int row);

signals:
    void countChanged();

private:
    QList<Notification> m_rows;
};

// The signed-in user's notifications of the current company: the latest 60, new ones live on
// `notif:{user}:{org}`, a native notification per arrival unless presence is `dnd`.
// Follows the account context's user and company.
class NotificationCentre : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvi::notifications::NotificationItems *items READ items CONSTANT)
    Q_PROPERTY(int unread READ unread NOTIFY unreadChanged)

public:
    static constexpr int kLimit = 60;
    using NativePoster = std::function<void(const QString &title, const QString &body)>;

    explicit NotificationCentre(QObject *parent = nullptr);
    explicit NotificationCentre(account::SessionProvider *account, QObject *parent = nullptr);
    ~NotificationCentre() override;

    NotificationItems *items() { return &m_items; }
    int unread() const { return m_unread; }

    Q_INVOKABLE void markRead(const QString &id = {});
    Q_INVOKABLE void remove(const QString &id);
    Q_INVOKABLE void reload();
    Q_INVOKABLE static QString routeFor(const QVariant &link);

    QString channelName() const;
    // The live channel is joined: arrivals from now on are seen as they happen.
    bool isLive() const;
    // Where arrivals are mirrored natively (the shell's service unless a test replaces it).
    void setNativePoster(NativePoster poster) { m_post = std::move(poster); }

signals:
    void unreadChanged();
    // Every completed load (tests wait on it).
    void loaded();
    // The live channel is joined (tests wait on it before causing arrivals).
    void subscribed();

private:
    void init();
    void rebuild();
    void teardown();
    void onInsert(const QJsonObject &row);
    void onUpdate(const QJsonObject &row);
    void recount();
    QCoro::Task<> load(quint64 ticket, QString orgId);
    QCoro::Task<> sendMarkRead(QString orgId, QString id);
    QCoro::Task<> sendRemove(QString id);

    QPointer<account::SessionProvider> m_account;
    NotificationItems m_items;
    QString m_orgId;
    QString m_userId;
    int m_unread = 0;
    quint64 m_ticket = 0;
    QPointer<backend::RealtimeChannel> m_channel;
    NativePoster m_post;
};

} // namespace korvi::notifications
