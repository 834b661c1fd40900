#pragma once
// The server functions of supabase/functions run on one Deno process that the gateway starts,
// watches and restarts; requests reach it over loopback HTTP.

#include "gateway/http/message.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvi::gw::functions {

struct DenoOptions
{
    std::string denoBin;      // the deno executable
    std::string denoDir;      // its module cache, filled at setup (runs with --cached-only)
    std::string functionsDir; // folder with <name>/index.ts and deno.json
    std::string extraDir;     // more functions (tests only); may be empty
    std::string workerScript; // the router that loads every function
    std::map<std::string, std::string> env; // what the functions see (SUPABASE_URL...)
    std::chrono::milliseconds requestTimeout{25000};
    std::chrono::milliseconds startTimeout{15000};
};

// Names of the functions found in a folder: sub-folders holding an index.ts.
std::vector<std::string> functionNames(const std::string &dir);

// Options from the environment, defaults beside the source tree.
DenoOptions denoOptionsFromEnvironment(const std::string &apiUrl, const std::string &anonKey,
                                       const std::string &serviceKey);

class DenoWorker
{
public:
    explicit DenoWorker(DenoOptions options);
    ~DenoWorker();
    DenoWorker(const DenoWorker &) = delete;
    DenoWorker &operator=(const DenoWorker &) = delete;

    void start();
    void stop();

    // Forwards one request to /<name><subpath>; the function's answer unchanged, or a
    // platform-shaped error when the worker is down or too slow.
    Response forward(const Request &req, const std::string &name, const std::string &subpath);

    // How many times the process has been started (for tests and logs).
    int starts() const;
    int pid() const;

private:
    void supervise();
    bool spawn();

    DenoOptions m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread m_thread;
    bool m_stopping = false;
    bool m_usable = true; // false when the binary is missing: no restart loop then
    int m_pid = -1;
    int m_starts = 0;
    unsigned short m_port = 0;
};

} // namespace korvi::gw::functions
