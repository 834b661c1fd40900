#pragma once

#include "gateway/common/config.h"
#include "gateway/db/pool.h"
#include "gateway/http/message.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace korvi::gw {

namespace rest {
class SchemaCache;
class RestApi;
} // namespace rest
namespace auth {
class AuthApi;
} // namespace auth

// Routes by path prefix after the key check every hosted route has in front of it.
class Gateway
{
public:
    explicit Gateway(Config config);
    ~Gateway();

    // Loads the schema cache and starts listening for reload notifications.
    void start();
    void stop();
    Response handle(const Request &req);

    // Extra routes (storage, functions...) mounted under a prefix such as "/storage/v1".
    using Route = std::function<Response(const Request &, const std::string &rest)>;
    void mount(std::string prefix, Route route);

    const Config &config() const { return m_config; }
    db::Pool &pool() { return *m_pool; }

private:
    Config m_config;
    std::unique_ptr<db::Pool> m_pool;
    std::unique_ptr<rest::SchemaCache> m_schema;
    std::unique_ptr<rest::RestApi> m_rest;
    std::unique_ptr<auth::AuthApi> m_auth;
    std::unique_ptr<db::Listener> m_listener;
    std::map<std::string, Route> m_routes;
};

} // namespace korvi::gw
