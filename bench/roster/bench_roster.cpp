// bench_roster [env file] [--no-presence]
//
// What opening the Chat screen costs in a company of 2,000 members: the roster load (two REST
// reads side by side, as the client issues them), `my_conversations` for a member of 500
// conversations holding 100,000 messages, and the presence sync of the company channel with
// 2,000 tracked members. REST figures are medians through the gateway beside the same
// statements over libpq in the gateway's own transaction shape, ratio printed.
//
// The env file (default: $KORVI_TEST_ENV) is what scripts/testenv.sh writes; without one the
// benchmark starts and removes its own throwaway backend.
#include "bench.h"
#include "gatewaytx.h"
#include "http.h"

#include "gateway/auth/jwt.h"
#include "gateway/common/util.h"
#include "gateway/db/pool.h"
#include "gateway/rest/parser.h"
#include "gateway/rest/render.h"
#include "gateway/rest/schema.h"

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

using namespace korvi::gw;
using nlohmann::json;
namespace net = boost::asio;
namespace beast = boost::beast;
using namespace korvi::bench;

namespace {

// Goes into the seed as $MEMBERS and is the row count expected of the memberships read. The seed's
// direct messages reach up to persona 121, so it cannot go below that.
constexpr int kMembers = 2000;
// An odd count has one middle value, the eleventh of 21.
constexpr int kRounds = 21;

// One company, its people and structure, and the viewer's conversations. Triggers are off
// while seeding (session_replication_role), so every derived row is written here directly.
const char *kSeed = R"SQL(
set client_min_messages = warning;
set session_replication_role = replica;
create temp table bu as select g as n, gen_random_uuid() as id from generate_series(1, $MEMBERS) g;
create temp table bj as select g as n, gen_random_uuid() as id from generate_series(1, 40) g;
create temp table bo as select g as n, gen_random_uuid() as id from generate_series(1, 60) g;
create temp table br as select 'owner' as key, gen_random_uuid() as id, 1000 as rank, 'Propietario' as name
  union all select 'admin', gen_random_uuid(), 500, 'Administrador'
  union all select 'member', gen_random_uuid(), 100, 'Miembro';
insert into public.organizations (id, slug, trade_name, legal_name)
  values ('$ORG', 'banco-$TAG', 'Banco de Pruebas', 'Banco de Pruebas SpA');
insert into auth.users (id, instance_id, aud, role, email, email_confirmed_at)
  select id, '00000000-0000-0000-0000-000000000000', 'authenticated', 'authenticated',
         'persona' || n || '-$TAG@example.test', now() from bu;
insert into public.profiles (id, full_name, email, presence, status_text)
  select id, 'Persona ' || n, 'persona' || n || '-$TAG@example.test',
         (array['available', 'busy', 'away', 'dnd'])[1 + n % 4],
         case when n % 5 = 0 then 'En terreno' end from bu;
insert into public.roles (id, org_id, key, name, rank, is_system) select id, '$ORG', key, name, rank, true from br;
insert into public.job_titles (id, org_id, name) select id, '$ORG', 'Cargo ' || n from bj;
insert into public.org_units (id, org_id, name, kind, parent_id, lead_user_id)
  select o.id, '$ORG', 'Equipo ' || o.n, case when o.n <= 6 then 'department' else 'team' end,
         (select p.id from bo p where p.n = 1 + o.n % 6 and o.n > 6), (select u.id from bu u where u.n = o.n + 1)
  from bo o;
insert into public.memberships (id, org_id, user_id, role_id, job_title_id, primary_unit_id, manager_user_id,
                                show_phone, joined_at)
  select gen_random_uuid(), '$ORG', u.id,
         (select r.id from br r where r.key = case when u.n = 1 then 'owner' when u.n <= 10 then 'admin' else 'member' end),
         (select j.id from bj j where j.n = 1 + u.n % 40), (select o.id from bo o where o.n = 1 + u.n % 60),
         case when u.n > 1 then (select m.id from bu m where m.n = 1 + u.n % 50) end,
         u.n % 3 = 0, now() - u.n * interval '1 hour'
  from bu u;
insert into public.org_unit_members (unit_id, user_id, org_id)
  select m.primary_unit_id, m.user_id, m.org_id from public.memberships m where m.org_id = '$ORG';
insert into public.member_contacts (membership_id, org_id, user_id, work_phone)
  select m.id, m.org_id, m.user_id, '+56 2 2' || lpad((row_number() over ())::text, 6, '0')
  from public.memberships m where m.org_id = '$ORG';
-- 500 conversations of the viewer (persona 1) plus 20 open channels they have not joined.
create temp table bc as
  select g as n, gen_random_uuid() as id,
         case when g <= 200 or g > 500 then 'public' when g <= 300 then 'private'
              when g <= 340 then 'department' when g <= 380 then 'group' else 'dm' end as kind
  from generate_series(1, 520) g;
insert into public.conversations (id, org_id, kind, name, topic, unit_id, dm_key, created_by, created_at)
  select c.id, '$ORG', c.kind,
         case when c.kind in ('public', 'private', 'department') then 'canal-' || c.n
              when c.kind = 'group' and c.n % 2 = 0 then 'grupo-' || c.n end,
         case when c.kind = 'public' then 'Tema del canal ' || c.n end,
         case when c.kind = 'department' then (select o.id from bo o where o.n = 1 + c.n % 6) end,
         case when c.kind = 'dm' then
           (select least(a.id::text, b.id::text) || ':' || greatest(a.id::text, b.id::text)
            from bu a, bu b where a.n = 1 and b.n = c.n - 379) end,
         (select u.id from bu u where u.n = 1), now() - interval '90 days'
  from bc c;
insert into public.conversation_members (conversation_id, user_id, org_id, role, last_read_at, muted, joined_at)
  select c.id, (select u.id from bu u where u.n = 1), '$ORG', 'owner',
         case when c.n % 7 <> 0 then now() - (c.n % 10) * interval '1 hour' end, c.n % 11 = 0,
         now() - interval '60 days'
  from bc c where c.n <= 500;
insert into public.conversation_members (conversation_id, user_id, org_id, joined_at)
  select c.id, u.id, '$ORG', now() - interval '60 days'
  from bc c cross join generate_series(0, 3) k
  join bu u on u.n = case when c.kind = 'dm' then c.n - 379 else 2 + (c.n * 7 + k) % ($MEMBERS - 1) end
  where c.kind <> 'dm' or k = 0;
insert into public.messages (org_id, conversation_id, sender_id, body, created_at)
  select '$ORG', c.id, u.id, 'Mensaje ' || k || ' de la conversación ' || c.n,
         now() - (200 - k) * interval '10 minutes' - c.n * interval '1 minute'
  from bc c cross join generate_series(1, 200) k
  join bu u on u.n = case when k % 5 = 0 then 1 when c.kind = 'dm' then c.n - 379
                          else 2 + (c.n * 7 + k % 4) % ($MEMBERS - 1) end
  where c.n <= 500;
reset session_replication_role;
select (select id::text from bu where n = 1);
)SQL";

// A REST call, both as the gateway receives it and as the statements it runs.
struct Call
{
    std::string label;
    std::string method = "GET";
    std::string target; // path and query under /rest/v1
    std::string body;
    // The same request as the statements to send over libpq, with the rendered one second to last,
    // where directCall looks for the body.
    Transaction transaction;
    // Length the answer's JSON array must have, whichever path it came by.
    size_t expectRows = 0;
};

// The answer's body, or nullopt when the call failed.
std::optional<std::string> gatewayCall(HttpConnection &http, const Call &c, const Headers &auth)
{
    HttpResponse res = http.request(c.method, "/rest/v1/" + c.target, auth, c.body);
    if (!res.ok())
        return std::nullopt;
    // Moved rather than copied, because this still runs inside the time that together() measures.
    return std::move(res.body);
}

// The rendered statement's body: the JSON text the gateway answers with.
std::optional<std::string> directCall(db::Connection &conn, const Call &c)
{
    try {
        const auto results = conn.pipeline(c.transaction);
        // The transaction's closing statement comes last, so the body is in the result before it:
        // index 2 of four.
        const auto &r = results[results.size() - 2];
        // The rendered statement yields a single row with the JSON text in its third column; any
        // other row count is treated as a failed call.
        if (r.rows() != 1)
            return std::nullopt;
        return r.get(0, 2);
    } catch (const std::exception &e) {
        // Turned into an empty answer here, so that together() marks the case as wrong and the run
        // goes on instead of ending on the exception.
        std::fprintf(stderr, "  direct %s: %s\n", c.label.c_str(), e.what());
        return std::nullopt;
    }
}

// Times calls issued together (one connection each) until the last answer is in; the answers
// are checked afterwards, so the client's parsing is not part of the figure.
template <typename One> double together(const std::vector<const Call *> &calls, One one, bool *ok)
{
    std::vector<std::future<std::optional<std::string>>> pending;
    const auto t0 = Clock::now();
    // The async policy forces a thread per call; a deferred one would run inside get(), one after
    // another. The index is captured by value because the loop moves on, while the references hold
    // since every future is collected before returning.
    for (size_t i = 0; i < calls.size(); ++i)
        pending.push_back(std::async(std::launch::async, [&, i] { return one(i, *calls[i]); }));
    std::vector<std::optional<std::string>> bodies;
    // Waiting in order still gives the time of the slowest: calls of 40 and 12 ms together take
    // about 40, not 52.
    for (auto &p : pending)
        bodies.push_back(p.get());
    const double ms = msSince(t0);
    for (size_t i = 0; i < calls.size(); ++i) {
        // A failed call becomes a null value and a malformed body a discarded one; neither is an
        // array, so both clear the flag. It is never set back to true here, and the caller can
        // pass the same one to several runs.
        const json body = bodies[i] ? json::parse(*bodies[i], nullptr, false) : json();
        if (!body.is_array() || body.size() != calls[i]->expectRows)
            *ok = false;
    }
    return ms;
}

// ---- presence -------------------------------------------------------------------------------

std::string wsMessage(const std::string &topic, const std::string &event, const json &payload,
                      const std::string &ref, const std::string &joinRef)
{
    // The server's reply carries the same ref, which is how wsAwaitReply finds it among other
    // frames; join_ref ties later messages to the join they belong to.
    return json{{"topic", topic},
                {"event", event},
                {"payload", payload},
                {"ref", ref},
                {"join_ref", joinRef}}
        .dump();
}

json joinPayload(const std::string &key, const std::string &token)
{
    // The presence key is the user's id, so every tracked member has an entry of its own in the
    // state. The empty postgres_changes list asks for no row feed, leaving presence as the traffic
    // on this channel.
    return {{"config",
             {{"broadcast", {{"self", false}}},
              {"presence", {{"key", key}, {"enabled", true}}},
              {"postgres_changes", json::array()},
              {"private", true}}},
            {"access_token", token}};
}

json trackPayload(int beat)
{
    return {{"type", "presence"},
            {"event", "track"},
            {"payload", {{"idle", false}, {"call", false}, {"beat", beat}}}};
}

using WsStream = beast::websocket::stream<beast::tcp_stream>;

bool wsOpen(WsStream &ws, uint16_t port, const std::string &apikey)
{
    // One error code serves both steps: the handshake is tried only after a successful connect,
    // and either failure makes the result false.
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().connect({net::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec)
        ws.handshake("127.0.0.1", "/realtime/v1/websocket?apikey=" + apikey + "&vsn=1.0.0", ec);
    return !ec;
}

// Reads frames until the reply to `ref` on `topic`; true when its status is ok.
bool wsAwaitReply(WsStream &ws, const std::string &topic, const std::string &ref)
{
    // The bound ends the wait on a channel that stays busy but never sends the reply; a silent one
    // is not covered, as the read blocks.
    for (int i = 0; i < 100000; ++i) {
        beast::flat_buffer buf;
        beast::error_code ec;
        ws.read(buf, ec);
        if (ec)
            return false;
        const std::string text = beast::buffers_to_string(buf.data());
        // A text search is far cheaper than parsing, which matters here because every member on
        // the channel is sent the others' joins.
        if (text.find("\"phx_reply\"") == std::string::npos)
            continue; // presence traffic of the others
        const json m = json::parse(text, nullptr, false);
        // The default for ref is a JSON value and not a string, so a frame whose ref is null
        // compares as different instead of throwing a type error. The topic is checked too, since
        // refs such as "1" are used on more than one topic.
        if (m.is_object() && m.value("topic", "") == topic && m.value("ref", json()) == ref)
            return m["payload"].value("status", "") == "ok";
    }
    return false;
}

// A tracked member of the company channel: joins and tracks synchronously, then drains the
// presence traffic and answers nothing but heartbeats.
class Member : public std::enable_shared_from_this<Member>
{
public:
    // Reads, writes and the posted work of one member all run on this strand, so m_buf, m_out and
    // m_writing need no lock.
    explicit Member(net::io_context &ioc) : m_ws(net::make_strand(ioc)) {}

    bool join(uint16_t port, const std::string &apikey, const std::string &topic,
              const std::string &key, const std::string &token)
    {
        if (!wsOpen(m_ws, port, apikey))
            return false;
        beast::error_code ec;
        m_ws.write(net::buffer(wsMessage(topic, "phx_join", joinPayload(key, token), "1", "1")),
                   ec);
        // The track message is sent only once the join is accepted, as it belongs to a channel the
        // server must already have admitted the member to.
        if (ec || !wsAwaitReply(m_ws, topic, "1"))
            return false;
        m_ws.write(net::buffer(wsMessage(topic, "presence", trackPayload(1), "2", "1")), ec);
        // Waiting for this reply means that a member counted as joined is also tracked, which the
        // expected size of the viewer's state relies on.
        return !ec && wsAwaitReply(m_ws, topic, "2");
    }

    void drain()
    {
        // Somebody has to keep reading: with nobody doing so the socket's buffers would fill with
        // presence traffic and hold up the server's writes. The captured pointer keeps the member
        // alive until a read fails.
        m_ws.async_read(m_buf, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec)
                return;
            // Frames are thrown away unread, but the buffer has to be emptied, or each read would
            // append to it and it would grow for the whole run.
            self->m_buf.consume(self->m_buf.size());
            self->drain();
        });
    }

    void heartbeat()
    {
        // Posted to the strand because the call comes from the heartbeat thread while the
        // context's threads are handling this socket's reads.
        net::post(m_ws.get_executor(), [self = shared_from_this()] {
            // A websocket stream allows one asynchronous write at a time, so a beat that finds the
            // previous one still going out is skipped.
            if (self->m_writing)
                return;
            self->m_writing = true;
            // Kept in a member because net::buffer only points at the text, which must live until
            // the write completes.
            self->m_out = wsMessage("phoenix", "heartbeat", json::object(), "hb", "");
            self->m_ws.async_write(net::buffer(self->m_out),
                                   [self](beast::error_code, size_t) { self->m_writing = false; });
        });
    }

    void close()
    {
        // Runs on the strand like the rest, so the context must still be running afterwards;
        // presence() waits a moment before stopping it for this reason.
        net::post(m_ws.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            beast::get_lowest_layer(self->m_ws).socket().close(ignored);
        });
    }

private:
    WsStream m_ws;
    beast::flat_buffer m_buf;
    std::string m_out;
    bool m_writing = false;
};

struct PresenceFigures
{
    // Includes the viewer, who joins but does not track.
    int members = 0;
    double setupS = 0;
    double joinMs = 0; // phx_join sent -> full presence_state received
    // Entries in the last presence_state the viewer received; main compares it with the number of
    // users less one.
    size_t stateKeys = 0;
};

// Works in phases: client threads and a heartbeat thread start, eight joiners bring in every
// member but the viewer, and then the viewer joins and leaves repeatedly on a connection of its
// own while the others stay tracked.
PresenceFigures presence(uint16_t port, const std::string &apikey, const std::string &secret,
                         const std::string &org, const std::vector<std::string> &users)
{
    PresenceFigures f;
    const std::string topic = "realtime:org:" + org;
    auto tokenOf = [&](const std::string &sub) {
        return jwt::sign({{"sub", sub},
                          {"role", "authenticated"},
                          {"aud", "authenticated"},
                          {"exp", util::nowSeconds() + 3600}},
                         secret);
    };
    net::io_context ioc;
    // Keeps the threads in run() while the members are still joining synchronously and no
    // asynchronous read is pending yet.
    auto guard = net::make_work_guard(ioc);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { ioc.run(); });
    std::mutex mu;
    std::vector<std::shared_ptr<Member>> joined; // guarded by mu
    std::atomic<bool> beating{true};
    // Members that joined early would otherwise stay silent while the rest join and the viewer is
    // measured. Beats go out every 20 s, but the flag is looked at every 100 ms so that the final
    // join does not wait out an interval.
    std::thread beat([&] {
        auto next = Clock::now() + std::chrono::seconds(20);
        while (beating) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (Clock::now() < next)
                continue;
            next = Clock::now() + std::chrono::seconds(20);
            std::lock_guard lock(mu);
            for (auto &m : joined)
                m->heartbeat();
        }
    });
    const auto t0 = Clock::now();
    // Every member but the viewer (users[0]) is tracked before the viewer joins, several
    // joining at a time as a company's clients do.
    std::atomic<size_t> next{1};
    std::atomic<bool> stop{false};
    std::vector<std::thread> joiners;
    for (int w = 0; w < 8; ++w)
        joiners.emplace_back([&] {
            // The atomic increment hands each index to exactly one joiner. Any of them can set
            // stop, after which the others finish the member in hand and leave.
            for (size_t i = next++; i < users.size() && !stop; i = next++) {
                auto m = std::make_shared<Member>(ioc);
                if (!m->join(port, apikey, topic, users[i], tokenOf(users[i]))) {
                    std::fprintf(stderr, "  presence: member %zu could not join and track\n", i);
                    stop = true;
                    break;
                }
                // Reading starts as soon as the member is tracked, before it is listed, so traffic
                // from later joins does not pile up on it.
                m->drain();
                std::lock_guard lock(mu);
                joined.push_back(m);
                // Checked after every member. The exchange returns the old value, so a single
                // joiner prints the message even when several pass the limit together. A setup cut
                // short leaves the state incomplete, and main then exits with 1.
                if (msSince(t0) > 120000 && !stop.exchange(true))
                    std::fprintf(stderr, "  presence: setup stopped after 120 s\n");
            }
        });
    for (auto &t : joiners)
        t.join();
    f.setupS = msSince(t0) / 1000.0;
    // No lock is needed any more: the joiners are done, and the heartbeat thread only reads the
    // list. The added one is the viewer.
    f.members = static_cast<int>(joined.size()) + 1;

    // The viewer's join, as the roster opens the channel: the reply, then the whole state.
    std::vector<double> joins;
    const std::string viewerToken = tokenOf(users[0]);
    // Never run, since the viewer uses blocking calls alone. Its reads therefore do not queue
    // behind the other members' handlers.
    net::io_context own;
    WsStream ws(own);
    if (wsOpen(ws, port, apikey)) {
        for (int round = 0; round < 7; ++round) {
            // Two new refs per round, 1 and 2, then 3 and 4, up to 13 and 14, so a reply from an
            // earlier round cannot be taken for the current one.
            const std::string ref = std::to_string(round * 2 + 1);
            const auto start = Clock::now();
            beast::error_code ec;
            ws.write(net::buffer(wsMessage(topic, "phx_join", joinPayload(users[0], viewerToken),
                                           ref, ref)),
                     ec);
            bool got = false;
            for (int i = 0; i < 100000 && !ec && !got; ++i) {
                beast::flat_buffer buf;
                ws.read(buf, ec);
                if (ec)
                    break;
                const std::string text = beast::buffers_to_string(buf.data());
                // The join's reply and the others' presence changes come over the same socket and
                // are passed over until the full state arrives.
                if (text.find("\"presence_state\"") == std::string::npos)
                    continue;
                const json m = json::parse(text, nullptr, false);
                if (m.is_object() && m.value("topic", "") == topic && m["payload"].is_object()) {
                    // The state is an object with one entry per presence key, so its size is the
                    // number of tracked members.
                    f.stateKeys = m["payload"].size();
                    got = true;
                }
            }
            if (!got)
                break;
            // Taken after the state is parsed, so the figure covers the join, the transfer and the
            // client's parse of the whole state.
            joins.push_back(msSince(start));
            const std::string leaveRef = std::to_string(round * 2 + 2);
            ws.write(net::buffer(wsMessage(topic, "phx_leave", json::object(), leaveRef, ref)), ec);
            // The next join waits until the leave is confirmed, so the state it receives answers
            // that join. A failure ends the rounds, and the median is taken over those completed.
            if (ec || !wsAwaitReply(ws, topic, leaveRef))
                break;
        }
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }
    f.joinMs = median(joins);
    // The heartbeat thread is ended before the sockets are closed, so no beat is posted to a
    // member that is going away.
    beating = false;
    beat.join();
    for (auto &m : joined)
        m->close();
    guard.reset();
    // The closes are only posted above; stopping the context at once could leave some of them
    // unrun.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ioc.stop();
    for (auto &t : threads)
        t.join();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    // Line buffering shows each result as it comes, also when the output goes to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    rlimit lim{};
    // Nearly 2,000 member sockets are open at once. The limit is raised before the backend starts
    // because child processes inherit it.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 8192) {
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 8192);
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    bool withPresence = true;
    // The variable is the default; an argument other than the flag replaces it, and the last such
    // argument wins.
    std::string envFile = std::getenv("KORVI_TEST_ENV") ? std::getenv("KORVI_TEST_ENV") : "";
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-presence")
            withPresence = false;
        else
            envFile = argv[i];
    }
    // Constructed in any case but brought up only when no env file was given. It lives in main's
    // scope, so the backend outlasts every connection made below.
    ThrowawayBackend backend(KORVI_TESTENV_SCRIPT, KORVI_BENCH_ENV_DIR, KORVI_GATEWAY_BIN_PATH);
    if (envFile.empty()) {
        if (!backend.up()) {
            std::fprintf(stderr, "bench_roster: could not start a throwaway backend\n");
            return 1;
        }
        envFile = backend.envFile();
    }
    auto env = readEnv(envFile);
    if (env["KORVI_API_URL"].empty() || env["KORVI_DB_URL"].empty()) {
        std::fprintf(stderr, "bench_roster: env file lacks KORVI_API_URL / KORVI_DB_URL\n");
        // A separate code for an unusable env file, as distinct from the 1 of a failed run.
        return 2;
    }

    // Seed.
    std::mt19937_64 rng{std::random_device{}()};
    char tag[16];
    // Eight random hex digits that go into the organization's slug and the e-mail addresses, so
    // seeding the same database again does not collide with an earlier company.
    std::snprintf(tag, sizeof tag, "%08llx", static_cast<unsigned long long>(rng() & 0xffffffff));
    std::string org, viewer;
    std::vector<std::string> users;
    {
        db::Connection c(env["KORVI_DB_URL"]);
        org = c.exec("select gen_random_uuid()::text").get(0, 0);
        const auto t0 = Clock::now();
        // The seed's modulo sums fix who is where: conversations 381 to 500 are direct messages
        // with personas 2 to 121, so number 385 is the one with persona 6. The first 500 get 200
        // messages each, which makes the 100,000.
        std::string seed = replaceAll(
            replaceAll(replaceAll(kSeed, "$MEMBERS", std::to_string(kMembers)), "$ORG", org),
            "$TAG", tag);
        // The text holds many statements and ends with a select of persona 1's id, the result that
        // is read here.
        viewer = c.exec(seed).get(0, 0);
        // True sorts after false, so the descending order puts the viewer first. presence()
        // depends on that: it takes users[0] as the viewer and the others as tracked members.
        const auto u =
            c.exec("select m.user_id::text from public.memberships m join public.profiles p on "
                   "p.id = m.user_id "
                   "where m.org_id = $1 order by p.full_name = 'Persona 1' desc, m.user_id",
                   {org});
        for (int i = 0; i < u.rows(); ++i)
            users.push_back(u.get(i, 0));
        // Gives the planner statistics for the freshly filled tables. It is sent on its own
        // because VACUUM cannot run inside a transaction block.
        c.exec("vacuum analyze");
        std::printf(
            "roster: company of %d members, viewer in 500 conversations with 100,000 messages "
            "(seeded and analysed in %.1f s)\n",
            kMembers, msSince(t0) / 1000.0);
    }
    // The change feed decodes the seed's WAL before the gateway is quiet again.
    std::this_thread::sleep_for(std::chrono::seconds(3));

    // The token and the direct transactions are built from the same claims, so row security sees
    // the same user on both paths.
    const json claims = {{"sub", viewer},
                         {"role", "authenticated"},
                         {"aud", "authenticated"},
                         {"exp", util::nowSeconds() + 3600}};
    const std::string token = jwt::sign(claims, env["KORVI_JWT_SECRET"]);
    const std::string anon = env["KORVI_ANON_KEY"];

    // The statements the gateway runs for each call, rendered by its own renderer.
    db::Pool pool(env["KORVI_DB_URL"], 1);
    rest::SchemaCache cache(pool, {"public"});
    cache.reload();
    auto snap = cache.get();
    // One query string serves as the HTTP target and as the input of the parser and renderer, so
    // the two paths cannot come to ask for different things.
    auto readCall = [&](const std::string &table, const std::string &query, size_t rows) {
        Call c;
        c.label = table;
        c.target = table + "?" + query;
        const auto tree = rest::parseQuery(util::parseQuery(query));
        c.transaction = gatewayTransaction(
            *snap, claims, "GET", "/" + table,
            rest::renderRead(*snap, "public", *snap->table("public", table), tree, {}));
        c.expectRows = rows;
        return c;
    };
    const std::string orgEq = "org_id=eq." + org;
    // The embedded tables come in the same request, so a single read answers with one row per
    // membership.
    Call members = readCall(
        "memberships",
        "select=id,user_id,role_id,job_title_id,primary_unit_id,manager_user_id,show_phone,status,"
        "joined_at,profiles(full_name,email,avatar_path,presence,status_text),"
        "roles(name,key,rank),job_titles(name)&" +
            orgEq,
        kMembers);
    size_t shownPhones = 0;
    {
        // Own phone plus those shown to colleagues: what the policy lets the viewer read.
        db::Connection c(env["KORVI_DB_URL"]);
        // The seed shows the phone of every third persona, 666 of 2,000, and persona 1 is not
        // among them, so the viewer's own makes 667.
        shownPhones = static_cast<size_t>(
            c.exec("select count(*) from public.member_contacts k join public.memberships m "
                   "on m.id = k.membership_id where k.org_id = $1 "
                   "and (m.show_phone or k.user_id = $2)",
                   {org, viewer})
                .integer(0, 0));
    }
    Call contacts =
        readCall("member_contacts", "select=membership_id,work_phone&" + orgEq, shownPhones);
    Call convs;
    {
        convs.label = "my_conversations";
        convs.method = "POST";
        convs.target = "rpc/my_conversations";
        const json args = {{"p_org", org}};
        convs.body = args.dump();
        bool wholeBody = false;
        // Looked up by the name of its argument as well as its own; the result is a reference and
        // is used while snap is still held.
        const auto &f =
            rest::resolveFunction(*snap, "public", "my_conversations", {"p_org"}, wholeBody);
        // A function declared stable or immutable runs in a read-only transaction, a volatile one
        // in a read-write one.
        convs.transaction = gatewayTransaction(*snap, claims, "POST", "/rpc/my_conversations",
                                               rest::renderRpc(*snap, f, args, false, {}, {}),
                                               f.volatility != 'v' ? kReadOnly : kReadWrite);
        // The viewer's 500 conversations plus the 20 public channels they have not joined.
        convs.expectRows = 520;
    }

    const HostPort api = hostPort(env["KORVI_API_URL"]);
    const Headers auth = apiHeaders(anon, token);
    std::vector<std::unique_ptr<db::Connection>> direct;
    std::vector<std::unique_ptr<HttpConnection>> gateway;
    // Three of each, as many as the largest case issues together, and kept for all rounds.
    for (int i = 0; i < 3; ++i) {
        direct.push_back(std::make_unique<db::Connection>(env["KORVI_DB_URL"]));
        gateway.push_back(std::make_unique<HttpConnection>(api.host, api.port));
    }
    // The call's position picks its connection, so calls running at the same time never share one.
    auto viaDirect = [&](size_t i, const Call &c) { return directCall(*direct[i], c); };
    auto viaGateway = [&](size_t i, const Call &c) { return gatewayCall(*gateway[i], c, auth); };

    struct Case
    {
        const char *label;
        std::vector<const Call *> calls;
        // Milliseconds, one entry per counted round.
        std::vector<double> direct, gateway;
        bool ok = true;
    };
    // The cases point at the three calls above, which must outlive them. The order matters too:
    // the target below reads the third case by its index.
    std::vector<Case> cases = {
        {"roster load (2 reads together)", {&members, &contacts}, {}, {}},
        {"my_conversations", {&convs}, {}, {}},
        {"chat screen open (all 3 together)", {&members, &contacts, &convs}, {}, {}}};
    // Rounds -2 and -1 run in full but are not recorded, so cold caches and first-use work on the
    // connections stay out of the medians.
    for (int round = -2; round < kRounds; ++round) { // two warm-up rounds
        for (auto &c : cases) {
            bool ok = true;
            // Both paths run back to back in every round, so a change in the machine's load falls
            // on them alike.
            const double d = together(c.calls, viaDirect, &ok);
            const double g = together(c.calls, viaGateway, &ok);
            if (round < 0)
                continue;
            // One wrong answer on either path in a counted round marks the case for good.
            c.ok = c.ok && ok;
            c.direct.push_back(d);
            c.gateway.push_back(g);
        }
    }
    std::printf("  medians of %d rounds (ms)            direct libpq   gateway HTTP   ratio\n",
                kRounds);
    for (const auto &c : cases) {
        const double d = median(c.direct), g = median(c.gateway);
        // The ratio is gateway over direct: 30 ms against 20 ms prints x1.50.
        std::printf("  %-36s %12.1f   %12.1f   x%.2f%s\n", c.label, d, g, ratio(g, d),
                    c.ok ? "" : "  (wrong row counts)");
    }
    const double open = median(cases[2].gateway);
    std::printf("  target: chat screen data within 150 ms: %s (%.1f ms)\n",
                open < 150 ? "met" : "NOT met", open);

    // The result depends on the row counts; missing the 150 ms target is reported above without
    // failing the run.
    bool allOk = std::all_of(cases.begin(), cases.end(), [](const Case &c) { return c.ok; });
    if (!withPresence)
        return allOk ? 0 : 1;
    const auto p = presence(static_cast<uint16_t>(std::stoi(api.port)), anon,
                            env["KORVI_JWT_SECRET"], org, users);
    std::printf("  presence: %d members on the company channel (tracked in %.1f s); viewer join -> "
                "presence_state with %zu entries: median %.1f ms\n",
                p.members, p.setupS, p.stateKeys, p.joinMs);
    // The viewer does not track, so a complete state for 2,000 users has 1,999 entries. Members
    // that failed to join or were cut off by the time limit make this fail.
    return allOk && p.stateKeys + 1 == users.size() ? 0 : 1;
}
