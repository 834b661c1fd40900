/*
 * Measures how long start-up takes to reach a chosen state, prints marks to stdout and then quits
 * the application. Account changes lead to check(), which either finishes at once for the account
 * target or arms the probe for the other two. An armed probe finishes on the first swapped frame
 * that was synchronised after arming. The frame callbacks may run on the render thread, so the
 * flags they share with check() are exchanged atomically.
 */
#include "startupprobe.h"

#include "sessionprovider.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QQuickWindow>

#include <chrono>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace korvi::shell {

std::unique_ptr<StartupProbe> StartupProbe::fromEnvironment()
{
    const QString target = qEnvironmentVariable("KORVI_STARTUP_PROBE");
    // Any other value, or none, leaves the probe off and returns null.
    if (target != u"account" && target != u"signin" && target != u"frame")
        return nullptr;
    return std::unique_ptr<StartupProbe>(new StartupProbe(target));
}

void StartupProbe::mark(const char *name)
{
    // A steady clock has no calendar meaning; only differences between marks count.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::printf("korvi-probe %s %lld\n", name, static_cast<long long>(ns));
    // Piped output is buffered, so without the flush a reader would get the mark late.
    std::fflush(stdout);
}

std::optional<std::pair<QUrl, QString>> StartupProbe::backendOverride()
{
    const QUrl url(qEnvironmentVariable("KORVI_PROBE_API_URL"));
    const QString key = qEnvironmentVariable("KORVI_PROBE_ANON_KEY");
    if (!url.isValid() || key.isEmpty())
        return std::nullopt;
    if (url.host() != u"localhost" && !QHostAddress(url.host()).isLoopback())
        return std::nullopt;
    return std::make_pair(url, key);
}

void StartupProbe::watchAccount(korvi::account::SessionProvider *account)
{
    using korvi::account::SessionProvider;
    // A repeated call with the same account must not connect the signals twice.
    if (m_account == account)
        return;
    m_account = account;
    // Queued, so the screens have reacted to the change before it is judged.
    for (auto signal : {&SessionProvider::loadingChanged, &SessionProvider::permsChanged,
                        &SessionProvider::currentChanged})
        connect(account, signal, this, &StartupProbe::check, Qt::QueuedConnection);
}

void StartupProbe::watch(QQuickWindow *window, korvi::account::SessionProvider *account)
{
    watchAccount(account);
    m_window = window;
    // The armed state is sampled while the scene is synchronised, so the frame swapped
    // afterwards is one that shows the awaited screen.
    connect(
        window, &QQuickWindow::beforeSynchronizing, this, [this] { m_frameArmed = m_armed.load(); },
        Qt::DirectConnection);
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            if (!m_firstFrame.exchange(true))
                mark("first-frame");
            // If arming falls between synchronising and swapping, m_frameArmed is still false for
            // that frame and the next one finishes the probe.
            if (m_frameArmed && !m_done.exchange(true))
                finish();
        },
        Qt::DirectConnection);
    // The account may have finished loading already, in which case no further signal would come.
    check();
}

void StartupProbe::check()
{
    const korvi::account::SessionProvider *a = m_account.data();
    if (!a || a->loading() || m_armed)
        return;
    const bool signedIn = !a->userId().isEmpty();
    // Permissions are awaited only when an organisation is selected.
    const bool loaded = signedIn && (a->currentOrgId().isEmpty() || a->permsReady());
    if (m_target == u"account" && loaded) {
        if (!m_done.exchange(true))
            finish();
    } else if ((m_target == u"signin" && !signedIn) ||
               (m_target == u"frame" && loaded && !a->currentOrgId().isEmpty())) {
        m_armed = true;
        // The screen may already be on the last frame; ask for one that surely shows it.
        if (m_window)
            m_window->update();
    }
}

void StartupProbe::finish()
{
    const QByteArray target = m_target.toUtf8();
    // Printed before the memory figures are read, so reading them does not add to the measured
    // time.
    mark(target.constData());
    QFile status(u"/proc/self/status"_s);
    // Where /proc does not exist, the open fails and the memory lines are left out.
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:") || line.startsWith("VmHWM:"))
                std::printf("korvi-probe %s\n", line.simplified().constData());
        }
    }
    std::fflush(stdout);
    // Queued because this can run on the render thread, while quitting belongs to the
    // application's thread.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace korvi::shell
