#pragma once

#include "gateway/common/config.h"
#include "gateway/db/pool.h"
#include "gateway/http/message.h"
#include "gateway/rest/schema.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace korvi::gw::rest {

// Verified identity of a request: the role and claims the transaction runs with.
struct Identity
{
    std::string role;
    nlohmann::json claims;
};

// `/rest/v1/...`: one transaction per request as the token's role, claims set for RLS.
class RestApi
{
public:
    RestApi(const Config &config, db::Pool &pool, SchemaCache &schema);
    // `path` is what follows /rest/v1 ("/t", "/rpc/f", "/").
    Response handle(const Request &req, const std::string &path);

    // Bearer token (or the apikey when no Authorization header) → identity, or a 401 answer.
    std::optional<Identity> identify(const Request &req, Response &failure) const;

private:
    const Config &m_config;
    db::Pool &m_pool;
    SchemaCache &m_schema;
};

} // namespace korvi::gw::rest
