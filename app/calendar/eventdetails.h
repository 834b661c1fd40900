#pragma once

#include "calendarevent.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

namespace korvi::account {
class SessionProvider;
}

namespace korvi::calendar {

// The details dialog of one occurrence: its lines, attendees with their answers, my answer,
// what I may do (answer, withdraw, edit, delete with a scope), and the attached meeting.
class EventDetailsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap occurrence READ occurrence NOTIFY openedChanged)
    Q_PROPERTY(QString dialogTitle READ dialogTitle NOTIFY openedChanged)
    Q_PROPERTY(QString eventTitle READ eventTitle NOTIFY openedChanged)
    Q_PROPERTY(QString timeLine READ timeLine NOTIFY openedChanged)
    Q_PROPERTY(QString recurrenceLine READ recurrenceLine NOTIFY openedChanged)
    Q_PROPERTY(QString location READ location NOTIFY openedChanged)
    Q_PROPERTY(QString description READ description NOTIFY openedChanged)
    Q_PROPERTY(bool isSeries READ isSeries NOTIFY openedChanged)
    Q_PROPERTY(QString meetingId READ meetingId NOTIFY openedChanged)
    Q_PROPERTY(QString meetingLine READ meetingLine NOTIFY dataChanged)
    Q_PROPERTY(bool meetingActive READ meetingActive NOTIFY dataChanged)
    Q_PROPERTY(bool showGuestPanel READ showGuestPanel NOTIFY dataChanged)
    Q_PROPERTY(QString reminderLine READ reminderLine NOTIFY dataChanged)
    Q_PROPERTY(QVariantList attendees READ attendees NOTIFY dataChanged)
    Q_PROPERTY(QString attendeesHeading READ attendeesHeading NOTIFY dataChanged)
    Q_PROPERTY(bool mayManage READ mayManage NOTIFY openedChanged)
    Q_PROPERTY(bool hasMyRow READ hasMyRow NOTIFY dataChanged)
    Q_PROPERTY(bool showAnswer READ showAnswer NOTIFY dataChanged)
    Q_PROPERTY(QString myResponse READ myResponse NOTIFY dataChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit EventDetailsModel(QObject *parent = nullptr);
    EventDetailsModel(account::SessionProvider *account, QString deviceZone,
                      QObject *parent = nullptr);

    Q_INVOKABLE void open(const QVariantMap &occurrence);
    Q_INVOKABLE void answer(const QString &response);
    Q_INVOKABLE void withdraw();
    // "this", "following" or "all"; "all" asks first.
    Q_INVOKABLE void remove(const QString &scope);

    QVariantMap occurrence() const;
    QString dialogTitle() const;
    QString eventTitle() const;
    QString timeLine() const;
    QString recurrenceLine() const;
    QString location() const;
    QString description() const;
    bool isSeries() const;
    QString meetingId() const;
    QString meetingLine() const;
    bool meetingActive() const;
    bool showGuestPanel() const { return meetingActive() && m_meetingAdmin; }
    QString reminderLine() const;
    QVariantList attendees() const;
    QString attendeesHeading() const;
    bool mayManage() const;
    bool hasMyRow() const;
    bool showAnswer() const;
    QString myResponse() const;
    bool busy() const { return m_busy; }

signals:
    void openedChanged();
    void dataChanged();
    void busyChanged();
    // Every completed read (tests wait on it).
    void loaded();
    // The calendar reloads; the dialog closes.
    void changed();
    void closeRequested();

private:
    bool isCreator() const;
    void setBusy(bool b);
    QCoro::Task<> load(quint64 ticket);
    QCoro::Task<> runAnswer(quint64 ticket, QString response);
    QCoro::Task<> runWithdraw(quint64 ticket);
    QCoro::Task<> runRemove(quint64 ticket, QString scope);
    void failed(const QString &message);

    QPointer<account::SessionProvider> m_account;
    QString m_zone;
    quint64 m_ticket = 0;
    std::optional<Occurrence> m_occ;
    QList<std::pair<QString, QString>> m_attendees; // user id, response
    QList<int> m_reminders;
    QString m_meetingStatus;
    bool m_meetingAdmin = false;
    bool m_busy = false;
};

} // namespace korvi::calendar
