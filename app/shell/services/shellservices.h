/*
 * Owns the native services and offers them to C++ and QML through one instance. Most accessors
 * return plain pointers that stay owned by the shell. Restarting runs the close handlers first and
 * then relaunches, while the updater gets the same two steps as a hook.
 */
#pragma once

#include "deeplinks.h"
#include "externalopener.h"
#include "nativenotifications.h"
#include "sessionstore.h"
#include "updateservice.h"
#include "windowstate.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QQmlEngine;
class QJSEngine;

namespace korvi::shell {

// The native services the UI layer may call, registered once at start-up in a
// fixed order and handed to QML as the singleton `Shell`.
class ShellServices : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Shell)
    QML_SINGLETON
    Q_PROPERTY(korvi::shell::SessionStore *sessionStore READ sessionStore CONSTANT)
    Q_PROPERTY(korvi::shell::ExternalOpener *opener READ opener CONSTANT)
    Q_PROPERTY(korvi::shell::DeepLinkService *deepLinks READ deepLinks CONSTANT)
    Q_PROPERTY(korvi::shell::UpdateService *updates READ updates CONSTANT)
    Q_PROPERTY(bool isMac READ isMac CONSTANT)
    Q_PROPERTY(QString primaryModifierLabel READ primaryModifierLabel CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    // `dataDir` holds korvi-session.json and .window-state.json.
    explicit ShellServices(const QString &dataDir, QObject *parent = nullptr);
    ~ShellServices() override;

    static ShellServices *instance();
    // QML's singleton factory: it returns the existing object and marks it as owned by C++, so the
    // engine does not delete it. The shell must therefore be constructed before QML first uses it.
    static ShellServices *create(QQmlEngine *, QJSEngine *);

    WindowStateService &windowState() { return *m_windowState; }
    SessionStore *sessionStore() const { return m_sessionStore.get(); }
    ExternalOpener *opener() const { return m_opener.get(); }
    DeepLinkService *deepLinks() const { return m_deepLinks.get(); }
    NativeNotifications *notifications() const { return m_notifications.get(); }
    UpdateService *updates() const { return m_updates.get(); }

    Q_INVOKABLE bool openUrl(const QString &url) { return m_opener->openUrl(url); }
    Q_INVOKABLE void restart();
    Q_INVOKABLE QVariant systemIdleSeconds() const;

    static bool isMac();
    static QString primaryModifierLabel();
    static QString version();

    // Handlers run before the main window closes.
    void addCloseRequestedHandler(std::function<void()> handler);
    // Moves the list out before calling it, so each handler runs once even if closing is requested
    // again.
    void runCloseRequestedHandlers();

private:
    // Stops listening before starting the new process and drops korvi: arguments; if the start
    // fails, it listens again and returns false.
    bool relaunch(const QString &program);

    // Members are destroyed in reverse order, so the updater, whose hooks use the shell, goes
    // before the deep-link service.
    std::unique_ptr<WindowStateService> m_windowState;
    std::unique_ptr<DeepLinkService> m_deepLinks;
    std::unique_ptr<NativeNotifications> m_notifications;
    std::unique_ptr<SessionStore> m_sessionStore;
    std::unique_ptr<ExternalOpener> m_opener;
    std::unique_ptr<UpdateService> m_updates;
    std::vector<std::function<void()>> m_closeHandlers;
};

} // namespace korvi::shell
