#pragma once

#include "gateway/db/pool.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvi::gw::realtime {

// A few threads, each with its own database connection, that run short jobs so the socket
// threads never wait on the database. Jobs of one key (a socket) run in order; keys take
// turns, so one socket's many jobs cannot hold back another's. A job gets nullptr when the
// database is unreachable.
class DbWorker
{
public:
    using Job = std::function<void(db::Connection *)>;

    explicit DbWorker(std::string db_url, size_t threads = 4);
    ~DbWorker();
    DbWorker(const DbWorker &) = delete;
    DbWorker &operator=(const DbWorker &) = delete;

    void start();
    void stop();
    void post(const void *key, Job job);

private:
    void run();
    bool next(std::unique_lock<std::mutex> &lock, Job &job, const void *&key);

    std::string m_url;
    size_t m_size;
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::map<const void *, std::deque<Job>> m_jobs;
    std::deque<const void *> m_turns; // keys with jobs and none running, in arrival order
    std::set<const void *> m_busy;    // keys whose job is running
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

struct ChannelAccess
{
    bool readBroadcast = false;
    bool readPresence = false;
    bool writeBroadcast = false;
    bool writePresence = false;
    bool failed = false; // the check itself could not run
    bool canRead() const { return readBroadcast || readPresence; }
};

struct Identity
{
    std::string role;
    std::string claims; // JSON text
    std::string sub;
};

// Decides a private channel by the RLS policies on realtime.messages, as the given identity:
// probe rows are inserted and read back, and an insert is tried, all rolled back.
ChannelAccess checkPrivateChannel(db::Connection *c, const std::string &topic, const Identity &who);

// For each (schema, table), whether the table is in publication supabase_realtime; a binding
// with an empty table asks whether any table of the schema is.
std::vector<bool> published(db::Connection *c,
                            const std::vector<std::pair<std::string, std::string>> &tables);

} // namespace korvi::gw::realtime
