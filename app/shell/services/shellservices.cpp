#include "shellservices.h"

#include "bundleinstaller.h"
#include "idlequery.h"

#include <QCoreApplication>
#include <QDir>
#include <QJSEngine>
#include <QProcess>

using namespace Qt::Literals::StringLiterals;

namespace korvi::shell {

namespace {
ShellServices *g_instance = nullptr;
}

ShellServices::ShellServices(const QString &dataDir, QObject *parent) : QObject(parent)
{
    QDir().mkpath(dataDir);
    const QDir dir(dataDir);
    // Registration order: window state, deep links, notifications, session
    // store, opener, updater, process control, then the idle query.
    m_windowState = std::make_unique<WindowStateService>(dir.filePath(u".window-state.json"_s));
    m_deepLinks = std::make_unique<DeepLinkService>(this);
    m_notifications = std::make_unique<NativeNotifications>(this);
    m_sessionStore = std::make_unique<SessionStore>(dir.filePath(u"korvi-session.json"_s), this);
    m_opener = std::make_unique<ExternalOpener>(this);

    // Updates only where the program runs from a bundle it may replace, and only with a
    // configured signature key.
    UpdateConfig updates;
    updates.manifestUrl = QUrl(QStringLiteral(KORVI_WEB_HOST) + u"/updates/latest.json"_s);
    updates.publicKey = QStringLiteral(KORVI_UPDATE_PUBKEY);
    updates.currentVersion = version();
    updates.platform = update::currentPlatformKey();
    updates.bundleRoot = update::bundleRootOf(QCoreApplication::applicationDirPath());
    updates.downloadDir = dir.filePath(u"updates"_s);
    UpdateService::Hooks hooks;
    hooks.onWindowClose = [this](std::function<void()> h) {
        addCloseRequestedHandler(std::move(h));
    };
    hooks.relaunch = [this](const QString &program) {
        runCloseRequestedHandlers();
        return relaunch(program);
    };
    m_updates = std::make_unique<UpdateService>(std::move(updates), std::move(hooks), this);
    g_instance = this;
}

ShellServices::~ShellServices()
{
    if (g_instance == this)
        g_instance = nullptr;
}

ShellServices *ShellServices::instance()
{
    return g_instance;
}

ShellServices *ShellServices::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(g_instance, QJSEngine::CppOwnership);
    return g_instance;
}

void ShellServices::restart()
{
    runCloseRequestedHandlers();
    const QString bundled = m_updates->bundleExecutable();
    relaunch(bundled.isEmpty() ? QCoreApplication::applicationFilePath() : bundled);
}

bool ShellServices::relaunch(const QString &program)
{
    // The new process must find no running instance, or it would hand over and exit. The
    // links of this launch have done their work and are not passed on.
    m_deepLinks->stopListening();
    QStringList arguments = QCoreApplication::arguments().mid(1);
    for (const QString &link : DeepLinkService::linksFromArguments(arguments))
        arguments.removeAll(link);
    if (!QProcess::startDetached(program, arguments)) {
        m_deepLinks->listen(DeepLinkService::defaultServerName());
        return false;
    }
    QCoreApplication::quit();
    return true;
}

QVariant ShellServices::systemIdleSeconds() const
{
    return korvi::shell::systemIdleSeconds();
}

bool ShellServices::isMac()
{
#if defined(Q_OS_MACOS)
    return true;
#else
    return false;
#endif
}

QString ShellServices::primaryModifierLabel()
{
    return isMac() ? u"⌘"_s : u"Ctrl"_s;
}

QString ShellServices::version()
{
    return QStringLiteral(KORVI_VERSION);
}

void ShellServices::addCloseRequestedHandler(std::function<void()> handler)
{
    m_closeHandlers.push_back(std::move(handler));
}

void ShellServices::runCloseRequestedHandlers()
{
    auto handlers = std::move(m_closeHandlers);
    m_closeHandlers.clear();
    for (auto &h : handlers)
        h();
}

} // namespace korvi::shell
