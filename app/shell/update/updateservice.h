#pragma once

#include "manifest.h"

#include <QFuture>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace korvi::shell {

// Build-time update settings, plus where this run keeps its files.
struct UpdateConfig
{
    QUrl manifestUrl;  // the public web host's /updates/latest.json
    QString publicKey; // Minisign public key; empty disables updates
    QString currentVersion;
    QString platform;    // key inside the manifest's `platforms`
    QString bundleRoot;  // the folder an install replaces; empty disables updates
    QString downloadDir; // private folder for downloaded packages
    qint64 maxPackageBytes = qint64(1) << 30;
    int intervalMs = 14400000;
    int timeoutMs = 60000; // without any data exchanged
};

// Background check, signed download and install of a newer bundle. Every refusal (network,
// manifest, platform, version, size, signature) is one warning on the console and nothing
// else; the notice appears only for a downloaded package whose signature verified.
class UpdateService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the shell")
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)
    Q_PROPERTY(QString version READ version NOTIFY stateChanged)
    Q_PROPERTY(bool dismissed READ dismissed NOTIFY stateChanged)
    Q_PROPERTY(bool installing READ installing NOTIFY stateChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY stateChanged)

public:
    struct Hooks
    {
        // Registers a handler that runs before the main window closes.
        std::function<void(std::function<void()>)> onWindowClose;
        // Relaunches the application from this program path; false when it could not.
        std::function<bool(const QString &)> relaunch;
    };

    UpdateService(UpdateConfig config, Hooks hooks, QObject *parent = nullptr);
    ~UpdateService() override;

    bool enabled() const;
    bool ready() const { return m_ready; }
    QString version() const { return m_offered ? m_offered->version : QString(); }
    bool dismissed() const { return m_dismissed; }
    bool installing() const { return m_installing; }
    bool checking() const { return m_checking; }
    const UpdateConfig &config() const { return m_config; }
    // The program an install puts in place (and a restart launches).
    QString bundleExecutable() const;

    // The start has succeeded: drop what the last install left and check now and every
    // interval. Does nothing when updates are disabled.
    void start();
    // One background check (skipped while one runs or once an update is held).
    QCoro::Task<> checkNow();

    // The operations behind the background check, usable on their own.
    QCoro::Task<std::optional<update::ManifestEntry>> check(QString *error);
    // Downloads and verifies; the path of the verified package, or empty with `error` set.
    QCoro::Task<QString> download(update::ManifestEntry entry, QString *error);
    // Installs the held package; empty on success, otherwise why not.
    QCoro::Task<QString> install();
    QString installBlocking();

    Q_INVOKABLE void restartNow();
    Q_INVOKABLE void dismiss();

signals:
    void stateChanged();

private:
    QCoro::Task<> restartTask();
    void setChecking(bool on);
    void hold(update::ManifestEntry entry, QString package);
    void installOnClose();

    UpdateConfig m_config;
    Hooks m_hooks;
    QNetworkAccessManager m_network;
    QTimer m_timer;
    std::optional<update::ManifestEntry> m_offered;
    QString m_package;
    QFuture<QString> m_pendingInstall; // the install the notice started, while it runs
    bool m_ready = false;
    bool m_dismissed = false;
    bool m_installing = false;
    bool m_installed = false;
    bool m_checking = false;
};

} // namespace korvi::shell
