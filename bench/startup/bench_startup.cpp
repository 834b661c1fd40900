// Start-up to "account loaded" with a stored session: the whole app process (restore the
// session, then profile, memberships, platform-admin flag and the company's permission set
// through the gateway's REST) against a minimal libpq program issuing the same queries as the
// same user, both whole processes, alternating, medians of several runs.
#include "account.h"
#include "launch.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace korvi::bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs =
        std::getenv("KORVI_BENCH_RUNS") ? std::atoi(std::getenv("KORVI_BENCH_RUNS")) : 9;
    const auto account = prepareAccount();
    // No account means a skip with exit code 0, so a machine without the backend does not count as
    // a failed benchmark.
    if (!account) {
        std::puts("skipped: no local backend (KORVI_TEST_ENV)");
        return 0;
    }
    const std::string appExe = KORVI_APP_EXE;
    const std::string libpqExe = KORVI_LIBPQ_EXE;
    std::printf("load average before: %s\n", loadAverage().c_str());

    std::vector<double> appMs, libpqMs, libpqQueryMs, appMain, appQml, appFrame;
    std::string rows;
    // Makes one pass more than asked for: with the default of 9 the loop runs 10 times, and pass 0
    // is thrown away.
    for (int i = 0; i <= runs; ++i) {
        const std::string home = makeTempDir("bench-startup");
        // The session file has to be in place before the app starts. Each pass gets a home of its
        // own, so no pass finds what an earlier one left in its cache.
        writeFile(sessionFilePath(QString::fromStdString(home)).toStdString(),
                  account->sessionFile.toStdString());
        auto env = isolatedEnvironment(home);
        env.insert(env.end(), {"QT_QPA_PLATFORM=offscreen", "QT_QUICK_BACKEND=software",
                               "KORVI_STARTUP_PROBE=account",
                               "KORVI_PROBE_API_URL=" + account->apiUrl.toStdString(),
                               "KORVI_PROBE_ANON_KEY=" + account->anonKey.toStdString()});
        const ProcessRun a = runProcess({appExe}, env);
        const ProcessRun b =
            runProcess({libpqExe, account->dbUrl.toStdString(), account->userId.toStdString()},
                       isolatedEnvironment(home));
        removeTree(home);
        // The app counts as loaded once its "account" mark has arrived, whatever its exit status;
        // the libpq program has to exit with 0. One failure ends the benchmark instead of thinning
        // out the medians.
        const auto loaded = a.marksMs.find("account");
        if (loaded == a.marksMs.end() || !b.ok) {
            std::printf("run %d failed (app %s, libpq %s)\n", i,
                        loaded == a.marksMs.end() ? "no mark" : "ok",
                        b.ok ? "ok" : b.output.c_str());
            return 1;
        }
        if (i == 0)
            continue; // warm-up: page cache, gateway pool
        appMs.push_back(loaded->second);
        // A missing side mark is stored as -1, which medianOfRuns leaves out, so it does not fail
        // the pass.
        appMain.push_back(a.marksMs.count("main") ? a.marksMs.at("main") : -1);
        appQml.push_back(a.marksMs.count("qml") ? a.marksMs.at("qml") : -1);
        appFrame.push_back(a.marksMs.count("first-frame") ? a.marksMs.at("first-frame") : -1);
        libpqMs.push_back(b.exitMs);
        // The 9 is the length of "query_ms=", so "query_ms=1.250" gives 1.25; output without the
        // key gives -1.
        const auto q = b.output.find("query_ms=");
        libpqQueryMs.push_back(q == std::string::npos ? -1 : std::atof(b.output.c_str() + q + 9));
        // Keeps the row counts printed in front of the timing. Each pass overwrites them, so the
        // report shows those of the last one.
        rows = b.output.substr(0, b.output.find(" query_ms"));
    }
    const double appMedian = medianOfRuns(appMs), libpqMedian = medianOfRuns(libpqMs);
    std::printf("runs: %d (after one warm-up), libpq rows: %s\n", runs, rows.c_str());
    std::printf(
        "app start to account loaded (whole process):   %8.1f ms  (exec to main(): %.1f ms, "
        "first screen built: %.1f ms, first frame painted: %.1f ms)\n",
        appMedian, medianOfRuns(appMain), medianOfRuns(appQml), medianOfRuns(appFrame));
    std::printf(
        "libpq program, same queries (whole process):    %8.1f ms  (queries alone: %.2f ms)\n",
        libpqMedian, medianOfRuns(libpqQueryMs));
    std::printf("ratio app / libpq: %.1fx\n", appMedian / libpqMedian);
    std::printf("load average after: %s\n", loadAverage().c_str());
    return 0;
}
