// KORVI Workspace: the executable only composes the shell and the UI modules.
#include "backendclient.h"
#include "frameactions.h"
#include "korvi_plugins.h"
#include "meetingslist.h"
#include "personcard.h"
#include "qtdialogs.h"
#include "sessionprovider.h"
#include "shellservices.h"
#include "startupprobe.h"
#include "theme.h"

#include <QEventLoop>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>
#include <qcoro/qcoroqml.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

using namespace Qt::Literals::StringLiterals;

#if defined(Q_OS_MACOS)
void korviMacStyleWindow(void *nsView); // platform/mac/window_mac.mm
#endif

namespace {

[[noreturn]] void failStart()
{
    std::fputs("error al iniciar KORVI Workspace\n", stderr);
    std::exit(1);
}

// Without a display Qt aborts with a stack of plugin errors; say it in one line.
bool displayAvailable()
{
#if defined(Q_OS_LINUX)
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

// Runs `onClose` when the window receives its close request.
class CloseWatcher : public QObject
{
public:
    CloseWatcher(QWindow *window, std::function<void()> onClose)
        : QObject(window), m_onClose(std::move(onClose))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && m_onClose)
            std::exchange(m_onClose, nullptr)();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onClose;
};

constexpr int kAccountWaitMs = 400;

void waitForAccount(const korvi::account::SessionProvider &account)
{
    const auto settled = [&] {
        return !account.loading() && (account.currentOrgId().isEmpty() || account.permsReady());
    };
    if (settled())
        return;
    QEventLoop loop;
    QTimer cap;
    cap.setSingleShot(true);
    QObject::connect(&cap, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto check = [&] {
        if (settled())
            loop.quit();
    };
    using korvi::account::SessionProvider;
    QObject::connect(&account, &SessionProvider::loadingChanged, &loop, check);
    QObject::connect(&account, &SessionProvider::permsChanged, &loop, check);
    QObject::connect(&account, &SessionProvider::currentChanged, &loop, check);
    cap.start(kAccountWaitMs);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    const auto probe = korvi::shell::StartupProbe::fromEnvironment();
    if (probe)
        korvi::shell::StartupProbe::mark("main");
    QGuiApplication::setApplicationName(u"KORVI Workspace"_s);
    QGuiApplication::setApplicationDisplayName(u"KORVI Workspace"_s);
    QGuiApplication::setOrganizationDomain(u"com.korvi.workspace"_s);
    QGuiApplication::setApplicationVersion(QStringLiteral(KORVI_VERSION));
    QGuiApplication::setDesktopFileName(u"korvi-workspace"_s);

    if (!displayAvailable()) {
        std::fputs("KORVI Workspace necesita una pantalla (no hay DISPLAY ni WAYLAND_DISPLAY); "
                   "prueba con xvfb-run.\n",
                   stderr);
        return 1;
    }
    QGuiApplication app(argc, argv);
    if (probe)
        korvi::shell::StartupProbe::mark("app");

    // A second launch hands its links to the running instance and ends.
    using korvi::shell::DeepLinkService;
    const QStringList launchLinks = DeepLinkService::linksFromArguments(app.arguments());
    if (DeepLinkService::forwardToRunningInstance(DeepLinkService::defaultServerName(),
                                                  launchLinks))
        return 0;

    // Per-user directory of the bundle identifier.
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                            u"/com.korvi.workspace"_s;
    korvi::shell::ShellServices services(dataDir);
    services.deepLinks()->setLaunchLinks(launchLinks);
    if (!services.deepLinks()->listen(DeepLinkService::defaultServerName()))
        failStart();

    const int fontId =
        QFontDatabase::addApplicationFont(u":/qt/qml/Korvi/Ui/fonts/Inter.var.ttf"_s);
    if (fontId >= 0) {
        QFont font(u"Inter"_s);
        // Emoji in colour: otherwise the first face holding the glyph wins, often a monochrome one.
        font.setFamilies({u"Inter"_s, u"Noto Color Emoji"_s});
        app.setFont(font); // other glyphs Inter lacks fall back to the system UI font
    }

    // One backend client and one account context for the whole run.
    const auto probeBackend = probe ? korvi::shell::StartupProbe::backendOverride() : std::nullopt;
    korvi::backend::BackendClient backend =
        probeBackend ? korvi::backend::BackendClient(probeBackend->first, probeBackend->second,
                                                     services.sessionStore())
                     : korvi::backend::BackendClient(services.sessionStore());
    korvi::account::SessionProvider account(&backend);
    korvi::account::SessionProvider::setInstance(&account);
    account.start();
    if (probe)
        probe->watchAccount(&account);

    korvi::ui::Theme::instance()->setAppearance(korvi::frame::FrameActions::storedAppearance());
    korvi::ui::prepareQtDialogs();
    QCoro::Qml::registerTypes();
    // The person card's call buttons start meetings the way the meetings screens do.
    korvi::org::PersonCard::setMeetingStarter(&korvi::meetings::MeetingActions::runCreate);

    // Building the frame blocks the event loop for a while: let the account's reads (and the
    // permission read that follows them) go and come back first, so the first screen is the
    // right one. A slow or absent backend only holds the start for kAccountWaitMs.
    waitForAccount(account);
    if (probe) {
        QCoreApplication::sendPostedEvents(probe.get(), QEvent::MetaCall); // its queued checks
        if (probe->done())
            return 0; // the measured moment came before the frame
    }

    QQmlApplicationEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_s);
    engine.load(QUrl(u"qrc:/qt/qml/Korvi/Shell/Main.qml"_s));
    if (engine.rootObjects().isEmpty())
        failStart();
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        failStart();

    if (probe) {
        korvi::shell::StartupProbe::mark("qml");
        probe->watch(window, &account);
    }
    window->setColor(QColor(0x0F, 0x2A, 0x2E));
    window->setTitle(u"KORVI Workspace"_s);
#if defined(Q_OS_MACOS)
    korviMacStyleWindow(reinterpret_cast<void *>(window->winId()));
#endif
    services.windowState().restore(window);
    window->show();
    window->requestActivate();
    QObject::connect(services.deepLinks(), &DeepLinkService::activationRequested, window, [window] {
        window->show();
        window->raise();
        window->requestActivate();
    });

    // The background update check runs from the moment the root is past its loading screen.
    const auto startUpdates = [&] {
        if (!account.loading())
            services.updates()->start();
    };
    QObject::connect(&account, &korvi::account::SessionProvider::loadingChanged, services.updates(),
                     startUpdates);
    startUpdates();

    // Closing the window runs the close-requested handlers, saves the state and ends the run.
    new CloseWatcher(window, [&] {
        services.runCloseRequestedHandlers();
        services.windowState().save(window);
    });
    QObject::connect(&app, &QGuiApplication::aboutToQuit, &app,
                     [&] { services.sessionStore()->flush(); });
    return app.exec();
}
