/*
 * Backs the calendar event editor: an opening fills the whole form, setters change it and signal,
 * and save() validates it and writes it to the backend in awaited steps. The stored state is
 * wall-clock text plus a zone; start() and end() derive the instants whenever validation, the
 * event row or the availability strip needs them. m_ticket guards loading and saving,
 * m_availabilityTicket guards the strip, and a coroutine whose copy no longer matches drops its
 * answer. Loaded attendees and reminders are also kept as a baseline, so that a save writes just
 * the differences.
 */
#include "eventeditor.h"

#include "backendclient.h"
#include "calendarbus.h"
#include "calendarmodel.h"
#include "caltime.h"
#include "dialogservice.h"
#include "errormessages.h"
#include "eventrules.h"
#include "querybuilder.h"
#include "sessionprovider.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace korvi::calendar {

namespace {
// Uses the error code when the backend sent no message, so that errorMessage is not handed an
// empty text while a code is there.
QString mapped(const backend::BackendError &e)
{
    return account::errorMessage(e.message.isEmpty() ? e.code : e.message);
}

// Blank input becomes JSON null instead of an empty string: two spaces give null, while " Room 2 "
// gives "Room 2".
QJsonValue textOrNull(const QString &text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(t);
}

// Carries no response, unlike my own row, which runSave() upserts as accepted.
QJsonObject attendeeRow(const QString &eventId, const QString &userId, const QString &orgId)
{
    return {{u"event_id"_s, eventId}, {u"user_id"_s, userId}, {u"org_id"_s, orgId}};
}

QJsonObject reminderRow(const QString &eventId, const QString &userId, const QString &orgId,
                        int minutes)
{
    return {{u"event_id"_s, eventId},
            {u"user_id"_s, userId},
            {u"org_id"_s, orgId},
            {u"minutes_before"_s, minutes}};
}

QJsonObject eventArg(const QString &eventId)
{
    return {{u"p_event"_s, eventId}};
}

// fetchAvailability() hands the same window to busyBlocks, so the question and the reading of the
// answer cover the same span.
QJsonObject availabilityArgs(const QString &orgId, const QJsonArray &users, const TimeRange &window)
{
    return {{u"p_org"_s, orgId},
            {u"p_users"_s, users},
            {u"p_from"_s, formatTimestamp(window.from)},
            {u"p_to"_s, formatTimestamp(window.to)}};
}

// Row security hides rows the caller may not change: an update that touched nothing is a refusal.
const QString kRefused = u"No tienes permiso para realizar esta acción."_s;
} // namespace

EventEditorForm::EventEditorForm(QObject *parent)
    : EventEditorForm(account::SessionProvider::instance(), {}, deviceZoneName(), parent)
{
}

// Lets the caller fix the account, the clock and the device zone. A null account is tolerated: the
// permission checks then answer false and save() stops before any write.
EventEditorForm::EventEditorForm(account::SessionProvider *account, Clock clock, QString deviceZone,
                                 QObject *parent)
    : QObject(parent), m_account(account), m_clock(std::move(clock)),
      m_deviceZone(std::move(deviceZone))
{
    // Reads m_account and m_deviceZone, so it has to come after both are initialised.
    m_zone = userDefaultZone();
    if (m_account)
        connect(m_account, &account::SessionProvider::permsChanged, this,
                &EventEditorForm::formChanged);
}

EventEditorForm::~EventEditorForm() = default;

// An empty m_clock means the system time in UTC. start(), end() and openCreate() all ask here, so
// a fixed clock makes their results repeatable.
QDateTime EventEditorForm::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

// The profile's zone wins; without an account, or with that value missing or empty, the device
// zone is used.
QString EventEditorForm::userDefaultZone() const
{
    const QString profileZone =
        m_account ? m_account->profile().value(u"timezone").toString() : QString();
    return profileZone.isEmpty() ? m_deviceZone : profileZone;
}

// Blanks the form for a new opening. It sends no signals for the single fields: the opener fills
// them first and then calls emitAll(), so bindings do not read a half-filled form. Mode, scope,
// zone and dates are left as they were, which is why the openers set them afterwards.
void EventEditorForm::reset()
{
    ++m_ticket; // answers of a previous opening are dropped
    m_message.clear();
    m_busy = false;
    m_occurrence.reset();
    m_title.clear();
    m_calendar = u"personal"_s;
    m_allDay = false;
    m_location.clear();
    m_description.clear();
    m_videoCall = false;
    m_recurrence = RecurrenceForm{};
    m_intervalText = u"1"_s;
    m_attendees.clear();
    m_reminders.clear();
    m_baselineAttendees.clear();
    m_baselineReminders.clear();
    // With the key gone, the next opening fetches again even for the same people, day and zone.
    m_availabilityKey.clear();
    m_blocks.clear();
    emit messageChanged();
    emit busyChanged();
}

void EventEditorForm::openCreate(const QString &start, bool askVideo)
{
    reset();
    m_edit = false;
    m_scope = u"all"_s;
    m_askVideo = askVideo;
    m_zone = userDefaultZone();
    // Text that does not parse is replaced by now() below, so the form still opens with dates
    // filled in.
    QDateTime s = parseTimestamp(start);
    if (!s.isValid())
        s = now();
    const WallTime from = instantToWallTime(s, m_zone);
    // The hour is added to the instant and then converted, so the date moves along when needed: a
    // start at 23:30 normally ends at 00:30 on the following day.
    const WallTime to = instantToWallTime(s.addSecs(3600), m_zone);
    m_startDate = from.date;
    m_startTime = from.time;
    m_endDate = to.date;
    m_endTime = to.time;
    m_videoCall = askVideo && canCreateMeetings();
    // A new event starts with one reminder, 10 minutes before. The baseline is empty, so the save
    // inserts it like one picked by hand.
    m_reminders = {10};
    emitAll();
    requestAvailability();
    emit opened();
}

// Shows the fields of the occurrence at once and leaves attendees and reminders to loadDetails().
// That coroutine also makes the first availability request, because the people to ask about are
// not known earlier.
void EventEditorForm::openEdit(const QVariantMap &occurrence, const QString &scope)
{
    reset();
    m_occurrence = occurrenceFromVariant(occurrence);
    if (!m_occurrence)
        return;
    m_edit = true;
    // Any scope other than "this" counts as "all". Mode, scope and occurrence must be set before
    // detached() is asked below.
    m_scope = scope == u"this" ? u"this"_s : u"all"_s;
    const CalendarEvent &e = *m_occurrence->event;
    m_zone = e.timezone.isEmpty() ? userDefaultZone() : e.timezone;
    const bool one = detached();
    // For a whole series the form shows the start of the series, not of the occurrence that was
    // picked. The save writes starts_at on the series row, so showing the third occurrence's date
    // would move the beginning of the series there.
    const QDateTime s = one ? m_occurrence->start : e.starts_at;
    const QDateTime t = one ? m_occurrence->end : e.ends_at;
    const WallTime from = instantToWallTime(s, m_zone);
    const WallTime to = editorShownEnd(t, e.all_day, m_zone);
    m_title = e.title;
    m_calendar = e.calendar == u"org" ? u"org"_s : u"personal"_s;
    m_allDay = e.all_day;
    m_startDate = from.date;
    m_startTime = from.time;
    m_endDate = to.date;
    m_endTime = to.time;
    m_location = e.location;
    m_description = e.description;
    m_videoCall = !e.meeting_id.isEmpty();
    // A detached occurrence keeps the blank recurrence from reset(), since it is saved as a single
    // event.
    if (!one) {
        m_recurrence = parseRule(e.rrule, e.recurrence_until, m_zone);
        // The text must show the stored interval exactly: recurrence() keeps a value beyond the
        // normal range while the two agree.
        m_intervalText = QString::number(m_recurrence.interval);
    }
    emitAll();
    emit opened();
    loadDetails(m_ticket, e.id);
}

// Fetches the attendees and my own reminders, and records what runSave() later compares the form
// with.
QCoro::Task<> EventEditorForm::loadDetails(quint64 ticket, QString eventId)
{
    // The form can be destroyed while the queries run, so self is tested after the awaits before
    // any member is read.
    QPointer self(this);
    if (!m_account || !m_account->client())
        co_return;
    auto *client = m_account->client();
    const QString me = m_account->userId();
    auto people =
        client->from(u"event_attendees"_s).select(u"user_id"_s).eq(u"event_id"_s, eventId).exec();
    auto mine = client->from(u"event_reminders"_s)
                    .select(u"id,minutes_before"_s)
                    .eq(u"event_id"_s, eventId)
                    .eq(u"user_id"_s, me)
                    .exec();
    auto peopleRows = co_await std::move(people);
    auto reminderRows = co_await std::move(mine);
    // One check serves both answers. A newer opening has raised m_ticket and cleared the lists,
    // and these rows would then be added to the wrong event.
    if (!self || ticket != m_ticket || !m_occurrence)
        co_return;
    // The creator is left out here and in setAttendees(), so both agree on what m_attendees holds.
    const QString creator = m_occurrence->event->created_by;
    for (const QJsonValue &v : peopleRows ? peopleRows->toArray() : QJsonArray()) {
        const QString id = v.toObject().value(u"user_id").toString();
        if (!id.isEmpty() && id != creator && !m_attendees.contains(id))
            m_attendees.append(id);
    }
    for (const QJsonValue &v : reminderRows ? reminderRows->toArray() : QJsonArray()) {
        const QJsonObject r = v.toObject();
        const int minutes = r.value(u"minutes_before").toInt();
        // The row id is stored next to the minutes because runSave() deletes reminders by id.
        m_baselineReminders.append({r.value(u"id").toString(), minutes});
        if (!m_reminders.contains(minutes))
            m_reminders.append(minutes);
    }
    std::sort(m_reminders.begin(), m_reminders.end());
    if (detached()) {
        // The save creates a new row: everything in the form is new.
        m_baselineReminders.clear();
    } else {
        // If A and B are loaded and the form holds B and C at saving, the save inserts C and
        // deletes A. For a detached occurrence the baseline stays empty, so B and C would both be
        // inserted for the new row.
        m_baselineAttendees = m_attendees;
    }
    emit formChanged();
    requestAvailability();
    emit detailsLoaded();
}

// Stores the value, signals, then runs the extra step. Returning early on an equal value keeps a
// two-way QML binding from signalling back and forth. The last argument may be empty or hold
// several statements, as semicolons do not split a macro argument; a comma outside parentheses
// would.
#define KORVI_SETTER(name, member, type, signal, after)                                            \
    void EventEditorForm::name(type v)                                                             \
    {                                                                                              \
        if (member == v)                                                                           \
            return;                                                                                \
        member = v;                                                                                \
        emit signal();                                                                             \
        after;                                                                                     \
    }
// Start time, end date and end time merely recompute from the blocks already fetched, because the
// fetched window depends on the start date and the zone. All-day and zone changes go through
// requestAvailability() instead.
KORVI_SETTER(setCalendar, m_calendar, const QString &, calendarChanged, )
// availabilityVisible and zoneChoices read these two as well.
KORVI_SETTER(setAllDay, m_allDay, bool, allDayChanged, emit formChanged(); requestAvailability())
KORVI_SETTER(setZone, m_zone, const QString &, zoneChanged, emit formChanged();
             requestAvailability())
KORVI_SETTER(setStartTime, m_startTime, const QString &, startTimeChanged, recomputeConflicts())
KORVI_SETTER(setEndDate, m_endDate, const QString &, endDateChanged, recomputeConflicts())
KORVI_SETTER(setEndTime, m_endTime, const QString &, endTimeChanged, recomputeConflicts())
KORVI_SETTER(setVideoCall, m_videoCall, bool, videoCallChanged, )
KORVI_SETTER(setIntervalText, m_intervalText, const QString &, intervalTextChanged, )
KORVI_SETTER(setUntil, m_recurrence.until, const QString &, untilChanged, )
KORVI_SETTER(setFreq, m_recurrence.freq, const QString &, freqChanged, )
#undef KORVI_SETTER

void EventEditorForm::emitAll()
{
    // Runs once every field has its new value, so a handler that reads several fields gets one
    // consistent event.
    emit titleChanged();
    emit calendarChanged();
    emit allDayChanged();
    emit startDateChanged();
    emit startTimeChanged();
    emit endDateChanged();
    emit endTimeChanged();
    emit zoneChanged();
    emit locationChanged();
    emit descriptionChanged();
    emit videoCallChanged();
    emit freqChanged();
    emit intervalTextChanged();
    emit untilChanged();
    emit formChanged();
}

// Length limits hold whatever the input field allows.
void EventEditorForm::setTitle(const QString &v)
{
    // The comparison uses the cut text: typing a 201st character leaves the same first 200, so
    // nothing changes and no signal goes out.
    if (m_title == v.left(kMaxTitle))
        return;
    m_title = v.left(kMaxTitle);
    emit titleChanged();
}

void EventEditorForm::setLocation(const QString &v)
{
    if (m_location == v.left(kMaxTitle))
        return;
    m_location = v.left(kMaxTitle);
    emit locationChanged();
}

void EventEditorForm::setDescription(const QString &v)
{
    if (m_description == v.left(kMaxDescription))
        return;
    m_description = v.left(kMaxDescription);
    emit descriptionChanged();
}

void EventEditorForm::setStartDate(const QString &v)
{
    if (m_startDate == v)
        return;
    m_startDate = v;
    // A start after the end drags the end date along.
    const QDate s = QDate::fromString(v, Qt::ISODate);
    // With the end on the 8th, a start moved to the 10th sets the end to the 10th, while an end on
    // the 12th stays. An unreadable end is replaced as well; an unreadable start leaves the end
    // alone.
    const QDate e = QDate::fromString(m_endDate, Qt::ISODate);
    if (s.isValid() && (!e.isValid() || s > e)) {
        m_endDate = v;
        emit endDateChanged();
    }
    emit startDateChanged();
    emit formChanged(); // availabilityVisible
    requestAvailability();
}

QString EventEditorForm::dialogTitle() const
{
    if (!m_edit)
        return u"Nuevo evento"_s;
    return detached() ? u"Editar este evento"_s : u"Editar evento"_s;
}

QString EventEditorForm::saveLabel() const
{
    return m_edit ? u"Guardar"_s : u"Crear evento"_s;
}

// Tells whether the save splits one occurrence off its series. A single event opened with scope
// "this" is not detached: it has no series to leave and is updated in place.
bool EventEditorForm::detached() const
{
    return m_edit && m_scope == u"this" && m_occurrence && m_occurrence->event->isSeries();
}

QList<int> EventEditorForm::weekdays() const
{
    return m_recurrence.byweekday;
}

// Turns the picked days into seven flags by position: days 0 and 2 give true at 0 and 2 and false
// elsewhere. Other numbers are passed over, as they would index outside the list.
QList<bool> EventEditorForm::weekdaysOn() const
{
    QList<bool> on(7, false);
    for (int d : m_recurrence.byweekday) {
        if (d >= 0 && d < 7)
            on[d] = true;
    }
    return on;
}

void EventEditorForm::toggleWeekday(int weekday)
{
    if (weekday < 0 || weekday > 6)
        return;
    if (m_recurrence.byweekday.contains(weekday))
        m_recurrence.byweekday.removeAll(weekday);
    else
        m_recurrence.byweekday.append(weekday); // the order picked is the order stored
    emit formChanged();
}

QVariantList EventEditorForm::reminders() const
{
    QVariantList out;
    for (int m : m_reminders)
        out.append(m);
    return out;
}

void EventEditorForm::toggleReminder(int minutes)
{
    // The namespace is needed: inside the class the plain name finds this member function, which
    // hides the free function that works on a list.
    m_reminders = calendar::toggleReminder(m_reminders, minutes);
    emit formChanged();
}

QVariantList EventEditorForm::reminderChoices() const
{
    QVariantList out;
    for (const ReminderChoice &c : REMINDER_CHOICES)
        out.append(QVariantMap{{u"minutes"_s, c.minutes}, {u"label"_s, c.label.toString()}});
    return out;
}

// Searches a list built from the same three arguments as in zoneChoices(), so the index fits the
// entries shown. A zone that is not found gives -1, which becomes 0.
int EventEditorForm::zoneIndex() const
{
    return std::max(
        0, int(editorZoneChoices(m_zone, userDefaultZone(), m_deviceZone).indexOf(m_zone)));
}

QVariantList EventEditorForm::zoneChoices() const
{
    QVariantList out;
    for (const QString &z : editorZoneChoices(m_zone, userDefaultZone(), m_deviceZone))
        out.append(QVariantMap{{u"value"_s, z}, {u"text"_s, zoneLabel(z)}});
    return out;
}

// Filters before comparing: empty ids, duplicates and the creator go, and the order of the rest is
// kept. With creator X, the input X, A, A, B gives A, B.
void EventEditorForm::setAttendees(const QStringList &ids)
{
    QStringList next;
    // The creator of an edited event may be someone else. For a new event it is the signed-in
    // user, whose own row runSave() writes separately.
    const QString creator = m_occurrence ? m_occurrence->event->created_by
                            : m_account  ? m_account->userId()
                                         : QString();
    for (const QString &id : ids) {
        if (!id.isEmpty() && id != creator && !next.contains(id))
            next.append(id);
    }
    if (next == m_attendees)
        return;
    m_attendees = next;
    emit formChanged();
    requestAvailability();
}

// Goes through setAttendees(), so the signal and the availability request follow, and an id that
// is not in the list changes nothing.
void EventEditorForm::removeAttendee(const QString &id)
{
    QStringList next = m_attendees;
    next.removeAll(id);
    setAttendees(next);
}

bool EventEditorForm::canOrgCalendar() const
{
    return m_account && m_account->can(u"calendar.org_manage"_s);
}

bool EventEditorForm::canCreateMeetings() const
{
    return m_account && m_account->can(u"meetings.create"_s);
}

// Once an event has a meeting the choice is locked, as the save has no step that removes one. A
// detached occurrence becomes a new row without a meeting, so the choice is open again.
bool EventEditorForm::videoEnabled() const
{
    if (!canCreateMeetings())
        return false;
    const bool hasMeeting = m_edit && m_occurrence && !m_occurrence->event->meeting_id.isEmpty();
    return !hasMeeting || detached();
}

QString EventEditorForm::videoLabel() const
{
    const bool included =
        m_edit && !detached() && m_occurrence && !m_occurrence->event->meeting_id.isEmpty();
    return u"Añadir videollamada de KORVI"_s + (included ? u" (ya incluida)"_s : QString());
}

// Worked out from the texts on each call, so no stored instant can go stale when a date, time,
// zone or the all-day flag changes.
QDateTime EventEditorForm::start() const
{
    return editorStart(m_startDate, m_startTime, m_allDay, m_zone, now());
}

QDateTime EventEditorForm::end() const
{
    return editorEnd(m_endDate, m_endTime, m_allDay, m_zone, now());
}

// With 45 stored, the text 45 stays 45, but 40 becomes 30 and 0 becomes 1. Text that is not a
// whole number gives 1.
RecurrenceForm EventEditorForm::recurrence() const
{
    RecurrenceForm form = m_recurrence;
    bool ok = false;
    const int n = m_intervalText.trimmed().toInt(&ok);
    // A stored interval beyond the field's range is kept while the field still shows it.
    form.interval = ok && n == m_recurrence.interval ? n : ok ? std::clamp(n, 1, 30) : 1;
    return form;
}

// Builds the row for insert and update alike; runSave() adds org_id and created_by when it
// inserts. Emptied values are sent as null rather than left out, so that an update can clear them.
QJsonObject EventEditorForm::eventFields() const
{
    const bool one = detached();
    const RecurrenceForm form =
        withDefaultWeekday(recurrence(), QDate::fromString(m_startDate, Qt::ISODate));
    // A detached occurrence gets neither a rule nor an end of recurrence, otherwise its new row
    // would start a second series.
    const QString rule = one ? QString() : buildRule(form);
    const QDateTime until = one ? QDateTime() : recurrenceUntilFor(form, m_zone);
    return {{u"title"_s, m_title.trimmed()},
            {u"calendar"_s, m_calendar},
            {u"all_day"_s, m_allDay},
            {u"starts_at"_s, formatTimestamp(start())},
            {u"ends_at"_s, formatTimestamp(end())},
            {u"timezone"_s, m_zone},
            {u"location"_s, textOrNull(m_location)},
            {u"description"_s, textOrNull(m_description)},
            {u"rrule"_s, rule.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(rule)},
            {u"recurrence_until"_s,
             until.isValid() ? QJsonValue(formatTimestamp(until)) : QJsonValue(QJsonValue::Null)}};
}

void EventEditorForm::setMessage(const QString &m)
{
    if (m_message == m)
        return;
    m_message = m;
    emit messageChanged();
}

void EventEditorForm::setBusy(bool b)
{
    if (m_busy == b)
        return;
    m_busy = b;
    emit busyChanged();
}

// Ignored while a save is running. Validation comes before the client check, so a problem in the
// form is shown even when there is no client to write with.
void EventEditorForm::save()
{
    if (m_busy)
        return;
    setMessage(QString());
    const QString problem = validateEvent(m_title, start(), end());
    if (!problem.isEmpty()) {
        setMessage(problem);
        return;
    }
    if (!m_account || !m_account->client())
        return;
    // Must come before runSave(): the coroutine runs inside this call up to its first suspension
    // and clears the flag itself at the end.
    setBusy(true);
    runSave(m_ticket);
}

// Writes in sequence, because attendees, reminders and the meeting need the event's id. After each
// await self and the ticket are tested: the form may be gone or reopened, and its members would
// then describe another event.
QCoro::Task<> EventEditorForm::runSave(quint64 ticket)
{
    QPointer self(this);
    auto *client = m_account->client();
    const QString me = m_account->userId();
    const QString org = m_account->currentOrgId();
    const bool one = detached();
    // A detached occurrence is inserted as a row of its own although the form is in edit mode.
    const bool creating = !m_edit || one;
    // Built before the first await, so typing during the save does not alter the event row being
    // written.
    QJsonObject fields = eventFields();
    // The captured references stay valid across awaits because those locals live in the coroutine
    // frame.
    const auto fail = [&](const QString &message) {
        if (!self || ticket != m_ticket)
            return;
        setMessage(message);
        setBusy(false);
    };

    if (one) {
        // Appended to the row as stored now, not to the copy the editor opened with.
        QJsonObject args;
        args.insert(u"p_event"_s, m_occurrence->event->id);
        // This is the occurrence's original start. The form's start may have been moved by the
        // user and would then not name the date to leave out of the series.
        args.insert(u"p_start"_s, formatTimestamp(m_occurrence->start));
        auto r = co_await client->rpc(u"add_event_exdate"_s, args).exec();
        if (!self || ticket != m_ticket)
            co_return;
        if (!r || r->toString().isEmpty())
            co_return fail(r ? kRefused : mapped(r.error()));
    }

    QString eventId;
    if (creating) {
        fields.insert(u"org_id"_s, org);
        fields.insert(u"created_by"_s, me);
        backend::WriteOptions opts;
        // The row is asked back because the later steps need its new id, and because an empty
        // answer shows that nothing was stored.
        opts.returning = backend::Returning::Representation;
        auto r =
            co_await client->from(u"calendar_events"_s).insert(fields, opts).select(u"id"_s).exec();
        if (!self || ticket != m_ticket)
            co_return;
        const QJsonArray rows = r ? r->toArray() : QJsonArray();
        if (!r || rows.isEmpty())
            co_return fail(r ? kRefused : mapped(r.error()));
        eventId = rows.first().toObject().value(u"id").toString();
    } else {
        eventId = m_occurrence->event->id;
        backend::WriteOptions opts;
        // Without the rows in the answer, an update that matched nothing would look like a
        // success.
        opts.returning = backend::Returning::Representation;
        auto r = co_await client->from(u"calendar_events"_s)
                     .update(fields, opts)
                     .eq(u"id"_s, eventId)
                     .select(u"id"_s)
                     .exec();
        if (!self || ticket != m_ticket)
            co_return;
        if (!r || r->toArray().isEmpty())
            co_return fail(r ? kRefused : mapped(r.error()));
    }

    // Attendees: added rows must land; removals and my own row are best effort.
    QJsonArray added;
    for (const QString &id : std::as_const(m_attendees)) {
        if (!m_baselineAttendees.contains(id))
            added.append(attendeeRow(eventId, id, org));
    }
    QStringList removed;
    for (const QString &id : std::as_const(m_baselineAttendees)) {
        if (!m_attendees.contains(id))
            removed.append(id);
    }
    if (!added.isEmpty()) {
        auto r = co_await client->from(u"event_attendees"_s).insert(added).exec();
        if (!self || ticket != m_ticket)
            co_return;
        if (!r)
            co_return fail(mapped(r.error()));
    }
    if (!removed.isEmpty()) {
        auto r = co_await client->from(u"event_attendees"_s)
                     .delete_()
                     .eq(u"event_id"_s, eventId)
                     .in(u"user_id"_s, removed)
                     .exec();
        if (!self || ticket != m_ticket)
            co_return;
    }
    // My own row is written when others are invited or a video call is wanted; an event with
    // neither gets none.
    if (!m_attendees.isEmpty() || m_videoCall) {
        backend::WriteOptions opts;
        opts.upsert = true;
        opts.ignoreDuplicates = true; // an existing row of mine keeps its answer
        opts.onConflict = u"event_id,user_id"_s;
        QJsonObject own;
        own.insert(u"event_id"_s, eventId);
        own.insert(u"user_id"_s, me);
        own.insert(u"org_id"_s, org);
        own.insert(u"response"_s, u"accepted"_s);
        auto r = co_await client->from(u"event_attendees"_s).upsert(own, opts).exec();
        if (!self || ticket != m_ticket)
            co_return;
    }

    // Reminders: deletions are best effort, insertions must land.
    QStringList gone;
    QList<int> kept;
    // With 10 and 30 stored and the form holding 10 and 60, 10 is kept, the row of 30 is deleted
    // by its id, and 60 alone is inserted below.
    for (const auto &[id, minutes] : std::as_const(m_baselineReminders)) {
        if (m_reminders.contains(minutes))
            kept.append(minutes);
        else
            gone.append(id);
    }
    if (!gone.isEmpty()) {
        auto r = co_await client->from(u"event_reminders"_s).delete_().in(u"id"_s, gone).exec();
        if (!self || ticket != m_ticket)
            co_return;
    }
    QJsonArray newReminders;
    for (int minutes : std::as_const(m_reminders)) {
        if (!kept.contains(minutes))
            newReminders.append(reminderRow(eventId, me, org, minutes));
    }
    if (!newReminders.isEmpty()) {
        auto r = co_await client->from(u"event_reminders"_s).insert(newReminders).exec();
        if (!self || ticket != m_ticket)
            co_return;
        if (!r)
            co_return fail(mapped(r.error()));
    }

    // A detached occurrence counts as having no meeting even when its series has one, so with the
    // flag set its new row gets a meeting of its own.
    const bool hasMeeting = m_edit && !one && !m_occurrence->event->meeting_id.isEmpty();
    if (m_videoCall && !hasMeeting) {
        auto r = co_await client->rpc(u"create_meeting_for_event"_s, eventArg(eventId)).exec();
        if (!self || ticket != m_ticket)
            co_return;
        if (!r)
            co_return fail(mapped(r.error()));
    } else if (hasMeeting) {
        auto r = co_await client->rpc(u"sync_meeting_from_event"_s, eventArg(eventId)).exec();
        if (!self || ticket != m_ticket)
            co_return;
    }

    // Cleared before the signals go out, so that handlers of saved and closeRequested find the
    // form idle.
    setBusy(false);
    // A detached occurrence is announced as an update, although a new row was inserted for it.
    if (auto *dialogs = ui::DialogService::instance())
        dialogs->toast(creating && !one ? u"Evento creado"_s : u"Evento actualizado"_s);
    CalendarBus::instance()->raise();
    emit saved();
    emit closeRequested();
}

// Leaves m_ticket alone, so closing the dialog does not cut off a running save. The key has to go
// too: with it kept, the next request for the same day would return early and the dropped answer
// would not be fetched again.
void EventEditorForm::closed()
{
    ++m_availabilityTicket;
    m_availabilityKey.clear();
}

void EventEditorForm::requestAvailability()
{
    if (!availabilityVisible() || !m_account || !m_account->client()) {
        emit formChanged();
        return;
    }
    const QString org = m_account->currentOrgId();
    QStringList users{m_account->userId()};
    users.append(m_attendees);
    // Holds what the answer depends on. For organisation o1, me as u1 and one guest u2 it reads
    // o1|u1,u2|date|zone. Times and end date are left out because the window comes from the start
    // date and the zone.
    const QString key = org + u'|' + users.join(u',') + u'|' + m_startDate + u'|' + m_zone;
    if (key == m_availabilityKey)
        return; // only times changed
    // Key, users, window and ticket change together, so an accepted answer is drawn against the
    // people and the span it was asked for.
    m_availabilityKey = key;
    m_availabilityUsers = users;
    m_window = availabilityWindow(m_startDate, m_zone);
    // An event being edited may itself be among the busy times, so its current span is handed on
    // as the one to skip. For a new event both stay invalid.
    QDateTime skipStart, skipEnd;
    if (m_edit) {
        skipStart = start();
        skipEnd = end();
    }
    fetchAvailability(++m_availabilityTicket, org, users, m_window, skipStart, skipEnd);
}

// Relies on requestAvailability() having checked the account and its client, which are used here
// without a test.
QCoro::Task<> EventEditorForm::fetchAvailability(quint64 ticket, QString orgId, QStringList users,
                                                 TimeRange window, QDateTime skipStart,
                                                 QDateTime skipEnd)
{
    QPointer self(this);
    QJsonArray ids;
    for (const QString &u : users)
        ids.append(u);
    const QJsonObject args = availabilityArgs(orgId, ids, window);
    auto r = co_await m_account->client()->rpc(u"get_availability"_s, args).exec();
    if (!self || ticket != m_availabilityTicket)
        co_return; // superseded, or the strip closed
    m_blocks = busyBlocks(r ? r->toArray() : QJsonArray(), m_zone, window, skipStart, skipEnd);
    recomputeConflicts();
}

// Takes the place of a fetch: sets users, window and blocks from the rows handed in, and leaves
// the key and the ticket as they are.
void EventEditorForm::applyAvailability(const QJsonArray &rows)
{
    QStringList users{m_account ? m_account->userId() : QString()};
    users.append(m_attendees);
    m_availabilityUsers = users;
    m_window = availabilityWindow(m_startDate, m_zone);
    m_blocks = busyBlocks(rows, m_zone, m_window, m_edit ? start() : QDateTime(),
                          m_edit ? end() : QDateTime());
    recomputeConflicts();
}

// Works from the blocks in memory, so it can run on each change of a time without asking the
// backend.
void EventEditorForm::recomputeConflicts()
{
    m_conflicts = int(usersInConflict(m_blocks, start(), end()).size());
    m_availabilityRows.clear();
    // Going by user keeps the order of the request, me first, and gives a person without blocks a
    // row with an empty list.
    for (const QString &user : std::as_const(m_availabilityUsers)) {
        QVariantList blocks;
        for (const BusyBlock &b : std::as_const(m_blocks)) {
            if (b.user_id != user)
                continue;
            // The strip wants left and width rather than two ends: positions 0.25 and 0.5 become
            // left 0.25 and width 0.25.
            const double l = availabilityPosition(b.start, m_window);
            blocks.append(QVariantMap{{u"left"_s, l},
                                      {u"width"_s, availabilityPosition(b.end, m_window) - l}});
        }
        m_availabilityRows.append(QVariantMap{{u"userId"_s, user}, {u"blocks"_s, blocks}});
    }
    m_selectionLeft = availabilityPosition(start(), m_window);
    m_selectionWidth = availabilityPosition(end(), m_window) - m_selectionLeft;
    emit availabilityChanged();
}

QString EventEditorForm::availabilitySummaryText() const
{
    return availabilitySummary(m_conflicts);
}

} // namespace korvi::calendar
