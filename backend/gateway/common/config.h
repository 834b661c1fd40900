#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace korvi::gw {

// Everything the gateway reads from its environment (written by ./dev setup).
struct Config
{
    std::string db_url;
    std::string jwt_secret;
    std::string anon_key;
    std::string service_key;
    std::string data_dir;
    std::string site_url;
    std::string api_url; // external base URL, used in e-mail links
    // Where e-mail links may send the browser besides the site URL and loopback pages;
    // a trailing '*' matches any continuation.
    std::vector<std::string> redirect_urls{"korvi://auth-callback*"};
    int password_min_length = 6;
    unsigned short port = 54321;
    int jwt_expiry = 3600; // seconds
    int worker_threads = 16;
    int db_pool_size = 16;
    std::size_t body_limit = 8 * 1024 * 1024;
    std::chrono::seconds io_timeout{30};
    int password_attempts = 30;      // per e-mail and IP within the window
    int password_window = 300;       // seconds
    int password_ip_failures = 100;  // failed sign-ins per address of origin within the window
    int refresh_reuse_interval = 10; // seconds
    int flow_state_lifetime = 300;   // seconds
    int otp_lifetime = 3600;         // seconds
    int email_min_interval = 60;     // seconds between two e-mails to one address
};

// Reads KORVI_* variables; throws std::runtime_error naming the first missing one.
Config configFromEnvironment();

} // namespace korvi::gw
