#pragma once

#include <QObject>
#include <QVariant>

namespace korvi::org {

// Seconds since the last user input: the system-wide reading when it is a number, else the
// seconds since the last pointer, key, wheel or touch event inside the app.
double idleSeconds(const QVariant &systemReading, qint64 lastInAppInputMs, qint64 nowMs);

// Watches the application's input events for the in-app fallback.
class InAppInputClock : public QObject
{
    Q_OBJECT

public:
    static InAppInputClock *instance();
    qint64 lastInputMs() const { return m_lastInputMs; }
    // The reading used by the presence tick, now.
    static double currentIdleSeconds();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    InAppInputClock();
    qint64 m_lastInputMs;
};

} // namespace korvi::org
