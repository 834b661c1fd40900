#pragma once
// Hands one remote track's I420 frames from the call engine to a VideoOutput's sink, as
// planar frames (the GPU converts them; no picture is made per frame here).

#include "callroom.h"

#include <QObject>
#include <QPointer>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

namespace korvi::meetings {

class CallVideoBridge : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *room READ room WRITE setRoom NOTIFY roomChanged)
    Q_PROPERTY(QString identity READ identity WRITE setIdentity NOTIFY trackChanged)
    // "camera" or "screen"
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY trackChanged)
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    // A hidden tile takes no frames; a shown one asks for the layer that fits its size.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QSizeF targetSize READ targetSize WRITE setTargetSize NOTIFY targetSizeChanged)
    Q_PROPERTY(int frames READ frames NOTIFY framesChanged)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameSizeChanged)

public:
    explicit CallVideoBridge(QObject *parent = nullptr);
    ~CallVideoBridge() override;

    QObject *room() const { return m_room.data(); }
    void setRoom(QObject *room);
    QString identity() const { return m_identity; }
    void setIdentity(const QString &identity);
    QString source() const { return m_source; }
    void setSource(const QString &source);
    QVideoSink *videoSink() const { return m_sink; }
    void setVideoSink(QVideoSink *sink);
    bool active() const { return m_active; }
    void setActive(bool active);
    QSizeF targetSize() const { return m_target; }
    void setTargetSize(const QSizeF &size);
    int frames() const { return m_frames; }
    QSize frameSize() const { return m_size; }

    // Builds the sink's frame from packed I420 planes; an empty frame for a malformed one.
    static QVideoFrame toVideoFrame(const CallVideoFrame &frame);

signals:
    void roomChanged();
    void trackChanged();
    void videoSinkChanged();
    void framesChanged();
    void activeChanged();
    void targetSizeChanged();
    void frameSizeChanged();

private:
    void resubscribe();
    void onFrame(const QString &identity, int source, const CallVideoFrame &frame);
    void participantChanged(const QString &identity);
    void sendDimension();

    QPointer<CallRoom> m_room;
    QString m_identity;
    QString m_source = QStringLiteral("camera");
    QPointer<QVideoSink> m_sink;
    QMetaObject::Connection m_connection;
    QMetaObject::Connection m_changes;
    bool m_sinkOn = false;
    bool m_active = true;
    QSizeF m_target;
    int m_frames = 0;
    QSize m_size;
};

} // namespace korvi::meetings
