#pragma once
// The local camera during a call: frames from the system camera go to the call engine's
// published track and to the local picture's sink.

#include "callroom.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QObject>
#include <QPointer>
#include <QVideoSink>

#include <memory>

namespace korvi::meetings {

class CameraFeed : public QObject
{
    Q_OBJECT

public:
    explicit CameraFeed(QObject *parent = nullptr);
    ~CameraFeed() override;

    // False (with the device error name) when there is no camera to start.
    bool start(CallRoom *room, const QString &deviceId, QString *errorName);
    void stop();
    bool running() const { return m_camera != nullptr; }
    QString deviceId() const { return m_deviceId; }
    void setPreviewSink(QVideoSink *sink) { m_preview = sink; }

signals:
    void failed(const QString &errorName);

private:
    void onFrame(const QVideoFrame &frame);

    QPointer<CallRoom> m_room;
    QPointer<QVideoSink> m_preview;
    QString m_deviceId;
    std::unique_ptr<QCamera> m_camera;
    QMediaCaptureSession m_session;
    QVideoSink m_sink;
    qint64 m_lastUs = -1;
};

} // namespace korvi::meetings
