#pragma once
// korvi-meet's front door: one port for HTTP (token check, server API) and the signalling
// websocket. All work happens on the one thread that runs the io_context.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "rooms.h"
#include "token.h"

namespace korvi::meet {

struct ServerConfig
{
    // How often active speakers are worked out, and every how many of those ticks connection
    // quality.
    std::chrono::milliseconds speakerInterval{300};
    int qualityEvery = 10;
    std::string bindAddress = "127.0.0.1";
    unsigned short port = 7880; // 0 picks a free one
    KeyRing keys;
};

class MediaRouter;

class Server
{
public:
    Server(boost::asio::io_context &io, ServerConfig config);
    ~Server();
    // Starts listening; returns the bound port.
    unsigned short start();
    RoomRegistry &rooms() { return m_rooms; }
    boost::asio::io_context &io() { return m_io; }
    const ServerConfig &config() const { return m_config; }
    MediaRouter &media() { return *m_media; }

private:
    void accept();
    void tick();

    boost::asio::io_context &m_io;
    ServerConfig m_config;
    boost::asio::ip::tcp::acceptor m_acceptor;
    RoomRegistry m_rooms;
    std::unique_ptr<MediaRouter> m_media;
    std::unique_ptr<boost::asio::steady_timer> m_timer;
    unsigned m_ticks = 0;
};

} // namespace korvi::meet
