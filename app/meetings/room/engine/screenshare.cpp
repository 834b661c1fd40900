/*
 * Runs a screen share from a timer: each tick grabs a picture, shrinks it to the mode's box and
 * pushes it into the room's track. start() brings up the capturer, then the track, then the timer,
 * and stop() undoes all three. The active timer doubles as the sharing flag.
 */
#include "screenshare.h"

#include "callroom.h"

namespace korvi::meetings {

ShareModeSettings shareModeSettings(ShareMode mode)
{
    if (mode == ShareMode::Motion)
        return {QSize(1280, 720), 30, 3'000'000, false};
    return {QSize(1920, 1080), 15, 2'500'000, true};
}

QSize shareFrameSize(const QSize &picture, const QSize &box)
{
    if (picture.isEmpty() || box.isEmpty())
        return {};
    if (picture.width() <= box.width() && picture.height() <= box.height())
        return picture;
    // A 2560x1600 picture in a 1920x1080 box becomes 1728x1080. A very thin one, such as 5000x1,
    // would round to height 0, so each side is kept at 1 or more.
    return picture.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

ScreenShare::ScreenShare(CallRoom *room, std::unique_ptr<ScreenCapturer> capturer, QObject *parent)
    : QObject(parent), m_room(room), m_capturer(std::move(capturer))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ScreenShare::tick);
}

ScreenShare::~ScreenShare()
{
    stop();
}

bool ScreenShare::start(const CaptureSource &source, ShareMode mode)
{
    stop();
    if (!m_room || !m_capturer || !m_capturer->start(source))
        return false;
    m_mode = mode;
    m_settings = shareModeSettings(mode);
    CallRoom::VideoPublishOptions o;
    o.source = TrackSource::ScreenShare;
    o.size = shareFrameSize(source.geometry.size(), m_settings.box);
    o.maxBitrate = m_settings.maxBitrate;
    o.maxFramerate = m_settings.fps;
    o.maintainResolution = m_settings.maintainResolution;
    if (!m_room->publishVideo(o)) {
        // The timer is not running yet, so stop() would return early; the capturer has to be
        // stopped directly.
        m_capturer->stop();
        return false;
    }
    m_frames = 0;
    m_clock.start();
    // Whole milliseconds: 33 for 30 fps, 66 for 15. Started before the first tick() so that a
    // stop() from inside it takes effect.
    m_timer.start(1000 / m_settings.fps);
    tick();
    return true;
}

void ScreenShare::stop()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    m_capturer->stop();
    if (m_room)
        m_room->unpublishVideo(TrackSource::ScreenShare);
}

void ScreenShare::tick()
{
    if (!m_room) {
        stop();
        return;
    }
    QImage picture = m_capturer->grab();
    if (picture.isNull()) {
        // Stopping first means sharing() is already false when slots connected to ended() run.
        stop();
        emit ended();
        return;
    }
    // Worked out for each picture, since a shared window can change size after the track was
    // published.
    const QSize size = shareFrameSize(picture.size(), m_settings.box);
    if (size != picture.size()) {
        // Text stays readable only with a filtered reduction; motion trades it for time.
        picture = picture.scaled(size, Qt::IgnoreAspectRatio,
                                 m_mode == ShareMode::Detail ? Qt::SmoothTransformation
                                                             : Qt::FastTransformation);
    }
    // Nanoseconds to microseconds, counted from start().
    if (m_room->pushVideoFrame(TrackSource::ScreenShare, picture, m_clock.nsecsElapsed() / 1000))
        ++m_frames;
}

} // namespace korvi::meetings
