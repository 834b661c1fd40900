#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvi::gw::realtime::pg {

struct ConnDeleter
{
    void operator()(PGconn *c) const { PQfinish(c); }
};
struct ResultDeleter
{
    void operator()(PGresult *r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Connects with `url` (URL or key=value string) plus extra keywords; nullptr on failure,
// with the server's message (never the URL, which may hold a password) in *error.
Conn connect(const std::string &url, const std::vector<std::pair<std::string, std::string>> &extra,
             std::string *error);

// Runs one statement with text parameters (nullopt = SQL NULL).
Result exec(PGconn *c, const std::string &sql,
            const std::vector<std::optional<std::string>> &params = {});

bool ok(const PGresult *r);
std::string errorOf(PGconn *c, const PGresult *r);
std::string value(const PGresult *r, int row, int col);

} // namespace korvi::gw::realtime::pg
