#pragma once
// The start screen's state: the greeting, the chosen cards and the rows of every card, loaded
// for the current company when the screen opens and when the company changes.

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include "homevalues.h"
#include "notificationcentre.h"

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

namespace korvi::account {
class SessionProvider;
}

namespace korvi::home {

// "Actividad reciente" reads the app-wide notifications centre the frame hands in
// (`notifications`); without one (a screen on its own) it keeps a centre of its own.
class HomeData : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(korvi::notifications::NotificationCentre *notifications READ notifications WRITE
                   setNotifications NOTIFY notificationsChanged)
    Q_PROPERTY(QString greeting READ greeting NOTIFY accountChanged)
    Q_PROPERTY(QString welcomeText READ welcomeText NOTIFY accountChanged)
    Q_PROPERTY(QStringList cards READ cards NOTIFY cardsChanged)
    Q_PROPERTY(QStringList leftCards READ leftCards NOTIFY cardsChanged)
    Q_PROPERTY(QStringList rightCards READ rightCards NOTIFY cardsChanged)
    // Below 1280 pixels: the left column's cards, then the right column's.
    Q_PROPERTY(QStringList cardsInOneColumn READ cardsInOneColumn NOTIFY cardsChanged)
    Q_PROPERTY(QStringList allCards READ allCards CONSTANT)
    // Card keys still waiting for their first answer.
    Q_PROPERTY(QStringList loading READ loading NOTIFY rowsChanged)
    Q_PROPERTY(korvi::home::HomeMeetings meetings READ meetings NOTIFY rowsChanged)
    Q_PROPERTY(korvi::home::HomeTeams teams READ teams NOTIFY rowsChanged)
    Q_PROPERTY(korvi::home::AgendaEntries agenda READ agenda NOTIFY rowsChanged)
    Q_PROPERTY(korvi::home::ActivityEntries activity READ activity NOTIFY rowsChanged)
    Q_PROPERTY(korvi::home::PendingConversations messages READ messages NOTIFY rowsChanged)

public:
    explicit HomeData(QObject *parent = nullptr);
    HomeData(account::SessionProvider *account, QObject *parent = nullptr);
    ~HomeData() override;

    notifications::NotificationCentre *notifications() const;
    void setNotifications(notifications::NotificationCentre *centre);
    void classBegin() override {}
    void componentComplete() override;

    QString greeting() const;
    QString welcomeText() const;
    QStringList cards() const { return m_cards; }
    QStringList leftCards() const;
    QStringList rightCards() const;
    QStringList cardsInOneColumn() const { return leftCards() + rightCards(); }
    static QStringList allCards();
    QStringList loading() const { return m_loading; }
    HomeMeetings meetings() const { return m_meetings; }
    HomeTeams teams() const { return m_teams; }
    AgendaEntries agenda() const { return m_agenda; }
    ActivityEntries activity() const { return m_activity; }
    PendingConversations messages() const { return m_messages; }

    Q_INVOKABLE QString cardLabel(const QString &key) const;
    Q_INVOKABLE bool isLoading(const QString &key) const { return m_loading.contains(key); }
    Q_INVOKABLE QStringList toggled(const QStringList &keys, const QString &key, bool on) const;
    Q_INVOKABLE void reload();
    // Applies the choice at once and stores it on the membership: {error}.
    Q_INVOKABLE QCoro::QmlTask saveCards(const QStringList &keys);
    // Marks the notification read and answers the route it opens.
    Q_INVOKABLE QString openActivity(const QString &id);
    // The row's second line, with the relative time as of now.
    Q_INVOKABLE QString activityLine(const QString &body, const QVariant &createdAt) const;

    // The answers of the reads, also for measuring the screen without a backend.
    void applyMeetings(const QJsonArray &rows);
    void applyTeams(const QJsonArray &memberRows);
    void applyAgenda(const QJsonArray &eventRows, const QDateTime &now);
    // The first rows of the notifications centre.
    void applyActivity();
    void applyMessages(const QJsonArray &pending, const QHash<QString, QString> &names);

signals:
    void accountChanged();
    void cardsChanged();
    void rowsChanged();
    void notificationsChanged();

private:
    HomeData(account::SessionProvider *account, bool fromQml, QObject *parent);
    void start();
    void follow();
    void readChoice();
    void attachCentre(notifications::NotificationCentre *centre);
    void done(const QString &card);
    QCoro::Task<> loadMeetings(quint64 ticket, QString org);
    QCoro::Task<> loadTeams(quint64 ticket, QString org, QString user);
    QCoro::Task<> loadAgenda(quint64 ticket, QString org);
    QCoro::Task<> loadMessages(quint64 ticket, QString org);
    QCoro::Task<QVariantMap> runSave(QString membershipId, QStringList keys);

    QPointer<account::SessionProvider> m_account;
    QPointer<notifications::NotificationCentre> m_centre;
    notifications::NotificationCentre *m_ownCentre = nullptr;
    bool m_started = false;
    QString m_orgId;
    quint64 m_generation = 0;
    QStringList m_cards, m_loading;
    HomeMeetings m_meetings;
    HomeTeams m_teams;
    AgendaEntries m_agenda;
    ActivityEntries m_activity;
    PendingConversations m_messages;
};

} // namespace korvi::home
