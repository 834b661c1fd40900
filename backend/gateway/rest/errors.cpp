/*
 * Maps grammar and database failures to ApiError and renders that as an HTTP response. parseError
 * and fromDbError build the error, the latter with a status from statusForSqlState, and toResponse
 * writes body and headers.
 */
#include "gateway/rest/errors.h"

namespace korvi::gw::rest {

// column counts from 0, while the message shows it from 1.
ApiError parseError(const std::string &what, const std::string &input, std::size_t column,
                    const std::string &details)
{
    return ApiError(400, "PGRST100",
                    "\"failed to parse " + what + " (" + input + ")\" (line 1, column " +
                        std::to_string(column + 1) + ")",
                    details);
}

// Order matters: exact codes are tested before their class prefix. P0001 gives 400 although other
// P0 codes give 500, and 53400 gives 500 although class 53 gives 503. Codes without a match fall
// through to 400.
int statusForSqlState(const std::string &s, bool anon)
{
    auto starts = [&](const char *p) { return s.rfind(p, 0) == 0; };
    if (s == "23505" || s == "23503")
        return 409;
    if (s == "42501")
        return anon ? 401 : 403;
    if (s == "P0001")
        return 400;
    // The three characters after PT are the status itself, so "PT418" gives 418; if no number can
    // be read, 500.
    if (s.size() == 5 && starts("PT")) {
        try {
            return std::stoi(s.substr(2));
        } catch (...) {
            return 500;
        }
    }
    if (starts("P0"))
        return 500;
    if (s == "22023")
        return 401;
    if (s == "42883")
        return 404;
    if (s == "42P01")
        return 404;
    if (s == "42P17")
        return 500;
    if (s == "25006")
        return 405;
    if (s == "21000")
        return 500;
    if (starts("08"))
        return 503;
    if (s == "53400")
        return 500;
    if (starts("53"))
        return 503;
    if (s == "57014")
        return 500;
    for (const char *p :
         {"40", "XX", "54", "55", "57", "58", "F0", "HV", "25", "2D", "38", "39", "3B", "09"})
        if (starts(p))
            return 500;
    for (const char *p : {"0L", "0P", "28"})
        if (starts(p))
            return 403;
    return 400;
}

ApiError fromDbError(const db::DbError &e, bool anon)
{
    // An absent detail or hint becomes JSON null, which keeps it distinct from an empty string.
    return ApiError(statusForSqlState(e.sqlstate, anon), e.sqlstate, e.what(),
                    e.hasDetail ? nlohmann::json(e.detail) : nlohmann::json(nullptr),
                    e.hasHint ? nlohmann::json(e.hint) : nlohmann::json(nullptr));
}

Response toResponse(const ApiError &e)
{
    nlohmann::json body = {
        {"code", e.code}, {"details", e.details}, {"hint", e.hint}, {"message", e.what()}};
    // The replace handler substitutes invalid UTF-8, where dump() would throw by default.
    Response r = Response::json(
        e.status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    r.set("Proxy-Status", "PostgREST; error=" + e.code);
    if (e.status == 401)
        r.set("WWW-Authenticate", "Bearer");
    return r;
}

} // namespace korvi::gw::rest
