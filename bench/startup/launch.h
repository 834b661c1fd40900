#pragma once

// Whole-process timing for the start-up benchmarks: spawn a program with a clean environment,
// follow the "korvi-probe" lines it prints, and take medians over repeated runs.
#include "bench.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvi::bench {

struct ProcessRun
{
    bool ok = false;
    double exitMs = -1;                    // spawn to exit
    std::map<std::string, double> marksMs; // probe mark -> ms after spawn
    std::map<std::string, long> memoryKb;  // VmRSS / VmHWM as printed by the probe
    std::string output;                    // stdout, for programs that report themselves
};

// Environment of a fresh, isolated user: HOME, XDG dirs and TMPDIR (the single-instance socket)
// all under `home`, plus PATH and the locale of this process. A non-empty `cache` keeps the
// cache directory (shader caches and the like) elsewhere, to share it between runs.
std::vector<std::string> isolatedEnvironment(const std::string &home,
                                             const std::string &cache = {});

// Runs argv to the end (killed after timeoutMs). Probe marks are measured on the same monotonic
// clock as the spawn moment.
ProcessRun runProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      int timeoutMs = 30000);

// Runs argv until `path` has been written and closed, then until exit. Returns
// {ms until the file was complete, ms until exit}; negative on failure.
std::pair<double, double> runUntilFileWritten(const std::vector<std::string> &argv,
                                              const std::vector<std::string> &env,
                                              const std::string &path, int timeoutMs = 30000);

// Median of the runs that finished (a failed run is negative); -1 when none did.
double medianOfRuns(std::vector<double> values);
std::string makeTempDir(const std::string &tag);
void removeTree(const std::string &path);
void writeFile(const std::string &path, const std::string &content);
std::string loadAverage();

} // namespace korvi::bench
