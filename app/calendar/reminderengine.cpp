/*
 * Runs reminder ticks for whichever user and company the account currently names. follow()
 * compares the account with the stored ids and, on a difference, stops the engine and starts it
 * with a new planner and realtime channel. The timers, the calendar bus and direct calls all lead
 * to tick(), which launches the runTick() coroutine. Each run shares ownership of its planner and
 * checks it after every wait, so stopping the planner is what ends runs still in flight.
 */
#include "reminderengine.h"

#include "backendclient.h"
#include "calendarbus.h"
#include "caltime.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "sessionprovider.h"

using namespace Qt::Literals::StringLiterals;
using korvi::backend::ChangeEvent;
using korvi::backend::PostgresChange;

namespace korvi::calendar {

ReminderEngine::ReminderEngine(QObject *parent)
    : ReminderEngine(account::SessionProvider::instance(), {}, true, parent)
{
}

ReminderEngine::ReminderEngine(account::SessionProvider *account, ReminderPlanner::Clock clock,
                               bool autoTick, QObject *parent)
    : QObject(parent), m_account(account), m_clock(std::move(clock)), m_autoTick(autoTick)
{
    m_periodic.setInterval(ReminderPlanner::kTickMs);
    connect(&m_periodic, &QTimer::timeout, this, &ReminderEngine::tick);
    m_changeDelay.setSingleShot(true);
    m_changeDelay.setInterval(ReminderPlanner::kChangeTickDelayMs);
    connect(&m_changeDelay, &QTimer::timeout, this, &ReminderEngine::tick);
    // Queued, so nothing starts inside the constructor and the creator can connect to the signals
    // first.
    QMetaObject::invokeMethod(this, &ReminderEngine::init, Qt::QueuedConnection);
}

ReminderEngine::~ReminderEngine()
{
    stop();
}

void ReminderEngine::init()
{
    if (!m_account)
        return;
    connect(m_account, &account::SessionProvider::currentChanged, this, &ReminderEngine::follow);
    connect(m_account, &account::SessionProvider::sessionChanged, this, &ReminderEngine::follow);
    follow();
}

QString ReminderEngine::channelName() const
{
    return m_channel ? m_channel->name() : QString();
}

void ReminderEngine::follow()
{
    const QString org = m_account->currentOrgId();
    const QString user = m_account->userId();
    // The planner is part of the test so that an engine which could not start, say for want of a
    // client, tries again on the next signal with the same ids.
    if (org == m_orgId && user == m_userId && m_planner)
        return;
    stop();
    m_orgId = org;
    m_userId = user;
    if (!m_orgId.isEmpty() && !m_userId.isEmpty() && m_account->client())
        start();
}

void ReminderEngine::stop()
{
    // Read before the planner goes, so that runningChanged is emitted only when something was
    // running.
    const bool was = running();
    if (m_planner)
        m_planner->stop(); // ticks still waiting on the backend end at their next step
    // Drops the engine's share only; a suspended tick keeps the planner alive through its own.
    m_planner.reset();
    m_periodic.stop();
    m_changeDelay.stop();
    // A connection left in place would add up with the one start() makes, and each bus change
    // would tick twice.
    disconnect(m_busConnection);
    backend::RealtimeClient::removeChannel(m_channel);
    m_channel = nullptr;
    if (was)
        emit runningChanged();
}

void ReminderEngine::start()
{
    m_planner = std::make_shared<ReminderPlanner>(m_clock);
    auto *rt = m_account->client()->realtime();
    m_channel = rt->channel(u"reminders:"_s + m_userId + u':' + m_orgId, {}, this);
    const auto changed = [this](const PostgresChange &) { changeArrived(); };
    m_channel->onPostgresChanges(ChangeEvent::All, u"event_reminders"_s,
                                 u"user_id=eq."_s + m_userId, changed);
    m_channel->onPostgresChanges(ChangeEvent::All, u"calendar_events"_s, u"org_id=eq."_s + m_orgId,
                                 changed);
    // Deletes carry only the primary key, which neither filter matches: take them all and
    // keep those of loaded reminders and their events.
    const auto deleted = [this](const PostgresChange &c) {
        const QString id = c.oldRecord.value(u"id").toString();
        // Stopping clears the planner, so a late delete must find it gone without harm.
        if (m_planner && m_planner->holds(c.table, id))
            changeArrived();
    };
    m_channel->onPostgresChanges(ChangeEvent::Delete, u"event_reminders"_s, QString(), deleted);
    m_channel->onPostgresChanges(ChangeEvent::Delete, u"calendar_events"_s, QString(), deleted);
    m_channel->subscribe();
    m_busConnection = connect(CalendarBus::instance(), &CalendarBus::changed, this, [this] {
        if (m_planner)
            m_planner->markStale();
        tick();
    });
    if (m_autoTick)
        m_periodic.start();
    emit runningChanged();
    // The periodic timer first fires after a full interval, so the first tick is made here, even
    // with `autoTick` off.
    tick();
}

void ReminderEngine::changeArrived()
{
    if (!m_planner)
        return;
    m_planner->markStale();
    // Starting a running timer restarts it, so a burst gives one tick after its last change:
    // changes at 0, 200 and 400 ms with a 500 ms delay tick at 900 ms.
    if (m_autoTick)
        m_changeDelay.start();
}

void ReminderEngine::tick()
{
    if (m_planner)
        runTick(m_planner);
}

// The planner is taken by value so that the coroutine owns a share while suspended. After each
// co_await the engine may be deleted or stopped, so `self` is checked before any member is
// touched.
QCoro::Task<> ReminderEngine::runTick(std::shared_ptr<ReminderPlanner> planner)
{
    QPointer self(this);
    if (planner->stopped())
        co_return;
    backend::BackendClient *client = m_account ? m_account->client() : nullptr;
    if (!client)
        co_return;
    if (planner->needsReload()) {
        auto rows = co_await client->from(u"event_reminders"_s)
                        .select(u"id,minutes_before,last_fired_for,event:calendar_events(*)"_s)
                        .eq(u"user_id"_s, m_userId)
                        .eq(u"org_id"_s, m_orgId)
                        .exec();
        if (!self || planner->stopped())
            co_return;
        // A failed query hands over an empty array.
        planner->load(rows ? rows->toArray() : QJsonArray());
    }
    int fired = 0;
    for (const ReminderFiring &f : planner->due()) {
        QJsonObject args;
        args.insert(u"p_reminder"_s, f.reminder_id);
        args.insert(u"p_occurrence"_s, formatTimestamp(f.occurrence_start));
        auto answer = co_await client->rpc(u"fire_event_reminder"_s, args).exec();
        Q_UNUSED(answer); // not used, and not retried before the next reload
        if (!self || planner->stopped())
            co_return;
        // Recorded whatever the answer was, so the count covers calls made, failed ones included.
        planner->recordFired(f.reminder_id, f.occurrence_start);
        ++fired;
    }
    // Runs that end early, for want of a client or after a stop, do not emit this.
    emit tickFinished(fired);
}

} // namespace korvi::calendar
