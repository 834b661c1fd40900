#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace korvi::shell {

// Operating-system notifications: the freedesktop notification service over D-Bus on Linux,
// the user-notification framework on macOS. Errors are swallowed; no click handling.
class NativeNotifications : public QObject
{
    Q_OBJECT

public:
    enum class Permission { Granted, Denied, Undetermined };

    // `bus` carries the freedesktop calls (the session bus unless a test gives its own).
    explicit NativeNotifications(QObject *parent = nullptr);
    NativeNotifications(const QDBusConnection &bus, QObject *parent = nullptr);

    Permission permission() const;
    // Shows the system's prompt where there is one; answers whether it is granted.
    bool requestPermission();
    void send(const QString &title, const QString &body);

    // The post operation: nothing while the window has keyboard focus, the permission is
    // asked for when not granted, then title (and body when non-empty) are sent.
    void post(const QString &title, const QString &body);

    // Whether the application window has keyboard focus (tests replace it).
    void setFocusQuery(std::function<bool()> query) { m_hasFocus = std::move(query); }

    static constexpr const char *kAppName = "KORVI Workspace";
    static constexpr const char *kIcon = "korvi-workspace";

private:
    QDBusConnection m_bus;
    std::function<bool()> m_hasFocus;
};

// Posts through the shell's service; does nothing outside the desktop shell.
void postNativeNotification(const QString &title, const QString &body);

} // namespace korvi::shell
