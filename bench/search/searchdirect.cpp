/*
 * Fills a database with a synthetic company, then times one message search two ways: as SQL over a
 * direct connection and as an HTTP request through the gateway. Seeding comes first, because it
 * also gives the reading user the memberships that decide which messages they can find. The
 * comparison builds its SQL with the gateway's own parser, schema cache and renderer, from the
 * same query string the HTTP side sends, so that both sides ask the database for the same work.
 * Each query is warmed up, then timed in alternating rounds that are reduced to medians.
 */
#include "searchdirect.h"

#include "gateway/auth/jwt.h"
#include "gateway/common/util.h"
#include "gateway/db/pool.h"
#include "gateway/rest/parser.h"
#include "gateway/rest/render.h"
#include "gateway/rest/schema.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

using namespace korvi::gw;
namespace net = boost::asio;
namespace http = boost::beast::http;

namespace searchbench {

namespace {

// Words of a company's everyday chat; earlier words are drawn more often (a skewed draw, as
// in real conversations), so queries range from common to rare.
const char *kVocabulary =
    "reunión proyecto cliente presupuesto informe equipo entrega revisión factura "
    "contrato plan ventas compras proveedor pedido calendario semana lunes martes "
    "miércoles jueves viernes mañana tarde hoy ayer oficina correo llamada videollamada "
    "documento archivo carpeta propuesta oferta precio descuento pago cobro "
    "transferencia banco cuenta balance trimestre mes año objetivo meta resultado "
    "campaña marketing diseño desarrollo servidor migración base datos copia seguridad "
    "error incidencia soporte ticket usuario acceso contraseña permiso rol "
    "administración recursos humanos nómina vacaciones permiso baja alta contratación "
    "entrevista candidato formación curso taller presentación diapositivas cifras "
    "gráfico tabla hoja cálculo análisis estudio mercado competencia estrategia "
    "prioridad urgente pendiente listo hecho terminado revisado aprobado rechazado "
    "retraso plazo fecha hora sala auditorio viaje hotel vuelo reserva gastos dietas "
    "kilometraje coche almacén stock inventario envío logística transporte camión ruta "
    "entrega recogida devolución garantía calidad control inspección norma certificado "
    "auditoría legal abogado cláusula firma acuerdo socio inversión financiación crédito "
    "préstamo interés riesgo seguro póliza siniestro producto servicio catálogo "
    "lanzamiento versión actualización aplicación móvil web página portal formulario "
    "encuesta opinión comentario sugerencia queja reclamación respuesta pregunta duda "
    "idea mejora cambio problema solución prueba piloto demo cuenta clave página enlace "
    "adjunto borrador final nuevo antiguo grande pequeño rápido lento bueno malo mejor "
    "peor importante necesario posible seguro claro gracias favor perfecto genial vale "
    "acuerdo hablamos vemos confirmo envío reviso preparo llamo aviso comento pregunto "
    "espero necesito puedo quedamos mandamos terminamos empezamos seguimos cerramos "
    "abrimos subimos bajamos cambiamos ";

// Ids are built from the row number (7 becomes ...000000000007), so a second run meets the same
// keys and ON CONFLICT leaves the rows alone. Users and roles go in before memberships, which
// selects from both. Each conversation gets five consecutive colleagues, wrapping at 40: number 38
// gets 39, 40, 1, 2 and 3.
const char *kCompany = R"SQL(
SET client_min_messages = warning;
INSERT INTO auth.users (id, email, raw_user_meta_data, email_confirmed_at)
SELECT ('0c000000-0000-4000-8000-' || lpad(g::text, 12, '0'))::uuid,
       'colega' || g || '@bench-busqueda.korvi', jsonb_build_object('full_name', 'Colega ' || g),
       now()
FROM generate_series(1, 40) g
ON CONFLICT (id) DO NOTHING;
INSERT INTO public.organizations (id, slug, trade_name, legal_name, created_by)
  VALUES ('0c000000-0000-4000-8000-0000000a0000', 'search-bench', 'Banco Búsqueda',
          'Banco Búsqueda SpA', '0c000000-0000-4000-8000-000000000001')
  ON CONFLICT (id) DO NOTHING;
INSERT INTO public.roles (org_id, key, name, rank, is_system)
  VALUES ('0c000000-0000-4000-8000-0000000a0000', 'owner', 'Propietario', 100, true)
  ON CONFLICT (org_id, key) DO NOTHING;
INSERT INTO public.memberships (org_id, user_id, role_id)
  SELECT '0c000000-0000-4000-8000-0000000a0000', u.id, r.id
  FROM auth.users u, public.roles r
  WHERE u.email LIKE 'colega%@bench-busqueda.korvi'
    AND r.org_id = '0c000000-0000-4000-8000-0000000a0000' AND r.key = 'owner'
  ON CONFLICT (org_id, user_id) DO NOTHING;
-- 1,500 public channels, 300 private ones, 150 groups and 50 direct conversations.
INSERT INTO public.conversations (id, org_id, kind, name, dm_key, created_by)
SELECT ('0c000000-0000-4000-8001-' || lpad(g::text, 12, '0'))::uuid,
       '0c000000-0000-4000-8000-0000000a0000',
       CASE WHEN g <= 1500 THEN 'public' WHEN g <= 1800 THEN 'private'
            WHEN g <= 1950 THEN 'group' ELSE 'dm' END,
       CASE WHEN g <= 1950 THEN (array['ventas', 'compras', 'soporte', 'marketing', 'finanzas',
                                       'logistica', 'rrhh', 'direccion', 'producto',
                                       'calidad'])[1 + g % 10] || '-' || g END,
       CASE WHEN g > 1950 THEN 'bench-' || g END,
       '0c000000-0000-4000-8000-000000000001'
FROM generate_series(1, 2000) g
ON CONFLICT (id) DO NOTHING;
INSERT INTO public.conversation_members (conversation_id, user_id, org_id)
SELECT c.id, ('0c000000-0000-4000-8000-' || lpad((1 + (c.n + k) % 40)::text, 12, '0'))::uuid,
       c.org_id
FROM (SELECT id, org_id, row_number() OVER (ORDER BY id) AS n FROM public.conversations
      WHERE org_id = '0c000000-0000-4000-8000-0000000a0000') c, generate_series(0, 4) k
ON CONFLICT DO NOTHING;
)SQL";

// Busier conversations first, bodies of 4 to 22 words, one message every 90 seconds over
// about seven months, one in a hundred deleted. The bulk insert skips the row triggers
// (replica role): they join authors to channels and write notifications, which a search
// reads nothing of, and would only make the setup slower.
const char *kMessagesFill = R"SQL(
INSERT INTO public.messages (org_id, conversation_id, sender_id, body, created_at, deleted_at)
SELECT '0c000000-0000-4000-8000-0000000a0000',
       ('0c000000-0000-4000-8001-' ||
        lpad((1 + floor(2000 * power(random(), 1.5)))::int::text, 12, '0'))::uuid,
       ('0c000000-0000-4000-8000-' || lpad((1 + g % 40)::text, 12, '0'))::uuid,
       -- "+ i * 0": an aggregate over outer columns only would belong to the outer query.
       (SELECT string_agg(v[1 + floor(cardinality(v) * power(random(), 2.2))::int + i * 0], ' ')
        FROM generate_series(1, 4 + g % 19) i),
       now() - ($1::bigint - g) * interval '90 seconds',
       CASE WHEN g % 100 = 0 THEN now() END
FROM generate_series(1, $1::bigint) g, (SELECT string_to_array(btrim($2), ' ') AS v) words
)SQL";

// Splits at the first '=', so "A=b=c" gives A the value "b=c". Lines without one are skipped, a
// repeated key keeps its last value, nothing is trimmed or unquoted, and an unreadable file gives
// an empty map.
std::map<std::string, std::string> readEnv(const std::string &path)
{
    std::map<std::string, std::string> env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (auto eq = line.find('='); eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    return env;
}

// Works on the UTF-8 bytes: "ó" becomes "%C3%B3" and a space "%20". Without it an '&' in a query
// would start another parameter. The bytes are read as unsigned because a negative char is invalid
// for isalnum and would give a wrong index into hex.
std::string percentEncode(const std::string &s)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Calls once() n times in sequence; a failed call is counted but its time is dropped, so quick
// errors cannot lower the figures. With 20 good samples the median is the element at 10 and p95
// the one at 19, the slowest. If none succeeds, only the failure count is set.
Side measure(int n, const std::function<bool()> &once)
{
    std::vector<double> ms;
    Side s;
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = once();
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            ++s.failed;
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    if (ms.empty())
        return s;
    std::sort(ms.begin(), ms.end());
    s.median = ms[ms.size() / 2];
    s.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    return s;
}

} // namespace

// Can be called again with another user: existing rows stay, missing messages are topped up and
// the user is added. Returns an empty string on success and the exception's text on failure.
std::string seed(const std::string &envFile, const std::string &userId)
{
    auto env = readEnv(envFile);
    try {
        db::Connection c(env["KORVI_DB_URL"]);
        c.exec(kCompany);
        // Deleted messages count too, since the fill marks one in a hundred as deleted and they
        // are part of the total.
        const long long have = std::stoll(
            c.exec("SELECT count(*) FROM public.messages WHERE org_id = $1", {std::string(kOrg)})
                .get(0, 0));
        if (have < kMessages) {
            std::printf("writing %lld messages in %d conversations…\n", kMessages - have,
                        kConversations);
            std::fflush(stdout);
            // The setting lasts for the session, so it is put back right after the fill; the
            // membership inserts below then run with their triggers. The database user must be
            // permitted to change it.
            c.exec("SET session_replication_role = replica");
            // Only the shortfall is written. Powers of random() skew both draws towards low
            // numbers: a draw of 0.25 to the power 1.5 is 0.125, which picks conversation 251 of
            // 2,000, so about a quarter of the messages fall in the first 251. btrim in the
            // statement drops the vocabulary's trailing space, which would otherwise add an empty
            // word.
            c.exec(kMessagesFill, {std::to_string(kMessages - have), std::string(kVocabulary)});
            c.exec("SET session_replication_role = origin");
            // Gives the planner fresh statistics after the bulk insert. VACUUM cannot run inside a
            // transaction block, so the statements here must not be wrapped in one.
            c.exec("VACUUM ANALYZE public.messages");
        }
        // The reader: a member of the company, of every other private channel, a third of the
        // groups and half of the direct conversations; public channels are open to them.
        c.exec("INSERT INTO public.memberships (org_id, user_id, role_id) SELECT $1, $2, id "
               "FROM public.roles WHERE org_id = $1 AND key = 'owner' "
               "ON CONFLICT (org_id, user_id) DO NOTHING",
               {std::string(kOrg), userId});
        // Numbering by id follows the order of creation, so the user joins 150 private channels,
        // 50 groups and 25 direct conversations.
        c.exec("INSERT INTO public.conversation_members (conversation_id, user_id, org_id) "
               "SELECT id, $2, org_id FROM (SELECT id, org_id, kind, "
               "row_number() OVER (ORDER BY id) AS n FROM public.conversations "
               "WHERE org_id = $1) c "
               "WHERE (kind = 'private' AND n % 2 = 0) OR (kind = 'group' AND n % 3 = 0) "
               "OR (kind = 'dm' AND n % 2 = 0) ON CONFLICT DO NOTHING",
               {std::string(kOrg), userId});
    } catch (const std::exception &e) {
        return e.what();
    }
    return {};
}

std::vector<Row> compare(const std::string &envFile, const std::string &userId,
                         const std::vector<std::string> &queries, int requests)
{
    auto env = readEnv(envFile);
    // The same claims are signed into the token and set in the direct transaction, so both sides
    // act as the same user. They expire after an hour, which bounds how long a comparison can
    // take.
    const nlohmann::json claims = {{"sub", userId},
                                   {"role", "authenticated"},
                                   {"aud", "authenticated"},
                                   {"exp", util::nowSeconds() + 3600}};
    const std::string token = jwt::sign(claims, env["KORVI_JWT_SECRET"]);

    db::Pool pool(env["KORVI_DB_URL"], 1);
    rest::SchemaCache cache(pool, {"public"});
    cache.reload();
    auto snap = cache.get();
    std::vector<std::string> settingKeys, settingValues;
    // Keys and values go into two parallel lists because the transaction pairs them by position
    // through unnest.
    if (auto it = snap->roleSettings.find("authenticated"); it != snap->roleSettings.end())
        for (const auto &[k, v] : it->second) {
            settingKeys.push_back(k);
            settingValues.push_back(v);
        }

    // The request the app sends for a query, and the exact transaction the gateway runs for it.
    auto queryString = [](const std::string &q) {
        return std::string("select=id,body,created_at,conversation_id,conversations(name,kind)"
                           "&org_id=eq.") +
               kOrg + "&deleted_at=is.null&search=wfts(spanish)." + percentEncode(q) +
               "&order=created_at.desc&limit=8";
    };
    auto transactionFor = [&](const std::string &q) {
        const auto tree = rest::parseQuery(util::parseQuery(queryString(q)));
        rest::ReadOptions ro;
        if (auto it = tree.limits.find(""); it != tree.limits.end())
            ro.limit = it->second;
        const rest::Rendered rendered =
            rest::renderRead(*snap, "public", *snap->table("public", "messages"), tree, ro);
        // The settings are local to the transaction (the true argument), so they must follow BEGIN
        // and are gone after COMMIT, leaving the shared connection as it was. The search has to
        // stay second to last, where directSearch looks for its result.
        return std::vector<std::pair<std::string, db::Params>>{
            {"BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY", {}},
            {"SELECT set_config('search_path', $1, true), set_config('role', $2, true), "
             "set_config('request.jwt.claims', $3, true), set_config('request.method', $4, true), "
             "set_config('request.path', $5, true), set_config('request.headers', $6, true), "
             "set_config('request.cookies', '{}', true)",
             {"\"public\", \"extensions\"", "authenticated", claims.dump(), "GET", "/messages",
              "{}"}},
            {"SELECT set_config(k, v, true) FROM unnest($1::text[], $2::text[]) AS s(k, v)",
             {rest::arrayLiteral(settingKeys), rest::arrayLiteral(settingValues)}},
            {rendered.sql, rendered.params},
            {"COMMIT", {}}};
    };

    db::Connection direct(env["KORVI_DB_URL"]);
    // Parsing and rendering happen here, before the returned closure is timed, so the direct side
    // measures the database exchange alone. The closure keeps its own copy of the statements.
    auto directSearch = [&](const std::string &q) {
        auto tx = transactionFor(q);
        return [&direct, tx]() {
            try {
                const auto results = direct.pipeline(tx);
                // Of the five results this is the one at index 3. One row is expected although the
                // request allows eight messages: the count of rows does not tell the hits.
                return results[results.size() - 2].rows() == 1;
            } catch (const std::exception &) {
                return false;
            }
        };
    };

    const std::string url = env["KORVI_API_URL"];
    // The URL needs a scheme and an explicit port, with no path after it. With "://" at 4 and the
    // last colon at 16, the host starts at 7 and has 16 - 4 - 3 = 9 characters.
    const std::string host = url.substr(url.find("://") + 3, url.rfind(':') - url.find("://") - 3);
    const std::string port = url.substr(url.rfind(':') + 1);
    const std::string anon = env["KORVI_ANON_KEY"];
    net::io_context ioc;
    // Stream, buffer and flag are shared by reference between the closures of all queries, so one
    // connection is kept open and a request normally pays for no handshake. The buffer must last
    // between reads, as it can hold bytes past the end of a response.
    boost::beast::tcp_stream stream{ioc};
    boost::beast::flat_buffer buffer;
    bool connected = false;
    auto gatewaySearch = [&](const std::string &q) {
        const std::string target = "/rest/v1/messages?" + queryString(q);
        return [&, target]() {
            try {
                if (!connected) {
                    net::ip::tcp::resolver resolver(ioc);
                    stream.connect(resolver.resolve(host, port));
                    connected = true;
                }
                http::request<http::empty_body> req(http::verb::get, target, 11);
                req.set(http::field::host, host);
                req.set("apikey", anon);
                req.set(http::field::authorization, "Bearer " + token);
                req.keep_alive(true);
                http::write(stream, req);
                http::response<http::string_body> res;
                http::read(stream, buffer, res);
                // When the server will not keep the connection, the next request opens a new one,
                // and that time falls within its measurement.
                if (!res.keep_alive()) {
                    stream.close();
                    connected = false;
                }
                // An empty list "[]" is a success, so a query without hits passes; an error object
                // is not.
                return res.result_int() == 200 && res.body().starts_with("[");
            } catch (const std::exception &) {
                // Drops any half-read response as well, so that the next request does not parse
                // its remains.
                stream.close();
                connected = false;
                buffer.clear();
                return false;
            }
        };
    };

    std::vector<Row> rows;
    for (const auto &q : queries) {
        Row row;
        row.query = q;
        try {
            // Counts every match, without the limit of 8. It runs outside the role and claims of
            // the timed transaction, so the reader's visibility is spelled out: public
            // conversations or those they belong to. If the count fails, the timing still goes
            // ahead.
            const db::Result hits = direct.exec(
                "SELECT count(*) FROM public.messages m WHERE m.org_id = $1 AND m.deleted_at IS "
                "NULL AND m.search @@ websearch_to_tsquery('spanish', $2) AND (m.conversation_id "
                "IN (SELECT id FROM public.conversations WHERE org_id = $1 AND kind = 'public') "
                "OR EXISTS (SELECT 1 FROM public.conversation_members cm WHERE cm.conversation_id "
                "= m.conversation_id AND cm.user_id = $3))",
                {std::string(kOrg), q, userId});
            row.hits = hits.integer(0, 0);
        } catch (const std::exception &) {
        }
        // Warm both paths, then alternate rounds so a change in the machine's load touches
        // both sides alike.
        measure(5, directSearch(q));
        // The first of these requests also opens the HTTP connection, which keeps the handshake
        // out of the figures.
        measure(5, gatewaySearch(q));
        const int rounds = 3;
        std::vector<double> dm, dp, gm, gp;
        for (int i = 0; i < rounds; ++i) {
            // 60 requests make 20 per round. The division drops the remainder, and below 3
            // requests each round still sends one.
            const Side d = measure(std::max(1, requests / rounds), directSearch(q));
            const Side g = measure(std::max(1, requests / rounds), gatewaySearch(q));
            dm.push_back(d.median), dp.push_back(d.p95), gm.push_back(g.median),
                gp.push_back(g.p95);
            row.direct.failed += d.failed;
            row.gateway.failed += g.failed;
        }
        // Round medians of 4.1, 9.8 and 4.3 ms give 4.3, so one disturbed round does not move the
        // result. The p95 reported is likewise the middle of the three rounds' p95, not that of
        // all requests together.
        auto mid = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        row.direct.median = mid(dm), row.direct.p95 = mid(dp);
        row.gateway.median = mid(gm), row.gateway.p95 = mid(gp);
        rows.push_back(row);
    }
    return rows;
}

} // namespace searchbench
