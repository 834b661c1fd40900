#include "bundleinstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace korvi::shell::update {

namespace {

QString siblingPrefix(const QString &root)
{
    const QFileInfo info(root);
    return info.absolutePath() + u"/."_s + info.fileName();
}

// Swaps two existing paths in one step where the system can; otherwise two renames.
bool swapTrees(const QString &a, const QString &b, QString *error)
{
    const QByteArray pa = QFile::encodeName(a), pb = QFile::encodeName(b);
#if defined(Q_OS_LINUX) && defined(RENAME_EXCHANGE)
    if (::renameat2(AT_FDCWD, pa.constData(), AT_FDCWD, pb.constData(), RENAME_EXCHANGE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
#elif defined(Q_OS_MACOS)
    if (::renamex_np(pa.constData(), pb.constData(), RENAME_SWAP) == 0)
        return true;
    if (errno != ENOTSUP) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
#endif
    // No atomic exchange on this file system: b moves aside, a takes its place.
    const QByteArray aside = QFile::encodeName(siblingPrefix(b) + u".swap"_s);
    if (std::rename(pb.constData(), aside.constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (std::rename(pa.constData(), pb.constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        std::rename(aside.constData(), pb.constData());
        return false;
    }
    // The old tree goes where a was; if it cannot, finishInstall removes it from aside.
    std::rename(aside.constData(), pa.constData());
    return true;
}

void flushFileSystem(const QString &path)
{
#if defined(Q_OS_LINUX)
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(path);
    ::sync();
#endif
}

} // namespace

QString bundleRootOf(const QString &applicationDir)
{
    // The program sits in bin/ (Contents/MacOS/ of an .app) right below the bundle folder.
    const QString programDir = QFileInfo(QLatin1StringView(kBundleExecutable)).path();
    const QString dir = QDir::cleanPath(QDir(applicationDir).absolutePath());
    if (!dir.endsWith(u'/' + programDir))
        return {};
    const QString root = dir.chopped(programDir.size() + 1);
    if (!QFileInfo::exists(root + u'/' + QLatin1StringView(kBundleMarker)))
        return {};
    return root;
}

QString bundleVersion(const QString &root)
{
    QFile marker(root + u'/' + QLatin1StringView(kBundleMarker));
    if (!marker.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(marker.read(64 * 1024)).object().value(u"version"_s).toString();
}

QString previousTreeOf(const QString &root)
{
    return siblingPrefix(root) + u".previous"_s;
}

QString installBundle(const QString &package, const QString &root, const QString &expectedVersion,
                      const InstallHook &hook)
{
    if (!QFileInfo(root).isDir())
        return u"no existe la carpeta de la aplicación"_s;
    const QString tar = QStandardPaths::findExecutable(u"tar"_s);
    if (tar.isEmpty())
        return u"falta el programa tar"_s;

    // Staging sits beside the old tree, on the same file system, so the swap is a rename.
    QTemporaryDir staging(siblingPrefix(root) + u".staging-XXXXXX"_s);
    if (!staging.isValid())
        return u"no se pudo preparar la carpeta de instalación: "_s + staging.errorString();

    QProcess unpack;
    unpack.setProcessChannelMode(QProcess::MergedChannels);
    unpack.start(tar, {u"-xf"_s, package, u"-C"_s, staging.path(), u"--no-same-owner"_s});
    if (!unpack.waitForStarted(30000))
        return u"no se pudo abrir el paquete"_s;
    if (hook)
        hook(InstallStage::Extracting);
    if (!unpack.waitForFinished(-1) || unpack.exitStatus() != QProcess::NormalExit ||
        unpack.exitCode() != 0)
        return u"el paquete no se pudo desempaquetar: "_s +
               QString::fromLocal8Bit(unpack.readAll()).trimmed().left(300);

    // The archive holds one top-level folder: the new bundle.
    const QStringList entries =
        QDir(staging.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (entries.size() != 1)
        return u"el paquete no contiene una sola carpeta"_s;
    const QString fresh = staging.path() + u'/' + entries.constFirst();
    const QFileInfo exe(fresh + u'/' + QLatin1StringView(kBundleExecutable));
    if (!exe.isFile() || !exe.isExecutable() || exe.isSymLink())
        return u"el paquete no contiene el programa"_s;
    const QString version = bundleVersion(fresh);
    if (version != expectedVersion)
        return u"el paquete contiene la versión %1, no la %2"_s.arg(version, expectedVersion);

    flushFileSystem(staging.path()); // the new tree is on disk before it is the tree
    if (hook)
        hook(InstallStage::Swapping);
    QString error;
    if (!swapTrees(fresh, root, &error))
        return u"no se pudo reemplazar la aplicación: "_s + error;

    // `fresh` now holds the old tree: kept until the next start succeeds.
    const QString previous = previousTreeOf(root);
    QDir(previous).removeRecursively();
    if (QDir().rename(fresh, previous))
        staging.remove();
    else
        staging.setAutoRemove(false); // removed with the other leftovers by finishInstall
    flushFileSystem(root);
    return {};
}

void finishInstall(const QString &root)
{
    const QFileInfo info(root);
    const QString prefix = u'.' + info.fileName();
    const QDir parent(info.absolutePath());
    const QStringList leftovers =
        parent.entryList({prefix + u".previous"_s, prefix + u".staging-*"_s, prefix + u".swap"_s},
                         QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : leftovers)
        QDir(parent.absoluteFilePath(name)).removeRecursively();
}

} // namespace korvi::shell::update
