#pragma once

#include "gateway/common/config.h"
#include "gateway/db/pool.h"
#include "gateway/http/message.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace korvi::gw::auth {

// `/auth/v1/...`: password, refresh and PKCE grants, sign-out, user, recovery and the admin API.
class AuthApi
{
public:
    AuthApi(const Config &config, db::Pool &pool);
    Response handle(const Request &req, const std::string &path);

private:
    Response token(const Request &req);
    Response passwordGrant(const Request &req, const nlohmann::json &body);
    Response refreshGrant(const Request &req, const nlohmann::json &body);
    Response pkceGrant(const Request &req, const nlohmann::json &body);
    Response logout(const Request &req);
    Response getUser(const Request &req);
    Response putUser(const Request &req);
    Response recover(const Request &req);
    Response verify(const Request &req);
    Response admin(const Request &req, const std::string &path);
    Response settings();

    using Window = std::map<std::string, std::deque<std::int64_t>>;
    // Tries to take one attempt for the key; false when over the limit in the window.
    bool takeAttempt(const std::string &key);
    // Events of the key within the window are below the limit.
    bool underLimit(Window &w, const std::string &key, int limit);
    void recordFailure(Window &w, const std::string &key);
    std::string dummyHash();

    const Config &m_config;
    db::Pool &m_pool;
    std::mutex m_rateMutex;
    Window m_attempts;
    Window m_ipFailures;      // failed password sign-ins per address of origin
    Window m_recoverRequests; // last recovery request per address, known or not
    std::string m_dummyHash;
};

} // namespace korvi::gw::auth
