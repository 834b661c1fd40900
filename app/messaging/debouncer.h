#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace korvi::messaging {

// Start-or-restart timer: a burst of triggers fires the action once, `interval` after the
// last trigger. The deadline is read from an injectable clock, so tests advance time by hand
// and call `poll()` where the timer would have fired.
class Debouncer : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;

    Debouncer(int intervalMs, std::function<void()> action, QObject *parent = nullptr);

    void setClock(Clock clock) { m_clock = std::move(clock); }
    int interval() const { return m_interval; }
    bool pending() const { return m_pending; }

    void trigger();
    void cancel();
    // Fires when the deadline has passed; otherwise waits for the rest of it.
    void poll();

private:
    int m_interval;
    std::function<void()> m_action;
    Clock m_clock;
    qint64 m_deadline = 0;
    bool m_pending = false;
    QTimer m_timer;
};

} // namespace korvi::messaging
