#include "shellservices.h"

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
    QProcess::startDetached(QCoreApplication::applicationFilePath(),
                            QCoreApplication::arguments().mid(1));
    QCoreApplication::quit();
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
