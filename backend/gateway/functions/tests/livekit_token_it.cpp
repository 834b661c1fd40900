// The meeting token function as the client calls it: through the gateway, on the Deno worker,
// against the real database and (for the server API) a real korvi-meet.
#include "testenv.h"

#include <boost/beast/core/detail/base64.hpp>

#include <csignal>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

// The C library's environment of this process. MeetService copies it so that the child inherits it
// along with its own settings.
extern char **environ;

using namespace korvi::gw;
using namespace korvi::gw::test;
using nlohmann::json;

namespace {

// The text expected with a 502 when the function cannot reach the service. It is compared whole,
// so accents and punctuation count.
const std::string kNoService =
    "Sin conexión con el servicio de video. Revisa tu red e inténtalo de nuevo.";

// Decodes the claims, the middle of the three dot-separated parts, and does not check the
// signature; the tests leave that to the service's own validate route. In "h.p.s" the dots sit at
// 1 and 3, so one character is taken from position 2.
json jwtPayload(const std::string &token)
{
    const auto a = token.find('.');
    const auto b = token.find('.', a + 1);
    std::string part = token.substr(a + 1, b - a - 1);
    // JWTs use the URL-safe base64 alphabet, while this decoder knows '+' and '/'.
    for (char &c : part)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    // JWTs drop the padding. A part of 6 characters gets two '=' back, one of 8 gets none.
    while (part.size() % 4)
        part += '=';
    // decoded_size is an upper bound: 8 characters give room for 6 bytes even when two of them are
    // padding and 4 bytes come out. The resize below cuts to the count really written, or the
    // leftover NULs would spoil the JSON.
    std::string out(boost::beast::detail::base64::decoded_size(part.size()), '\0');
    const auto n = boost::beast::detail::base64::decode(out.data(), part.data(), part.size());
    out.resize(n.first);
    // With exceptions off, a broken payload becomes a discarded value and the caller's
    // expectations fail instead of the parse throwing.
    return json::parse(out, nullptr, false);
}

// korvi-meet on the port the fixture gave the gateway; stopped with the object.
class MeetService
{
public:
    // Starts the service and waits until it answers. It reports failure through ready() rather
    // than by throwing, so a test can go on or skip without the binary. The three KORVI_MEET_
    // settings must be in env, since at() throws on a missing key.
    MeetService(const std::map<std::string, std::string> &env)
    {
        const char *bin = std::getenv("KORVI_MEET_BIN");
        if (!bin || access(bin, X_OK) != 0)
            return;
        std::vector<std::string> vars;
        for (char **e = environ; *e; ++e)
            vars.emplace_back(*e);
        for (const char *k : {"KORVI_MEET_PORT", "KORVI_MEET_API_KEY", "KORVI_MEET_API_SECRET"})
            vars.push_back(std::string(k) + "=" + env.at(k));
        // Pointers into the strings of vars, taken after the last push_back because a growing
        // vector moves its strings. The list must end in a null pointer.
        std::vector<char *> envp;
        for (auto &v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        // argv wants writable characters, hence a copy of the path instead of the getenv pointer.
        std::string path = bin;
        char *argv[] = {path.data(), nullptr};
        // posix_spawn returns its error instead of setting errno. The pid is put back to -1
        // because its content is unspecified after a failure, and stop() would act on it.
        if (posix_spawn(&m_pid, bin, nullptr, nullptr, argv, envp.data()) != 0) {
            m_pid = -1;
            return;
        }
        Client c("http://127.0.0.1:" + env.at("KORVI_MEET_PORT"));
        // Up to 200 tries with 50 ms between them, so about 10 seconds when connections are
        // refused at once. Any HTTP answer counts as ready whatever its status; an exception means
        // that nobody answered yet.
        for (int i = 0; i < 200; ++i) {
            try {
                c.request("GET", "/rtc/validate");
                m_ready = true;
                return;
            } catch (const std::exception &) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    ~MeetService() { stop(); }
    void stop()
    {
        // The test for a positive pid matters: kill(-1) would signal every process this user may
        // signal. Setting -1 afterwards makes a second stop, as from the destructor, do nothing.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Waits for the exit, which reaps the child and frees the port before a later test
            // starts the service again.
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    bool ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

} // namespace

// Sets up one company with one meeting for each test. The host creates both, the member is a
// worker of the company and the outsider has an account but no membership. Tests prepare state
// through asUser or directly through db, then call the function over HTTP with call().
class LivekitToken : public BackendTest
{
protected:
    // The user id, as it appears in the "sub" claim, and the access token that the gateway takes
    // as bearer.
    struct Person
    {
        std::string id, token;
    };

    void SetUp() override
    {
        BackendTest::SetUp();
        // A skip in the base class returns from the base SetUp alone, so without this check the
        // lines below would run with no backend.
        if (IsSkipped())
            return;
        // A connection of the test's own, beside the gateway's pool, to arrange and inspect rows
        // without HTTP.
        db = std::make_unique<db::Connection>(env["KORVI_DB_URL"]);
        host = person("Hilda Anfitriona");
        member = person("Mateo Miembro");
        outsider = person("Otto Externo");
        // Returns the new company's id, which the membership and the meeting below need.
        org = asUser(host.id, "select public.create_organization('Sala SpA', 'Sala', $1)",
                     {"sala-" + std::to_string(std::rand() % 1000000)});
        // Written straight into the table, without an invitation. The role is looked up by key
        // within this company; if it had no 'worker' role, the select would give no row and the
        // member would silently stay outside.
        db->exec("insert into public.memberships (org_id, user_id, role_id) select $1, $2, id "
                 "from public.roles where org_id = $1 and key = 'worker'",
                 {org, member.id});
        // Created as the host, which is what later makes is_host true for that person. The title
        // is compared in the grants.
        meeting = asUser(host.id, "select public.create_meeting($1, 'Diseño semanal')", {org});
    }

    Person person(const std::string &name)
    {
        // A fresh address for each call, so that accounts of other tests do not collide with it.
        const std::string email = uniqueEmail("lk");
        Person p;
        p.id = createUser(email, "clave-segura-1", {{"full_name", name}});
        // A failed sign-in leaves an empty token here and shows up later as a refused call.
        p.token = signIn(email, "clave-segura-1").json().value("access_token", "");
        return p;
    }

    // One statement as a signed-in user, the way the gateway runs it.
    std::string asUser(const std::string &uid, const std::string &sql, db::Params params)
    {
        std::string out;
        db::inTransaction(*db, "BEGIN", [&] {
            // The last argument, true, keeps both settings local to the transaction. They must
            // therefore be set in the same transaction as the statement, and afterwards the
            // connection has its own role again for direct writes.
            db->exec("select set_config('role', 'authenticated', true), "
                     "set_config('request.jwt.claims', $1, true)",
                     {json{{"sub", uid}, {"role", "authenticated"}}.dump()});
            const auto r = db->exec(sql, params);
            // Just the first column of the first row, or an empty string without rows. Callers
            // that want another column must select it first.
            out = r.rows() ? r.get(0, 0) : std::string();
        });
        return out;
    }

    // The bearer token tells the function who is calling; the anon key in "apikey" is the same for
    // everybody.
    HttpResult call(const Person &who, const json &body)
    {
        // As supabase-js' functions.invoke sends it.
        return client->request("POST", "/functions/v1/livekit-token",
                               {{"Authorization", "Bearer " + who.token},
                                {"apikey", anon},
                                {"x-client-info", "supabase-js/2.109.0"}},
                               body.dump());
    }

    std::unique_ptr<db::Connection> db;
    Person host, member, outsider;
    std::string org, meeting;
};

TEST_F(LivekitToken, AMemberGetsAGrantTheMeetingServiceAccepts)
{
    // The grant is checked in full before ready() is asked, so these expectations also hold where
    // the service is not built.
    MeetService meet(env);
    const auto r = call(member, {{"meeting_id", meeting}, {"action", "join"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json g = r.json();
    EXPECT_EQ(g["url"], "ws://127.0.0.1:" + env["KORVI_MEET_PORT"]);
    EXPECT_EQ(g["title"], "Diseño semanal");
    EXPECT_EQ(g["is_host"], false);
    const json claims = jwtPayload(g["token"].get<std::string>());
    EXPECT_EQ(claims["sub"], member.id);
    EXPECT_EQ(claims["name"], "Mateo Miembro");
    // The metadata claim is a string holding JSON, so it is parsed a second time. Comparing
    // objects leaves the order of the keys free.
    EXPECT_EQ(json::parse(claims["metadata"].get<std::string>()),
              (json{{"host", false}, {"guest", false}}));
    EXPECT_EQ(claims["video"]["room"], meeting);
    EXPECT_EQ(claims["video"]["roomJoin"], true);
    // 240 minutes of 60 seconds: the grant is valid for 14400 seconds, four hours.
    EXPECT_EQ(claims["exp"].get<long long>() - claims["nbf"].get<long long>(), 240 * 60);

    // The same request by the creator of the meeting: the flag must be true both in the answer and
    // inside the signed metadata.
    const auto hostGrant = call(host, {{"meeting_id", meeting}, {"action", "join"}}).json();
    EXPECT_EQ(hostGrant["is_host"], true);
    EXPECT_EQ(json::parse(jwtPayload(hostGrant["token"])["metadata"].get<std::string>())["host"],
              true);

    if (!meet.ready())
        GTEST_SKIP() << "korvi-meet is not built here: the grant was not checked by the service";
    Client service("http://127.0.0.1:" + env["KORVI_MEET_PORT"]);
    // jwtPayload did not look at the signature. The service does, with the key and secret handed
    // to it from the same env as the gateway's.
    const auto v =
        service.request("GET", "/rtc/validate?access_token=" + g["token"].get<std::string>());
    EXPECT_EQ(v.status, 200) << v.body;
}

TEST_F(LivekitToken, RefusalsCarryTheirSpanishText)
{
    // One meeting for each final state. The cancelled one goes through the database function; the
    // ended one is set directly in the table, because the "end" action needs the service running.
    const std::string cancelled = asUser(host.id, "select public.create_meeting($1, 'X')", {org});
    asUser(host.id, "select public.cancel_meeting($1)", {cancelled});
    const std::string ended = asUser(host.id, "select public.create_meeting($1, 'Y')", {org});
    db->exec("update public.meetings set status = 'ended', ended_at = now() where id = $1",
             {ended});

    // One request and the exact refusal it must get; what names the case in a failure message.
    struct Case
    {
        const char *what;
        Person who;
        json body;
        int status;
        std::string error;
    };
    // Each case breaks one rule and keeps the rest valid. The last one is sent by the host, since
    // a participant would be refused with 403 before the missing track came up. The outsider gets
    // the same 404 text that a missing meeting would give, so it does not reveal that the meeting
    // exists.
    const std::vector<Case> cases = {
        {"someone of another company",
         outsider,
         {{"meeting_id", meeting}, {"action", "join"}},
         404,
         "La reunión no existe o no tienes acceso."},
        {"an ended meeting",
         member,
         {{"meeting_id", ended}, {"action", "join"}},
         409,
         "Esta reunión ya finalizó"},
        {"a cancelled meeting",
         member,
         {{"meeting_id", cancelled}, {"action", "join"}},
         409,
         "Esta reunión fue cancelada"},
        {"end by a participant",
         member,
         {{"meeting_id", meeting}, {"action", "end"}},
         403,
         "Sólo el anfitrión puede hacer esto."},
        {"remove by a participant",
         member,
         {{"meeting_id", meeting}, {"action", "remove"}, {"identity", host.id}},
         403,
         "Sólo el anfitrión puede hacer esto."},
        {"mute by a participant",
         member,
         {{"meeting_id", meeting},
          {"action", "mute"},
          {"identity", host.id},
          {"track_sid", "TR_x"},
          {"muted", true}},
         403,
         "Sólo el anfitrión puede hacer esto."},
        {"an unknown action",
         member,
         {{"meeting_id", meeting}, {"action", "bailar"}},
         400,
         "Acción no válida."},
        {"a meeting id that is no uuid",
         member,
         {{"meeting_id", "1; drop"}, {"action", "join"}},
         400,
         "La reunión no es válida."},
        {"mute without a track",
         host,
         {{"meeting_id", meeting}, {"action", "mute"}, {"identity", member.id}},
         400,
         "Falta la pista que silenciar."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = call(c.who, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.json().value("error", ""), c.error);
        // Refusals need the CORS header as well, or a browser would hide their text from the page.
        EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    }
    // The anon key is a valid key but stands for no user, so the function itself must refuse it
    // with 403.
    const auto anonCall = client->request("POST", "/functions/v1/livekit-token",
                                          {{"Authorization", "Bearer " + anon}},
                                          json{{"meeting_id", meeting}, {"action", "join"}}.dump());
    EXPECT_EQ(anonCall.status, 403) << anonCall.body;
    EXPECT_EQ(anonCall.json().value("error", ""), "Inicia sesión para continuar.");
}

TEST_F(LivekitToken, TheVideoAllowanceAndAFullRoomRefuseAJoin)
{
    // A heartbeat puts the host in the call; one person per room fills it.
    asUser(host.id, "select public.meeting_heartbeat($1, 'PA_host')", {meeting});
    // With a limit of 1 and the host already present, the member would be the second person. The
    // update has no where clause and so changes the settings for all meetings; it is undone right
    // after the call, before the checks.
    db->exec("update public.video_settings set max_participants = 1");
    const auto full = call(member, {{"meeting_id", meeting}, {"action", "join"}});
    db->exec("update public.video_settings set max_participants = 50");
    EXPECT_EQ(full.status, 403) << full.body;
    EXPECT_EQ(full.json().value("error", ""), "La reunión está llena (máximo 1 personas).");
    EXPECT_EQ(full.json().value("code", ""), "room_full");

    // With a budget of 0 minutes no join fits. The expected text still names 5.000 minutes,
    // although the setting is 0 at that moment.
    db->exec("update public.video_settings set monthly_minutes_budget = 0");
    const auto over = call(member, {{"meeting_id", meeting}, {"action", "join"}});
    db->exec("update public.video_settings set monthly_minutes_budget = 5000");
    EXPECT_EQ(over.status, 403) << over.body;
    EXPECT_EQ(over.json().value("error", ""),
              "Supera el plan gratuito de LiveKit (máx. 5.000 minutos y 50 GB al mes).");
    EXPECT_EQ(over.json().value("code", ""), "video_budget_free");
}

TEST_F(LivekitToken, TheHostsActionsReachTheMeetingService)
{
    // Without the service, the host learns it; nothing reports success.
    const auto down =
        call(host, {{"meeting_id", meeting}, {"action", "remove"}, {"identity", member.id}});
    EXPECT_EQ(down.status, 502) << down.body;
    EXPECT_EQ(down.json().value("error", ""), kNoService);

    MeetService meet(env);
    if (!meet.ready())
        GTEST_SKIP() << "korvi-meet is not built here";
    // The same request with the service up. The member never connected to the call, so the answer
    // changes from "unreachable" to "no longer there", which proves that the service was asked.
    const auto gone =
        call(host, {{"meeting_id", meeting}, {"action", "remove"}, {"identity", member.id}});
    EXPECT_EQ(gone.status, 404) << gone.body;
    EXPECT_EQ(gone.json().value("error", ""), "Esa persona ya no está en la llamada.");

    const auto end = call(host, {{"meeting_id", meeting}, {"action", "end"}});
    EXPECT_EQ(end.status, 200) << end.body;
    // Read from the table, since a 200 alone would not show that the end was stored.
    EXPECT_EQ(db->exec("select status from public.meetings where id = $1", {meeting}).get(0, 0),
              "ended");
    // The next join is refused because of that stored state.
    const auto late = call(member, {{"meeting_id", meeting}, {"action", "join"}});
    EXPECT_EQ(late.json().value("error", ""), "Esta reunión ya finalizó");
}

// An external guest: asks through the REST interface without an account, and gets a grant only
// once admitted, only with its own secret, under the identity "guest-{id}".
TEST_F(LivekitToken, AGuestIsGrantedOnlyOnceAdmittedAndOnlyWithItsSecret)
{
    // The token column is selected by name because asUser returns the first column alone.
    const std::string token = asUser(
        host.id, "select token from public.create_guest_link($1, true, false, null)", {meeting});
    // Asks for entry as an anonymous caller and claims a foreign address in X-Forwarded-For, which
    // the check below expects to be overwritten.
    auto ask = [&](const std::string &name) {
        return client->request("POST", "/rest/v1/rpc/guest_request_entry",
                               {{"apikey", anon},
                                {"Authorization", "Bearer " + anon},
                                {"Content-Type", "application/json"},
                                {"X-Forwarded-For", "198.51.100.77"}},
                               json{{"p_token", token}, {"p_name", name}}.dump());
    };
    const auto a = ask("Gabriela Invitada");
    ASSERT_EQ(a.status, 200) << a.body;
    const json ga = a.json();
    EXPECT_EQ(ga["status"], "waiting");
    // A second guest, whose id is later paired with the first one's secret.
    const json gb = ask("Bruno Invitado").json();
    // The gateway is the edge: the address is the socket's, not what the caller claims.
    EXPECT_EQ(db->exec("select address from public.meeting_guest_secrets where guest_id = $1",
                       {ga["guest_id"].get<std::string>()})
                  .get(0, 0),
              "127.0.0.1");

    // A guest has no account: the bearer is the anon key, and the id with its secret is what
    // identifies the guest.
    auto join = [&](const std::string &id, const std::string &secret) {
        return client->request(
            "POST", "/functions/v1/livekit-token",
            {{"Authorization", "Bearer " + anon}, {"apikey", anon}},
            json{{"action", "guest_join"}, {"guest_id", id}, {"guest_secret", secret}}.dump());
    };
    const std::string id = ga["guest_id"], secret = ga["secret"];
    const std::string unknown =
        "Esta solicitud no es válida. Vuelve a abrir el enlace de la invitación.";
    struct Case
    {
        const char *what;
        std::string id, secret;
        int status;
        std::string error;
    };
    // All tried before the host decides. The right pair learns that it is still waiting, while a
    // wrong pair gets one common text that does not tell which half was wrong. An empty secret
    // counts as a malformed request, hence 400 instead of 403.
    const std::vector<Case> before = {
        {"waiting", id, secret, 403, "Todavía no te admiten en la reunión."},
        {"another guest's id with this secret", gb["guest_id"], secret, 403, unknown},
        {"the id alone", id, "", 400, unknown},
        {"a made-up secret", id, std::string(43, 'A'), 403, unknown},
    };
    for (const auto &c : before) {
        SCOPED_TRACE(c.what);
        const auto r = join(c.id, c.secret);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.json().value("error", ""), c.error);
    }

    // The pair refused above is used again unchanged, so the host's decision is all that makes the
    // difference.
    asUser(host.id, "select public.decide_guest($1, 'admit')", {id});
    MeetService meet(env);
    const auto r = join(id, secret);
    ASSERT_EQ(r.status, 200) << r.body;
    const json g = r.json();
    EXPECT_EQ(g["title"], "Diseño semanal");
    EXPECT_EQ(g["is_host"], false);
    const json claims = jwtPayload(g["token"].get<std::string>());
    EXPECT_EQ(claims["sub"], "guest-" + id);
    EXPECT_EQ(claims["name"], "Gabriela Invitada");
    EXPECT_EQ(json::parse(claims["metadata"].get<std::string>()),
              (json{{"host", false}, {"guest", true}}));
    EXPECT_EQ(claims["video"]["room"], meeting);
    // A missing roomAdmin and a false one both pass; what matters is that a guest does not get it.
    EXPECT_FALSE(claims["video"].value("roomAdmin", false));
    // No skip here when the service is absent, because the removal below must still be tested.
    if (meet.ready()) {
        Client service("http://127.0.0.1:" + env["KORVI_MEET_PORT"]);
        const auto v =
            service.request("GET", "/rtc/validate?access_token=" + g["token"].get<std::string>());
        EXPECT_EQ(v.status, 200) << v.body;
    }

    // A removal after admission has its own text, and the pair that worked a moment ago is
    // refused.
    asUser(host.id, "select public.decide_guest($1, 'remove')", {id});
    const auto removed = join(id, secret);
    EXPECT_EQ(removed.status, 403) << removed.body;
    EXPECT_EQ(removed.json().value("error", ""),
              "Te quitaron de la llamada. No puedes volver a entrar con esta invitación.");
}
