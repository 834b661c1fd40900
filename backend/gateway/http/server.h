#pragma once

#include "gateway/http/message.h"
#include "gateway/http/upgrade.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvi::gw {

struct ServerOptions
{
    std::string address = "127.0.0.1";
    unsigned short port = 0; // 0 picks a free port
    std::size_t bodyLimit = 8 * 1024 * 1024;
    // Larger limits for paths under a prefix (object uploads), e.g. {"/storage/v1/", 51 MB}.
    std::vector<std::pair<std::string, std::size_t>> prefixBodyLimits;
    std::chrono::seconds timeout{30}; // writing a response; also the idle keep-alive limit
    // From the first byte of a request: its head must be in within headerTimeout, head and body
    // within requestTimeout, however slowly the bytes trickle in.
    std::chrono::seconds headerTimeout{10};
    std::chrono::seconds requestTimeout{120};
    // Beyond these a new connection is answered 503 and closed.
    int maxConnections = 8192;
    int maxPerAddress = 1024;
    int ioThreads = 0; // 0: one per core, at most 16
    // Handlers block on the database; more of them than pooled connections lets one request's
    // parsing and rendering overlap another's wait.
    int handlerThreads = 64;
};

// Runs on one of the handler threads; may block (database calls).
using Handler = std::function<Response(const Request &)>;

// HTTP/1.1 with keep-alive. Sockets are read and written asynchronously on the server's own
// threads, so a slow or idle client holds no thread; complete requests go to a fixed pool of
// handler threads. Websocket upgrades go to the io_context given here.
class Server
{
public:
    Server(boost::asio::io_context &ioc, ServerOptions options, Handler handler);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Requests with `Upgrade: websocket` whose path starts with prefix go to handler.
    void addUpgrade(std::string prefix, UpgradeHandler handler);
    // Binds and starts accepting; returns the bound port.
    unsigned short start();
    // Stops accepting, closes idle connections and waits for the requests being handled.
    void stop();
    // Connections open now (for tests and logs).
    int connections() const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace korvi::gw
