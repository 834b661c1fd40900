// korvi-gateway: the local stand-in's HTTP front (REST, auth, and realtime when built).
#include <utility>

#include "gateway/common/config.h"
#include "gateway/common/log.h"
#include "gateway/gateway.h"
#include "gateway/http/server.h"
#include "gateway/web/joinpage.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#if defined(KORVI_GW_WITH_REALTIME) && __has_include("gateway/realtime/service.h")
#include "gateway/auth/jwt.h"
#include "gateway/realtime/service.h"
// Set when both the build flag and the header are present; each realtime block below tests this
// one macro.
#define KORVI_GW_REALTIME 1
#endif

#if defined(KORVI_GW_WITH_STORAGE)
#include "gateway/storage/storageapi.h"
#endif
#if defined(KORVI_GW_WITH_FUNCTIONS)
#include "gateway/functions/functions.h"
#endif

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>

#include <thread>
#include <vector>

// Returns 2 for a bad configuration, 1 when the schema cannot be loaded or the port cannot be
// bound, and 0 after a shutdown by signal.
int main()
{
    using namespace korvi::gw;
    Config cfg;
    try {
        cfg = configFromEnvironment();
    } catch (const std::exception &e) {
        log::error(e.what());
        return 2;
    }

    // Idle sockets cost no thread now, only a descriptor each: allow as many as the system does.
    rlimit files{};
    // If either call fails, the process carries on with the limit it inherited.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    // Declared before the objects that are built on it, so it is destroyed after them.
    boost::asio::io_context ioc;
    Gateway gateway(cfg);
    try {
        gateway.start();
    } catch (const std::exception &e) {
        log::error(std::string("could not load the schema: ") + e.what());
        return 1;
    }

    ServerOptions opts;
    opts.port = cfg.port;
    opts.bodyLimit = cfg.body_limit;
#if defined(KORVI_GW_WITH_STORAGE)
    // Mounted before the server listens, so no request can arrive ahead of its routes.
    korvi::gw::storage::mount(gateway);
    opts.prefixBodyLimits.emplace_back(
        "/storage/v1/", korvi::gw::storage::requestBodyLimit(korvi::gw::storage::optionsFrom(cfg)));
#endif
#if defined(KORVI_GW_WITH_FUNCTIONS)
    korvi::gw::functions::mount(gateway);
#endif
    korvi::gw::web::mount(gateway);
    opts.timeout = cfg.io_timeout;
    // At least 64, even for few workers: 10 workers give 64 handler threads, 20 give 80.
    opts.handlerThreads = std::max(64, cfg.worker_threads * 4);
    // An unset, non-numeric, zero or negative value keeps the default: "abc" reads as 0, so
    // maxConnections stays 8192.
    for (auto [name, field] : {std::pair{"KORVI_GW_MAX_CONNECTIONS", &opts.maxConnections},
                               std::pair{"KORVI_GW_MAX_PER_ADDRESS", &opts.maxPerAddress}})
        if (const char *v = std::getenv(name); v && std::atoi(v) > 0)
            *field = std::atoi(v);
    // Called from many handler threads at once. The gateway is held by reference, which works
    // because it is declared earlier and so outlives the server.
    Server server(ioc, opts, [&gateway](const Request &req) { return gateway.handle(req); });

#ifdef KORVI_GW_REALTIME
    korvi::gw::realtime::Config rtCfg;
    rtCfg.db_url = cfg.db_url;
    rtCfg.jwt_secret = cfg.jwt_secret;
    rtCfg.anon_key = cfg.anon_key;
    rtCfg.service_key = cfg.service_key;
    auto verifyFn = [secret = cfg.jwt_secret](std::string_view token) {
        return jwt::verify(token, secret);
    };
    korvi::gw::realtime::Service realtime(ioc, rtCfg, verifyFn);
    // Registered before start(), so the first connection accepted already finds the websocket
    // path.
    server.addUpgrade("/realtime/v1/websocket",
                      [&](auto &&s, auto &&r) { realtime.accept(std::move(s), std::move(r)); });
#endif

    unsigned short port = 0;
    try {
        // With a configured port of 0 the system picks one, so the log line below uses the
        // returned port.
        port = server.start();
    } catch (const std::exception &e) {
        log::error(std::string("could not listen: ") + e.what());
        return 1;
    }
#ifdef KORVI_GW_REALTIME
    realtime.start();
#endif
    log::info("korvi-gateway listening on 127.0.0.1:" + std::to_string(port));

    boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
    // The order matters: server.stop() waits for requests that are still calling into the gateway,
    // so the gateway stops after it, and ioc.stop() comes last to make every run() below return.
    // Until a signal comes, this pending wait also keeps run() from returning for lack of work.
    signals.async_wait([&](const boost::system::error_code &, int) {
        log::info("shutting down");
#ifdef KORVI_GW_REALTIME
        realtime.stop();
#endif
        server.stop();
        gateway.stop();
        ioc.stop();
    });

    // The realtime websockets are asynchronous; a few threads suffice (HTTP runs its own).
    const unsigned n = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    // Starts at 1 because the main thread is the remaining runner: n = 4 starts three threads. An
    // unknown core count is reported as 0 and gives n = 2.
    for (unsigned i = 1; i < n; ++i)
        threads.emplace_back([&ioc] { ioc.run(); });
    ioc.run();
    for (auto &t : threads)
        t.join();
    return 0;
}
