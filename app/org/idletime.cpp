/*
 * Works out how long the user has been idle. An event filter on the application object stamps the
 * time of input events, and currentIdleSeconds() gives that stamp to idleSeconds() as the fallback
 * for the system reading.
 */
#include "idletime.h"

#include "idlequery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>

namespace korvi::org {

double idleSeconds(const QVariant &systemReading, qint64 lastInAppInputMs, qint64 nowMs)
{
    bool ok = false;
    const double s =
        systemReading.isValid() && !systemReading.isNull() ? systemReading.toDouble(&ok) : 0.0;
    if (ok && s >= 0)
        return s;
    // If the clock was set back, the difference is negative and counts as 0; from 5000 to 7500 ms
    // gives 2.5.
    return qMax<qint64>(0, nowMs - lastInAppInputMs) / 1000.0;
}

InAppInputClock::InAppInputClock() : m_lastInputMs(QDateTime::currentMSecsSinceEpoch())
{
    // The first instance() call must come after the application object exists, or no events are
    // seen.
    if (auto *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

InAppInputClock *InAppInputClock::instance()
{
    static InAppInputClock *clock = new InAppInputClock;
    return clock;
}

double InAppInputClock::currentIdleSeconds()
{
    return idleSeconds(shell::systemIdleSeconds(), instance()->lastInputMs(),
                       QDateTime::currentMSecsSinceEpoch());
}

bool InAppInputClock::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
        m_lastInputMs = QDateTime::currentMSecsSinceEpoch();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace korvi::org
