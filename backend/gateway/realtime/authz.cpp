/*
 * Runs database jobs for the realtime sockets on a small thread pool, and answers two questions
 * such jobs can ask: what an identity may do on a private channel, and which tables are published.
 * Posted jobs wait in a queue per key, and a separate list of keys decides whose job a thread
 * takes next. Each thread keeps one connection between jobs and hands it to the job, or null if
 * connecting failed. The two lookups accept that null and answer it without granting or reporting
 * anything.
 */
#include "gateway/realtime/authz.h"

#include "gateway/common/log.h"

#include <algorithm>
#include <memory>

namespace korvi::gw::realtime {

// A thread count of 0 is raised to 1, since posted jobs would otherwise never run.
DbWorker::DbWorker(std::string db_url, size_t threads)
    : m_url(std::move(db_url)), m_size(std::max<size_t>(1, threads))
{
}

DbWorker::~DbWorker()
{
    stop();
}

void DbWorker::start()
{
    std::lock_guard lock(m_mu);
    // A second start while running does nothing; stop() empties the list, so the worker can be
    // started again.
    if (!m_threads.empty())
        return;
    m_stopping = false;
    for (size_t i = 0; i < m_size; ++i)
        m_threads.emplace_back([this] { run(); });
}

// Jobs already running finish first, because join waits for them. Queued ones are not run against
// the database but called with null on the stopping thread.
void DbWorker::stop()
{
    {
        std::lock_guard lock(m_mu);
        m_stopping = true;
    }
    m_cv.notify_all();
    for (auto &t : m_threads)
        t.join();
    m_threads.clear();
    // Jobs still queued learn that the database is gone.
    std::map<const void *, std::deque<Job>> left;
    {
        std::lock_guard lock(m_mu);
        // Swapped out under the lock and called after it is released, so a job may post again
        // without deadlocking.
        left.swap(m_jobs);
        m_turns.clear();
        m_busy.clear();
    }
    for (auto &[key, jobs] : left)
        for (auto &j : jobs)
            j(nullptr);
}

void DbWorker::post(const void *key, Job job)
{
    {
        std::lock_guard lock(m_mu);
        auto &q = m_jobs[key];
        q.push_back(std::move(job));
        // A key is listed in m_turns at most once, and not while its job runs; this is what keeps
        // its jobs in order. If the key is busy, run() lists it again when the current job ends.
        if (q.size() == 1 && !m_busy.count(key))
            m_turns.push_back(key);
    }
    m_cv.notify_one();
}

bool DbWorker::next(std::unique_lock<std::mutex> &lock, Job &job, const void *&key)
{
    m_cv.wait(lock, [&] { return m_stopping || !m_turns.empty(); });
    // Stopping wins over waiting work; stop() deals with what is left.
    if (m_stopping)
        return false;
    key = m_turns.front();
    m_turns.pop_front();
    auto it = m_jobs.find(key);
    // A listed key has at least one job, so front() is valid. The queue may become empty here but
    // stays in the map until run() removes it.
    job = std::move(it->second.front());
    it->second.pop_front();
    m_busy.insert(key);
    return true;
}

void DbWorker::run()
{
    std::unique_ptr<db::Connection> conn;
    std::unique_lock lock(m_mu);
    Job job;
    const void *key = nullptr;
    while (next(lock, job, key)) {
        lock.unlock();
        // A dropped connection is replaced before the job sees it. After a failed attempt the next
        // job tries to connect again.
        if (conn && (!conn->healthy() || !conn->stillOpen()))
            conn.reset();
        if (!conn) {
            try {
                conn = std::make_unique<db::Connection>(
                    m_url, std::vector<std::pair<std::string, std::string>>{
                               {"application_name", "korvi-realtime"}, {"connect_timeout", "10"}});
            } catch (const db::DbError &e) {
                gw::log::warn(std::string("realtime: database connection failed: ") + e.what());
            }
        }
        job(conn.get());
        // Destroys what the job captured while the mutex is free, so a destructor that posts
        // cannot deadlock.
        job = nullptr;
        lock.lock();
        // The key's next job waits for its turn behind the other keys.
        m_busy.erase(key);
        auto it = m_jobs.find(key);
        if (it != m_jobs.end() && !it->second.empty()) {
            // With one thread, if A posts three jobs and then B posts one, they run as A1, B1, A2,
            // A3.
            m_turns.push_back(key);
            m_cv.notify_one();
        } else if (it != m_jobs.end()) {
            m_jobs.erase(it);
        }
    }
}

ChannelAccess checkPrivateChannel(db::Connection *c, const std::string &topic, const Identity &who)
{
    ChannelAccess a;
    if (!c) {
        a.failed = true;
        return a;
    }
    // Everything here is rolled back: the probes leave nothing behind.
    auto rollback = [&](const char *to) {
        try {
            c->exec(to);
        } catch (const db::DbError &) {
        }
    };
    try {
        c->exec("begin");
        // Inserted before the role is switched, so the probe rows exist whatever the identity
        // itself may write.
        const db::Result probe =
            c->exec("insert into realtime.messages (topic, extension, private, event, payload) "
                    "values ($1, 'broadcast', true, 'korvi_probe', '{}'), "
                    "($1, 'presence', true, 'korvi_probe', '{}') returning id::text, extension",
                    {topic});
        std::string broadcastId, presenceId;
        for (int i = 0; i < probe.rows(); ++i)
            (probe.get(i, 1) == "broadcast" ? broadcastId : presenceId) = probe.get(i, 0);
        // The final true makes each setting local to the transaction, so the rollback returns the
        // connection to its own role for the next job.
        c->exec("select set_config('role', $1, true), set_config('realtime.topic', $2, true), "
                "set_config('request.jwt.claims', $3, true), "
                "set_config('request.jwt.claim.sub', $4, true), "
                "set_config('request.jwt.claim.role', $1, true)",
                {who.role, topic, who.claims, who.sub});
        // A policy that fails to evaluate denies, as it would for the client's own statement.
        c->exec("savepoint korvi_read");
        try {
            const db::Result read =
                c->exec("select extension from realtime.messages where id = any($1::uuid[])",
                        {"{" + broadcastId + "," + presenceId + "}"});
            // The policies filter the select, so each row that comes back grants reading for its
            // extension.
            for (int i = 0; i < read.rows(); ++i)
                (read.get(i, 0) == "broadcast" ? a.readBroadcast : a.readPresence) = true;
            c->exec("release savepoint korvi_read");
        } catch (const db::DbError &) {
            // An error aborts the whole transaction in Postgres; returning to the savepoint lets
            // the write probes go on. The role was set earlier and stays in force.
            c->exec("rollback to savepoint korvi_read");
        }
        for (const std::string ext : {"broadcast", "presence"}) {
            c->exec("savepoint korvi_write");
            bool allowed = true;
            try {
                c->exec("insert into realtime.messages (topic, extension, private, event, payload) "
                        "values ($1, $2, true, 'korvi_probe', '{}')",
                        {topic, ext});
            } catch (const db::DbError &) {
                // Any database error on the insert counts as a refusal.
                allowed = false;
            }
            (ext == "broadcast" ? a.writeBroadcast : a.writePresence) = allowed;
            // Needed in both cases: it clears the error of a refused insert and removes the row of
            // an accepted one.
            c->exec("rollback to savepoint korvi_write");
        }
        c->exec("rollback");
    } catch (const db::DbError &e) {
        gw::log::warn(std::string("realtime: private channel check failed: ") + e.what());
        rollback("rollback");
        // Drops flags already set, so a check that broke halfway grants nothing.
        a = ChannelAccess{};
        a.failed = true;
    }
    return a;
}

std::vector<bool> published(db::Connection *c,
                            const std::vector<std::pair<std::string, std::string>> &tables)
{
    // Answers keep the order of the input. No connection or a failed query leaves them all false,
    // which a caller cannot tell from unpublished tables.
    std::vector<bool> out(tables.size(), false);
    if (!c)
        return out;
    db::Result r;
    try {
        r = c->exec("select schemaname, tablename from pg_publication_tables "
                    "where pubname = 'supabase_realtime'");
    } catch (const db::DbError &e) {
        gw::log::warn(std::string("realtime: publication lookup failed: ") + e.what());
        return out;
    }
    for (size_t i = 0; i < tables.size(); ++i) {
        for (int row = 0; row < r.rows(); ++row) {
            // The pair ("public", "") matches the first published table of public, whatever its
            // name.
            if (r.get(row, 0) == tables[i].first &&
                (tables[i].second.empty() || r.get(row, 1) == tables[i].second)) {
                out[i] = true;
                break;
            }
        }
    }
    return out;
}

} // namespace korvi::gw::realtime
