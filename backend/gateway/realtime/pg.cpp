/*
 * Wraps libpq so that connections and results free themselves, and its failures come back as a
 * null pointer or a status. Callers pass the raw pointer of a Conn to exec, test the result with
 * ok, then read cells with value or the reason with errorOf.
 */
#include "gateway/realtime/pg.h"

namespace korvi::gw::realtime::pg {

Conn connect(const std::string &url, const std::vector<std::pair<std::string, std::string>> &extra,
             std::string *error)
{
    // libpq expands `url` because it is passed as dbname with the last argument set to 1. Later
    // keywords override the same settings inside it, so the 10 second timeout wins.
    std::vector<const char *> keys{"dbname", "connect_timeout"};
    std::vector<const char *> vals{url.c_str(), "10"};
    for (const auto &[k, v] : extra) {
        keys.push_back(k.c_str());
        vals.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    vals.push_back(nullptr);
    Conn c(PQconnectdbParams(keys.data(), vals.data(), 1));
    if (!c || PQstatus(c.get()) != CONNECTION_OK) {
        if (error)
            *error = c ? PQerrorMessage(c.get()) : "out of memory";
        return nullptr;
    }
    return c;
}

Result exec(PGconn *c, const std::string &sql,
            const std::vector<std::optional<std::string>> &params)
{
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const auto &p : params)
        values.push_back(p ? p->c_str() : nullptr);
    return Result(PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0));
}

bool ok(const PGresult *r)
{
    if (!r)
        return false;
    auto s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

std::string errorOf(PGconn *c, const PGresult *r)
{
    if (r && PQresultErrorMessage(r)[0] != '\0')
        return PQresultErrorMessage(r);
    return c ? PQerrorMessage(c) : "no connection";
}

std::string value(const PGresult *r, int row, int col)
{
    // The explicit length keeps embedded zero bytes; SQL NULL reads as an empty string.
    return std::string(PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)));
}

} // namespace korvi::gw::realtime::pg
