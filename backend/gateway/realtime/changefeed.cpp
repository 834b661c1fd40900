#include "gateway/realtime/changefeed.h"

#include "gateway/common/json.h"
#include "gateway/common/log.h"
#include "gateway/db/pool.h"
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
constexpr size_t kNone = static_cast<size_t>(-1);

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
    if (m_query && m_query->healthy())
        return true;
    try {
        m_query = std::make_unique<db::Connection>(
            m_url, std::vector<std::pair<std::string, std::string>>{
                       {"application_name", "korvi-realtime"}, {"connect_timeout", "10"}});
    } catch (const db::DbError &e) {
        *error = e.what();
        m_query.reset();
    }
    m_checkSql.clear();
    m_types.clear();
    m_tablesAt = {};
    return m_query != nullptr;
}

bool ChangeFeed::ensureSlot(std::string *error)
{
    try {
        if (m_query->exec("select 1 from pg_replication_slots where slot_name = $1", {m_slot})
                .rows() > 0)
            return true;
        m_query->exec("select pg_create_logical_replication_slot($1, 'wal2json')", {m_slot});
        return true;
    } catch (const db::DbError &e) {
        if (e.sqlstate == "42710")
            return true; // another process created it meanwhile
        *error = e.what();
        return false;
    }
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
    // Raw libpq: the replication stream is COPY BOTH, which the wrapper does not speak. Text
    // forms of values depend on these settings of the decoding session.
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
    const std::string slot = db::quoteIdent(m_slot);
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
    try {
        const db::Result r = m_query->exec("select oid::int8, typname from pg_type");
        for (int i = 0; i < r.rows(); ++i)
            m_types[static_cast<uint32_t>(std::stoul(r.get(i, 0)))] = r.get(i, 1);
    } catch (const db::DbError &e) {
        gw::log::warn(std::string("realtime: cannot read the types: ") + e.what());
    }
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
    db::Result r;
    try {
        r = m_query->exec(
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
    } catch (const db::DbError &e) {
        gw::log::warn(std::string("realtime: cannot read the published tables: ") + e.what());
        return;
    }
    std::map<std::string, Table> tables;
    for (int i = 0; i < r.rows(); ++i) {
        Table t;
        t.relid = static_cast<uint32_t>(std::stoul(r.get(i, 0)));
        t.rls = r.get(i, 3) == "t";
        json pk = json::parse(r.get(i, 4), nullptr, false);
        if (pk.is_array())
            for (const auto &p : pk)
                t.pk.push_back(p.get<std::string>());
        json types = json::parse(r.get(i, 5), nullptr, false);
        if (types.is_array())
            for (const auto &p : types)
                t.pkTypes.push_back(p.get<std::string>());
        if (t.pkTypes.size() != t.pk.size())
            t.pkTypes.clear();
        tables[r.get(i, 1) + "." + r.get(i, 2)] = std::move(t);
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
    try {
        const db::Result r = m_query->exec(
            "select attname from pg_attribute where attrelid = $1::int8::oid and attnum > 0 "
            "and not attisdropped and has_column_privilege($2, attrelid, attnum, 'SELECT')",
            {std::to_string(t.relid), role});
        for (int i = 0; i < r.rows(); ++i)
            cols.insert(r.get(i, 0));
    } catch (const db::DbError &e) {
        gw::log::warn(std::string("realtime: cannot read column privileges: ") + e.what());
    }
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
    const std::string table = db::quoteIdent(schema) + "." + db::quoteIdent(name);
    std::string args = "text[], text[], text[]", where;
    for (size_t i = 0; i < t.pk.size(); ++i) {
        const std::string col = db::quoteIdent(t.pk[i]);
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
    const db::Params x = {std::to_string(xid)};
    try {
        for (int attempt = 0; attempt < 200; ++attempt) {
            const db::Result r = m_query->exec(
                "select pg_visible_in_snapshot(((case when $1::int8 > (x & 4294967295) "
                "then (x >> 32) - 1 else x >> 32 end) << 32 | $1::int8)::text::xid8, "
                "pg_current_snapshot()) "
                "from (select pg_snapshot_xmax(pg_current_snapshot())::text::int8 as x) s",
                x);
            if (r.rows() != 1)
                return false;
            if (r.boolean(0, 0))
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    } catch (const db::DbError &e) {
        gw::log::warn(std::string("realtime: cannot tell whether a change is visible: ") +
                      e.what());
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

void ChangeFeed::checkVisibility(
    std::vector<CheckJob> &jobs,
    const std::function<void(const std::vector<Group *> &)> &onBatchDone)
{
    // Identities go to the connections in batches, one call of a session check function per
    // batch; each connection keeps a few batches in flight, so the server never waits for the
    // next one and verdicts are handed on while later batches run. Identities of one role sit
    // together, so a connection's plan is rarely remade for another role.
    size_t total = 0;
    for (auto &job : jobs) {
        std::stable_sort(job.groups.begin(), job.groups.end(),
                         [](const Group *a, const Group *b) { return a->role() < b->role(); });
        total += job.groups.size();
    }
    if (total == 0)
        return;
    const size_t wanted =
        std::clamp<size_t>((total + kMinPerChecker - 1) / kMinPerChecker, 1, m_maxCheckers);
    if (m_checkers.size() < wanted)
        m_checkers.resize(wanted);

    struct Batch
    {
        size_t job = 0;
        std::vector<Group *> groups;
    };
    // What each connection is waiting for, in pipeline order.
    struct Slot
    {
        Batch batch;
        bool sync = false;
        bool split = false; // failed and sent again identity by identity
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
        bool ready = true;
        for (const auto &job : jobs) {
            if (!ready || ch.prepared.count(job.stmt))
                continue;
            pg::Result made(PQexec(c, m_checkDdl[job.stmt].c_str()));
            pg::Result r(pg::ok(made.get()) ? PQprepare(c, job.stmt.c_str(),
                                                        m_checkSql[job.stmt].c_str(), 0, nullptr)
                                            : nullptr);
            ready = r && pg::ok(r.get());
            if (ready)
                ch.prepared.insert(job.stmt);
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
    // verdicts come back while the rest are judged.
    const size_t share = (total + lanes.size() - 1) / lanes.size();
    const size_t batchSize = std::clamp<size_t>((share + 3) / 4, 1, kMaxBatch);
    std::deque<Batch> todo;
    for (size_t j = 0; j < jobs.size(); ++j) {
        const auto &order = jobs[j].groups;
        for (size_t i = 0; i < order.size(); i += batchSize)
            todo.push_back(Batch{j,
                                 {order.begin() + static_cast<std::ptrdiff_t>(i),
                                  order.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(order.size(), i + batchSize))}});
    }
    auto sendBatch = [&](Lane &lane, Batch batch) {
        const CheckJob &job = jobs[batch.job];
        std::string claims = "{", subs = "{", roles = "{";
        for (size_t i = 0; i < batch.groups.size(); ++i) {
            const char *sep = i ? "," : "";
            claims += sep + arrayItem(batch.groups[i]->claims());
            subs += sep + arrayItem(batch.groups[i]->sub());
            roles += sep + arrayItem(batch.groups[i]->role());
        }
        claims += "}";
        subs += "}";
        roles += "}";
        std::vector<const char *> params = {claims.c_str(), subs.c_str(), roles.c_str()};
        for (const auto &v : job.params)
            params.push_back(v ? v->c_str() : nullptr);
        PGconn *c = lane.ch->conn.get();
        // Every call is its own transaction (ended by its sync): the roles and claims it took
        // on end with it, and a failing call costs only its own batch.
        if (!PQsendQueryPrepared(c, job.stmt.c_str(), static_cast<int>(params.size()),
                                 params.data(), nullptr, nullptr, 0) ||
            !PQpipelineSync(c)) {
            lane.failed = true; // out of step: the connection is dropped below
            return;
        }
        lane.slots.push_back(Slot{std::move(batch), false, false});
        lane.slots.push_back(Slot{{}, true, false});
        ++lane.inflight;
    };
    auto topUp = [&](Lane &lane) {
        while (!lane.failed && !todo.empty() && lane.inflight < kChecksInFlight) {
            Batch next = std::move(todo.front());
            todo.pop_front();
            sendBatch(lane, std::move(next));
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
                if (slot.sync) {
                    if (raw)
                        PQclear(raw);
                    lane.slots.pop_front();
                    continue;
                }
                if (!raw) { // the end of this call's results
                    --lane.inflight;
                    Slot done = std::move(slot);
                    lane.slots.pop_front();
                    if (!done.split)
                        onBatchDone(done.batch.groups);
                    continue;
                }
                pg::Result r(raw);
                const CheckJob &job = jobs[slot.batch.job];
                const auto st = PQresultStatus(r.get());
                if (st == PGRES_FATAL_ERROR) {
                    // One identity's policy failed: the others of its batch are judged alone.
                    if (slot.batch.groups.size() > 1) {
                        slot.split = true;
                        for (Group *g : slot.batch.groups)
                            todo.push_back(Batch{slot.batch.job, {g}});
                    } else {
                        gw::log::warn("realtime: read check failed: " + pg::errorOf(c, r.get()));
                    }
                } else if (st == PGRES_TUPLES_OK) {
                    // (identity) for one row, or (identity, row) for several.
                    const bool many = PQnfields(r.get()) == 2;
                    for (int row = 0; row < PQntuples(r.get()); ++row) {
                        const long at = std::strtol(PQgetvalue(r.get(), row, 0), nullptr, 10);
                        if (at < 1 || static_cast<size_t>(at) > slot.batch.groups.size())
                            continue;
                        Group *g = slot.batch.groups[static_cast<size_t>(at - 1)];
                        job.onChecked(*g, many ? static_cast<int>(std::strtol(
                                                     PQgetvalue(r.get(), row, 1), nullptr, 10))
                                               : 0);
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
    const std::string table = db::quoteIdent(schema) + "." + db::quoteIdent(name);
    std::string args = "text[], text[], text[]", cols, unnest, where;
    for (size_t i = 0; i < t.pk.size(); ++i) {
        const std::string k = "k" + std::to_string(i + 1), p = "$" + std::to_string(i + 4);
        args += ", text[]";
        unnest += (i ? ", " : "") + p;
        cols += k + ", ";
        where += std::string(i ? " and " : "") + "korvi_t." + db::quoteIdent(t.pk[i]) +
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

struct ChangeFeed::Prepared
{
    const WalChange *change = nullptr;
    uint64_t xid = 0;
    size_t plan = kNone; // index into Round::plans; kNone: nothing to hand over
    Table table;
    int ev = -1;
    std::map<std::string, std::string> types;
    json record = json::object(), oldRecord = json::object(), columns = json::array();
    // Whose company a deleted row was, and its own user, when the old row says so.
    std::optional<std::string> scope, owner;
    std::vector<char> visible; // by the plan's groups
    std::map<std::string, std::shared_ptr<const std::string>> dataByRole;
    std::vector<std::shared_ptr<const std::string>> sharedFrames; // by the plan's frame kinds
    std::unordered_map<std::string, std::shared_ptr<const std::string>> frameOf;
};

struct ChangeFeed::Round
{
    struct Subscribers
    {
        std::shared_ptr<const Plan> plan;
        std::vector<Group> groups;    // what the read checks refer to
        std::vector<size_t> identity; // by group: index into Round's identities
        std::vector<size_t> groupOf;  // by identity: the plan's group, or kNone
    };
    std::vector<Prepared> changes; // as the pending changes; commits stay empty
    std::vector<Subscribers> plans;
    std::map<std::string, size_t> planOf; // by "schema.table"
    std::unordered_map<Identity, size_t, IdentityHash> identityOf;
    std::vector<size_t> outstanding; // by identity: checks not back yet
    std::vector<char> early;         // by identity: its frames were handed over already
    // The one identity of each socket's channels in this read, or kNone for several.
    std::unordered_map<const Sink *, size_t> sinkIdentity;

    size_t planIndex(ChangeFeed &feed, const std::string &schema, const std::string &table)
    {
        auto [it, fresh] = planOf.emplace(schema + "." + table, plans.size());
        if (!fresh)
            return it->second;
        Subscribers s;
        s.plan = feed.planFor(schema, table);
        s.groups = s.plan->groups;
        for (const Group &g : s.groups) {
            auto [id, added] =
                identityOf.emplace(Identity{g.role(), g.claims()}, identityOf.size());
            s.identity.push_back(id->second);
        }
        plans.push_back(std::move(s));
        return it->second;
    }
};

void ChangeFeed::prepare(Round &round, size_t at, const WalChange &c, uint64_t xid)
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
    const int ev = eventIndex(c.action);
    if (ev < 0)
        return;
    const size_t planAt = round.planIndex(*this, c.schema, c.table);
    const auto &subs = round.plans[planAt];
    if (subs.plan->targets.empty())
        return;

    Prepared &p = round.changes[at];
    p.change = &c;
    p.xid = xid;
    p.plan = planAt;
    p.table = tIt->second;
    p.ev = ev;
    for (const auto &col : c.columns) {
        const std::string tn = typeName(col.typeoid);
        p.types[col.name] = tn;
        p.record[col.name] = toJsonbValue(col.value, tn);
        p.columns.push_back({{"name", col.name}, {"type", tn}});
    }
    for (const auto &col : c.identity) {
        const std::string tn = typeName(col.typeoid);
        p.types.emplace(col.name, tn);
        p.oldRecord[col.name] = toJsonbValue(col.value, tn);
        if (c.action == 'D')
            p.columns.push_back({{"name", col.name}, {"type", tn}});
    }
    // With row security on, a delete carries only the primary key: the row cannot be checked.
    // Its own user (user_id) keeps seeing it, whatever the company says.
    if (c.action == 'D' && p.table.rls && !m_scopeColumn.empty()) {
        auto it = p.oldRecord.find(m_scopeColumn);
        if (it != p.oldRecord.end() && it->is_string())
            p.scope = it->get<std::string>();
        auto u = p.oldRecord.find("user_id");
        if (u != p.oldRecord.end() && u->is_string())
            p.owner = u->get<std::string>();
    }
    if (c.action == 'D' && p.table.rls) {
        json reduced = json::object();
        for (const auto &k : p.table.pk)
            if (p.oldRecord.contains(k))
                reduced[k] = p.oldRecord[k];
        p.oldRecord = std::move(reduced);
    }
    // Who sees the row without a read check; the others are judged by the read's checks.
    p.visible.assign(subs.groups.size(), 0);
    for (size_t g = 0; g < subs.groups.size(); ++g) {
        const std::string &role = subs.groups[g].role();
        p.visible[g] = allowedRole(role) &&
                       (role == "service_role" || !p.table.rls || (c.action == 'D' && !p.scope));
    }
    p.sharedFrames.resize(subs.plan->frames[static_cast<size_t>(ev)].size());
}

std::shared_ptr<const std::string> ChangeFeed::dataFor(Prepared &p, const std::string &role)
{
    // One data object per role: the columns a role may not select are left out.
    auto it = p.dataByRole.find(role);
    if (it != p.dataByRole.end())
        return it->second;
    const WalChange &c = *p.change;
    const std::string type = eventName(c.action);
    const auto &allowed = selectable(p.table, role);
    auto keep = [&](const json &row) {
        json out = json::object();
        for (auto it2 = row.begin(); it2 != row.end(); ++it2)
            if (allowed.count(it2.key()))
                out[it2.key()] = it2.value();
        return out;
    };
    json cols = json::array();
    for (const auto &col : p.columns)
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
        json n = c.action == 'D' ? json::object() : keep(p.record);
        json o = c.action == 'I' ? json::object() : keep(p.oldRecord);
        if (c.action != 'D')
            d["record"] = n;
        if (c.action != 'I')
            d["old_record"] = o;
        d["new"] = std::move(n);
        d["old"] = std::move(o);
        data = std::make_shared<const std::string>(dump(d));
    }
    p.dataByRole.emplace(role, data);
    return data;
}

void ChangeFeed::deliverTo(Round &round, Prepared &p, size_t g, bool early)
{
    const auto &subs = round.plans[p.plan];
    const Plan &plan = *subs.plan;
    const size_t ev = static_cast<size_t>(p.ev);
    const size_t id = subs.identity[g];
    const json &filteredRow = p.change->action == 'D' ? p.oldRecord : p.record;
    auto typeOf = [&](const std::string &col) {
        auto it = p.types.find(col);
        return it == p.types.end() ? std::string("text") : it->second;
    };
    // Frames of channels whose bindings need no look at the row are made once per kind;
    // filtered channels find theirs by key.
    auto makeFrame = [&](const ChannelEntry &e, const std::string &ids,
                         const std::shared_ptr<const std::string> &data) {
        std::string payload = "{\"ids\":[" + ids + "],\"data\":";
        payload += *data;
        payload += '}';
        return std::make_shared<const std::string>(
            encodeTextRaw(e.vsn, std::nullopt, std::nullopt, e.topic, "postgres_changes", payload));
    };
    for (size_t i : plan.targetsOf[g]) {
        const Plan::Target &t = plan.targets[i];
        const auto &on = t.on[ev];
        if (on.ids.empty() && on.filtered.empty())
            continue;
        auto sink = t.entry->sink.lock();
        if (!sink)
            continue;
        // A socket gets its frames of the read in their order: all at once when its identity
        // is judged, or, with channels of several identities, after the whole read.
        auto owner = round.sinkIdentity.find(sink.get());
        const bool own = owner != round.sinkIdentity.end() && owner->second == id;
        if (early ? !own : (own && round.early[id]))
            continue;
        std::shared_ptr<const std::string> frame;
        if (on.filtered.empty()) {
            auto &shared = p.sharedFrames[on.frame];
            if (!shared) {
                const Plan::Frame &kind = plan.frames[ev][on.frame];
                auto data = dataFor(p, kind.like->role);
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
            auto data = dataFor(p, t.entry->role);
            if (!data)
                continue;
            const std::string text = idsText(ids);
            auto &made = p.frameOf[frameKey(*t.entry, text)];
            if (!made)
                made = makeFrame(*t.entry, text, data);
            frame = made;
        }
        if (m_outgoing.empty())
            m_outgoingSince = Clock::now();
        m_outgoing.emplace_back(std::move(sink), std::move(frame));
    }
    handOver(false);
}

void ChangeFeed::flushPending(std::vector<Pending> &pending)
{
    if (pending.empty())
        return;
    Round round;
    round.changes.resize(pending.size());
    for (size_t i = 0; i < pending.size(); ++i)
        if (!pending[i].commit)
            prepare(round, i, pending[i].change, pending[i].xid);

    const size_t identities = round.identityOf.size();
    round.outstanding.assign(identities, 0);
    round.early.assign(identities, 0);
    for (auto &subs : round.plans) {
        subs.groupOf.assign(identities, kNone);
        for (size_t g = 0; g < subs.groups.size(); ++g)
            subs.groupOf[subs.identity[g]] = g;
        for (const auto &t : subs.plan->targets) {
            auto sink = t.entry->sink.lock();
            if (!sink)
                continue;
            auto [it, fresh] = round.sinkIdentity.emplace(sink.get(), subs.identity[t.group]);
            if (!fresh && it->second != subs.identity[t.group])
                it->second = kNone;
        }
    }

    // The read checks: rows of a row-secured table together, one statement per batch of
    // identities for all of them; a delete of such a table by its old row's company.
    std::vector<CheckJob> jobs;
    struct Rows
    {
        size_t job = 0;
        std::vector<size_t> at;                     // the changes judged, in order
        std::vector<std::vector<std::string>> keys; // per key column, per row
    };
    std::map<size_t, Rows> rowsOf; // by plan
    std::set<uint64_t> xids;
    auto judging = [](Round::Subscribers &subs, auto &&take) {
        std::vector<Group *> out;
        for (size_t g = 0; g < subs.groups.size(); ++g)
            if (allowedRole(subs.groups[g].role()) && take(g))
                out.push_back(&subs.groups[g]);
        return out;
    };
    std::map<size_t, size_t> inserted; // by plan: rows inserted or updated in this read
    for (const Prepared &p : round.changes)
        if (p.plan != kNone && p.table.rls && p.change->action != 'D')
            ++inserted[p.plan];
    for (size_t i = 0; i < round.changes.size(); ++i) {
        Prepared &p = round.changes[i];
        if (p.plan == kNone || !p.table.rls)
            continue;
        auto &subs = round.plans[p.plan];
        const Plan &plan = *subs.plan;
        const WalChange &c = *p.change;
        auto see = [&p, &subs](Group &g, int) {
            p.visible[static_cast<size_t>(&g - subs.groups.data())] = 1;
        };
        if (c.action == 'D') {
            if (!p.scope)
                continue;
            jobs.push_back(
                CheckJob{prepareScopeCheck(),
                         {p.scope, p.owner},
                         judging(subs, [&](size_t g) { return !p.visible[g] && plan.wants[g][2]; }),
                         see});
            continue;
        }
        if (p.table.pk.empty())
            continue; // the row cannot be looked up: nobody who needs a check sees it
        if (p.table.pkTypes.size() != p.table.pk.size() || inserted[p.plan] == 1) {
            // Alone in the read, or key types unknown: the row is judged on its own.
            std::vector<std::optional<std::string>> key;
            for (const auto &k : p.table.pk) {
                auto it = p.record.find(k);
                if (it != p.record.end() && !it->is_null())
                    key.push_back(pkText(*it));
            }
            if (key.size() != p.table.pk.size())
                continue;
            if (p.xid)
                xids.insert(p.xid);
            jobs.push_back(CheckJob{prepareVisibility(c.schema, c.table, p.table), std::move(key),
                                    judging(subs,
                                            [&](size_t g) {
                                                return !p.visible[g] &&
                                                       plan.wants[g][static_cast<size_t>(p.ev)];
                                            }),
                                    see});
            continue;
        }
        std::vector<std::string> key;
        for (const auto &k : p.table.pk)
            for (const auto &col : c.columns)
                if (col.name == k && !col.value.is_null())
                    key.push_back(pkText(col.value));
        if (key.size() != p.table.pk.size())
            continue;
        if (p.xid)
            xids.insert(p.xid);
        auto [r, fresh] = rowsOf.try_emplace(p.plan);
        Rows &rows = r->second;
        if (fresh) {
            rows.job = jobs.size();
            rows.keys.resize(key.size());
            Rows *of = &rows;
            jobs.push_back(
                CheckJob{prepareVisibilityMany(c.schema, c.table, p.table),
                         {},
                         judging(subs,
                                 [&](size_t g) {
                                     return subs.groups[g].role() != "service_role" &&
                                            (plan.wants[g][0] || plan.wants[g][1]);
                                 }),
                         [&round, &subs, of](Group &g, int row) {
                             if (row >= 1 && static_cast<size_t>(row) <= of->at.size())
                                 round.changes[of->at[static_cast<size_t>(row - 1)]]
                                     .visible[static_cast<size_t>(&g - subs.groups.data())] = 1;
                         }});
        }
        for (size_t k = 0; k < key.size(); ++k)
            rows.keys[k].push_back(std::move(key[k]));
        rows.at.push_back(i);
    }
    for (auto &[plan, rows] : rowsOf)
        for (const auto &col : rows.keys) {
            std::string arr = "{";
            for (size_t k = 0; k < col.size(); ++k)
                arr += (k ? "," : "") + arrayItem(col[k]);
            jobs[rows.job].params.push_back(arr + "}");
        }
    std::erase_if(jobs, [](const CheckJob &j) { return j.stmt.empty() || j.groups.empty(); });
    auto identityOf = [&](const Group *g) {
        return round.identityOf.at(Identity{g->role(), g->claims()});
    };
    for (const auto &job : jobs)
        for (const Group *g : job.groups)
            ++round.outstanding[identityOf(g)];

    // Hands over an identity's frames of the whole read, in order, once it is judged.
    auto judged = [&](size_t id) {
        round.early[id] = 1;
        for (auto &p : round.changes) {
            if (p.plan == kNone)
                continue;
            const size_t g = round.plans[p.plan].groupOf[id];
            if (g != kNone && p.visible[g])
                deliverTo(round, p, g, true);
        }
    };
    for (size_t id = 0; id < identities; ++id)
        if (round.outstanding[id] == 0)
            judged(id);
    handOver(true);
    if (!jobs.empty()) {
        for (uint64_t x : xids)
            waitCommitted(x);
        checkVisibility(jobs, [&](const std::vector<Group *> &batch) {
            for (const Group *g : batch) {
                const size_t id = identityOf(g);
                if (round.outstanding[id] > 0 && --round.outstanding[id] == 0)
                    judged(id);
            }
            handOver(true);
        });
    }
    // What is left: sockets with channels of several identities, and identities whose checks
    // were lost with their connection.
    for (auto &p : round.changes) {
        if (p.plan == kNone)
            continue;
        for (size_t g = 0; g < p.visible.size(); ++g)
            if (p.visible[g])
                deliverTo(round, p, g, false);
    }
    for (const auto &item : pending)
        if (item.commit) // confirmed to the server once the frames above are handed over
            m_flushed = std::max(m_flushed, item.commit);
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
        fn += (fn.empty() ? "" : ".") + db::quoteIdent(m_scopeCheck.substr(from, dot - from));
        from = dot + 1;
    }
    const std::string cast = db::quoteIdent(m_scopeType);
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
            plan->groups.push_back(Group{e.get()});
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
