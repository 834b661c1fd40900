// The relocatable bundle: its archive and unpacked sizes, the time to unpack it, and the app's
// start to the painted sign-in screen from the unpacked bundle beside the same program started
// from the build tree (system Qt) in the same run. Offscreen, medians after one warm-up run.
#include "launch.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace korvi::bench;

namespace {

// Measures a packaged build from archive to running program. main takes the newest archive,
// unpacks it into a temporary directory under a timer, prints the sizes that treeBytes adds up,
// then has signinMs start the bundled and the built program in turn and compares the medians.
// treeBytes counts hidden files but no symbolic links, so a library reachable under several linked
// names is counted once. Unpacking has to come first, since both the sizes and the bundled
// program's path depend on it.
qint64 treeBytes(const QString &dir)
{
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Starts the program once and returns the time of its "signin" mark, or -1 when the run ended
// without one. The home directory is new for each start, while the cache directory belongs to the
// caller and carries over between starts.
double signinMs(const std::string &exe, const std::string &cache)
{
    const std::string home = makeTempDir("bench-package");
    auto env = isolatedEnvironment(home, cache);
    env.insert(env.end(), {"QT_QPA_PLATFORM=offscreen", "QT_QUICK_BACKEND=software",
                           "KORVI_STARTUP_PROBE=signin"});
    const ProcessRun r = runProcess({exe}, env);
    // Removed before the result is looked at, so a failed run leaves no home directory behind
    // either.
    removeTree(home);
    const auto done = r.marksMs.find("signin");
    if (done == r.marksMs.end()) {
        std::printf("run of %s failed: %s\n", exe.c_str(), r.output.c_str());
        return -1;
    }
    return done->second;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs =
        std::getenv("KORVI_BENCH_RUNS") ? std::atoi(std::getenv("KORVI_BENCH_RUNS")) : 7;
    const QString buildDir = QStringLiteral(KORVI_BUILD_DIR);
    const QString script = QStringLiteral(KORVI_PACKAGE_SCRIPT);

    // The newest archive of ./dev package, made now when there is none.
    QDir out(buildDir + QStringLiteral("/package"));
    // Lists the directory anew on each call, newest first, because the script below may add an
    // archive between two calls.
    auto archives = [&] {
        return out.entryInfoList({QStringLiteral("korvi-workspace-*.tar.gz")}, QDir::Files,
                                 QDir::Time);
    };
    if (archives().isEmpty()) {
        std::printf("no package yet: running scripts/package\n");
        // The script writes to the same output from its own process, so text still buffered here
        // would appear after the script's.
        std::fflush(stdout);
        if (QProcess::execute(script, {buildDir}) != 0) {
            std::printf("scripts/package failed\n");
            return 1;
        }
    }
    // value(0) on an empty list gives an empty QFileInfo, which does not exist, so a script that
    // succeeded without leaving an archive ends here.
    const QFileInfo archive = archives().value(0);
    if (!archive.exists())
        return 1;

    const std::string dir = makeTempDir("bench-package-unpacked");
    // The measured time includes starting the tar process, not just its work.
    const auto t0 = std::chrono::steady_clock::now();
    const int unpacked = QProcess::execute(QStringLiteral("tar"),
                                           {QStringLiteral("-xzf"), archive.absoluteFilePath(),
                                            QStringLiteral("-C"), QString::fromStdString(dir)});
    const double unpackMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (unpacked != 0) {
        std::printf("unpacking failed\n");
        return 1;
    }
    const QString root = QString::fromStdString(dir) + QStringLiteral("/korvi-workspace");
    const std::string bundled = (root + QStringLiteral("/bin/korvi-workspace")).toStdString();
    const std::string built = (buildDir + QStringLiteral("/app/korvi-workspace")).toStdString();

    std::printf("package %s\n", qPrintable(archive.fileName()));
    std::printf("  archive               %8.1f MiB\n", archive.size() / 1048576.0);
    std::printf("  unpacked              %8.1f MiB   (%.2fx the archive)\n",
                treeBytes(root) / 1048576.0, double(treeBytes(root)) / double(archive.size()));
    std::printf("  program alone         %8.1f MiB   (without its debug information)\n",
                QFileInfo(QString::fromStdString(bundled)).size() / 1048576.0);
    std::printf("  unpack (tar -xzf)     %8.1f ms\n", unpackMs);

    // Each program has its own cache directory for the whole loop, so neither profits from what
    // the other has cached.
    const std::string caches = makeTempDir("bench-package-caches");
    std::vector<double> fromBundle, fromBuild;
    // Makes one start more than asked for: with 7 runs each program starts 8 times and the first
    // pair is dropped.
    for (int i = 0; i <= runs; ++i) {
        const double b = signinMs(bundled, caches + "/bundle");
        const double t = signinMs(built, caches + "/build");
        if (b < 0 || t < 0) {
            removeTree(dir);
            removeTree(caches);
            return 1;
        }
        if (i == 0)
            continue; // warm-up
        fromBundle.push_back(b);
        fromBuild.push_back(t);
    }
    // The printed factor is bundle over build tree, so 300 ms against 250 ms reads 1.20x, and a
    // value below 1 means the bundle started faster.
    const double mb = medianOfRuns(fromBundle), mt = medianOfRuns(fromBuild);
    std::printf("start to the painted sign-in screen (offscreen, %d runs, medians):\n", runs);
    std::printf("  build tree, system Qt %8.1f ms   (baseline)\n", mt);
    std::printf("  unpacked bundle       %8.1f ms   %.2fx of the build tree\n", mb, mb / mt);
    removeTree(dir);
    removeTree(caches);
    return 0;
}
