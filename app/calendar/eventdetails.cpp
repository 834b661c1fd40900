/*
 * Loads and changes what the details dialog shows for one occurrence. Opening sets the occurrence
 * at once and then reads attendees, reminders and the meeting in a coroutine; the write actions
 * run as coroutines too. Each coroutine carries the ticket of the opening it belongs to and gives
 * up after a wait if the object is gone or the ticket has moved on, so a late answer can't land in
 * another occurrence's view. Writes share one busy flag and one rule for failure: an error or an
 * empty result ends in a toast and leaves the dialog open.
 */
#include "eventdetails.h"

#include "backendclient.h"
#include "calendarbus.h"
#include "calendarmodel.h"
#include "caltime.h"
#include "dialogservice.h"
#include "errormessages.h"
#include "eventrules.h"
#include "querybuilder.h"
#include "sessionprovider.h"

using namespace Qt::Literals::StringLiterals;

namespace korvi::calendar {

namespace {
// Looks the text up by the backend's message and falls back to the code when the message is empty.
QString mapped(const backend::BackendError &e)
{
    return account::errorMessage(e.message.isEmpty() ? e.code : e.message);
}
// Shown when a write succeeds as a request but touches no row.
const QString kRefused = u"No tienes permiso para realizar esta acción."_s;
} // namespace

EventDetailsModel::EventDetailsModel(QObject *parent)
    : EventDetailsModel(account::SessionProvider::instance(), deviceZoneName(), parent)
{
}

EventDetailsModel::EventDetailsModel(account::SessionProvider *account, QString deviceZone,
                                     QObject *parent)
    : QObject(parent), m_account(account), m_zone(std::move(deviceZone))
{
}

// The only place where the ticket and the occurrence change, and they change together. A coroutine
// that finds its ticket still current may therefore rely on m_occ being set and the same as when
// it started.
void EventDetailsModel::open(const QVariantMap &occurrence)
{
    ++m_ticket;
    m_occ = occurrenceFromVariant(occurrence);
    m_attendees.clear();
    m_reminders.clear();
    m_meetingStatus.clear();
    m_meetingAdmin = false;
    // A write begun for the previous occurrence gives up on its old ticket without clearing the
    // flag, so it is cleared here.
    setBusy(false);
    emit openedChanged();
    emit dataChanged();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    if (m_occ)
        load(m_ticket);
}

QCoro::Task<> EventDetailsModel::load(quint64 ticket)
{
    QPointer self(this);
    if (!m_account || !m_account->client())
        co_return;
    auto *client = m_account->client();
    // A copy, because open() may replace m_occ while this coroutine waits.
    const CalendarEvent event = *m_occ->event;
    auto people = client->from(u"event_attendees"_s)
                      .select(u"user_id,response"_s)
                      .eq(u"event_id"_s, event.id)
                      .exec();
    auto mine = client->from(u"event_reminders"_s)
                    .select(u"minutes_before"_s)
                    .eq(u"event_id"_s, event.id)
                    .eq(u"user_id"_s, m_account->userId())
                    .exec();
    auto peopleRows = co_await std::move(people);
    auto reminderRows = co_await std::move(mine);
    QString status;
    bool admin = false;
    if (!event.meeting_id.isEmpty()) {
        auto meeting = client->from(u"meetings"_s)
                           .select(u"status,invite_code"_s)
                           .eq(u"id"_s, event.meeting_id)
                           .maybeSingle()
                           .exec();
        QJsonObject roomArgs;
        roomArgs.insert(u"p_meeting"_s, event.meeting_id);
        auto room = client->rpc(u"meeting_admin_room"_s, roomArgs).exec();
        auto m = co_await std::move(meeting);
        auto a = co_await std::move(room);
        if (m && m->isObject())
            status = m->toObject().value(u"status").toString();
        // Only the success of the call counts; what it returned is not looked at.
        admin = a.ok();
    }
    // Results stay in locals up to this point, so an outdated read changes nothing and a current
    // one appears in a single update.
    if (!self || ticket != m_ticket)
        co_return;
    m_attendees.clear();
    // A failed read counts as an empty list, so the dialog still opens with whatever else arrived.
    for (const QJsonValue &v : peopleRows ? peopleRows->toArray() : QJsonArray()) {
        const QJsonObject r = v.toObject();
        m_attendees.append({r.value(u"user_id").toString(), r.value(u"response").toString()});
    }
    m_reminders.clear();
    for (const QJsonValue &v : reminderRows ? reminderRows->toArray() : QJsonArray())
        m_reminders.append(v.toObject().value(u"minutes_before").toInt());
    m_meetingStatus = status;
    m_meetingAdmin = admin;
    emit dataChanged();
    emit loaded();
}

QVariantMap EventDetailsModel::occurrence() const
{
    return m_occ ? occurrenceToVariant(*m_occ) : QVariantMap{};
}

QString EventDetailsModel::dialogTitle() const
{
    return m_occ && m_occ->event->calendar == u"org" ? u"Evento de la empresa"_s : u"Evento"_s;
}

QString EventDetailsModel::eventTitle() const
{
    return m_occ ? m_occ->event->title : QString();
}

QString EventDetailsModel::timeLine() const
{
    return m_occ ? occurrenceTimeLine(*m_occ, m_zone) : QString();
}

QString EventDetailsModel::recurrenceLine() const
{
    // The qualifier is needed: inside the class the plain name finds this method and hides the
    // free function.
    return m_occ ? calendar::recurrenceLine(*m_occ->event) : QString();
}

QString EventDetailsModel::location() const
{
    return m_occ ? m_occ->event->location : QString();
}

QString EventDetailsModel::description() const
{
    return m_occ ? m_occ->event->description : QString();
}

bool EventDetailsModel::isSeries() const
{
    return m_occ && m_occ->event->isSeries();
}

QString EventDetailsModel::meetingId() const
{
    return m_occ ? m_occ->event->meeting_id : QString();
}

QString EventDetailsModel::meetingLine() const
{
    if (meetingId().isEmpty())
        return {};
    QString line = u"Videollamada de KORVI"_s;
    // Until the read is done, or when it failed, the status is empty and the line stays without a
    // suffix.
    if (m_meetingStatus == u"cancelled")
        line += u" (cancelada)"_s;
    else if (m_meetingStatus == u"ended")
        line += u" (finalizada)"_s;
    return line;
}

bool EventDetailsModel::meetingActive() const
{
    return m_meetingStatus == u"scheduled" || m_meetingStatus == u"live";
}

QString EventDetailsModel::reminderLine() const
{
    return calendar::reminderLine(m_reminders);
}

EventAttendees EventDetailsModel::attendees() const
{
    EventAttendees out;
    if (!m_occ)
        return out;
    const QString creator = m_occ->event->created_by;
    QList<std::pair<QString, QString>> ordered;
    // Only the creator is moved to the front; the others keep the order they were read in. Rows B,
    // C, A with A as creator give A, B, C. A creator without a row is not added.
    for (const auto &a : m_attendees) {
        if (a.first == creator)
            ordered.prepend(a);
        else
            ordered.append(a);
    }
    for (const auto &[user, response] : ordered) {
        out.append({user, user == creator, response, responseLabel(response)});
    }
    return out;
}

QString EventDetailsModel::attendeesHeading() const
{
    return calendar::attendeesHeading(int(m_attendees.size()));
}

bool EventDetailsModel::isCreator() const
{
    return m_occ && m_account && m_occ->event->created_by == m_account->userId();
}

bool EventDetailsModel::mayManage() const
{
    if (!m_occ || !m_account)
        return false;
    // The creator may manage the event in any calendar; the permission helps others only with
    // events of the organisation calendar.
    return isCreator() ||
           (m_occ->event->calendar == u"org" && m_account->can(u"calendar.org_manage"_s));
}

bool EventDetailsModel::hasMyRow() const
{
    const QString me = m_account ? m_account->userId() : QString();
    return std::any_of(m_attendees.cbegin(), m_attendees.cend(),
                       [&](const auto &a) { return a.first == me; });
}

// The organiser may have an attendee row too but is not asked for an answer.
bool EventDetailsModel::showAnswer() const
{
    return hasMyRow() && !isCreator();
}

QString EventDetailsModel::myResponse() const
{
    const QString me = m_account ? m_account->userId() : QString();
    for (const auto &a : m_attendees) {
        if (a.first == me)
            return a.second;
    }
    return {};
}

void EventDetailsModel::setBusy(bool b)
{
    if (m_busy == b)
        return;
    m_busy = b;
    emit busyChanged();
}

void EventDetailsModel::failed(const QString &message)
{
    // Cleared before the toast, so the user can try again at once.
    setBusy(false);
    if (auto *dialogs = ui::DialogService::instance())
        dialogs->toast(message, u"danger"_s);
}

void EventDetailsModel::answer(const QString &response)
{
    if (!m_occ || m_busy || !m_account || !m_account->client())
        return;
    // Set before the coroutine starts, so a second click is already stopped by the check above.
    setBusy(true);
    runAnswer(m_ticket, response);
}

// The response is taken by value because the coroutine outlives the call; a reference could dangle
// after the first wait.
QCoro::Task<> EventDetailsModel::runAnswer(quint64 ticket, QString response)
{
    QPointer self(this);
    backend::WriteOptions opts;
    // Asks for the changed rows back. Without them, an update that matched nothing would look the
    // same as one that worked.
    opts.returning = backend::Returning::Representation;
    QJsonObject values;
    values.insert(u"response"_s, response);
    auto r = co_await m_account->client()
                 ->from(u"event_attendees"_s)
                 .update(values, opts)
                 .eq(u"event_id"_s, m_occ->event->id)
                 .eq(u"user_id"_s, m_account->userId())
                 .exec();
    // Nothing to tidy up here: the later open() has already reset the busy flag.
    if (!self || ticket != m_ticket)
        co_return;
    if (!r || r->toArray().isEmpty())
        co_return failed(r ? kRefused : mapped(r.error()));
    setBusy(false);
    // Reads the attendees again, so the new answer is shown as stored and not as assumed.
    load(m_ticket);
    emit changed();
}

void EventDetailsModel::withdraw()
{
    if (!m_occ || m_busy || !m_account || !m_account->client())
        return;
    setBusy(true);
    runWithdraw(m_ticket);
}

QCoro::Task<> EventDetailsModel::runWithdraw(quint64 ticket)
{
    QPointer self(this);
    backend::WriteOptions opts;
    opts.returning = backend::Returning::Representation;
    // Both filters are needed: the event alone would match the rows of the other attendees as
    // well.
    auto r = co_await m_account->client()
                 ->from(u"event_attendees"_s)
                 .delete_(opts)
                 .eq(u"event_id"_s, m_occ->event->id)
                 .eq(u"user_id"_s, m_account->userId())
                 .exec();
    if (!self || ticket != m_ticket)
        co_return;
    if (!r || r->toArray().isEmpty())
        co_return failed(r ? kRefused : mapped(r.error()));
    setBusy(false);
    if (auto *dialogs = ui::DialogService::instance())
        dialogs->toast(u"Ya no participas en este evento"_s);
    emit changed();
    emit closeRequested();
}

void EventDetailsModel::remove(const QString &scope)
{
    if (!m_occ || m_busy || !m_account || !m_account->client())
        return;
    if (scope != u"all") {
        setBusy(true);
        runRemove(m_ticket, scope);
        return;
    }
    auto *dialogs = ui::DialogService::instance();
    const quint64 ticket = m_ticket;
    QPointer self(this);
    // The answer to the question may come long after it was asked. By then the dialog may be gone
    // or show another occurrence, so the object and the ticket are checked before anything is
    // deleted.
    const auto go = [self, ticket](bool ok) {
        if (!ok || !self || ticket != self->m_ticket)
            return;
        self->setBusy(true);
        self->runRemove(ticket, u"all"_s);
    };
    if (!dialogs) {
        go(true);
        return;
    }
    dialogs->confirm(u"Eliminar evento"_s, deleteAllConfirmText(!meetingId().isEmpty()),
                     u"Eliminar"_s, true, go);
}

// Each scope leaves its outcome in r as a list of touched rows, so the check and the closing steps
// at the end serve all of them. One occurrence is excluded through a backend call, "following"
// shortens the series, and the last branch deletes the row itself.
QCoro::Task<> EventDetailsModel::runRemove(quint64 ticket, QString scope)
{
    QPointer self(this);
    auto *client = m_account->client();
    const CalendarEvent event = *m_occ->event;
    backend::WriteOptions opts;
    opts.returning = backend::Returning::Representation;
    backend::Result<QJsonValue> r;
    QJsonObject values;
    if (scope == u"this") {
        // Appended to the row as stored now, not to the copy loaded with the view.
        QJsonObject args;
        args.insert(u"p_event"_s, event.id);
        // Read before the first wait, while m_occ is certainly the occurrence the user chose.
        args.insert(u"p_start"_s, formatTimestamp(m_occ->start));
        auto added = co_await client->rpc(u"add_event_exdate"_s, args).exec();
        if (!self || ticket != m_ticket)
            co_return;
        if (!added || added->toString().isEmpty())
            co_return failed(added ? kRefused : mapped(added.error()));
        // The call answers with a string, not with rows, so a list of one stands in to pass the
        // common check below.
        r = QJsonValue(QJsonArray{event.id});
    } else if (scope == u"following") {
        // The row stays and only its end moves, so the occurrences before the chosen one are kept.
        values.insert(u"recurrence_until"_s, formatTimestamp(followingCutoff(m_occ->start)));
        r = co_await client->from(u"calendar_events"_s)
                .update(values, opts)
                .eq(u"id"_s, event.id)
                .select(u"id"_s)
                .exec();
    } else {
        // Only a meeting still waiting to start is cancelled; one that is live, ended or already
        // cancelled is left as it is. The status comes from the last completed read.
        if (!event.meeting_id.isEmpty() && m_meetingStatus == u"scheduled") {
            // A failed cancel does not keep the event.
            QJsonObject args;
            args.insert(u"p_meeting"_s, event.meeting_id);
            auto cancelled = co_await client->rpc(u"cancel_meeting"_s, args).exec();
            Q_UNUSED(cancelled);
            // The wait for the cancel may have outlasted the dialog, and the event is then not
            // deleted.
            if (!self || ticket != m_ticket)
                co_return;
        }
        r = co_await client->from(u"calendar_events"_s)
                .delete_(opts)
                .eq(u"id"_s, event.id)
                .select(u"id"_s)
                .exec();
    }
    if (!self || ticket != m_ticket)
        co_return;
    // An error shows its own message; an empty list means no row was touched and reads as a
    // refusal.
    if (!r || r->toArray().isEmpty())
        co_return failed(r ? kRefused : mapped(r.error()));
    setBusy(false);
    if (auto *dialogs = ui::DialogService::instance())
        dialogs->toast(u"Evento eliminado"_s);
    CalendarBus::instance()->raise();
    emit changed();
    emit closeRequested();
}

} // namespace korvi::calendar
