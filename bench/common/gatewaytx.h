/*
 * Builds the ordered list of SQL statements and bound parameters for one request; it opens no
 * connection and runs nothing. The list begins the transaction, sets the request's context,
 * applies the role's own settings if the snapshot has any, runs the rendered statement and
 * commits. The caller must run the entries in this order on one connection.
 */
#pragma once

// The statements the gateway runs for one authenticated REST request, in its own transaction
// shape (one pipelined round trip), so a benchmark can run them over libpq beside the HTTP call.
#include "gateway/db/pool.h"
#include "gateway/rest/render.h"
#include "gateway/rest/schema.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace korvi::bench {

using Transaction = std::vector<std::pair<std::string, gw::db::Params>>;

inline constexpr const char *kReadOnly = "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY";
inline constexpr const char *kReadWrite = "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE";

inline Transaction gatewayTransaction(const gw::rest::SchemaSnapshot &snap,
                                      const nlohmann::json &claims, const std::string &method,
                                      const std::string &path, const gw::rest::Rendered &rendered,
                                      const char *begin = kReadOnly,
                                      const std::string &role = "authenticated")
{
    // The third argument, true, makes each setting local to the transaction, so role and claims
    // end with COMMIT and do not reach the next request on the connection.
    Transaction t = {
        {begin, {}},
        {"SELECT set_config('search_path', $1, true), set_config('role', $2, true), "
         "set_config('request.jwt.claims', $3, true), set_config('request.method', $4, true), "
         "set_config('request.path', $5, true), set_config('request.headers', $6, true), "
         "set_config('request.cookies', '{}', true)",
         {"\"public\", \"extensions\"", role, claims.dump(), method, path, "{}"}}};
    // unnest pairs the two arrays by position, so keys and values must be filled in step.
    if (auto it = snap.roleSettings.find(role); it != snap.roleSettings.end()) {
        std::vector<std::string> keys, values;
        for (const auto &[k, v] : it->second) {
            keys.push_back(k);
            values.push_back(v);
        }
        t.push_back({"SELECT set_config(k, v, true) FROM unnest($1::text[], $2::text[]) AS s(k, v)",
                     {gw::rest::arrayLiteral(keys), gw::rest::arrayLiteral(values)}});
    }
    t.push_back({rendered.sql, rendered.params});
    t.push_back({"COMMIT", {}});
    return t;
}

} // namespace korvi::bench
