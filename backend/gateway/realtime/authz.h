#pragma once

#include "gateway/realtime/pg.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvi::realtime {

// A thread with its own database connection that runs short jobs in order, so the socket
// threads never wait on the database. A job gets nullptr when the database is unreachable.
class DbWorker
{
public:
    using Job = std::function<void(PGconn *)>;

    explicit DbWorker(std::string db_url);
    ~DbWorker();
    DbWorker(const DbWorker &) = delete;
    DbWorker &operator=(const DbWorker &) = delete;

    void start();
    void stop();
    void post(Job job);

private:
    void run();

    std::string m_url;
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

struct ChannelAccess
{
    bool read_broadcast = false;
    bool read_presence = false;
    bool write_broadcast = false;
    bool write_presence = false;
    bool failed = false; // the check itself could not run
    bool can_read() const { return read_broadcast || read_presence; }
};

struct Identity
{
    std::string role;
    std::string claims; // JSON text
    std::string sub;
};

// Decides a private channel by the RLS policies on realtime.messages, as the given identity:
// probe rows are inserted and read back, and an insert is tried, all rolled back.
ChannelAccess check_private_channel(PGconn *c, const std::string &topic, const Identity &who);

// For each (schema, table), whether the table is in publication supabase_realtime; a binding
// with an empty table asks whether any table of the schema is.
std::vector<bool> published(PGconn *c, const std::vector<std::pair<std::string, std::string>> &tables);

} // namespace korvi::realtime
