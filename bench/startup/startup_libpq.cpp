// The account load of a restored session, issued directly with libpq: one connection, and per
// query the transaction the gateway runs (read-only, role `authenticated`, the user's JWT claims).
//   korvi-startup-libpq <database url> <user id>
// Prints the row counts (so a wrong baseline shows) and the time spent on the queries alone.
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Sends one transaction in a single round trip; returns the value of its one-cell result.
std::string run(PGconn *conn, const std::string &claims, const std::string &query, bool &ok)
{
    const std::string sql = "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY;"
                            "SELECT set_config('search_path', 'public, extensions', true), "
                            "set_config('role', 'authenticated', true), "
                            "set_config('request.jwt.claims', " +
                            claims + ", true);" + query + ";COMMIT;";
    PGresult *last = nullptr;
    if (!PQsendQuery(conn, sql.c_str())) {
        ok = false;
        return {};
    }
    std::string value;
    while (PGresult *r = PQgetResult(conn)) {
        const auto status = PQresultStatus(r);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            std::fprintf(stderr, "%s", PQresultErrorMessage(r));
            ok = false;
        }
        if (status == PGRES_TUPLES_OK && PQnfields(r) == 1 && PQntuples(r) == 1)
            value = PQgetvalue(r, 0, 0);
        PQclear(last);
        last = r;
    }
    PQclear(last);
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: korvi-startup-libpq <database url> <user id>\n", stderr);
        return 2;
    }
    PGconn *conn = PQconnectdb(argv[1]);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(conn));
        return 1;
    }
    const std::string uid = argv[2];
    char *claims = PQescapeLiteral(
        conn,
        ("{\"sub\":\"" + uid + "\",\"role\":\"authenticated\",\"aud\":\"authenticated\"}").c_str(),
        std::string::npos);
    char *id = PQescapeLiteral(conn, uid.c_str(), uid.size());
    const std::string c = claims, u = id;
    PQfreemem(claims);
    PQfreemem(id);

    const auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    const std::string profile = run(conn, c,
                                    "SELECT json_array_length(coalesce(json_agg(t), '[]')) FROM "
                                    "(SELECT to_jsonb(p) FROM public.profiles p WHERE p.id = " +
                                        u + ") t",
                                    ok);
    const std::string memberships =
        run(conn, c,
            "SELECT json_array_length(coalesce(json_agg(t), '[]')) FROM (SELECT m.*, (SELECT "
            "to_jsonb(o) FROM public.organizations o WHERE o.id = m.org_id) AS org, "
            "(SELECT to_jsonb(r) FROM public.roles r WHERE r.id = m.role_id) AS role "
            "FROM public.memberships m WHERE m.user_id = " +
                u + ") t",
            ok);
    const std::string admin = run(conn, c,
                                  "SELECT json_array_length(coalesce(json_agg(t), '[]')) FROM "
                                  "(SELECT user_id FROM public.platform_admins WHERE user_id = " +
                                      u + ") t",
                                  ok);
    // The owner's permission set is the whole catalogue.
    const std::string perms = run(conn, c,
                                  "SELECT json_array_length(coalesce(json_agg(t), '[]')) FROM "
                                  "(SELECT key FROM public.permissions) t",
                                  ok);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    PQfinish(conn);
    std::printf("profile=%s memberships=%s admin=%s perms=%s query_ms=%.3f\n", profile.c_str(),
                memberships.c_str(), admin.c_str(), perms.c_str(), ms);
    return ok ? 0 : 1;
}
