/*
 * Asks the platform how long the user has been idle and passes the reading through one filter, so
 * that callers get either a usable number or a null QVariant.
 */
#include "idlequery.h"

#include <QGuiApplication>
#include <cmath>

#if defined(KORVI_HAVE_XSS)
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#endif

#if defined(Q_OS_MACOS)
double korviMacIdleSeconds(); // platform/mac/idle_mac.mm
#endif

namespace korvi::shell {

QVariant idleReading(double seconds)
{
    // Zero is a valid reading; -1, NaN and infinity become null.
    if (!std::isfinite(seconds) || seconds < 0)
        return {};
    return QVariant(seconds);
}

QVariant systemIdleSeconds()
{
#if defined(Q_OS_MACOS)
    return idleReading(korviMacIdleSeconds());
#elif defined(KORVI_HAVE_XSS)
    // The interface is null when Qt is not running on X11, for example under Wayland.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    if (!display)
        return {};
    XScreenSaverInfo *info = XScreenSaverAllocInfo();
    if (!info)
        return {};
    QVariant result;
    // The extension reports milliseconds: 2500 becomes 2.5.
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
        result = idleReading(static_cast<double>(info->idle) / 1000.0);
    XFree(info);
    return result;
#else
    return {};
#endif
}

} // namespace korvi::shell
