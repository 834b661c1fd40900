/*
 * Holds back an action until its triggers pause, checking a stored deadline each time the timer
 * fires.
 */
#include "debouncer.h"

#include <QDateTime>

namespace korvi::messaging {

Debouncer::Debouncer(int intervalMs, std::function<void()> action, QObject *parent)
    : QObject(parent), m_interval(intervalMs), m_action(std::move(action)),
      m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Debouncer::poll);
}

void Debouncer::trigger()
{
    m_deadline = m_clock() + m_interval;
    m_pending = true;
    m_timer.start(m_interval);
}

void Debouncer::cancel()
{
    m_pending = false;
    m_timer.stop();
}

void Debouncer::poll()
{
    if (!m_pending)
        return;
    const qint64 left = m_deadline - m_clock();
    // Fired early: with a deadline of 1220 and the clock at 1215, wait 5 ms more.
    if (left > 0) {
        m_timer.start(int(left));
        return;
    }
    // Cleared before the action runs, so the action may call trigger() again.
    m_pending = false;
    m_timer.stop();
    m_action();
}

} // namespace korvi::messaging
