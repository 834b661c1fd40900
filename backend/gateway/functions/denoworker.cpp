/*
 * Keeps a Deno child process running and relays HTTP requests to it over loopback. start() begins
 * a thread in supervise(), which calls spawn(), waits for the process to exit and starts it again
 * after a pause, until stop() sets m_stopping. spawn() picks a new port each time and records it;
 * forward() reads that port afresh for each attempt and turns the worker's reply, or the failure
 * to get one, into a Response. m_mutex guards the pid, port, start count and flags that these
 * threads share.
 */
#include "gateway/functions/denoworker.h"

#include "gateway/common/log.h"
#include "gateway/common/util.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef KORVI_GW_SOURCE_ROOT
#define KORVI_GW_SOURCE_ROOT "."
#endif

namespace korvi::gw::functions {
namespace fs = std::filesystem;
namespace net = boost::asio;
namespace http = boost::beast::http;
using nlohmann::json;

namespace {

// A variable that is set but empty counts as unset, so the fallback applies.
std::string envOr(const char *name, const std::string &fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

unsigned short freeLoopbackPort()
{
    net::io_context io;
    // Port 0 makes the kernel choose an unused port. The acceptor closes on return, which leaves
    // the port for the worker to bind.
    net::ip::tcp::acceptor a(io, net::ip::tcp::endpoint(net::ip::address_v4::loopback(), 0));
    return a.local_endpoint().port();
}

Response platformError(int status, const std::string &code, const std::string &message)
{
    // The code goes into both the JSON body and a header, so a client can read it without parsing
    // the body.
    Response r = Response::json(status, json{{"code", code}, {"message", message}}.dump());
    r.set("sb-error-code", code);
    return r;
}

// Hop-by-hop headers and the ones the HTTP layer sets by itself.
bool passHeader(const std::string &lower)
{
    // Matches lower-case names only; "Content-Length" would pass, which is why forward() lowers
    // the worker's header names first.
    return lower != "host" && lower != "connection" && lower != "content-length" &&
           lower != "transfer-encoding" && lower != "keep-alive" && lower != "upgrade" &&
           lower != "te" && lower != "trailer" && lower != "proxy-connection";
}

} // namespace

// A folder counts as a function when it holds index.ts, so hello/index.ts gives "hello". A missing
// or empty dir gives an empty list.
std::vector<std::string> functionNames(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec))
        return names;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        // Names are URL segments; folders such as _shared hold no function.
        if (name.empty() || name[0] == '_' || name[0] == '.' || !e.is_directory())
            continue;
        if (fs::is_regular_file(e.path() / "index.ts", ec))
            names.push_back(name);
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

DenoOptions denoOptionsFromEnvironment(const std::string &apiUrl, const std::string &anonKey,
                                       const std::string &serviceKey)
{
    const std::string root = KORVI_GW_SOURCE_ROOT;
    DenoOptions o;
    o.denoBin =
        envOr("KORVI_DENO_BIN",
              root + "/backend/gateway/functions/deno/node_modules/@deno/linux-x64-glibc/deno");
    o.denoDir = envOr("KORVI_DENO_DIR", root + "/.local/deno");
    o.functionsDir = envOr("KORVI_FUNCTIONS_DIR", root + "/supabase/functions");
    o.extraDir = envOr("KORVI_FUNCTIONS_EXTRA_DIR", "");
    o.workerScript = root + "/backend/gateway/functions/worker/main.ts";
    // Values under 100 ms are raised to 100, and so is text without a leading number, which atoi()
    // reads as 0. Unset or empty keeps the default of DenoOptions.
    if (const char *t = std::getenv("KORVI_FUNCTIONS_TIMEOUT_MS"); t && *t)
        o.requestTimeout = std::chrono::milliseconds(std::max(100, std::atoi(t)));

    const std::string meetPort = envOr("KORVI_MEET_PORT", "7880");
    o.env = {
        {"SUPABASE_URL", apiUrl},
        {"SUPABASE_ANON_KEY", anonKey},
        {"SUPABASE_SERVICE_ROLE_KEY", serviceKey},
        {"LIVEKIT_URL",
         envOr("KORVI_MEET_URL", "ws://" + envOr("KORVI_MEET_HOST", "127.0.0.1") + ":" + meetPort)},
        {"LIVEKIT_API_KEY", envOr("KORVI_MEET_API_KEY", "")},
        {"LIVEKIT_API_SECRET", envOr("KORVI_MEET_API_SECRET", "")},
    };
    return o;
}

DenoWorker::DenoWorker(DenoOptions options) : m_options(std::move(options)) {}

DenoWorker::~DenoWorker()
{
    stop();
}

void DenoWorker::start()
{
    std::error_code ec;
    if (!fs::exists(m_options.denoBin, ec)) {
        log::warn("functions: Deno is not installed (run ./dev setup); server functions answer "
                  "503 until it is");
        std::lock_guard lock(m_mutex);
        // No thread is started in this case; forward() sees the flag and answers 503 without
        // trying to connect.
        m_usable = false;
        return;
    }
    m_thread = std::thread([this] { supervise(); });
}

void DenoWorker::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // A second call returns at once, so the destructor may follow an explicit stop().
        if (m_stopping)
            return;
        m_stopping = true;
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }
    // Wakes supervise() from its pause between starts. The mutex is already released here, because
    // supervise() needs it to finish and joining while holding it would deadlock.
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

int DenoWorker::starts() const
{
    std::lock_guard lock(m_mutex);
    return m_starts;
}

int DenoWorker::pid() const
{
    std::lock_guard lock(m_mutex);
    return m_pid;
}

bool DenoWorker::spawn()
{
    const unsigned short port = freeLoopbackPort();
    // Deno separates the paths of --allow-read with commas, so a directory name containing one
    // would be split. KORVI_FUNCTIONS_DIRS below uses ':' instead.
    std::string dirs =
        m_options.functionsDir + "," + fs::path(m_options.workerScript).parent_path().string();
    if (!m_options.extraDir.empty())
        dirs += "," + m_options.extraDir;
    // --cached-only forbids downloads, so dependencies must already be in DENO_DIR. --frozen fails
    // on an outdated lockfile rather than rewriting it, and --no-prompt makes a missing permission
    // an error instead of a question nobody would answer.
    std::vector<std::string> args = {m_options.denoBin,
                                     "run",
                                     "--cached-only",
                                     "--no-prompt",
                                     "--config=" + m_options.functionsDir + "/deno.json",
                                     "--frozen",
                                     "--allow-net",
                                     "--allow-env",
                                     "--allow-read=" + dirs,
                                     m_options.workerScript};
    // execve() passes exactly this list, not the gateway's own environment. A variable the
    // functions need must be added here or in m_options.env.
    std::vector<std::string> env = {
        "PATH=" + envOr("PATH", "/usr/bin:/bin"),
        "HOME=" + envOr("HOME", "/tmp"),
        "DENO_DIR=" + m_options.denoDir,
        "DENO_NO_UPDATE_CHECK=1",
        "NO_COLOR=1",
        "KORVI_WORKER_PORT=" + std::to_string(port),
        "KORVI_FUNCTIONS_DIRS=" + m_options.functionsDir +
            (m_options.extraDir.empty() ? "" : ":" + m_options.extraDir),
    };
    for (const auto &[k, v] : m_options.env)
        env.push_back(k + "=" + v);
    // These arrays point into the strings of args and env, which must not change from here on.
    // They are built before fork() because the child of a threaded process may only make
    // async-signal-safe calls, which rules out allocating memory.
    std::vector<char *> argv, envp;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Taken before the fork so the child can compare it with its actual parent.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The worker must not outlive a gateway that was killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the gateway died before prctl() took effect, no death signal would come; a changed
        // parent pid reveals that. Linux ties this signal to the thread that forked, so spawn()
        // belongs on the supervise() thread, which stays alive until the worker has exited.
        if (::getppid() != parent)
            ::_exit(1);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Only the parent gets here, since the child either becomes Deno or exits with 127. A failed
    // execve() therefore still counts as a start and shows up in supervise() as "exit 127".
    std::lock_guard lock(m_mutex);
    m_pid = pid;
    m_port = port;
    ++m_starts;
    return true;
}

void DenoWorker::supervise()
{
    auto backoff = std::chrono::milliseconds(250);
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        const auto started = std::chrono::steady_clock::now();
        if (!spawn()) {
            log::error("functions: could not start the Deno worker");
        } else {
            int status = 0;
            const pid_t pid = pid_t(this->pid());
            // A signal can interrupt the wait without the worker having ended, so EINTR means wait
            // again.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            std::lock_guard lock(m_mutex);
            // The process has been reaped and the kernel may reuse its number; clearing the pid
            // keeps stop() from signalling it afterwards.
            m_pid = -1;
            if (m_stopping)
                return;
            log::warn("functions: the Deno worker stopped (" +
                      (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                         : "signal " + std::to_string(WTERMSIG(status))) +
                      "); starting it again");
        }
        // A worker that ran a while gets restarted at once; one that dies on start backs off.
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30))
            backoff = std::chrono::milliseconds(250);
        std::unique_lock lock(m_mutex);
        // Repeated early exits wait 250, 500, 1000, 2000, 4000 and then 5000 ms each time. stop()
        // cuts the pause short, and the check at the top of the loop then returns.
        m_cv.wait_for(lock, backoff, [this] { return m_stopping; });
        backoff = std::min(backoff * 2, std::chrono::milliseconds(5000));
    }
}

Response DenoWorker::forward(const Request &req, const std::string &name,
                             const std::string &subpath)
{
    unsigned short port = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_usable)
            return platformError(503, "BOOT_ERROR", "Function failed to start (please check logs)");
        port = m_port;
    }
    // Fixed once for the whole request, so retries use up the same time instead of extending it.
    const auto deadline = std::chrono::steady_clock::now() + m_options.requestTimeout;

    // Name "hello", subpath "/x" and query "a=1" give "/hello/x?a=1", so subpath has to bring its
    // own slash. 11 stands for HTTP/1.1.
    http::request<http::string_body> out(
        http::string_to_verb(req.method),
        "/" + name + subpath + (req.rawQuery.empty() ? "" : "?" + req.rawQuery), 11);
    for (const auto &[k, v] : req.headers)
        if (passHeader(k))
            out.set(k, v);
    out.set(http::field::host, "127.0.0.1");
    if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH")
        out.body() = req.body;
    // Works out the body framing, so it has to follow the body assignment; passHeader() has
    // already removed the client's own length.
    out.prepare_payload();

    // Connecting is retried while the worker starts (or restarts), within the request's time.
    const auto startDeadline =
        std::min(deadline, std::chrono::steady_clock::now() + m_options.startTimeout);
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            // A restarted worker listens on another port, so the number from an earlier attempt
            // may be stale.
            port = m_port;
        }
        net::io_context io;
        boost::beast::tcp_stream stream(io);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // A reply body over 64 MiB (67,108,864 bytes) makes the read fail, and the caller gets the
        // 502 below.
        parser.body_limit(64 * 1024 * 1024);
        std::optional<boost::system::error_code> result;
        bool connected = false;
        const net::ip::tcp::endpoint ep(net::ip::address_v4::loopback(), port);
        // Connect, write and read are chained, each started by the handler before it. result is
        // set only by the first error or by the end of the read, so an empty result means the
        // chain is unfinished.
        stream.async_connect(ep, [&](boost::system::error_code ec) {
            if (ec) {
                result = ec;
                return;
            }
            connected = true;
            http::async_write(stream, out, [&](boost::system::error_code wec, std::size_t) {
                if (wec) {
                    result = wec;
                    return;
                }
                http::async_read(stream, buffer, parser,
                                 [&](boost::system::error_code rec, std::size_t) { result = rec; });
            });
        });
        // Runs the handlers on this thread and returns when the chain ends or the deadline passes.
        // They capture locals by reference; those still pending are destroyed with io, uncalled.
        io.run_until(deadline);
        if (!result) {
            log::warn("functions: " + name + " did not answer in time");
            return platformError(504, "WORKER_TIMEOUT",
                                 "The function did not answer within its time limit");
        }
        // Only a failed connect is retried, because the function cannot have seen the request yet.
        // Once connected it may have begun to run, and sending again could repeat its effects, so
        // a write or read error gives 502 at once.
        if (*result) {
            if (!connected && port != 0 && std::chrono::steady_clock::now() < startDeadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            if (!connected && port == 0 && std::chrono::steady_clock::now() < startDeadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            log::warn("functions: " + name + ": " + result->message());
            return platformError(502, "WORKER_ERROR", "The function could not be reached");
        }
        auto res = parser.release();
        Response r;
        r.status = static_cast<int>(res.result_int());
        // Appending keeps repeated names apart, so two Set-Cookie fields both reach the client.
        for (const auto &f : res) {
            const std::string key(f.name_string());
            if (passHeader(util::toLower(key)))
                r.headers.emplace_back(key, std::string(f.value()));
        }
        r.body = std::move(res.body());
        return r;
    }
}

} // namespace korvi::gw::functions
