/*
 * Sends desktop notifications as D-Bus calls without waiting for an answer. post() is the guarded
 * entry: it stops when the application has focus or permission is refused, and otherwise calls
 * send(), which does no such checks. The free function reaches the same path through the shell
 * singleton.
 */
#include "nativenotifications.h"

#include "shellservices.h"

#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>

using namespace Qt::Literals::StringLiterals;

namespace korvi::shell {

namespace {
bool windowHasFocus()
{
    // A plain QCoreApplication has no windows, so the cast comes first and the answer is then
    // false.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) &&
           QGuiApplication::focusWindow() != nullptr;
}
} // namespace

NativeNotifications::NativeNotifications(QObject *parent)
    : NativeNotifications(QDBusConnection::sessionBus(), parent)
{
}

NativeNotifications::NativeNotifications(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus), m_hasFocus(windowHasFocus)
{
}

NativeNotifications::Permission NativeNotifications::permission() const
{
    // The freedesktop service has no permission model: it is always granted there.
    return Permission::Granted;
}

bool NativeNotifications::requestPermission()
{
    return permission() == Permission::Granted;
}

void NativeNotifications::send(const QString &title, const QString &body)
{
#ifdef Q_OS_MACOS
    // The macOS build posts through the user-notification framework (platform/mac).
    Q_UNUSED(title);
    Q_UNUSED(body);
#else
    if (!m_bus.isConnected())
        return;
    auto call = QDBusMessage::createMethodCall(u"org.freedesktop.Notifications"_s,
                                               u"/org/freedesktop/Notifications"_s,
                                               u"org.freedesktop.Notifications"_s, u"Notify"_s);
    // The order is fixed by the Notify signature: 0 replaces no earlier notification, the empty
    // list and map mean no actions or hints, and -1 leaves the display time to the server.
    call << QString::fromLatin1(kAppName) << uint(0) << QString::fromLatin1(kIcon) << title << body
         << QStringList() << QVariantMap() << int(-1);
    // No reply is awaited: a missing or failing service is not the caller's concern.
    call.setAutoStartService(true);
    m_bus.send(call);
#endif
}

void NativeNotifications::post(const QString &title, const QString &body)
{
    // An empty focus query counts as not focused, so the notification goes out.
    if (m_hasFocus && m_hasFocus())
        return;
    if (permission() != Permission::Granted && !requestPermission())
        return;
    send(title, body);
}

void postNativeNotification(const QString &title, const QString &body)
{
    // The instance is null until the shell is fully constructed and again after its destruction.
    if (auto *shell = ShellServices::instance())
        shell->notifications()->post(title, body);
}

} // namespace korvi::shell
