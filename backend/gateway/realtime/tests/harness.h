#pragma once

// Test doubles around the realtime service: an HS256 signer and verifier, a minimal HTTP
// listener that hands upgrades to the service, and a websocket client with an inbox.

#include "gateway/realtime/frame.h"
#include "gateway/realtime/pg.h"
#include "gateway/realtime/service.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvi::gw::realtime::test {

using namespace std::chrono_literals;

std::string signHs256(const nlohmann::json &claims, const std::string &secret);
VerifyJwt makeVerifier(const std::string &secret);

// KEY=value lines of the throwaway backend's env file.
std::map<std::string, std::string> readEnvFile(const std::string &path);

// A user token with the usual Supabase claims.
std::string userToken(const std::string &secret, const std::string &sub, int64_t ttlSeconds = 3600,
                      const std::string &role = "authenticated");

// Runs statements as the database superuser; throws on failure.
class Sql
{
public:
    explicit Sql(const std::string &url);
    void run(const std::string &sql);
    std::string scalar(const std::string &sql);

private:
    pg::Conn m_conn;
};

// Sends a websocket upgrade request by hand; returns the status and fills *body.
int upgradeStatus(uint16_t port, const std::string &query, std::string *body);

// The service on its own io_context with a listener on a random loopback port.
class Server
{
public:
    explicit Server(Config cfg, bool startFeed = true, int threads = 2);
    ~Server();
    uint16_t port() const { return m_port; }
    Service &service() { return *m_service; }

private:
    void accept();

    boost::asio::io_context m_ioc;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::unique_ptr<Service> m_service;
    std::vector<std::thread> m_threads;
    uint16_t m_port = 0;
};

struct Frame
{
    bool binary = false;
    std::string data;
    std::optional<Message> msg; // decoded text frame
};

class Client
{
public:
    explicit Client(Vsn vsn = Vsn::V1) : m_vsn(vsn) {}
    ~Client();

    // Opens the socket; returns the HTTP status (101 when upgraded) and fills *body on refusal.
    int open(uint16_t port, const std::string &query, std::string *body = nullptr);

    void send(const Message &m);
    void sendRaw(std::string data, bool binary);
    // phx_join; returns the reply payload ({status, response}) or null on timeout.
    nlohmann::json join(const std::string &topic, const nlohmann::json &config,
                        const std::optional<std::string> &token = std::nullopt);
    void push(const std::string &topic, const std::string &event, const nlohmann::json &payload,
              const std::optional<std::string> &ref = std::nullopt);

    // First frame satisfying pred (others stay queued); nullopt after the timeout.
    std::optional<Frame> wait(const std::function<bool(const Frame &)> &pred,
                              std::chrono::milliseconds timeout = 3000ms);
    std::optional<Message> waitEvent(const std::string &topic, const std::string &event,
                                     std::chrono::milliseconds timeout = 3000ms);
    bool waitClosed(std::chrono::milliseconds timeout = 3000ms);
    void drain(); // forgets everything received so far
    void abort(); // drops the TCP connection without a close frame

    std::string nextRef() { return std::to_string(++m_ref); }
    Vsn vsn() const { return m_vsn; }

private:
    void read();
    void writeNext();

    Vsn m_vsn;
    boost::asio::io_context m_ioc;
    std::unique_ptr<boost::beast::websocket::stream<boost::beast::tcp_stream>> m_ws;
    boost::beast::flat_buffer m_buffer;
    std::thread m_thread;
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::deque<Frame> m_inbox;
    bool m_closed = false;
    std::deque<std::pair<std::string, bool>> m_out;
    bool m_writing = false;
    std::map<std::string, std::string> m_joinRefs;
    int m_ref = 0;
};

} // namespace korvi::gw::realtime::test
