/*
 * Starts whole programs and times them from just before the spawn. runProcess captures stdout and
 * turns the probe lines in it into marks, while runUntilFileWritten waits for a file to be
 * finished; both then wait for the exit and kill a child that overstays its deadline. The spawn
 * moment is the zero of these times. Small helpers make and remove the isolated homes and take
 * medians in which a negative value stands for a failed run.
 */
#include "launch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace korvi::bench {

namespace {

double msSince(Clock::time_point t0, Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t - t0).count();
}

// pid stays -1 when nothing was started. Whoever receives this closes `out`, which can be open
// even then.
struct Spawned
{
    pid_t pid = -1;
    int out = -1; // read end of the child's stdout, or -1
    Clock::time_point start;
};

Spawned spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
              bool captureOut)
{
    Spawned s;
    int fds[2] = {-1, -1};
    // Close-on-exec keeps the child from inheriting the two pipe ends; the copy that adddup2 puts
    // on its stdout loses the flag and is the one that stays open.
    if (captureOut && pipe2(fds, O_CLOEXEC) != 0)
        return s;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureOut)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The programs' own diagnostics would only add noise; KORVI_BENCH_VERBOSE keeps them.
    if (!std::getenv("KORVI_BENCH_VERBOSE"))
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args, envp;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const auto &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    s.start = Clock::now();
    if (posix_spawn(&s.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        s.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (captureOut) {
        // The parent has to drop its write end, or reading would not reach the end of output after
        // the child exits.
        close(fds[1]);
        s.out = fds[0];
    }
    return s;
}

// Waits for the child; kills it once the deadline has passed. Returns the exit moment.
std::optional<Clock::time_point> reap(pid_t pid, Clock::time_point deadline, bool &exitedCleanly)
{
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            return Clock::now();
        }
        if (r < 0)
            return std::nullopt;
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            exitedCleanly = false;
            return std::nullopt;
        }
        // The half-millisecond pause sets how finely the exit moment is measured.
        usleep(500);
    }
}

} // namespace

std::vector<std::string> isolatedEnvironment(const std::string &home, const std::string &cache)
{
    std::vector<std::string> env = {"HOME=" + home,
                                    "XDG_DATA_HOME=" + home + "/data",
                                    "XDG_CONFIG_HOME=" + home + "/config",
                                    "XDG_CACHE_HOME=" + (cache.empty() ? home + "/cache" : cache),
                                    "XDG_RUNTIME_DIR=" + home + "/run",
                                    "TMPDIR=" + home + "/tmp"};
    for (const char *dir : {"/data", "/config", "/cache", "/run", "/tmp"})
        std::filesystem::create_directories(home + dir);
    // The XDG base directory rules ask for a runtime directory that its user alone can enter (mode
    // 0700).
    std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    for (const char *keep : {"PATH", "LANG", "LC_ALL"}) {
        if (const char *v = std::getenv(keep))
            env.push_back(std::string(keep) + "=" + v);
    }
    return env;
}

ProcessRun runProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      int timeoutMs)
{
    ProcessRun run;
    Spawned s = spawn(argv, env, true);
    if (s.pid < 0) {
        if (s.out >= 0)
            close(s.out);
        return run;
    }
    const auto deadline = s.start + std::chrono::milliseconds(timeoutMs);
    std::string buffer;
    char chunk[4096];
    for (;;) {
        // Worked out anew on each pass, so output that trickles in cannot stretch the run past its
        // deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{s.out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        const ssize_t n = read(s.out, chunk, sizeof chunk);
        if (n <= 0)
            break; // end of output: the child closed stdout or exited
        buffer.append(chunk, static_cast<size_t>(n));
    }
    // The child may outlive its stdout, so it is still waited for up to the same deadline. After a
    // timeout reap kills it and exitMs stays -1.
    close(s.out);
    bool clean = false;
    if (auto end = reap(s.pid, deadline, clean))
        run.exitMs = msSince(s.start, *end);
    run.output = buffer;
    // Marks arrive as absolute nanoseconds and are turned into milliseconds after the spawn: with
    // a start of 5,000,000,000 and a mark of 5,042,000,000 the result is 42.0.
    const long long startNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(s.start.time_since_epoch()).count();
    std::istringstream lines(buffer);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag, name, value;
        if (!(words >> tag >> name >> value) || tag != "korvi-probe")
            continue;
        if (name == "VmRSS:" || name == "VmHWM:")
            run.memoryKb[name.substr(0, name.size() - 1)] = std::atol(value.c_str());
        else
            run.marksMs[name] = static_cast<double>(std::atoll(value.c_str()) - startNs) / 1e6;
    }
    run.ok = clean;
    return run;
}

std::pair<double, double> runUntilFileWritten(const std::vector<std::string> &argv,
                                              const std::vector<std::string> &env,
                                              const std::string &path, int timeoutMs)
{
    const std::filesystem::path file(path);
    // An old copy would make the early-exit branch below report a file that this run did not
    // write.
    std::filesystem::remove(file);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The directory is watched, since the file does not exist yet, and from before the spawn, so a
    // fast child cannot finish the file unseen. IN_MOVED_TO covers a program that writes under
    // another name and then renames.
    if (watch < 0 ||
        inotify_add_watch(watch, file.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        if (watch >= 0)
            close(watch);
        return {-1, -1};
    }
    Spawned s = spawn(argv, env, false);
    if (s.pid < 0) {
        close(watch);
        return {-1, -1};
    }
    const auto deadline = s.start + std::chrono::milliseconds(timeoutMs);
    double written = -1;
    alignas(inotify_event) char events[4096];
    while (written < 0 && Clock::now() < deadline) {
        pollfd p{watch, POLLIN, 0};
        // Slices of two milliseconds let the loop also notice a child that exits without writing.
        if (poll(&p, 1, 2) > 0) {
            const ssize_t n = read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(events + at);
                if (e->len > 0 && file.filename() == e->name &&
                    std::filesystem::file_size(file) > 0)
                    written = msSince(s.start, Clock::now());
                // Events vary in length: a fixed header, then e->len bytes of padded name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        int status = 0;
        // waitpid has collected the child here, so reap must not run for it again. Looking for the
        // file itself makes up for an event that has not been read yet.
        if (written < 0 && waitpid(s.pid, &status, WNOHANG) == s.pid) {
            close(watch);
            return {std::filesystem::exists(file) ? msSince(s.start, Clock::now()) : -1.0,
                    msSince(s.start, Clock::now())};
        }
    }
    close(watch);
    bool clean = false;
    const auto end = reap(s.pid, deadline, clean);
    return {written, end ? msSince(s.start, *end) : -1.0};
}

double medianOfRuns(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }),
                 values.end());
    return values.empty() ? -1 : median(values);
}

std::string makeTempDir(const std::string &tag)
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("korvi-" + tag + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place; an empty path reports failure.
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

void removeTree(const std::string &path)
{
    // With an error code, a directory that cannot be removed does not throw.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void writeFile(const std::string &path, const std::string &content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

} // namespace korvi::bench
