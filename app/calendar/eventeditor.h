/*
 * Offers QML a form object for one calendar event, new or existing. QML calls openCreate or
 * openEdit to fill it, binds to its properties while the user edits, calls save to write it and
 * closed when the dialog goes away. Each plain field has its own change signal, while derived
 * texts and lists share formChanged and the availability strip has availabilityChanged. Loading,
 * saving and the availability query are coroutines that report back through signals, so none of
 * their results is ready when the starting call returns.
 */
#pragma once

#include "availability.h"
#include "calendarevent.h"
#include "recurrencerule.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace korvi::account {
class SessionProvider;
}

namespace korvi::calendar {

// The signal's name is pasted together from the field's: a field called title needs a title()
// getter and a titleChanged() signal with exactly that spelling.
#define KORVI_FORM_FIELD(type, name, setter)                                                       \
    Q_PROPERTY(type name READ name WRITE setter NOTIFY name##Changed)

// The event editor's form: fields in the chosen zone, the derived instants, recurrence,
// attendees, my reminders, the video-call flag, the availability strip, and the save sequence
// (exdate, event row, attendees, reminders, meeting) that stops at the first failing write.
class EventEditorForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    KORVI_FORM_FIELD(QString, title, setTitle)
    KORVI_FORM_FIELD(QString, calendar, setCalendar)
    KORVI_FORM_FIELD(bool, allDay, setAllDay)
    KORVI_FORM_FIELD(QString, startDate, setStartDate)
    KORVI_FORM_FIELD(QString, startTime, setStartTime)
    KORVI_FORM_FIELD(QString, endDate, setEndDate)
    KORVI_FORM_FIELD(QString, endTime, setEndTime)
    KORVI_FORM_FIELD(QString, zone, setZone)
    KORVI_FORM_FIELD(QString, location, setLocation)
    KORVI_FORM_FIELD(QString, description, setDescription)
    KORVI_FORM_FIELD(bool, videoCall, setVideoCall)
    KORVI_FORM_FIELD(QString, freq, setFreq)
    KORVI_FORM_FIELD(QString, intervalText, setIntervalText)
    KORVI_FORM_FIELD(QString, until, setUntil)
    Q_PROPERTY(QString mode READ mode NOTIFY formChanged)
    Q_PROPERTY(QString dialogTitle READ dialogTitle NOTIFY formChanged)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY formChanged)
    Q_PROPERTY(bool detached READ detached NOTIFY formChanged)
    Q_PROPERTY(QList<int> weekdays READ weekdays NOTIFY formChanged)
    // Monday first: whether each day is among `weekdays`.
    Q_PROPERTY(QList<bool> weekdaysOn READ weekdaysOn NOTIFY formChanged)
    Q_PROPERTY(QStringList attendees READ attendees NOTIFY formChanged)
    Q_PROPERTY(QVariantList reminders READ reminders NOTIFY formChanged)
    Q_PROPERTY(QVariantList reminderChoices READ reminderChoices CONSTANT)
    Q_PROPERTY(QVariantList zoneChoices READ zoneChoices NOTIFY formChanged)
    // The form's zone among zoneChoices.
    Q_PROPERTY(int zoneIndex READ zoneIndex NOTIFY formChanged)
    Q_PROPERTY(bool canOrgCalendar READ canOrgCalendar NOTIFY formChanged)
    Q_PROPERTY(bool canCreateMeetings READ canCreateMeetings NOTIFY formChanged)
    Q_PROPERTY(bool videoEnabled READ videoEnabled NOTIFY formChanged)
    Q_PROPERTY(QString videoLabel READ videoLabel NOTIFY formChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool availabilityVisible READ availabilityVisible NOTIFY formChanged)
    Q_PROPERTY(QVariantList availabilityRows READ availabilityRows NOTIFY availabilityChanged)
    Q_PROPERTY(double selectionLeft READ selectionLeft NOTIFY availabilityChanged)
    Q_PROPERTY(double selectionWidth READ selectionWidth NOTIFY availabilityChanged)
    Q_PROPERTY(QString availabilitySummary READ availabilitySummaryText NOTIFY availabilityChanged)
    Q_PROPERTY(bool hasConflicts READ hasConflicts NOTIFY availabilityChanged)

public:
    using Clock = std::function<QDateTime()>;
    // Counted in UTF-16 units, as QString does, so many emoji take two of the 200.
    static constexpr int kMaxTitle = 200; // also the location
    static constexpr int kMaxDescription = 5000;

    explicit EventEditorForm(QObject *parent = nullptr);
    // The clock may be empty, and the system time is then used. The device zone serves when the
    // profile names none.
    EventEditorForm(account::SessionProvider *account, Clock clock, QString deviceZone,
                    QObject *parent = nullptr);
    ~EventEditorForm() override;

    // Create mode at an instant (ISO); `askVideo` ticks the box when the user may create meetings.
    Q_INVOKABLE void openCreate(const QString &start, bool askVideo);
    // Edit mode on an occurrence with scope "this" or "all".
    Q_INVOKABLE void openEdit(const QVariantMap &occurrence, const QString &scope);
    Q_INVOKABLE void toggleWeekday(int weekday);
    Q_INVOKABLE void toggleReminder(int minutes);
    // Replaces the whole list. Ids are filtered on the way in, so attendees() can return fewer
    // than were passed.
    Q_INVOKABLE void setAttendees(const QStringList &ids);
    Q_INVOKABLE void removeAttendee(const QString &id);
    // Returns while the writes may still be under way. A refusal or error arrives through message,
    // a success through saved and closeRequested.
    Q_INVOKABLE void save();
    // The dialog closed: late availability answers are dropped.
    Q_INVOKABLE void closed();

    QString title() const { return m_title; }
    QString calendar() const { return m_calendar; }
    bool allDay() const { return m_allDay; }
    QString startDate() const { return m_startDate; }
    QString startTime() const { return m_startTime; }
    QString endDate() const { return m_endDate; }
    QString endTime() const { return m_endTime; }
    QString zone() const { return m_zone; }
    QString location() const { return m_location; }
    QString description() const { return m_description; }
    bool videoCall() const { return m_videoCall; }
    QString freq() const { return m_recurrence.freq; }
    QString intervalText() const { return m_intervalText; }
    QString until() const { return m_recurrence.until; }
    void setTitle(const QString &v);
    void setCalendar(const QString &v);
    void setAllDay(bool v);
    void setStartDate(const QString &v);
    void setStartTime(const QString &v);
    void setEndDate(const QString &v);
    void setEndTime(const QString &v);
    void setZone(const QString &v);
    void setLocation(const QString &v);
    void setDescription(const QString &v);
    void setVideoCall(bool v);
    void setFreq(const QString &v);
    void setIntervalText(const QString &v);
    void setUntil(const QString &v);

    QString mode() const { return m_edit ? QStringLiteral("edit") : QStringLiteral("create"); }
    QString dialogTitle() const;
    QString saveLabel() const;
    bool detached() const;
    QList<int> weekdays() const;
    QList<bool> weekdaysOn() const;
    QStringList attendees() const { return m_attendees; }
    QVariantList reminders() const;
    QVariantList reminderChoices() const;
    QVariantList zoneChoices() const;
    int zoneIndex() const;
    bool canOrgCalendar() const;
    bool canCreateMeetings() const;
    bool videoEnabled() const;
    QString videoLabel() const;
    QString message() const { return m_message; }
    bool busy() const { return m_busy; }
    // The strip compares times within a day, which an all-day event does not have;
    // requestAvailability() then skips the fetch as well.
    bool availabilityVisible() const { return !m_allDay && !m_startDate.isEmpty(); }
    QVariantList availabilityRows() const { return m_availabilityRows; }
    double selectionLeft() const { return m_selectionLeft; }
    double selectionWidth() const { return m_selectionWidth; }
    QString availabilitySummaryText() const;
    bool hasConflicts() const { return m_conflicts > 0; }

    // Derived instants and the row the save writes (for tests and the save itself).
    QDateTime start() const;
    QDateTime end() const;
    // The interval here comes from the text field; m_recurrence keeps the loaded one, and the two
    // can differ while the user types.
    RecurrenceForm recurrence() const;
    QJsonObject eventFields() const;
    // The availability answer as the strip shows it (tests feed rows directly).
    void applyAvailability(const QJsonArray &rows);

signals:
    // Everything that is not one field of its own: the opening, derived texts and lists.
    void formChanged();
    // One per field, so typing in one re-evaluates only what reads it.
    void titleChanged();
    void calendarChanged();
    void allDayChanged();
    void startDateChanged();
    void startTimeChanged();
    void endDateChanged();
    void endTimeChanged();
    void zoneChanged();
    void locationChanged();
    void descriptionChanged();
    void videoCallChanged();
    void freqChanged();
    void intervalTextChanged();
    void untilChanged();
    void messageChanged();
    void busyChanged();
    void availabilityChanged();
    // The fields are filled by now, but for an edited event the attendees and reminders follow
    // later with detailsLoaded.
    void opened();
    // Sent just before closeRequested, and not sent when a required write failed.
    void saved();
    void closeRequested();
    // The attendees and my reminders of an edited event arrived.
    void detailsLoaded();

private:
    // Both openers must call this first: it raises the ticket that makes earlier coroutines stop.
    void reset();
    void emitAll(); // after an opening filled every field
    void setMessage(const QString &m);
    void setBusy(bool b);
    void requestAvailability();
    void recomputeConflicts();
    QString userDefaultZone() const;
    QDateTime now() const;
    // The coroutines take their arguments by value because they outlive the call that starts them;
    // a reference to the caller's string could dangle after the first suspension.
    QCoro::Task<> loadDetails(quint64 ticket, QString eventId);
    QCoro::Task<> fetchAvailability(quint64 ticket, QString orgId, QStringList users,
                                    TimeRange window, QDateTime skipStart, QDateTime skipEnd);
    QCoro::Task<> runSave(quint64 ticket);

    // Turns null by itself when the provider is destroyed, hence the tests before it is used.
    QPointer<account::SessionProvider> m_account;
    Clock m_clock;
    QString m_deviceZone;
    // Raised at each opening. loadDetails() and runSave() carry the value they started with and
    // stop once it differs.
    quint64 m_ticket = 0;
    // Separate from m_ticket because a change of date or attendees starts a new availability
    // request, which must not cancel a running save or the loading of details.
    quint64 m_availabilityTicket = 0;
    // Describes the last request; while it is empty, the next request is sent even if nothing else
    // has changed.
    QString m_availabilityKey;

    bool m_edit = false;
    QString m_scope = QStringLiteral("all");
    // The occurrence as handed to openEdit(). It keeps the original start, whatever dates the form
    // shows by the time of the save.
    std::optional<Occurrence> m_occurrence;
    bool m_askVideo = false;

    QString m_title;
    QString m_calendar = QStringLiteral("personal");
    bool m_allDay = false;
    // Texts as the input fields hold them, to be read in m_zone. They can be unreadable while
    // someone is typing.
    QString m_startDate, m_startTime, m_endDate, m_endTime;
    QString m_zone;
    QString m_location, m_description;
    bool m_videoCall = false;
    RecurrenceForm m_recurrence;
    // Kept as typed, so the field may be empty for a moment without being overwritten by a
    // corrected number.
    QString m_intervalText = QStringLiteral("1");
    // User ids without the creator and without duplicates.
    QStringList m_attendees;
    QList<int> m_reminders;
    // Attendees stored for the event being updated. Empty for a new or detached event, so that the
    // save inserts everyone.
    QStringList m_baselineAttendees;
    QList<std::pair<QString, int>> m_baselineReminders; // id, minutes
    QString m_message;
    bool m_busy = false;

    // Blocks from the last accepted answer, kept so that a changed time can be checked without
    // another request.
    QList<BusyBlock> m_blocks;
    QStringList m_availabilityUsers;
    // The span that both the blocks and the selection are positioned in. It has to match the
    // request the blocks came from, or they would be drawn in the wrong place.
    TimeRange m_window;
    QVariantList m_availabilityRows;
    double m_selectionLeft = 0;
    double m_selectionWidth = 0;
    int m_conflicts = 0;
};

#undef KORVI_FORM_FIELD

} // namespace korvi::calendar
