/*
 * Runs one capture session whose frames land in a private sink; onFrame passes each one to the
 * preview sink and a thinned-out flow to the room. start drops a running camera first, and stop
 * leaves the room and device id as they were.
 */
#include "camerafeed.h"

#include <QCameraDevice>
#include <QMediaDevices>
#include <QVideoFrame>

namespace korvi::meetings {

CameraFeed::CameraFeed(QObject *parent) : QObject(parent)
{
    m_session.setVideoSink(&m_sink);
    connect(&m_sink, &QVideoSink::videoFrameChanged, this, &CameraFeed::onFrame);
}

CameraFeed::~CameraFeed()
{
    stop();
}

bool CameraFeed::start(CallRoom *room, const QString &deviceId, QString *errorName)
{
    stop();
    QCameraDevice device = QMediaDevices::defaultVideoInput();
    // With an empty or unlisted id the default device stays chosen.
    for (const auto &d : QMediaDevices::videoInputs())
        if (!deviceId.isEmpty() && QString::fromUtf8(d.id()) == deviceId)
            device = d;
    if (device.isNull()) {
        if (errorName)
            *errorName = QStringLiteral("NotFoundError");
        return false;
    }
    m_room = room;
    m_deviceId = deviceId;
    m_camera = std::make_unique<QCamera>(device);
    connect(m_camera.get(), &QCamera::errorOccurred, this, [this](QCamera::Error, const QString &) {
        emit failed(QStringLiteral("NotReadableError"));
    });
    m_session.setCamera(m_camera.get());
    m_camera->start();
    return true;
}

void CameraFeed::stop()
{
    if (!m_camera)
        return;
    m_camera->stop();
    // The session lets go before the camera is destroyed.
    m_session.setCamera(nullptr);
    m_camera.reset();
    m_lastUs = -1;
}

void CameraFeed::onFrame(const QVideoFrame &frame)
{
    if (m_preview)
        m_preview->setVideoFrame(frame);
    if (!m_room || !frame.isValid())
        return;
    // At most 30 frames a second reach the encoder.
    const qint64 us = frame.startTime() >= 0 ? frame.startTime() : -1;
    // Frames at 0, 16667 and 33333 µs: the second is dropped, the third passes. Untimed frames
    // skip this test.
    if (us >= 0 && m_lastUs >= 0 && us - m_lastUs < 33000)
        return;
    m_lastUs = us;
    m_room->pushVideoFrame(TrackSource::Camera, frame.toImage(), us >= 0 ? us : 0);
}

} // namespace korvi::meetings
