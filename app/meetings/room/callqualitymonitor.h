#pragma once
// Samples the call's statistics every 2 s while the quality panel is open (and only then).

#include "callquality.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace korvi::meetings {

class CallQualityMonitor : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(CallQuality)
    Q_PROPERTY(QObject *room READ room WRITE setRoom NOTIFY roomChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // Empty until the first sample: {rtt (absent without one), send, recv, at}.
    Q_PROPERTY(QVariantMap sample READ sample NOTIFY sampleChanged)

public:
    explicit CallQualityMonitor(QObject *parent = nullptr);

    QObject *room() const { return m_room.data(); }
    void setRoom(QObject *room);
    bool active() const { return m_timer.isActive(); }
    void setActive(bool active);
    QVariantMap sample() const;
    void setInterval(int ms) { m_timer.setInterval(ms); }

    // "Copiar diagnóstico": the sample to the clipboard; false before the first one.
    Q_INVOKABLE bool copyDiagnostics();

signals:
    void roomChanged();
    void activeChanged();
    void sampleChanged();

private:
    void onStats(const QList<CallTrackStats> &stats);

    QPointer<CallRoom> m_room;
    QMetaObject::Connection m_stats;
    QTimer m_timer;
    QualitySampler m_sampler;
    std::optional<QualitySample> m_sample;
};

} // namespace korvi::meetings
