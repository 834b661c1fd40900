/*
 * Looks for a newer bundle, downloads it, verifies its signature and installs it on request or
 * when the window closes. The timer and start() run checkNow(), which chains check() and
 * download() and passes a verified package to hold(); from then on install(), installBlocking()
 * and restartNow() have something to work with. The long steps are coroutines on the object's
 * thread, with hashing and the notice's install on worker threads. Since the service may be
 * destroyed during a wait, they test a QPointer after a co_await before touching members again.
 */
#include "updateservice.h"

#include "bundleinstaller.h"
#include "minisign.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

using namespace Qt::Literals::StringLiterals;

namespace korvi::shell {

namespace {

// 1048576 bytes.
constexpr qint64 kManifestLimit = 1 << 20;

void warnCheckFailed(const QString &why)
{
    qWarning().noquote() << u"Actualización: no se pudo comprobar"_s << why;
}

bool makePrivateDir(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
}

// A reply that never got an HTTP status yields 0 here, so connection errors and aborts fall
// through to Qt's own text.
QString networkError(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400)
        return u"el servidor respondió %1"_s.arg(status);
    return reply->errorString();
}

} // namespace

UpdateService::UpdateService(UpdateConfig config, Hooks hooks, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_hooks(std::move(hooks))
{
    // Only the interval is set here; the timer runs from start() on.
    m_timer.setInterval(m_config.intervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { checkNow(); });
}

UpdateService::~UpdateService() = default;

bool UpdateService::enabled() const
{
    return !m_config.bundleRoot.isEmpty() && !m_config.publicKey.isEmpty() &&
           m_config.manifestUrl.isValid();
}

QString UpdateService::bundleExecutable() const
{
    if (m_config.bundleRoot.isEmpty())
        return {};
    return m_config.bundleRoot + u'/' + QLatin1StringView(update::kBundleExecutable);
}

void UpdateService::start()
{
    if (!enabled() || m_timer.isActive())
        return;
    // Runs before the first check, so leftovers of the previous install are dealt with before a
    // new package can be held.
    update::finishInstall(m_config.bundleRoot);
    m_timer.start();
    checkNow();
}

void UpdateService::setChecking(bool on)
{
    if (m_checking == on)
        return;
    m_checking = on;
    emit stateChanged();
}

QCoro::Task<> UpdateService::checkNow()
{
    // m_checking stays true through the download as well, so a timer tick during a slow transfer
    // does not start a second one and delete its partial file.
    if (m_checking || m_offered)
        co_return;
    QPointer self(this);
    setChecking(true);
    QString error;
    auto entry = co_await check(&error);
    if (!self)
        co_return;
    if (!entry) {
        setChecking(false);
        // An empty error with no entry means the version is already current, which is not worth a
        // warning.
        if (!error.isEmpty())
            warnCheckFailed(error);
        co_return;
    }
    const QString package = co_await download(*entry, &error);
    if (!self)
        co_return;
    setChecking(false);
    if (package.isEmpty()) {
        warnCheckFailed(error);
        co_return;
    }
    // The entry can be moved only now: download() received its own copy, which lives in that
    // coroutine while it is suspended.
    hold(std::move(*entry), package);
}

QCoro::Task<std::optional<update::ManifestEntry>> UpdateService::check(QString *error)
{
    QPointer self(this);
    QNetworkRequest request(m_config.manifestUrl);
    request.setTransferTimeout(m_config.timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    QNetworkReply *reply = m_network.get(request);
    // A manifest is small: anything longer is not one.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kManifestLimit)
            reply->abort();
    });
    co_await reply;
    if (!self)
        co_return std::nullopt;
    // Reached only while the service lives; before this point neither the reply nor a member may
    // be used, as the network manager is a member too.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        *error = networkError(reply);
        co_return std::nullopt;
    }
    auto entry = update::parseManifest(reply->readAll(), m_config.platform, error);
    if (!entry)
        co_return std::nullopt;
    const auto order = update::compareVersions(entry->version, m_config.currentVersion);
    // The order is offered against current: with 1.5.0 running, an offer of 1.4.2 gives a negative
    // value and is refused, which prevents downgrades. A version that cannot be parsed ends here
    // too.
    if (!order || *order < 0) {
        *error = u"el manifiesto ofrece una versión anterior (%1)"_s.arg(entry->version);
        co_return std::nullopt;
    }
    if (*order == 0) {
        error->clear(); // this version: nothing to do
        co_return std::nullopt;
    }
    co_return entry;
}

QCoro::Task<QString> UpdateService::download(update::ManifestEntry entry, QString *error)
{
    QPointer self(this);
    const auto key = update::MinisignKey::parse(m_config.publicKey);
    if (!key) {
        *error = u"la clave pública de actualización no es válida"_s;
        co_return QString();
    }
    const auto signature = update::MinisignSignature::parse(entry.signature);
    if (!signature) {
        *error = u"la firma del manifiesto no se puede leer"_s;
        co_return QString();
    }
    if (!makePrivateDir(m_config.downloadDir)) {
        *error = u"no se pudo crear la carpeta de descargas"_s;
        co_return QString();
    }
    const QDir dir(m_config.downloadDir);
    // Earlier packages (finished or not) are no longer wanted.
    for (const QString &name : dir.entryList({u"korvi-update-*"_s}, QDir::Files))
        QFile::remove(dir.filePath(name));
    const QString partPath = dir.filePath(u"korvi-update-%1.part"_s.arg(entry.version));
    const QString finalPath = dir.filePath(u"korvi-update-%1.pkg"_s.arg(entry.version));

    // The file and the failure text are shared because the reply's handlers use them as well and
    // may outlive this coroutine's locals.
    auto file = std::make_shared<QFile>(partPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = u"no se pudo escribir el paquete"_s;
        co_return QString();
    }
    // Set while the file is still empty, so no package data is ever on disk with wider
    // permissions.
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QNetworkRequest request(entry.url);
    request.setTransferTimeout(m_config.timeoutMs);
    QNetworkReply *reply = m_network.get(request);
    auto failure = std::make_shared<QString>();
    const qint64 limit = m_config.maxPackageBytes;
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, failure, limit] {
        // A missing length header reads as 0 and passes; the count kept while receiving then
        // enforces the limit.
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > limit) {
            *failure = u"el paquete supera el tamaño máximo"_s;
            // The reason is stored before abort(), which ends the reply with a mere cancellation
            // error. Below, the stored reason takes precedence over the reply's.
            reply->abort();
        }
    });
    connect(reply, &QIODevice::readyRead, reply, [reply, file, failure, limit] {
        const QByteArray chunk = reply->readAll();
        if (file->size() + chunk.size() > limit) {
            *failure = u"el paquete supera el tamaño máximo"_s;
            reply->abort();
            return;
        }
        if (file->write(chunk) != chunk.size()) {
            *failure = u"no se pudo escribir el paquete"_s;
            reply->abort();
        }
    });
    co_await reply;
    if (!self)
        co_return QString();
    reply->deleteLater();
    // Data that arrived with the end of the transfer may still be unread, and it has to pass the
    // same limit.
    if (failure->isEmpty() && reply->error() == QNetworkReply::NoError && reply->bytesAvailable()) {
        const QByteArray rest = reply->readAll();
        if (file->size() + rest.size() > limit)
            *failure = u"el paquete supera el tamaño máximo"_s;
        else if (file->write(rest) != rest.size())
            *failure = u"no se pudo escribir el paquete"_s;
    }
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    const bool flushed = file->flush();
    file->close();
    QString refusal = *failure;
    if (refusal.isEmpty() && reply->error() != QNetworkReply::NoError)
        refusal = networkError(reply);
    // With 5000 bytes announced and 4990 on disk the package is refused here, before any hashing.
    // Without an announced length only the flush result counts.
    if (refusal.isEmpty() &&
        (!flushed || (announced > 0 && QFileInfo(partPath).size() != announced)))
        refusal = u"la descarga del paquete quedó incompleta"_s;
    if (refusal.isEmpty()) {
        // Hashing a large package runs off the UI thread.
        const update::MinisignKey k = *key;
        const update::MinisignSignature s = *signature;
        QFuture<QString> verifying =
            QtConcurrent::run([partPath, k, s] { return update::verifyFile(partPath, k, s); });
        refusal = co_await verifying;
        if (!self)
            co_return QString();
    }
    if (refusal.isEmpty()) {
        // QFile::rename() does not overwrite, so an old target has to go first. The .pkg name is
        // given only after verification succeeded.
        QFile::remove(finalPath);
        if (QFile::rename(partPath, finalPath))
            co_return finalPath;
        refusal = u"no se pudo guardar el paquete"_s;
    }
    QFile::remove(partPath);
    *error = refusal;
    co_return QString();
}

void UpdateService::hold(update::ManifestEntry entry, QString package)
{
    m_offered = std::move(entry);
    m_package = std::move(package);
    // m_offered and m_package are filled before this flag, so code that sees m_ready may read
    // both.
    m_ready = true;
    m_timer.stop(); // once an update is held no further check runs in this run
    installOnClose();
    emit stateChanged();
}

void UpdateService::installOnClose()
{
    if (!m_hooks.onWindowClose)
        return;
    QPointer self(this);
    m_hooks.onWindowClose([self] {
        if (self)
            self->installBlocking(); // an error is ignored: the window closes anyway
    });
}

QString UpdateService::installBlocking()
{
    if (!m_ready)
        return u"no hay ninguna actualización descargada"_s;
    // Already installed through the notice: the close handler has nothing left to do.
    if (m_installed)
        return {};
    const QString error = update::installBundle(m_package, m_config.bundleRoot, m_offered->version);
    if (error.isEmpty()) {
        m_installed = true;
        QFile::remove(m_package);
    }
    return error;
}

QCoro::Task<QString> UpdateService::install()
{
    if (!m_ready)
        co_return u"no hay ninguna actualización descargada"_s;
    if (m_installed)
        co_return QString();
    QPointer self(this);
    // Copies for the worker, which must not read members of an object that may be destroyed
    // meanwhile.
    const QString package = m_package, root = m_config.bundleRoot, version = m_offered->version;
    m_pendingInstall = QtConcurrent::run(
        [package, root, version] { return update::installBundle(package, root, version); });
    QFuture<QString> installing = m_pendingInstall;
    const QString error = co_await installing;
    if (self && error.isEmpty()) {
        m_installed = true;
        QFile::remove(package);
    }
    co_return error;
}

void UpdateService::restartNow()
{
    if (!m_ready || m_installing)
        return;
    restartTask();
}

QCoro::Task<> UpdateService::restartTask()
{
    QPointer self(this);
    // Set before the first co_await, so a second restartNow() returns at once.
    m_installing = true;
    emit stateChanged();
    const QString error = co_await install();
    if (!self)
        co_return;
    if (!error.isEmpty()) {
        qWarning().noquote() << u"Actualización: no se pudo instalar"_s << error;
        m_installing = false;
        emit stateChanged();
        co_return;
    }
    // When only the relaunch fails, m_installed is already true, so another restartNow() skips the
    // install and just tries to relaunch. After a successful relaunch m_installing stays true.
    if (!m_hooks.relaunch || !m_hooks.relaunch(bundleExecutable())) {
        qWarning().noquote() << u"Actualización: no se pudo reiniciar"_s;
        m_installing = false;
        emit stateChanged();
    }
}

void UpdateService::dismiss()
{
    if (m_dismissed)
        return;
    m_dismissed = true;
    emit stateChanged();
}

} // namespace korvi::shell
