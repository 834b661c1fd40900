/*
 * Decides what can be offered for sharing and whether this system can capture at all.
 * pickableSources() is a pure filter over a list already gathered, and create() asks
 * x11CaptureUsable() about the environment before it builds the X11 capturer.
 */
#include "screencapture.h"

using namespace Qt::Literals::StringLiterals;

namespace korvi::meetings {

#if defined(KORVI_HAVE_XCB_CAPTURE)
std::unique_ptr<ScreenCapturer> createX11Capturer();
#endif

namespace {
// Smaller top-level windows are docks, splash screens and helpers nobody means to present.
constexpr int kMinWindowSide = 64;
} // namespace

QList<CaptureSource> pickableSources(const QList<CaptureSource> &all, const QSet<quint64> &own)
{
    QList<CaptureSource> screens;
    QList<CaptureSource> windows;
    for (const auto &s : all) {
        if (s.kind == CaptureSource::Kind::Screen) {
            screens << s;
            continue;
        }
        // These tests apply to windows alone; screens were accepted above whatever their size or
        // title. A 64 by 64 window passes, a 63 by 400 one does not.
        if (!s.viewable || s.overrideRedirect || own.contains(s.id) ||
            s.title.trimmed().isEmpty() || s.geometry.width() < kMinWindowSide ||
            s.geometry.height() < kMinWindowSide)
            continue;
        windows << s;
    }
    return screens + windows;
}

bool x11CaptureUsable(const QProcessEnvironment &env)
{
    if (env.value(u"DISPLAY"_s).isEmpty())
        return false;
    // Either sign of Wayland is enough to refuse, even with DISPLAY set, as it is under XWayland.
    return env.value(u"XDG_SESSION_TYPE"_s) != u"wayland"_s &&
           env.value(u"WAYLAND_DISPLAY"_s).isEmpty();
}

std::unique_ptr<ScreenCapturer> ScreenCapturer::create()
{
#if defined(Q_OS_MACOS)
    // ScreenCaptureKit's capturer goes here.
    return nullptr;
#elif defined(KORVI_HAVE_XCB_CAPTURE)
    if (!x11CaptureUsable(QProcessEnvironment::systemEnvironment()))
        return nullptr;
    return createX11Capturer();
#else
    return nullptr;
#endif
}

} // namespace korvi::meetings
