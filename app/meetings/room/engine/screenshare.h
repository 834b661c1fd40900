#pragma once
// A shared screen or window: the capturer's pictures pushed into the room's screen-share track
// at the chosen mode's size and pace.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>

#include <memory>

#include "screencapture.h"

namespace korvi::meetings {

class CallRoom;

enum class ShareMode { Detail, Motion };

struct ShareModeSettings
{
    QSize box; // pictures are fitted inside, never enlarged
    int fps = 15;
    quint64 maxBitrate = 2'500'000;
    bool maintainResolution = true; // else the frame rate is kept under pressure
};

ShareModeSettings shareModeSettings(ShareMode mode);
// The size a captured picture is sent at: fitted into `box` keeping its shape.
QSize shareFrameSize(const QSize &picture, const QSize &box);

class ScreenShare : public QObject
{
    Q_OBJECT

public:
    ScreenShare(CallRoom *room, std::unique_ptr<ScreenCapturer> capturer,
                QObject *parent = nullptr);
    ~ScreenShare() override;

    ScreenCapturer *capturer() const { return m_capturer.get(); }
    // Publishes the track and starts sending; a running share is stopped first.
    bool start(const CaptureSource &source, ShareMode mode);
    void stop();
    bool sharing() const { return m_timer.isActive(); }
    ShareMode mode() const { return m_mode; }
    int framesSent() const { return m_frames; }

signals:
    // The shared window went away (or the display did): the share has stopped.
    void ended();

private:
    void tick();

    QPointer<CallRoom> m_room;
    std::unique_ptr<ScreenCapturer> m_capturer;
    ShareMode m_mode = ShareMode::Detail;
    ShareModeSettings m_settings;
    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_frames = 0;
};

} // namespace korvi::meetings
