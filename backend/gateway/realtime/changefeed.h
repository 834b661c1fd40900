#pragma once

#include "gateway/db/pool.h"
#include "gateway/realtime/hub.h"
#include "gateway/realtime/pg.h"
#include "gateway/realtime/wal.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvi::gw::realtime {

// Streams row changes from a persistent logical replication slot (wal2json) and hands each to
// the channels that subscribed to it and may read the row. The slot's position is confirmed only
// after a transaction's changes were handed over, so a restart resumes where delivery stopped.
class ChangeFeed
{
public:
    // Frames are handed to the sockets through `ioc`, in batches, in the order they were made.
    ChangeFeed(std::string db_url, std::string slot, Hub &hub, boost::asio::io_context &ioc);
    ~ChangeFeed();
    ChangeFeed(const ChangeFeed &) = delete;
    ChangeFeed &operator=(const ChangeFeed &) = delete;

    // Called (on the feed's thread) with the user whose row changed in one of `tables`, once
    // the change is visible to other sessions. Set before start().
    void watchMemberships(std::set<std::string> tables,
                          std::function<void(const std::string &user)> changed);

    // Deletes of row-secured tables go only to those for whom `check(old.column::type)` holds
    // (see Config::delete_scope_column). Set before start().
    void scopeDeletes(std::string column, std::string check, std::string type);

    // Creates the slot if needed (so changes from now on are kept), then streams in a thread.
    void start();
    void stop();

private:
    struct Table
    {
        uint32_t relid = 0;
        bool rls = false;
        std::vector<std::string> pk;
        std::vector<std::string> pkTypes; // as format_type() prints them
    };
    // One identity (role and claims) among the subscribers; `who` is the first channel with it
    // and outlives the group (the plan holds the channel entries).
    struct Group
    {
        const ChannelEntry *who = nullptr;
        const std::string &role() const { return who->role; }
        const std::string &claims() const { return who->claims; }
        const std::string &sub() const { return who->sub; }
    };

    void run();
    void streamOnce();
    bool ensureSlot(std::string *error);
    bool connectQuery(std::string *error);
    void refreshTables();
    void loadTypes();
    std::string typeName(uint32_t oid);
    const std::set<std::string> &selectable(const Table &t, const std::string &role);
    std::string prepareVisibility(const std::string &schema, const std::string &name,
                                  const Table &t);
    struct Checker;
    bool openChecker(Checker &ch);
    // One read check statement over a list of identities: onChecked(group, row) for each
    // identity found able to read the row (row 0 for one-row statements, else 1-based).
    struct CheckJob
    {
        std::string stmt;
        std::vector<std::optional<std::string>> params;
        std::vector<Group *> groups;
        std::function<void(Group &, int)> onChecked;
    };
    // Runs the jobs' checks side by side over the checker connections. onBatchDone is called
    // with each batch of identities whose verdicts are all in, as soon as it returns; a batch
    // lost with its connection is never reported.
    void checkVisibility(std::vector<CheckJob> &jobs,
                         const std::function<void(const std::vector<Group *> &)> &onBatchDone);
    // Identities (role, claims) of the subscribers: views into channel entries that the plan
    // keeps alive. Hashed, not copied: long claims texts.
    using Identity = std::pair<std::string_view, std::string_view>;
    struct IdentityHash
    {
        size_t operator()(const Identity &i) const noexcept
        {
            return std::hash<std::string_view>{}(i.first) * 31 ^
                   std::hash<std::string_view>{}(i.second);
        }
    };
    // Who gets the changes of one table, worked out once from the hub's channels and reused
    // for every row until a channel joins, leaves or changes (the hub's generation).
    struct Plan;
    std::shared_ptr<const Plan> planFor(const std::string &schema, const std::string &table);
    // A read's changes, worked out up to who sees each, then handed over per identity as soon
    // as that identity's read checks are back.
    struct Prepared;
    struct Round;
    void prepare(Round &round, size_t at, const WalChange &c, uint64_t xid);
    std::shared_ptr<const std::string> dataFor(Prepared &p, const std::string &role);
    // Queues the frames of `p` for the channels of its plan's group `g`: when `early`, only for
    // sockets whose every channel of the read has that identity; else for all other sockets.
    void deliverTo(Round &round, Prepared &p, size_t g, bool early);
    struct Pending
    {
        WalChange change;
        uint64_t xid = 0;
        uint64_t commit = 0; // a commit's position; no change then
    };
    // Hands over what the last read brought, judging each table's rows of a burst together.
    void flushPending(std::vector<Pending> &pending);
    std::string prepareVisibilityMany(const std::string &schema, const std::string &name,
                                      const Table &t);
    bool waitCommitted(uint64_t xid);
    // Rows inserted into realtime.messages by realtime.send() are broadcasts to their topic.
    void relayDatabaseBroadcast(const WalChange &c);
    void sendFeedback(PGconn *repl, bool force);
    bool waitReadable(int fd, std::chrono::milliseconds timeout);

    using Handoff =
        std::vector<std::pair<std::shared_ptr<Sink>, std::shared_ptr<const std::string>>>;
    // Frames wait in m_outgoing for a moment so that each socket gets those of several rows
    // in one delivery; `force` hands over whatever waits.
    void handOver(bool force);
    Handoff m_outgoing;
    std::chrono::steady_clock::time_point m_outgoingSince{};
    std::unordered_map<std::string, std::shared_ptr<const Plan>> m_plans; // by "schema.table"

    std::string m_url;
    std::string m_slot;
    std::set<std::string> m_membershipTables;
    std::string m_scopeColumn, m_scopeCheck, m_scopeType;
    std::string prepareScopeCheck();
    std::function<void(const std::string &)> m_membershipChanged;
    Hub &m_hub;
    // One strand runs the batches one after another, so a socket gets its frames in order.
    boost::asio::strand<boost::asio::io_context::executor_type> m_handoff;
    std::atomic<bool> m_stop{false};
    int m_wake[2] = {-1, -1};
    std::thread m_thread;

    std::unique_ptr<db::Connection> m_query; // catalogue, slot and commit visibility
    std::unordered_map<uint32_t, std::string> m_types;
    std::map<std::string, Table> m_tables; // "schema.table" of the publication
    std::chrono::steady_clock::time_point m_tablesAt{};
    std::map<std::pair<uint32_t, std::string>, std::set<std::string>> m_columns;
    std::map<std::string, std::string> m_checkSql; // read check statements by name
    std::map<std::string, std::string> m_checkDdl; // the session functions they call
    struct Checker
    {
        // Raw libpq: the checks run pipelined and non-blocking, which the wrapper does not do.
        pg::Conn conn;
        std::set<std::string> prepared; // check functions and statements of this session
    };
    std::vector<Checker> m_checkers;
    size_t m_maxCheckers = 4; // connections that run read checks side by side

    uint64_t m_flushed = 0;  // last commit whose changes were handed over
    uint64_t m_reported = 0; // last position confirmed to the server
    std::chrono::steady_clock::time_point m_feedbackAt{};
};

} // namespace korvi::gw::realtime
