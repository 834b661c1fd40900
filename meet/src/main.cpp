// korvi-meet: a local stand-in of the meeting service (signalling, rooms, server API).
//   KORVI_MEET_API_KEY / KORVI_MEET_API_SECRET  the key pair tokens are signed with (required)
//   KORVI_MEET_PORT                             port (default 7880)
//   KORVI_MEET_BIND                             address to listen on (default 127.0.0.1)
//   KORVI_MEET_TRACE                            set: each join step to stderr (benchmarks)
#include <csignal>
#include <cstdlib>
#include <iostream>

#include <boost/asio/signal_set.hpp>

#include "media.h"
#include "server.h"

namespace {

std::string env(const char *name, const char *fallback = "")
{
    const char *v = std::getenv(name);
    return v && *v ? v : fallback;
}

} // namespace

int main()
{
    korvi::meet::ServerConfig config;
    const std::string key = env("KORVI_MEET_API_KEY");
    const std::string secret = env("KORVI_MEET_API_SECRET");
    // No built-in key pair: an installation generates its own (./dev setup).
    if (key.empty() || secret.size() < 32) {
        std::cerr << "korvi-meet: KORVI_MEET_API_KEY and KORVI_MEET_API_SECRET (32+ chars) are "
                     "required\n";
        return 2;
    }
    config.keys[key] = secret;
    config.bindAddress = env("KORVI_MEET_BIND", "127.0.0.1");
    config.port = static_cast<unsigned short>(std::stoi(env("KORVI_MEET_PORT", "7880")));

    std::string why;
    if (!korvi::meet::PeerMedia::initialize(&why)) {
        std::cerr << "korvi-meet: " << why << "\n";
        return 2;
    }
    boost::asio::io_context io;
    korvi::meet::Server server(io, config);
    const auto port = server.start();
    std::cout << "korvi-meet listening on " << config.bindAddress << ":" << port << std::endl;
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code &, int) { io.stop(); });
    io.run();
    return 0;
}
