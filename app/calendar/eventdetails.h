/*
 * Declares the QML side of the event details dialog: a value type for an attendee, the
 * registration of its list, and the model behind the dialog. The properties fall into two groups
 * by signal. Those taken from the occurrence itself notify when it is opened, while those that
 * depend on the backend reads notify again once the data is in, so a view shows title and time
 * first and fills in the rest.
 */
#pragma once

#include "calendarevent.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include <qcoro/qcorotask.h>

#include <optional>

namespace korvi::account {
class SessionProvider;
}

namespace korvi::calendar {

// An attendee as the details dialog lists them, the organiser first.
struct EventAttendee
{
    // Q_GADGET leaves the access at private, which is why the struct opens a public section again
    // below.
    Q_GADGET
    QML_VALUE_TYPE(eventAttendee)
    Q_PROPERTY(QString userId MEMBER userId)
    Q_PROPERTY(bool organiser MEMBER organiser)
    Q_PROPERTY(QString response MEMBER response)
    Q_PROPERTY(QString responseLabel MEMBER responseLabel)

public:
    QString userId;
    // True when userId is the creator of the event.
    bool organiser = false;
    // The answer as stored, and the text to show for it.
    QString response, responseLabel;
    bool operator==(const EventAttendee &) const = default;
};

using EventAttendees = QList<EventAttendee>;

// The list alias has no body to hold QML macros, so this struct registers it as a sequence that
// QML can index and iterate.
struct EventAttendeesForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::calendar::EventAttendees)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::calendar::EventAttendee)
};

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
    Q_PROPERTY(korvi::calendar::EventAttendees attendees READ attendees NOTIFY dataChanged)
    Q_PROPERTY(QString attendeesHeading READ attendeesHeading NOTIFY dataChanged)
    Q_PROPERTY(bool mayManage READ mayManage NOTIFY openedChanged)
    Q_PROPERTY(bool hasMyRow READ hasMyRow NOTIFY dataChanged)
    Q_PROPERTY(bool showAnswer READ showAnswer NOTIFY dataChanged)
    Q_PROPERTY(QString myResponse READ myResponse NOTIFY dataChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit EventDetailsModel(QObject *parent = nullptr);
    // Takes the session and the zone from outside; the other constructor fills them with the
    // shared session and the device's zone.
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
    // Needs both a scheduled or live meeting and the admin check, so it stays false until the read
    // is done.
    bool showGuestPanel() const { return meetingActive() && m_meetingAdmin; }
    QString reminderLine() const;
    EventAttendees attendees() const;
    QString attendeesHeading() const;
    bool mayManage() const;
    bool hasMyRow() const;
    bool showAnswer() const;
    QString myResponse() const;
    bool busy() const { return m_busy; }

signals:
    void openedChanged();
    // Sent twice for an opening that loads: once with the lists cleared, and once when the read
    // has filled them.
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
    // These coroutines take their arguments by value and the ticket of the opening they serve.
    QCoro::Task<> load(quint64 ticket);
    QCoro::Task<> runAnswer(quint64 ticket, QString response);
    QCoro::Task<> runWithdraw(quint64 ticket);
    QCoro::Task<> runRemove(quint64 ticket, QString scope);
    void failed(const QString &message);

    // Becomes null if the session is destroyed first, so the methods test it before use.
    QPointer<account::SessionProvider> m_account;
    QString m_zone;
    // Raised by each open(); a coroutine holding an older number discards its result.
    quint64 m_ticket = 0;
    // Empty before the first open() or when the given map held no occurrence; the getters then
    // return empty values.
    std::optional<Occurrence> m_occ;
    QList<std::pair<QString, QString>> m_attendees; // user id, response
    // Minutes before the start, for the signed-in user's own reminders only.
    QList<int> m_reminders;
    // Empty without a meeting, while loading, or after a failed read.
    QString m_meetingStatus;
    bool m_meetingAdmin = false;
    // True while a write runs; answer, withdraw and remove do nothing during that time.
    bool m_busy = false;
};

} // namespace korvi::calendar
