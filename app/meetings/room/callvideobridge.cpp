/*
 * Connects one track, chosen by identity and source, to a video sink. Every change of room, track
 * or activity follows the same path: turn the old track's sink off in the room, change the field,
 * then resubscribe for the new one. Frames arrive through onFrame, are copied into a QVideoFrame
 * and passed on, while the target size travels the other way as the wanted video dimension.
 */
#include "callvideobridge.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstring>

using namespace Qt::StringLiterals;

namespace korvi::meetings {
namespace {

TrackSource sourceOf(const QString &name)
{
    // Any name other than "screen" means the camera.
    return name == u"screen" ? TrackSource::ScreenShare : TrackSource::Camera;
}

} // namespace

CallVideoBridge::CallVideoBridge(QObject *parent) : QObject(parent) {}

CallVideoBridge::~CallVideoBridge()
{
    // The room keeps its own switch per track, so it is turned off here; Qt drops the signal
    // connections by itself.
    if (m_room && m_sinkOn && !m_identity.isEmpty())
        m_room->setVideoSink(m_identity, sourceOf(m_source), false);
}

void CallVideoBridge::setRoom(QObject *room)
{
    auto *r = qobject_cast<CallRoom *>(room);
    if (r == m_room)
        return;
    if (m_room && m_sinkOn && !m_identity.isEmpty())
        m_room->setVideoSink(m_identity, sourceOf(m_source), false);
    m_sinkOn = false;
    m_room = r;
    emit roomChanged();
    resubscribe();
}

void CallVideoBridge::setIdentity(const QString &identity)
{
    if (identity == m_identity)
        return;
    // Must come before the assignment below, as the room has to be told about the old identity.
    if (m_room && m_sinkOn && !m_identity.isEmpty())
        m_room->setVideoSink(m_identity, sourceOf(m_source), false);
    m_sinkOn = false;
    m_identity = identity;
    emit trackChanged();
    resubscribe();
}

void CallVideoBridge::setSource(const QString &source)
{
    if (source == m_source)
        return;
    if (m_room && m_sinkOn && !m_identity.isEmpty())
        m_room->setVideoSink(m_identity, sourceOf(m_source), false);
    m_sinkOn = false;
    m_source = source;
    emit trackChanged();
    resubscribe();
}

void CallVideoBridge::setVideoSink(QVideoSink *sink)
{
    if (sink == m_sink)
        return;
    // No resubscription is needed: onFrame reads the sink for each frame, so the next one goes to
    // the new sink.
    m_sink = sink;
    emit videoSinkChanged();
}

void CallVideoBridge::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    emit activeChanged();
    if (!active && m_room && m_sinkOn && !m_identity.isEmpty())
        m_room->setVideoSink(m_identity, sourceOf(m_source), false);
    m_sinkOn = false;
    resubscribe();
}

void CallVideoBridge::setTargetSize(const QSizeF &size)
{
    if (size == m_target)
        return;
    m_target = size;
    emit targetSizeChanged();
    sendDimension();
}

void CallVideoBridge::sendDimension()
{
    // An empty target, with a width or height of 0, is a tile not laid out yet and is not sent.
    if (m_room && m_active && !m_identity.isEmpty() && !m_target.isEmpty())
        m_room->setVideoDimension(m_identity, sourceOf(m_source), m_target.toSize());
}

void CallVideoBridge::resubscribe()
{
    // Drop the old connections first, or each frame would be handled twice after a second call.
    disconnect(m_connection);
    disconnect(m_changes);
    if (!m_room || m_identity.isEmpty() || !m_active)
        return;
    m_connection = connect(m_room, &CallRoom::videoFrameI420, this, &CallVideoBridge::onFrame);
    // The track may be subscribed later (or again): ask whenever the participant changes.
    m_changes =
        connect(m_room, &CallRoom::participantChanged, this, &CallVideoBridge::participantChanged);
    m_sinkOn = m_room->setVideoSink(m_identity, sourceOf(m_source), true);
    sendDimension();
}

void CallVideoBridge::participantChanged(const QString &identity)
{
    if (identity != m_identity || !m_room || !m_active)
        return;
    const bool was = m_sinkOn;
    // Asked again even when already on, since the track behind the identity may be a new one. The
    // size is sent again just when the sink goes from off to on.
    m_sinkOn = m_room->setVideoSink(m_identity, sourceOf(m_source), true);
    if (m_sinkOn && !was)
        sendDimension();
}

QVideoFrame CallVideoBridge::toVideoFrame(const CallVideoFrame &f)
{
    const int w = f.width, h = f.height;
    // Chroma planes are half size rounded up: 5×3 gives 3×2, so the data must hold 15 + 2 × 6 = 27
    // bytes.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (w <= 0 || h <= 0 || f.planes.size() != qsizetype(w) * h + 2 * qsizetype(cw) * ch)
        return {};
    QVideoFrame frame(QVideoFrameFormat(QSize(w, h), QVideoFrameFormat::Format_YUV420P));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    const char *in = f.planes.constData();
    const int widths[3] = {w, cw, cw};
    const int heights[3] = {h, ch, ch};
    for (int p = 0; p < 3; ++p) {
        uchar *out = frame.bits(p);
        const int stride = frame.bytesPerLine(p);
        for (int y = 0; y < heights[p]; ++y) {
            // Copied row by row because the frame's stride may be wider than the row, while the
            // input is packed without gaps.
            std::memcpy(out + qsizetype(y) * stride, in, widths[p]);
            in += widths[p];
        }
    }
    frame.unmap();
    frame.setStartTime(f.timestampUs);
    return frame;
}

void CallVideoBridge::onFrame(const QString &identity, int source, const CallVideoFrame &frame)
{
    // The room's signal carries frames of other tracks too.
    if (identity != m_identity || source != int(sourceOf(m_source)))
        return;
    const QVideoFrame vf = toVideoFrame(frame);
    if (!vf.isValid())
        return;
    if (m_sink)
        m_sink->setVideoFrame(vf);
    const QSize size(frame.width, frame.height);
    if (size != m_size) {
        m_size = size;
        emit frameSizeChanged();
    }
    // Counts valid frames even when no sink is set.
    ++m_frames;
    emit framesChanged();
}

} // namespace korvi::meetings
