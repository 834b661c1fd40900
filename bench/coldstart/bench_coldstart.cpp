// Cold start of the whole app process to its first painted frame of the sign-in screen, and to
// the workspace frame with data from a stored session, beside headless Chromium starting and
// painting static pages of the same screens (the runtime webview-based clients carry). Runs
// alternate; medians of several runs; the app's resident memory once the frame has loaded.
// Every run is a new process with a new home; caches (shader caches, Chromium's profile) are
// kept between runs as on a user's machine, so the first, warm-up run is the first launch.
#include "account.h"
#include "launch.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <unistd.h>

using namespace korvi::bench;

namespace {

// Samples of one platform and screen pair, taken from the measured runs only, because the warm-up
// run goes to firstLaunch instead.
struct Series
{
    std::vector<double> ms;
    // Keyed by mark name. A mark is appended only when a run reported it, so these lists can be
    // shorter than ms.
    std::map<std::string, std::vector<double>> marks;
    // In MB, converted from the kB figures of the run. A run that reported no memory figure adds
    // nothing here.
    std::vector<double> rss, hwm;
};

// Starts one Xvfb server for the whole run (its start is no part of the app's start).
struct Xvfb
{
    QProcess process;
    std::string display;

    bool start()
    {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (exe.isEmpty())
            return false;
        // With -displayfd 1 the server picks a free display number itself and writes it to its
        // standard output, so a display already in use on the machine causes no clash.
        process.start(exe,
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1600x1000x24"),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!process.waitForReadyRead(10000))
            return false;
        // The number arrives with a newline: "99\n" becomes ":99". An empty reply leaves the lone
        // colon, which the size check below turns into a failed start.
        display = ":" + process.readAllStandardOutput().trimmed().toStdString();
        return display.size() > 1;
    }
    // Runs on the early error returns of main as well, so a failed benchmark leaves no X server
    // behind.
    ~Xvfb()
    {
        process.terminate();
        process.waitForFinished(3000);
    }
};

// A negative time means failure. A baseline of zero or less drops the ratio, which is how the
// Chromium rows, being the baseline themselves, print without one. With ms 250 and baseline 500
// the row ends in "0.50x of Chromium".
void printRow(const char *label, double ms, double baseline)
{
    if (ms < 0) {
        std::printf("  %-52s %8s\n", label, "failed");
        return;
    }
    if (baseline > 0)
        std::printf("  %-52s %8.1f ms   %.2fx of Chromium\n", label, ms, ms / baseline);
    else
        std::printf("  %-52s %8.1f ms\n", label, ms);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Counts the measured runs. The loop below adds run 0 as the warm-up, so the default of 9
    // starts each screen ten times.
    const int runs =
        std::getenv("KORVI_BENCH_RUNS") ? std::atoi(std::getenv("KORVI_BENCH_RUNS")) : 9;
    const std::string appExe = KORVI_APP_EXE;
    const std::string pages = KORVI_PAGES_DIR;
    const auto account = prepareAccount(); // without a backend only the sign-in screen is measured
    std::string chromium = std::getenv("KORVI_CHROMIUM") ? std::getenv("KORVI_CHROMIUM") : "";
    // The variable wins over the search in PATH. If both leave this empty, the Chromium runs are
    // skipped and the app's figures print without a ratio.
    if (chromium.empty())
        chromium = QStandardPaths::findExecutable(QStringLiteral("chromium")).toStdString();
    Xvfb xvfb;
    // Without Xvfb the benchmark still runs, on the offscreen platform alone.
    const bool haveX = xvfb.start();

    // One way of running the app: its label, the variables added to the isolated environment, and
    // the cache directory its runs share.
    struct Platform
    {
        std::string name;
        std::vector<std::string> env;
        std::string cache;
    };
    std::vector<Platform> platforms = {
        {"offscreen", {"QT_QPA_PLATFORM=offscreen", "QT_QUICK_BACKEND=software"}, {}}};
    if (haveX) {
        // Chromium paints in software here (--disable-gpu); OpenGL under Xvfb is Mesa's llvmpipe.
        platforms.push_back(
            {"Xvfb (software scene graph)",
             {"QT_QPA_PLATFORM=xcb", "QT_QUICK_BACKEND=software", "DISPLAY=" + xvfb.display},
             {}});
        platforms.push_back(
            {"Xvfb (OpenGL on llvmpipe)", {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + xvfb.display}, {}});
    }

    const std::string caches = makeTempDir("bench-caches");
    // One directory per platform (app0, app1, app2), so that no platform starts with caches
    // another one filled. Both screens of a platform share theirs.
    for (size_t p = 0; p < platforms.size(); ++p)
        platforms[p].cache = caches + "/app" + std::to_string(p);

    // Printed again at the end, so a reader can tell whether other work on the machine disturbed
    // the figures.
    std::printf("load average before: %s\n", loadAverage().c_str());
    std::map<std::string, Series> series;
    std::map<std::string, double> firstLaunch;
    std::map<std::string, std::vector<double>> chromeFile, chromeExit;
    // Each round starts every platform and screen and then both Chromium pages, so a slow drift of
    // the machine spreads over all the figures instead of falling on one.
    for (int i = 0; i <= runs; ++i) {
        for (const auto &platform : platforms) {
            for (const std::string target : {"signin", "frame"}) {
                if (target == "frame" && !account)
                    continue;
                // The session file has to be in place before the process starts, since it is what
                // makes the "frame" run a stored-session start. The "signin" run gets a home
                // without one.
                const std::string home = makeTempDir("bench-coldstart");
                if (target == "frame")
                    writeFile(sessionFilePath(QString::fromStdString(home)).toStdString(),
                              account->sessionFile.toStdString());
                auto env = isolatedEnvironment(home, platform.cache);
                env.insert(env.end(), platform.env.begin(), platform.env.end());
                // The target is both the probe's value and the name of the mark looked up after
                // the run.
                env.push_back("KORVI_STARTUP_PROBE=" + target);
                if (account) {
                    env.push_back("KORVI_PROBE_API_URL=" + account->apiUrl.toStdString());
                    env.push_back("KORVI_PROBE_ANON_KEY=" + account->anonKey.toStdString());
                }
                const ProcessRun r = runProcess({appExe}, env);
                removeTree(home);
                const auto done = r.marksMs.find(target);
                // A run without its target mark never reached the screen being measured. The whole
                // benchmark stops there rather than take a median over fewer runs.
                if (done == r.marksMs.end()) {
                    std::printf("app run failed (%s, %s): %s\n", platform.name.c_str(),
                                target.c_str(), r.output.c_str());
                    removeTree(caches);
                    return 1;
                }
                if (i == 0) {
                    firstLaunch[platform.name + "/" + target] = done->second;
                    continue; // warm-up
                }
                Series &s = series[platform.name + "/" + target];
                s.ms.push_back(done->second);
                for (const auto &[name, ms] : r.marksMs)
                    s.marks[name].push_back(ms);
                // The kB figure divided by 1024 gives MB: 153600 becomes 150.0, the limit printed
                // with the targets.
                if (r.memoryKb.count("VmRSS"))
                    s.rss.push_back(static_cast<double>(r.memoryKb.at("VmRSS")) / 1024.0);
                if (r.memoryKb.count("VmHWM"))
                    s.hwm.push_back(static_cast<double>(r.memoryKb.at("VmHWM")) / 1024.0);
            }
        }
        if (chromium.empty())
            continue;
        // The page names match the app's targets, so each screen is set against the page of the
        // same name.
        for (const std::string page : {"signin", "frame"}) {
            const std::string home = makeTempDir("bench-chromium");
            // The profile lives under caches, one per page, and survives from run to run. The
            // screenshot goes into the home, which is new each time, so its appearance belongs to
            // this run.
            std::vector<std::string> args = {chromium,
                                             "--headless",
                                             "--disable-gpu",
                                             "--disable-quic",
                                             "--no-first-run",
                                             "--disable-background-networking",
                                             "--disable-component-update",
                                             "--disable-sync",
                                             "--user-data-dir=" + caches + "/chromium-" + page,
                                             "--window-size=1280,800",
                                             "--screenshot=" + home + "/shot.png"};
            if (geteuid() == 0)
                args.push_back("--no-sandbox"); // Chromium refuses to start as root otherwise
            args.push_back("file://" + pages + "/" + page + ".html");
            // Gives the time until the screenshot was written and the time until the process
            // exited. The first serves as the baseline; the second is only printed.
            const auto [file, exit] =
                runUntilFileWritten(args, isolatedEnvironment(home), home + "/shot.png");
            removeTree(home);
            if (file < 0) {
                std::printf("chromium run failed (%s)\n", page.c_str());
                removeTree(caches);
                return 1;
            }
            if (i == 0) {
                firstLaunch["chromium/" + page] = file;
                continue;
            }
            chromeFile[page].push_back(file);
            chromeExit[page].push_back(exit);
        }
    }

    std::printf("runs: %d per figure (after one warm-up), medians; window 1280x800; caches kept\n",
                runs);
    const double chromeSignin = medianOfRuns(chromeFile["signin"]);
    const double chromeFrame = medianOfRuns(chromeFile["frame"]);
    if (!chromium.empty()) {
        std::printf("Chromium headless (--disable-gpu), start to screenshot written:\n");
        printRow("sign-in page", chromeSignin, -1);
        printRow("frame page", chromeFrame, -1);
        std::printf("  (to process exit: %.1f / %.1f ms)\n", medianOfRuns(chromeExit["signin"]),
                    medianOfRuns(chromeExit["frame"]));
    } else {
        std::printf(
            "Chromium not found (install Debian's chromium or set KORVI_CHROMIUM): no baseline\n");
    }
    for (const auto &platform : platforms) {
        std::printf("KORVI Workspace, %s platform, start to painted frame:\n",
                    platform.name.c_str());
        const auto &signin = series[platform.name + "/signin"];
        printRow("sign-in screen", medianOfRuns(signin.ms), chromeSignin);
        // marks.at would throw for a mark that no run reported, so an empty list stands in for it.
        std::printf(
            "    marks: main %.1f, QGuiApplication %.1f, QML loaded %.1f, first frame %.1f ms\n",
            medianOfRuns(signin.marks.count("main") ? signin.marks.at("main")
                                                    : std::vector<double>{}),
            medianOfRuns(signin.marks.count("app") ? signin.marks.at("app")
                                                   : std::vector<double>{}),
            medianOfRuns(signin.marks.count("qml") ? signin.marks.at("qml")
                                                   : std::vector<double>{}),
            medianOfRuns(signin.marks.count("first-frame") ? signin.marks.at("first-frame")
                                                           : std::vector<double>{}));
        std::printf("    resident memory at the painted frame: VmRSS %.1f MB, VmHWM %.1f MB\n",
                    medianOfRuns(signin.rss), medianOfRuns(signin.hwm));
        // Without an account no frame run took place, so there is nothing to print for it.
        if (!account)
            continue;
        const auto &frame = series[platform.name + "/frame"];
        printRow("workspace frame with data (stored session)", medianOfRuns(frame.ms), chromeFrame);
        std::printf("    resident memory at the painted frame: VmRSS %.1f MB, VmHWM %.1f MB\n",
                    medianOfRuns(frame.rss), medianOfRuns(frame.hwm));
    }
    std::printf("first launch (the warm-up run, empty caches), ms:");
    // The map sorts by key, so the figures come out in byte order (Xvfb, chromium, offscreen) and
    // not in the order of the runs.
    for (const auto &[name, ms] : firstLaunch)
        std::printf(" %s %.0f;", name.c_str(), ms);
    // The targets are only printed for the reader; missing them does not change the exit code.
    std::printf("\ntargets: start to painted frame at most 0.5x of Chromium; VmRSS under 150 MB\n");
    removeTree(caches);
    std::printf("load average after: %s\n", loadAverage().c_str());
    return 0;
}
