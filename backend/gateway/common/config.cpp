/*
 * Fills a Config from environment variables in a single pass. The four required values are read
 * first and throw when missing; the rest keep a default, given either here or by the field
 * initialisers in Config. Order matters, since the default API URL is built from the port and the
 * default pool size comes from the thread count.
 */
#include "gateway/common/config.h"

#include <cstdlib>
#include <stdexcept>

namespace korvi::gw {
namespace {

// An unset variable and an empty one count as the same: both throw when required and otherwise
// give an empty string, so callers need only test empty().
std::string env(const char *name, bool required = false)
{
    const char *v = std::getenv(name);
    if ((!v || !*v) && required)
        throw std::runtime_error(std::string("missing environment variable ") + name);
    return v ? v : "";
}

int envInt(const char *name, int fallback)
{
    const std::string v = env(name);
    if (v.empty())
        return fallback;
    // std::stoi throws for text without a leading number and for values outside int; both are
    // rethrown with the variable's name.
    try {
        return std::stoi(v);
    } catch (const std::exception &) {
        throw std::runtime_error(std::string("invalid number in ") + name);
    }
}

} // namespace

Config configFromEnvironment()
{
    Config c;
    c.db_url = env("KORVI_DB_URL", true);
    c.jwt_secret = env("KORVI_JWT_SECRET", true);
    c.anon_key = env("KORVI_ANON_KEY", true);
    c.service_key = env("KORVI_SERVICE_ROLE_KEY", true);
    c.data_dir = env("KORVI_DATA_DIR");
    if (c.data_dir.empty())
        c.data_dir = "data";
    c.port = static_cast<unsigned short>(envInt("KORVI_API_PORT", 54321));
    c.api_url = env("KORVI_API_URL");
    if (c.api_url.empty())
        c.api_url = "http://127.0.0.1:" + std::to_string(c.port);
    c.site_url = env("KORVI_SITE_URL");
    if (const std::string extra = env("KORVI_AUTH_REDIRECT_URLS"); !extra.empty()) {
        std::size_t pos = 0;
        // Items are added after the built-in entry. "a,,b" yields "a", skips the empty item, then
        // yields "b". After a trailing comma pos equals the size, where substr is still valid and
        // returns an empty item.
        while (pos <= extra.size()) {
            const std::size_t comma = extra.find(',', pos);
            const std::string item =
                extra.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            if (!item.empty())
                c.redirect_urls.push_back(item);
            if (comma == std::string::npos)
                break;
            pos = comma + 1;
        }
    }
    c.password_min_length = envInt("KORVI_PASSWORD_MIN_LENGTH", c.password_min_length);
    c.jwt_expiry = envInt("KORVI_JWT_EXPIRY", c.jwt_expiry);
    c.worker_threads = envInt("KORVI_GW_THREADS", c.worker_threads);
    // Setting only KORVI_GW_THREADS to 32 also gives 32 connections.
    c.db_pool_size = envInt("KORVI_GW_DB_POOL", c.worker_threads);
    c.password_attempts = envInt("KORVI_AUTH_RATE_LIMIT", c.password_attempts);
    c.password_window = envInt("KORVI_AUTH_RATE_WINDOW", c.password_window);
    c.password_ip_failures = envInt("KORVI_AUTH_IP_FAILURES", c.password_ip_failures);
    c.refresh_reuse_interval = envInt("KORVI_REFRESH_REUSE_INTERVAL", c.refresh_reuse_interval);
    c.email_min_interval = envInt("KORVI_EMAIL_MIN_INTERVAL", c.email_min_interval);
    return c;
}

} // namespace korvi::gw
