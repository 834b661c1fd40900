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

struct ServerOptions {
    std::string address = "127.0.0.1";
    unsigned short port = 0; // 0 picks a free port
    std::size_t bodyLimit = 8 * 1024 * 1024;
    // Larger limits for paths under a prefix (object uploads), e.g. {"/storage/v1/", 51 MB}.
    std::vector<std::pair<std::string, std::size_t>> prefixBodyLimits;
    std::chrono::seconds timeout{30}; // per read or write; also the idle keep-alive limit
    int maxConnections = 1024;
};

// Runs on the connection's own thread; may block (database calls).
using Handler = std::function<Response(const Request&)>;

// HTTP/1.1 with keep-alive. The io_context accepts; every connection is then served by its own
// thread with blocking reads and writes bounded by timeouts. Websocket upgrades go back to the
// io_context through the registered handler.
class Server {
public:
    Server(boost::asio::io_context& ioc, ServerOptions options, Handler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Requests with `Upgrade: websocket` whose path starts with prefix go to handler.
    void addUpgrade(std::string prefix, UpgradeHandler handler);
    // Binds and starts accepting; returns the bound port.
    unsigned short start();
    // Stops accepting, closes idle connections and waits for the requests being handled.
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace korvi::gw
