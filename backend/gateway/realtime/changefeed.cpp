#include "gateway/realtime/changefeed.h"

#include "gateway/common/json.h"
#include "gateway/common/log.h"
#include "gateway/realtime/token.h"

#include <boost/asio/post.hpp>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace korvi::gw::realtime {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTablesRefresh = std::chrono::seconds(1);
constexpr auto kFeedbackEvery = std::chrono::seconds(5);
constexpr size_t kMinPerChecker = 8;     // identities below this share a connection
constexpr size_t kHandoffFrames = 16384; // frames waiting to go to the socket threads at most
constexpr auto kHandoffDelay = std::chrono::milliseconds(2); // and for this long at most
constexpr size_t kChecksInFlight = 2; // batches per connection: enough to hide the round trip
constexpr size_t kMaxBatch = 64;      // identities judged in one call
constexpr size_t kPendingMax = 512;   // changes judged together at most
constexpr auto kCheckTimeout = std::chrono::seconds(10);

uint64_t readU64(const char *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

void writeU64(char *p, uint64_t v)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<char>(v & 0xff);
        v >>= 8;
    }
}

std::string dump(const json &j)
{
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string quoteIdent(PGconn *c, const std::string &name)
{
    char *q = PQescapeIdentifier(c, name.c_str(), name.size());
    if (!q)
        return {};
    std::string out(q);
    PQfreemem(q);
    return out;
}

// One element of a Postgres array literal, quoted so that no character is special.
std::string arrayItem(const std::string &v)
{
    std::string out = "\"";
    for (char ch : v) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out + "\"";
}

std::string pkText(const json &v)
{
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_boolean())
        return v.get<bool>() ? "true" : "false";
    return v.dump();
}

// Position of an event among a plan's per-event tables.
int eventIndex(char action)
{
    return action == 'I' ? 0 : action == 'U' ? 1 : action == 'D' ? 2 : -1;
}

const char *eventName(char action)
{
    switch (action) {
    case 'I':
        return "INSERT";
    case 'U':
        return "UPDATE";
    case 'D':
        return "DELETE";
    default:
        return "";
    }
}

} // namespace

struct ChangeFeed::Plan
{
    uint64_t generation = 0;
    std::vector<EntryPtr> entries; // keeps the views below alive
    // One subscribed channel; per event, the ids of its bindings that match any row, those
    // whose filter must see the row, and the frame kind it shares with others.
    struct Target
    {
        const ChannelEntry *entry = nullptr;
        size_t group = 0;
        struct OnEvent
        {
            std::vector<int64_t> ids;
            std::vector<const Binding *> filtered;
            size_t frame = 0; // index into frames[event] when no binding is filtered
        };
        std::array<OnEvent, 3> on;
    };
    std::vector<Target> targets;
    std::vector<Group> groups; // one per identity, in the order first seen
    std::unordered_map<Identity, size_t, IdentityHash> groupOf;
    std::vector<std::vector<size_t>> targetsOf; // per group
    std::vector<std::array<char, 3>> wants;     // per group: has a binding for the event
    // Channels on the same topic, serializer, role and binding ids get the same frame.
    struct Frame
    {
        const ChannelEntry *like = nullptr; // role, serializer and topic
        std::string ids;                    // "1,2"
    };
    std::array<std::vector<Frame>, 3> frames;
};

namespace {

std::string idsText(const std::vector<int64_t> &ids)
{
    std::string out;
    for (size_t k = 0; k < ids.size(); ++k) {
        if (k)
            out += ',';
        out += std::to_string(ids[k]);
    }
    return out;
}

// Who shares a frame: role, serializer, topic and binding ids.
std::string frameKey(const ChannelEntry &e, const std::string &ids)
{
    std::string key = e.role;
    key += '\n';
    key += e.vsn == Vsn::V2 ? '2' : '1';
    key += e.topic;
    key += '\n';
    key += ids;
    return key;
}

} // namespace

ChangeFeed::ChangeFeed(std::string db_url, std::string slot, Hub &hub, boost::asio::io_context &ioc)
    : m_url(std::move(db_url)), m_slot(std::move(slot)), m_hub(hub),
      m_handoff(boost::asio::make_strand(ioc))
{
    // Read checks are CPU work in the database: as many connections as cores, within bounds.
    m_maxCheckers = std::clamp<size_t>(std::thread::hardware_concurrency(), 4, 16);
}

ChangeFeed::~ChangeFeed()
{
    stop();
}

void ChangeFeed::start()
{
    if (m_thread.joinable())
        return;
    m_stop = false;
    if (m_wake[0] < 0 && ::pipe(m_wake) != 0)
        m_wake[0] = m_wake[1] = -1;
    std::string err;
    if (!connectQuery(&err) || !ensureSlot(&err))
        gw::log::warn("realtime: change feed not ready yet: " + err);
    m_thread = std::thread([this] { run(); });
}

void ChangeFeed::stop()
{
    m_stop = true;
    if (m_wake[1] >= 0) {
        char b = 1;
        [[maybe_unused]] auto n = ::write(m_wake[1], &b, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    for (int &fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    m_query.reset();
    m_checkers.clear();
}

bool ChangeFeed::waitReadable(int fd, std::chrono::milliseconds timeout)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    ::poll(fds, m_wake[0] >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    return (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

bool ChangeFeed::connectQuery(std::string *error)
{
    if (m_query && PQstatus(m_query.get()) == CONNECTION_OK)
        return true;
    m_query = pg::connect(m_url, {{"application_name", "korvi-realtime"}}, error);
    m_prepared.clear();
    m_checkSql.clear();
    m_types.clear();
    m_tablesAt = {};
    return m_query != nullptr;
}

bool ChangeFeed::ensureSlot(std::string *error)
{
    auto r = pg::exec(m_query.get(), "select 1 from pg_replication_slots where slot_name = $1",
                      {m_slot});
    if (!pg::ok(r.get())) {
        *error = pg::errorOf(m_query.get(), r.get());
        return false;
    }
    if (PQntuples(r.get()) > 0)
        return true;
    r = pg::exec(m_query.get(), "select pg_create_logical_replication_slot($1, 'wal2json')",
                 {m_slot});
    if (!pg::ok(r.get())) {
        const std::string e = pg::errorOf(m_query.get(), r.get());
        if (e.find("already exists") != std::string::npos)
            return true; // another process created it meanwhile
        *error = e;
        return false;
    }
    return true;
}

void ChangeFeed::run()
{
    while (!m_stop) {
        streamOnce();
        if (m_stop)
            break;
        // The database went away or refused: retry shortly.
        pollfd w{m_wake[0], POLLIN, 0};
        ::poll(&w, m_wake[0] >= 0 ? 1 : 0, 1000);
    }
}

void ChangeFeed::streamOnce()
{
    std::string err;
    if (!connectQuery(&err) || !ensureSlot(&err)) {
        gw::log::warn("realtime: change feed: " + err);
        m_query.reset();
        return;
    }
    // Checker connections are opened up front: opening them on the first large change would
    // delay every delivery of that change.
    m_checkers.resize(m_maxCheckers);
    {
        std::vector<std::thread> opening; // side by side: each waits for the server's start-up
        for (auto &ch : m_checkers)
            opening.emplace_back([this, &ch] { openChecker(ch); });
        for (auto &t : opening)
            t.join();
    }
    // Text forms of values depend on these settings of the decoding session.
    pg::Conn repl =
        pg::connect(m_url,
                    {{"replication", "database"},
                     {"application_name", "korvi-realtime-feed"},
                     {"options", "-c datestyle=ISO -c timezone=UTC -c intervalstyle=postgres"}},
                    &err);
    if (!repl) {
        gw::log::warn("realtime: replication connection failed: " + err);
        return;
    }
    const std::string slot = quoteIdent(repl.get(), m_slot);
    const std::string cmd = "START_REPLICATION SLOT " + slot +
                            " LOGICAL 0/0 (\"format-version\" '2', \"include-transaction\" 'true', "
                            "\"include-timestamp\" 'true', \"include-type-oids\" 'true', "
                            "\"include-pk\" 'true', \"include-xids\" 'true', "
                            "\"actions\" 'insert,update,delete')";
    pg::Result start(PQexec(repl.get(), cmd.c_str()));
    if (PQresultStatus(start.get()) != PGRES_COPY_BOTH) {
        gw::log::warn("realtime: cannot stream the slot: " + pg::errorOf(repl.get(), start.get()));
        return;
    }
    m_reported = 0;
    m_feedbackAt = Clock::now();
    const int fd = PQsocket(repl.get());
    uint64_t xid = 0; // transaction being received
    // Changes of the current read, handed over together once the read is done; commits are
    // confirmed only after their changes went.
    std::vector<Pending> pending;
    // The first changes may have come in with the answer to START_REPLICATION and already sit
    // in libpq's buffer, where polling the socket cannot see them: read before the first wait.
    bool buffered = true;
    while (!m_stop) {
        if (Clock::now() - m_tablesAt > kTablesRefresh)
            refreshTables();
        if (!buffered && !waitReadable(fd, std::chrono::milliseconds(500))) {
            sendFeedback(repl.get(), false);
            continue;
        }
        buffered = false;
        if (!PQconsumeInput(repl.get()))
            break;
        for (;;) {
            char *buf = nullptr;
            int n = PQgetCopyData(repl.get(), &buf, 1);
            // What already waits on the socket joins this read, so a backlog is judged in a
            // few large rounds rather than many buffer-sized ones.
            if (n == 0 && !pending.empty() && waitReadable(fd, std::chrono::milliseconds(0))) {
                if (!PQconsumeInput(repl.get()))
                    break;
                n = PQgetCopyData(repl.get(), &buf, 1);
            }
            if (n == 0)
                break;
            if (n < 0) {
                flushPending(pending); // what came before the break is still good
                if (n == -2)
                    gw::log::warn(std::string("realtime: replication stream error: ") +
                                  PQerrorMessage(repl.get()));
                return;
            }
            std::unique_ptr<char, decltype(&PQfreemem)> hold(buf, &PQfreemem);
            if (buf[0] == 'k' && n >= 18) {
                if (buf[17])
                    sendFeedback(repl.get(), true);
            } else if (buf[0] == 'w' && n >= 25) {
                const uint64_t lsn = readU64(buf + 1);
                auto change =
                    parseWal2json(std::string_view(buf + 25, static_cast<size_t>(n - 25)));
                if (!change)
                    continue;
                if (change->action == 'C')
                    pending.push_back(Pending{{}, 0, lsn});
                else if (change->action == 'B')
                    xid = change->xid;
                else if (change->action == 'I' || change->action == 'U' || change->action == 'D')
                    pending.push_back(Pending{std::move(*change), xid, 0});
                if (pending.size() >= kPendingMax)
                    flushPending(pending);
            }
        }
        flushPending(pending);
        sendFeedback(repl.get(), false);
    }
    sendFeedback(repl.get(), true);
}

void ChangeFeed::sendFeedback(PGconn *repl, bool force)
{
    const auto now = Clock::now();
    if (!force &&
        (m_flushed == m_reported || now - m_feedbackAt < std::chrono::milliseconds(200)) &&
        now - m_feedbackAt < kFeedbackEvery)
        return;
    char msg[34];
    msg[0] = 'r';
    writeU64(msg + 1, m_flushed);
    writeU64(msg + 9, m_flushed);
    writeU64(msg + 17, m_flushed);
    // Microseconds since 2000-01-01, the server's epoch.
    const int64_t us = (unixNow() - 946684800LL) * 1000000LL;
    writeU64(msg + 25, static_cast<uint64_t>(us));
    msg[33] = 0;
    if (PQputCopyData(repl, msg, sizeof msg) == 1 && PQflush(repl) == 0)
        m_reported = m_flushed;
    m_feedbackAt = now;
}

void ChangeFeed::loadTypes()
{
    auto r = pg::exec(m_query.get(), "select oid::int8, typname from pg_type");
    if (!pg::ok(r.get()))
        return;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        m_types[static_cast<uint32_t>(std::stoul(pg::value(r.get(), i, 0)))] =
            pg::value(r.get(), i, 1);
}

std::string ChangeFeed::typeName(uint32_t oid)
{
    auto it = m_types.find(oid);
    if (it == m_types.end()) {
        loadTypes(); // a type created since the last load
        it = m_types.find(oid);
        if (it == m_types.end())
            return "text";
    }
    return it->second;
}

void ChangeFeed::refreshTables()
{
    m_tablesAt = Clock::now();
    std::string err;
    if (!connectQuery(&err))
        return;
    auto r = pg::exec(
        m_query.get(),
        "select c.oid::int8, n.nspname, c.relname, c.relrowsecurity, "
        "coalesce((select json_agg(a.attname order by array_position(i.indkey, a.attnum)) "
        "  from pg_index i join pg_attribute a on a.attrelid = i.indrelid "
        "   and a.attnum = any(i.indkey) where i.indrelid = c.oid and i.indisprimary), '[]'), "
        "coalesce((select json_agg(format_type(a.atttypid, a.atttypmod) "
        "  order by array_position(i.indkey, a.attnum)) "
        "  from pg_index i join pg_attribute a on a.attrelid = i.indrelid "
        "   and a.attnum = any(i.indkey) where i.indrelid = c.oid and i.indisprimary), '[]') "
        "from pg_publication_tables p join pg_namespace n on n.nspname = p.schemaname "
        "join pg_class c on c.relnamespace = n.oid and c.relname = p.tablename "
        "where p.pubname = 'supabase_realtime'");
    if (!pg::ok(r.get()))
        return;
    std::map<std::string, Table> tables;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        Table t;
        t.relid = static_cast<uint32_t>(std::stoul(pg::value(r.get(), i, 0)));
        t.rls = pg::value(r.get(), i, 3) == "t";
        json pk = json::parse(pg::value(r.get(), i, 4), nullptr, false);
        if (pk.is_array())
            for (const auto &p : pk)
                t.pk.push_back(p.get<std::string>());
        json types = json::parse(pg::value(r.get(), i, 5), nullptr, false);
        if (types.is_array())
            for (const auto &p : types)
                t.pkTypes.push_back(p.get<std::string>());
        if (t.pkTypes.size() != t.pk.size())
            t.pkTypes.clear();
        tables[pg::value(r.get(), i, 1) + "." + pg::value(r.get(), i, 2)] = std::move(t);
    }
    m_tables = std::move(tables);
    m_columns.clear(); // privileges may have changed too
}

const std::set<std::string> &ChangeFeed::selectable(const Table &t, const std::string &role)
{
    auto key = std::make_pair(t.relid, role);
    auto it = m_columns.find(key);
    if (it != m_columns.end())
        return it->second;
    std::set<std::string> cols;
    auto r =
        pg::exec(m_query.get(),
                 "select attname from pg_attribute where attrelid = $1::int8::oid and attnum > 0 "
                 "and not attisdropped and has_column_privilege($2, attrelid, attnum, 'SELECT')",
                 {std::to_string(t.relid), role});
    if (pg::ok(r.get()))
        for (int i = 0; i < PQntuples(r.get()); ++i)
            cols.insert(pg::value(r.get(), i, 0));
    return m_columns.emplace(key, std::move(cols)).first->second;
}

std::string ChangeFeed::prepareVisibility(const std::string &schema, const std::string &name,
                                          const Table &t)
{
    const std::string stmt =
        "korvi_visible_" + std::to_string(t.relid) + "_" + std::to_string(t.pk.size());
    if (m_checkSql.count(stmt))
        return stmt;
    // A function of the checker's session that judges a list of identities against one row:
    // for each it takes on the role and claims, then looks for the row through the table's
    // policies, and returns the positions of those who see it. Each look is a statement of
    // its own, so subqueries such as `(select auth.uid())` are evaluated for every identity,
    // while its plan is kept across identities and calls. A look only counts when the
    // session runs as the identity's role: a role that could not be taken must never leave
    // the checker's own (privileged) role judging.
    const std::string table =
        quoteIdent(m_query.get(), schema) + "." + quoteIdent(m_query.get(), name);
    std::string args = "text[], text[], text[]", where;
    for (size_t i = 0; i < t.pk.size(); ++i) {
        const std::string col = quoteIdent(m_query.get(), t.pk[i]);
        args += ", " + table + "." + col + "%type";
        where += (i ? " and " : "") + col + " = $" + std::to_string(i + 4);
    }
    m_checkDdl[stmt] = "create or replace function pg_temp." + stmt + "(" + args +
                       ") returns setof int language plpgsql as $korvi$\n"
                       "begin\n"
                       "  for i in 1 .. coalesce(array_length($1, 1), 0) loop\n"
                       "    perform set_config('role', $3[i], true), "
                       "set_config('request.jwt.claims', $1[i], true), "
                       "set_config('request.jwt.claim.sub', $2[i], true), "
                       "set_config('request.jwt.claim.role', $3[i], true);\n"
                       "    if current_user = $3[i]::name and exists (select 1 from " +
                       table + " where " + where +
                       ") then\n"
                       "      return next i;\n"
                       "    end if;\n"
                       "  end loop;\n"
                       "end $korvi$";
    std::string call = "select * from pg_temp." + stmt + "($1::text[], $2::text[], $3::text[]";
    for (size_t i = 0; i < t.pk.size(); ++i)
        call += ", $" + std::to_string(i + 4);
    m_checkSql[stmt] = call + ")";
    return stmt;
}

bool ChangeFeed::waitCommitted(uint64_t xid)
{
    // The commit record reaches the stream a moment before the transaction is visible to other
    // sessions; checks must not run in that moment. The 32-bit id from the WAL is widened with
    // the epoch of the snapshot's xmax.
    static const char *committed = "korvi_committed";
    PGconn *c = m_query.get();
    if (!m_prepared.count(committed)) {
        pg::Result r(
            PQprepare(c, committed,
                      "select pg_visible_in_snapshot(((case when $1::int8 > (x & 4294967295) "
                      "then (x >> 32) - 1 else x >> 32 end) << 32 | $1::int8)::text::xid8, "
                      "pg_current_snapshot()) "
                      "from (select pg_snapshot_xmax(pg_current_snapshot())::text::int8 as x) s",
                      0, nullptr));
        if (!pg::ok(r.get()))
            return false;
        m_prepared.insert(committed);
    }
    const std::string x = std::to_string(xid);
    const char *p[1] = {x.c_str()};
    for (int attempt = 0; attempt < 200; ++attempt) {
        pg::Result r(PQexecPrepared(c, committed, 1, p, nullptr, nullptr, 0));
        if (!pg::ok(r.get()) || PQntuples(r.get()) != 1)
            return false;
        if (pg::value(r.get(), 0, 0) == "t")
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

bool ChangeFeed::openChecker(Checker &ch)
{
    if (ch.conn && PQstatus(ch.conn.get()) == CONNECTION_OK)
        return true;
    std::string err;
    // Quiet: creating the check functions notes each %type it resolves.
    ch.conn = pg::connect(m_url,
                          {{"application_name", "korvi-realtime-check"},
                           {"options", "-c client_min_messages=warning"}},
                          &err);
    ch.prepared.clear();
    return ch.conn != nullptr;
}

void ChangeFeed::checkVisibility(const std::string &stmt,
                                 const std::vector<std::optional<std::string>> &pk,
                                 std::vector<Group *> &groups, uint64_t xid,
                                 const std::function<void(Group &, int)> &onChecked)
{
    if (xid != 0)
        waitCommitted(xid);
    // Identities go to the connections in batches, one call of the session's check function
    // per batch; each connection keeps a few batches in flight, so the server never waits for
    // the next one and results are delivered while later batches run. Identities of one role
    // sit together, so a connection's plan is rarely remade for another role.
    std::vector<Group *> order(groups);
    std::stable_sort(order.begin(), order.end(),
                     [](const Group *a, const Group *b) { return a->role() < b->role(); });
    const size_t wanted =
        std::clamp<size_t>((order.size() + kMinPerChecker - 1) / kMinPerChecker, 1, m_maxCheckers);
    if (m_checkers.size() < wanted)
        m_checkers.resize(wanted);

    // What each connection is waiting for, in pipeline order.
    struct Slot
    {
        std::vector<Group *> batch; // empty: a sync
    };
    struct Lane
    {
        Checker *ch = nullptr;
        std::deque<Slot> slots;
        bool failed = false;
        size_t inflight = 0; // batches sent whose results are not in
    };
    std::vector<Lane> lanes;
    for (size_t k = 0; k < wanted; ++k) {
        Checker &ch = m_checkers[k];
        if (!openChecker(ch))
            continue; // its identities go to the other connections
        PGconn *c = ch.conn.get();
        bool ready = ch.prepared.count(stmt) != 0;
        if (!ready) {
            pg::Result made(PQexec(c, m_checkDdl[stmt].c_str()));
            pg::Result r(pg::ok(made.get())
                             ? PQprepare(c, stmt.c_str(), m_checkSql[stmt].c_str(), 0, nullptr)
                             : nullptr);
            ready = r && pg::ok(r.get());
            if (ready)
                ch.prepared.insert(stmt);
            else
                gw::log::warn("realtime: cannot prepare the read check: " +
                              pg::errorOf(c, r ? r.get() : made.get()));
        }
        if (ready && PQenterPipelineMode(c) && PQsetnonblocking(c, 1) == 0)
            lanes.push_back(Lane{&ch, {}, false, 0});
    }
    if (lanes.empty())
        return; // every identity stays unable to see the row

    // Batches of about a quarter of a connection's share, taken by whichever connection has
    // room: one that the machine holds back leaves its share to the others, and the first
    // results come back while the rest are judged.
    const size_t share = (order.size() + lanes.size() - 1) / lanes.size();
    const size_t batchSize = std::clamp<size_t>((share + 3) / 4, 1, kMaxBatch);
    std::deque<std::vector<Group *>> todo;
    for (size_t i = 0; i < order.size(); i += batchSize)
        todo.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(i),
                          order.begin() +
                              static_cast<std::ptrdiff_t>(std::min(order.size(), i + batchSize)));
    auto sendBatch = [&](Lane &lane, const std::vector<Group *> &batch) {
        std::string claims = "{", subs = "{", roles = "{";
        for (size_t i = 0; i < batch.size(); ++i) {
            const char *sep = i ? "," : "";
            claims += sep + arrayItem(batch[i]->claims());
            subs += sep + arrayItem(batch[i]->sub());
            roles += sep + arrayItem(batch[i]->role());
        }
        claims += "}";
        subs += "}";
        roles += "}";
        std::vector<const char *> params = {claims.c_str(), subs.c_str(), roles.c_str()};
        for (const auto &v : pk)
            params.push_back(v ? v->c_str() : nullptr);
        PGconn *c = lane.ch->conn.get();
        // Every call is its own transaction (ended by its sync): the roles and claims it took
        // on end with it, and a failing call costs only its own batch.
        if (!PQsendQueryPrepared(c, stmt.c_str(), static_cast<int>(params.size()), params.data(),
                                 nullptr, nullptr, 0) ||
            !PQpipelineSync(c)) {
            lane.failed = true; // out of step: the connection is dropped below
            return;
        }
        lane.slots.push_back(Slot{batch});
        lane.slots.push_back(Slot{});
        ++lane.inflight;
    };
    auto topUp = [&](Lane &lane) {
        while (!lane.failed && !todo.empty() && lane.inflight < kChecksInFlight) {
            sendBatch(lane, todo.front());
            todo.pop_front();
        }
    };

    // Reads whatever any connection has ready; a connection that breaks or stalls past the
    // deadline is dropped, leaving its remaining identities unable to see the row.
    const auto deadline = Clock::now() + kCheckTimeout;
    auto fail = [&](Lane &lane, const char *why) {
        gw::log::warn(std::string("realtime: read check connection ") + why + ": " +
                      PQerrorMessage(lane.ch->conn.get()));
        lane.failed = true;
        lane.slots.clear();
        lane.ch->conn.reset();
        lane.ch->prepared.clear();
    };
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Lane *> polled;
        for (auto &lane : lanes) {
            topUp(lane);
            if (lane.failed && lane.ch->conn) {
                fail(lane, "could not queue a check");
                continue;
            }
            if (lane.failed || lane.slots.empty())
                continue;
            PGconn *c = lane.ch->conn.get();
            const int flushed = PQflush(c);
            if (flushed < 0) {
                fail(lane, "failed");
                continue;
            }
            fds.push_back(
                {PQsocket(c), static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0});
            polled.push_back(&lane);
        }
        if (polled.empty())
            break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            for (auto *lane : polled)
                fail(*lane, "timed out");
            break;
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(left)) < 0) {
            if (errno == EINTR)
                continue;
            for (auto *lane : polled)
                fail(*lane, "could not be polled");
            break;
        }
        for (size_t f = 0; f < polled.size(); ++f) {
            Lane &lane = *polled[f];
            if (!(fds[f].revents & (POLLIN | POLLERR | POLLHUP)))
                continue;
            PGconn *c = lane.ch->conn.get();
            if (!PQconsumeInput(c)) {
                fail(lane, "failed");
                continue;
            }
            while (!lane.slots.empty() && !PQisBusy(c)) {
                PGresult *raw = PQgetResult(c);
                Slot &slot = lane.slots.front();
                if (slot.batch.empty()) { // a sync
                    if (raw)
                        PQclear(raw);
                    lane.slots.pop_front();
                    continue;
                }
                if (!raw) { // the end of this call's results
                    --lane.inflight;
                    lane.slots.pop_front();
                    continue;
                }
                pg::Result r(raw);
                const auto st = PQresultStatus(r.get());
                if (st == PGRES_FATAL_ERROR) {
                    // One identity's policy failed: the others of its batch are judged alone.
                    if (slot.batch.size() > 1)
                        for (Group *g : slot.batch)
                            todo.push_back({g});
                    else
                        gw::log::warn("realtime: read check failed: " + pg::errorOf(c, r.get()));
                } else if (st == PGRES_TUPLES_OK) {
                    // (identity) for one row, or (identity, row) for several.
                    const bool many = PQnfields(r.get()) == 2;
                    for (int row = 0; row < PQntuples(r.get()); ++row) {
                        const long at = std::strtol(PQgetvalue(r.get(), row, 0), nullptr, 10);
                        if (at < 1 || static_cast<size_t>(at) > slot.batch.size())
                            continue;
                        Group *g = slot.batch[static_cast<size_t>(at - 1)];
                        if (many) {
                            onChecked(*g, static_cast<int>(std::strtol(PQgetvalue(r.get(), row, 1),
                                                                       nullptr, 10)));
                        } else if (!g->visible) {
                            g->visible = true;
                            onChecked(*g, 0);
                        }
                    }
                }
            }
        }
    }
    for (auto &lane : lanes) {
        if (lane.failed || !lane.ch->conn)
            continue;
        PQsetnonblocking(lane.ch->conn.get(), 0);
        PQexitPipelineMode(lane.ch->conn.get());
    }
}

void ChangeFeed::relayDatabaseBroadcast(const WalChange &c)
{
    json row = json::object();
    for (const auto &col : c.columns)
        row[col.name] = col.value;
    if (row.value("extension", json()) != "broadcast" || !row["topic"].is_string())
        return;
    json payload = json::object();
    if (row["payload"].is_string())
        if (auto p = gw::parseJson(row["payload"].get<std::string>()); p && p->is_object())
            payload = std::move(*p);
    const json id = row.value("id", json());
    payload["id"] = id;
    const json message = {
        {"type", "broadcast"},
        {"event", row.value("event", json("")).is_string() ? row.value("event", "") : ""},
        {"payload", std::move(payload)},
        {"meta", {{"id", id}}}};
    const json priv = row.value("private", json(false));
    ChannelEntry from; // uid 0 is no channel: everyone on the topic receives it
    from.topic = "realtime:" + row["topic"].get<std::string>();
    from.key = topicKey(from.topic, priv.is_boolean() && priv.get<bool>());
    m_hub.broadcast(from, &message, nullptr);
}

void ChangeFeed::watchMemberships(std::set<std::string> tables,
                                  std::function<void(const std::string &)> changed)
{
    m_membershipTables = std::move(tables);
    m_membershipChanged = std::move(changed);
}

std::string ChangeFeed::prepareVisibilityMany(const std::string &schema, const std::string &name,
                                              const Table &t)
{
    const std::string stmt =
        "korvi_visible_many_" + std::to_string(t.relid) + "_" + std::to_string(t.pk.size());
    if (m_checkSql.count(stmt))
        return stmt;
    // As prepareVisibility, for a list of rows given column by column: one statement per
    // identity finds which of the rows it sees, so a burst costs a look per identity, not one
    // per identity and row. The lateral probe keeps each row a key lookup: as a semi-join the
    // planner may scan the whole table, judging its policy on every row there is.
    const std::string table =
        quoteIdent(m_query.get(), schema) + "." + quoteIdent(m_query.get(), name);
    std::string args = "text[], text[], text[]", cols, unnest, where;
    for (size_t i = 0; i < t.pk.size(); ++i) {
        const std::string k = "k" + std::to_string(i + 1), p = "$" + std::to_string(i + 4);
        args += ", text[]";
        unnest += (i ? ", " : "") + p;
        cols += k + ", ";
        where += std::string(i ? " and " : "") + "korvi_t." + quoteIdent(m_query.get(), t.pk[i]) +
                 " = korvi_u." + k + "::" + t.pkTypes[i];
    }
    m_checkDdl[stmt] =
        "create or replace function pg_temp." + stmt + "(" + args +
        ") returns table (korvi_who int, korvi_row int) language plpgsql as $korvi$\n"
        "begin\n"
        "  for i in 1 .. coalesce(array_length($1, 1), 0) loop\n"
        "    perform set_config('role', $3[i], true), "
        "set_config('request.jwt.claims', $1[i], true), "
        "set_config('request.jwt.claim.sub', $2[i], true), "
        "set_config('request.jwt.claim.role', $3[i], true);\n"
        "    if current_user = $3[i]::name then\n"
        "      return query select i, korvi_u.ord::int from unnest(" +
        unnest + ") with ordinality as korvi_u(" + cols +
        "ord) cross join lateral (select 1 from " + table + " korvi_t where " + where +
        " limit 1) korvi_s;\n"
        "    end if;\n"
        "  end loop;\n"
        "end $korvi$";
    std::string call = "select * from pg_temp." + stmt + "($1::text[], $2::text[], $3::text[]";
    for (size_t i = 0; i < t.pk.size(); ++i)
        call += ", $" + std::to_string(i + 4) + "::text[]";
    m_checkSql[stmt] = call + ")";
    return stmt;
}

void ChangeFeed::flushPending(std::vector<Pending> &pending)
{
    if (pending.empty())
        return;
    std::string err;
    // Rows of row-secured tables that need read checks, by table; then the identities that
    // subscribe to each table.
    struct Rows
    {
        const Table *table = nullptr;
        std::string schema, name;
        std::vector<size_t> at;                     // indexes into pending
        std::vector<std::vector<std::string>> keys; // per key column, per row
        std::set<uint64_t> xids;
    };
    std::map<std::string, Rows> byTable;
    if (connectQuery(&err)) {
        for (size_t i = 0; i < pending.size(); ++i) {
            const WalChange &c = pending[i].change;
            if (pending[i].commit || (c.action != 'I' && c.action != 'U'))
                continue;
            auto t = m_tables.find(c.schema + "." + c.table);
            if (t == m_tables.end() || !t->second.rls || t->second.pk.empty() ||
                t->second.pkTypes.size() != t->second.pk.size())
                continue;
            std::vector<std::string> key;
            for (const auto &k : t->second.pk)
                for (const auto &col : c.columns)
                    if (col.name == k && !col.value.is_null())
                        key.push_back(pkText(col.value));
            if (key.size() != t->second.pk.size())
                continue;
            Rows &rows = byTable[t->first];
            rows.table = &t->second;
            rows.schema = c.schema;
            rows.name = c.table;
            rows.keys.resize(key.size());
            for (size_t k = 0; k < key.size(); ++k)
                rows.keys[k].push_back(key[k]);
            rows.at.push_back(i);
            if (pending[i].xid)
                rows.xids.insert(pending[i].xid);
        }
    }
    std::map<size_t, Decided> decided;
    for (auto &[qualified, rows] : byTable) {
        if (rows.at.size() < 2)
            continue; // one row: judged as it is handed over
        auto plan = planFor(rows.schema, rows.name);
        std::vector<Group> groups = plan->groups;
        for (uint64_t x : rows.xids)
            waitCommitted(x);
        std::vector<Group *> todo;
        for (size_t g = 0; g < groups.size(); ++g)
            if (allowedRole(groups[g].role()) && groups[g].role() != "service_role" &&
                (plan->wants[g][0] || plan->wants[g][1]))
                todo.push_back(&groups[g]);
        // A row nobody was found to read stays decided: unreadable.
        for (size_t i : rows.at)
            decided[i] = Decided{plan, std::vector<char>(groups.size(), 0)};
        if (todo.empty())
            continue;
        std::vector<std::optional<std::string>> params;
        for (const auto &col : rows.keys) {
            std::string arr = "{";
            for (size_t k = 0; k < col.size(); ++k)
                arr += (k ? "," : "") + arrayItem(col[k]);
            params.push_back(arr + "}");
        }
        checkVisibility(prepareVisibilityMany(rows.schema, rows.name, *rows.table), params, todo, 0,
                        [&](Group &g, int row) {
                            if (row >= 1 && static_cast<size_t>(row) <= rows.at.size())
                                decided[rows.at[static_cast<size_t>(row - 1)]]
                                    .readable[static_cast<size_t>(&g - groups.data())] = 1;
                        });
    }
    for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].commit) {
            // Confirmed to the server once the frames below are handed over.
            m_flushed = std::max(m_flushed, pending[i].commit);
            continue;
        }
        auto d = decided.find(i);
        dispatch(pending[i].change, pending[i].xid, d == decided.end() ? nullptr : &d->second);
    }
    handOver(true);
    pending.clear();
}

void ChangeFeed::scopeDeletes(std::string column, std::string check, std::string type)
{
    m_scopeColumn = std::move(column);
    m_scopeCheck = std::move(check);
    m_scopeType = std::move(type);
}

std::string ChangeFeed::prepareScopeCheck()
{
    static const std::string stmt = "korvi_scope_check";
    if (m_checkSql.count(stmt))
        return stmt;
    // "schema.function" from the configuration, each part quoted.
    std::string fn;
    for (size_t from = 0; from <= m_scopeCheck.size();) {
        const size_t dot = std::min(m_scopeCheck.find('.', from), m_scopeCheck.size());
        fn += (fn.empty() ? "" : ".") +
              quoteIdent(m_query.get(), m_scopeCheck.substr(from, dot - from));
        from = dot + 1;
    }
    char *type = PQescapeIdentifier(m_query.get(), m_scopeType.c_str(), m_scopeType.size());
    const std::string cast = type ? type : "text";
    PQfreemem(type);
    m_checkDdl[stmt] =
        "create or replace function pg_temp." + stmt +
        "(text[], text[], text[], text, text) returns setof int language plpgsql as $korvi$\n"
        "begin\n"
        "  for i in 1 .. coalesce(array_length($1, 1), 0) loop\n"
        "    perform set_config('role', $3[i], true), "
        "set_config('request.jwt.claims', $1[i], true), "
        "set_config('request.jwt.claim.sub', $2[i], true), "
        "set_config('request.jwt.claim.role', $3[i], true);\n"
        "    if current_user = $3[i]::name and ($2[i] = $5 or " +
        fn + "($4::" + cast +
        ")) then\n"
        "      return next i;\n"
        "    end if;\n"
        "  end loop;\n"
        "end $korvi$";
    m_checkSql[stmt] =
        "select * from pg_temp." + stmt + "($1::text[], $2::text[], $3::text[], $4, $5)";
    return stmt;
}

std::shared_ptr<const ChangeFeed::Plan> ChangeFeed::planFor(const std::string &schema,
                                                            const std::string &table)
{
    const std::string qualified = schema + "." + table;
    auto cached = m_plans.find(qualified);
    if (cached != m_plans.end() && cached->second->generation == m_hub.generation())
        return cached->second;
    // Stale plans of other tables would keep the entries of closed channels alive.
    std::erase_if(m_plans,
                  [&](const auto &p) { return p.second->generation != m_hub.generation(); });
    auto plan = std::make_shared<Plan>();
    plan->entries = m_hub.subscribers(schema, table, &plan->generation);
    std::array<std::unordered_map<std::string, size_t>, 3> frameOf;
    static constexpr const char *kEvents[3] = {"INSERT", "UPDATE", "DELETE"};
    for (const auto &e : plan->entries) {
        Plan::Target t;
        t.entry = e.get();
        std::array<char, 3> wants{};
        for (size_t ev = 0; ev < 3; ++ev) {
            auto &on = t.on[ev];
            bool filtered = false;
            for (const auto &b : e->bindings) {
                if (b.schema != schema || (!b.table.empty() && b.table != table) ||
                    (b.event != "*" && b.event != kEvents[ev]))
                    continue;
                on.filtered.push_back(&b);
                filtered = filtered || b.filter.has_value();
            }
            wants[ev] = !on.filtered.empty();
            if (filtered)
                continue; // ids found row by row, in the bindings' order
            for (const Binding *b : on.filtered)
                if (std::find(on.ids.begin(), on.ids.end(), b->id) == on.ids.end())
                    on.ids.push_back(b->id);
            on.filtered.clear();
            if (on.ids.empty())
                continue;
            Plan::Frame f{e.get(), idsText(on.ids)};
            auto [it, fresh] = frameOf[ev].emplace(frameKey(*e, f.ids), plan->frames[ev].size());
            if (fresh)
                plan->frames[ev].push_back(std::move(f));
            on.frame = it->second;
        }
        if (!wants[0] && !wants[1] && !wants[2])
            continue;
        auto [g, fresh] = plan->groupOf.emplace(Identity{e->role, e->claims}, plan->groups.size());
        if (fresh) {
            plan->groups.push_back(Group{e.get(), false, false});
            plan->targetsOf.emplace_back();
            plan->wants.emplace_back();
        }
        t.group = g->second;
        for (size_t ev = 0; ev < 3; ++ev)
            plan->wants[t.group][ev] |= wants[ev];
        plan->targetsOf[t.group].push_back(plan->targets.size());
        plan->targets.push_back(std::move(t));
    }
    m_plans[qualified] = plan;
    return plan;
}

void ChangeFeed::dispatch(const WalChange &c, uint64_t xid, const Decided *decided)
{
    std::string err;
    if (!connectQuery(&err))
        return;
    if (c.schema == "realtime" && c.table == "messages") {
        if (c.action == 'I')
            relayDatabaseBroadcast(c);
        return;
    }
    const std::string qualified = c.schema + "." + c.table;
    if (m_membershipChanged && m_membershipTables.count(qualified)) {
        // Old and new user: a row may move from one user to another.
        std::set<std::string> users;
        for (const auto *cols : {&c.columns, &c.identity})
            for (const auto &col : *cols)
                if (col.name == "user_id" && col.value.is_string())
                    users.insert(col.value.get<std::string>());
        if (!users.empty()) {
            if (xid != 0)
                waitCommitted(xid); // the re-check must see the change
            for (const auto &u : users)
                m_membershipChanged(u);
        }
    }
    auto tIt = m_tables.find(qualified);
    if (tIt == m_tables.end() && Clock::now() - m_tablesAt > std::chrono::milliseconds(200)) {
        refreshTables(); // maybe added to the publication a moment ago
        tIt = m_tables.find(qualified);
    }
    if (tIt == m_tables.end())
        return;
    const Table &table = tIt->second;
    const int ev = eventIndex(c.action);
    if (ev < 0)
        return;
    const auto plan = planFor(c.schema, c.table);
    if (plan->targets.empty())
        return;

    const std::string type = eventName(c.action);
    std::map<std::string, std::string> types;
    json record = json::object(), oldRecord = json::object();
    json columns = json::array();
    for (const auto &col : c.columns) {
        const std::string tn = typeName(col.typeoid);
        types[col.name] = tn;
        record[col.name] = toJsonbValue(col.value, tn);
        columns.push_back({{"name", col.name}, {"type", tn}});
    }
    for (const auto &col : c.identity) {
        const std::string tn = typeName(col.typeoid);
        types.emplace(col.name, tn);
        oldRecord[col.name] = toJsonbValue(col.value, tn);
        if (c.action == 'D')
            columns.push_back({{"name", col.name}, {"type", tn}});
    }
    // With row security on, a delete carries only the primary key: the row cannot be checked.
    // Whose company the deleted row was, when the old row says so.
    // Its own user (user_id) keeps seeing it, whatever the company says.
    std::optional<std::string> scope, owner;
    if (c.action == 'D' && table.rls && !m_scopeColumn.empty()) {
        auto it = oldRecord.find(m_scopeColumn);
        if (it != oldRecord.end() && it->is_string())
            scope = it->get<std::string>();
        auto u = oldRecord.find("user_id");
        if (u != oldRecord.end() && u->is_string())
            owner = u->get<std::string>();
    }
    if (c.action == 'D' && table.rls) {
        json reduced = json::object();
        for (const auto &k : table.pk)
            if (oldRecord.contains(k))
                reduced[k] = oldRecord[k];
        oldRecord = std::move(reduced);
    }
    auto typeOf = [&](const std::string &col) {
        auto it = types.find(col);
        return it == types.end() ? std::string("text") : it->second;
    };
    const json &filteredRow = c.action == 'D' ? oldRecord : record;

    // Which identities see the row: decided here when the row's table, role or action says so,
    // ahead by the burst's read check, or by a check below.
    std::vector<Group> groups = plan->groups;
    std::vector<char> translated;
    const std::vector<char> *readable = nullptr;
    if (decided && c.action != 'D') {
        readable = &decided->readable;
        if (decided->plan != plan) {
            // A channel came or changed since the burst was judged: identities judged then
            // keep their verdict, the others do not see the row.
            translated.assign(groups.size(), 0);
            for (size_t g = 0; g < groups.size(); ++g) {
                auto it =
                    decided->plan->groupOf.find(Identity{groups[g].role(), groups[g].claims()});
                translated[g] = it != decided->plan->groupOf.end() && decided->readable[it->second];
            }
            readable = &translated;
        }
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        Group &grp = groups[g];
        if (!allowedRole(grp.role()))
            grp.visible = false;
        else if (grp.role() == "service_role" || !table.rls || (c.action == 'D' && !scope))
            grp.visible = true;
        else if (readable)
            grp.visible = (*readable)[g] != 0;
        else
            grp.needsCheck = plan->wants[g][static_cast<size_t>(ev)] != 0;
    }

    // One data object per role: the columns a role may not select are left out.
    std::map<std::string, std::shared_ptr<const std::string>> dataByRole;
    auto dataFor = [&](const std::string &role) -> std::shared_ptr<const std::string> {
        auto it = dataByRole.find(role);
        if (it != dataByRole.end())
            return it->second;
        const auto &allowed = selectable(table, role);
        auto keep = [&](const json &row) {
            json out = json::object();
            for (auto it2 = row.begin(); it2 != row.end(); ++it2)
                if (allowed.count(it2.key()))
                    out[it2.key()] = it2.value();
            return out;
        };
        json cols = json::array();
        for (const auto &col : columns)
            if (allowed.count(col["name"].get<std::string>()))
                cols.push_back(col);
        std::shared_ptr<const std::string> data;
        if (!cols.empty()) {
            json d = {{"schema", c.schema},
                      {"table", c.table},
                      {"commit_timestamp", commitTimestamp(c.timestamp)},
                      {"type", type},
                      {"eventType", type},
                      {"columns", std::move(cols)},
                      {"errors", nullptr}};
            json n = c.action == 'D' ? json::object() : keep(record);
            json o = c.action == 'I' ? json::object() : keep(oldRecord);
            if (c.action != 'D')
                d["record"] = n;
            if (c.action != 'I')
                d["old_record"] = o;
            d["new"] = std::move(n);
            d["old"] = std::move(o);
            data = std::make_shared<const std::string>(dump(d));
        }
        dataByRole.emplace(role, data);
        return data;
    };

    // Frames of channels whose bindings need no look at the row are made once per kind;
    // filtered channels find theirs by key.
    std::vector<std::shared_ptr<const std::string>> sharedFrames(plan->frames[ev].size());
    std::unordered_map<std::string, std::shared_ptr<const std::string>> frameOf;
    auto makeFrame = [&](const ChannelEntry &e, const std::string &ids,
                         const std::shared_ptr<const std::string> &data) {
        std::string payload = "{\"ids\":[" + ids + "],\"data\":";
        payload += *data;
        payload += '}';
        return std::make_shared<const std::string>(
            encodeTextRaw(e.vsn, std::nullopt, std::nullopt, e.topic, "postgres_changes", payload));
    };
    auto deliver = [&](const Group &g) {
        for (size_t i : plan->targetsOf[static_cast<size_t>(&g - groups.data())]) {
            const Plan::Target &t = plan->targets[i];
            const auto &on = t.on[static_cast<size_t>(ev)];
            if (on.ids.empty() && on.filtered.empty())
                continue;
            std::shared_ptr<const std::string> frame;
            if (on.filtered.empty()) {
                auto &shared = sharedFrames[on.frame];
                if (!shared) {
                    const Plan::Frame &kind = plan->frames[static_cast<size_t>(ev)][on.frame];
                    auto data = dataFor(kind.like->role);
                    if (!data)
                        continue; // the role may read none of the columns
                    shared = makeFrame(*kind.like, kind.ids, data);
                }
                frame = shared;
            } else {
                std::vector<int64_t> ids;
                for (const Binding *b : on.filtered)
                    if ((!b->filter || filterMatches(*b->filter, filteredRow, typeOf)) &&
                        std::find(ids.begin(), ids.end(), b->id) == ids.end())
                        ids.push_back(b->id);
                if (ids.empty())
                    continue;
                auto data = dataFor(t.entry->role);
                if (!data)
                    continue;
                const std::string text = idsText(ids);
                auto &made = frameOf[frameKey(*t.entry, text)];
                if (!made)
                    made = makeFrame(*t.entry, text, data);
                frame = made;
            }
            auto sink = t.entry->sink.lock();
            if (!sink)
                continue;
            if (m_outgoing.empty())
                m_outgoingSince = Clock::now();
            m_outgoing.emplace_back(std::move(sink), std::move(frame));
        }
        handOver(false);
    };
    for (const auto &g : groups)
        if (g.visible)
            deliver(g);
    std::vector<Group *> toCheck;
    for (auto &g : groups)
        if (g.needsCheck)
            toCheck.push_back(&g);
    if (!toCheck.empty() && c.action == 'D') {
        if (scope)
            checkVisibility(prepareScopeCheck(), {scope, owner}, toCheck, 0,
                            [&](Group &g, int) { deliver(g); });
    } else if (!toCheck.empty() && !table.pk.empty()) {
        const std::string stmt = prepareVisibility(c.schema, c.table, table);
        std::vector<std::optional<std::string>> pk;
        bool complete = true;
        for (const auto &k : table.pk) {
            auto it = record.find(k);
            if (it == record.end() || it->is_null())
                complete = false;
            else
                pk.push_back(pkText(*it));
        }
        if (!stmt.empty() && complete)
            checkVisibility(stmt, pk, toCheck, xid, [&](Group &g, int) { deliver(g); });
    }
}

void ChangeFeed::handOver(bool force)
{
    if (m_outgoing.empty())
        return;
    if (!force && m_outgoing.size() < kHandoffFrames &&
        Clock::now() - m_outgoingSince < kHandoffDelay)
        return;
    boost::asio::post(m_handoff, [frames = std::move(m_outgoing)] {
        // One delivery per socket, its frames in the order they were made.
        std::unordered_map<Sink *, size_t> at;
        std::vector<std::pair<Sink *, std::vector<std::shared_ptr<const std::string>>>> perSink;
        for (const auto &[sink, frame] : frames) {
            auto [it, fresh] = at.emplace(sink.get(), perSink.size());
            if (fresh)
                perSink.emplace_back(sink.get(), std::vector<std::shared_ptr<const std::string>>{});
            perSink[it->second].second.push_back(frame);
        }
        for (auto &[sink, list] : perSink)
            sink->deliverText(std::move(list));
    });
    m_outgoing = {};
}

} // namespace korvi::gw::realtime
