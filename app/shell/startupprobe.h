#pragma once

// Start-up measuring for the benchmarks under bench/, off unless KORVI_STARTUP_PROBE names a
// moment: "account" (account loaded), "signin" (sign-in screen painted) or "frame" (workspace
// frame painted with its data). Prints "korvi-probe <mark> <monotonic ns>" lines and the
// resident memory on stdout, and ends the run at that moment. KORVI_PROBE_API_URL and
// KORVI_PROBE_ANON_KEY point the run at a throwaway backend; only loopback hosts are taken,
// so tokens never leave the machine.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

class QQuickWindow;

namespace korvi::account {
class SessionProvider;
}

namespace korvi::shell {

class StartupProbe : public QObject
{
public:
    static std::unique_ptr<StartupProbe> fromEnvironment();
    static void mark(const char *name);
    static std::optional<std::pair<QUrl, QString>> backendOverride();

    // The account alone, from its start: the "account" moment does not wait for the frame.
    void watchAccount(korvi::account::SessionProvider *account);
    void watch(QQuickWindow *window, korvi::account::SessionProvider *account);
    bool done() const { return m_done; }

private:
    explicit StartupProbe(QString target) : m_target(std::move(target)) {}
    void check();
    void finish();

    QString m_target;
    QPointer<korvi::account::SessionProvider> m_account;
    QPointer<QQuickWindow> m_window;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_firstFrame{false};
    bool m_frameArmed = false; // touched on the render thread only
};

} // namespace korvi::shell
