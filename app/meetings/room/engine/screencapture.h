#pragma once
// Capturing a screen or a window for sharing it in a call. One implementation per platform
// behind ScreenCapturer (X11 here; others slot in under their own guard in create()).

#include <QImage>
#include <QList>
#include <QProcessEnvironment>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>

#include <memory>

namespace korvi::meetings {

struct CaptureSource
{
    enum class Kind { Screen, Window };
    Kind kind = Kind::Screen;
    quint64 id = 0; // the window; for a screen, its index
    QString title;  // the window's title, or "Pantalla {n}"
    QRect geometry; // in the display's pixels
    bool viewable = true;
    bool overrideRedirect = false; // menus, tooltips and the like
    QImage thumbnail;

    bool operator==(const CaptureSource &o) const { return kind == o.kind && id == o.id; }
};

// What the picker offers out of what the display has: every screen, then the windows a person
// would recognise (shown, titled, not a menu or tooltip, big enough), never one of `own`.
QList<CaptureSource> pickableSources(const QList<CaptureSource> &all, const QSet<quint64> &own);

// Whether capturing through X11 shows the desktop: an X display, and not a Wayland session
// (whose X server only sees the few X programs).
bool x11CaptureUsable(const QProcessEnvironment &env);

class ScreenCapturer
{
public:
    virtual ~ScreenCapturer() = default;

    // Screens and windows as the display reports them (unfiltered), with thumbnails fitted in
    // `thumbnail` when it is not empty.
    virtual QList<CaptureSource> sources(const QSize &thumbnail) = 0;
    virtual bool start(const CaptureSource &source) = 0;
    // The current picture (Format_RGB32), the last one while a window is not shown (minimised),
    // null once the source is gone.
    virtual QImage grab() = 0;
    virtual void stop() = 0;

    // This system's capturer, nullptr when none works here (the picker then says so).
    static std::unique_ptr<ScreenCapturer> create();
};

} // namespace korvi::meetings
