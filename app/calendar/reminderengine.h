#pragma once

#include "reminderplanner.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <memory>

namespace korvi::account {
class SessionProvider;
}
namespace korvi::backend {
class RealtimeChannel;
}

namespace korvi::calendar {

// Fires the signed-in user's event reminders of the current company: a tick on start and
// every 30 s, a tick 500 ms after any change on `reminders:`, an immediate one on
// `korvi:calendar`. A change of user or company stops the running engine (its ticks end at
// their next step) and starts a fresh one with an empty cache. The frame creates one.
class ReminderEngine : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    explicit ReminderEngine(QObject *parent = nullptr);
    // Tests pass their own account context and clock; `autoTick` false leaves the timers
    // off so that the test decides when ticks happen.
    ReminderEngine(account::SessionProvider *account, ReminderPlanner::Clock clock, bool autoTick,
                   QObject *parent = nullptr);
    ~ReminderEngine() override;

    bool running() const { return m_planner && !m_planner->stopped(); }
    QString channelName() const;
    const ReminderPlanner *planner() const { return m_planner.get(); }

    Q_INVOKABLE void tick();
    // A realtime change: stale cache, tick half a second later.
    void changeArrived();

signals:
    void runningChanged();
    // A tick ran to its end (tests wait on it); `fired` calls were made in it.
    void tickFinished(int fired);

private:
    void init();
    void follow();
    void stop();
    void start();
    QCoro::Task<> runTick(std::shared_ptr<ReminderPlanner> planner);

    QPointer<account::SessionProvider> m_account;
    ReminderPlanner::Clock m_clock;
    bool m_autoTick = true;
    QString m_orgId;
    QString m_userId;
    std::shared_ptr<ReminderPlanner> m_planner;
    QTimer m_periodic;
    QTimer m_changeDelay;
    QPointer<backend::RealtimeChannel> m_channel;
    QMetaObject::Connection m_busConnection;
};

} // namespace korvi::calendar
