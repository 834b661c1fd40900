#include "gateway/realtime/authz.h"

#include "gateway/common/log.h"

#include <algorithm>

namespace korvi::gw::realtime {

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
    if (!m_threads.empty())
        return;
    m_stopping = false;
    for (size_t i = 0; i < m_size; ++i)
        m_threads.emplace_back([this] { run(); });
}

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
        if (q.size() == 1 && !m_busy.count(key))
            m_turns.push_back(key);
    }
    m_cv.notify_one();
}

bool DbWorker::next(std::unique_lock<std::mutex> &lock, Job &job, const void *&key)
{
    m_cv.wait(lock, [&] { return m_stopping || !m_turns.empty(); });
    if (m_stopping)
        return false;
    key = m_turns.front();
    m_turns.pop_front();
    auto it = m_jobs.find(key);
    job = std::move(it->second.front());
    it->second.pop_front();
    m_busy.insert(key);
    return true;
}

void DbWorker::run()
{
    pg::Conn conn;
    std::unique_lock lock(m_mu);
    Job job;
    const void *key = nullptr;
    while (next(lock, job, key)) {
        lock.unlock();
        if (conn && PQstatus(conn.get()) != CONNECTION_OK)
            conn.reset();
        if (!conn) {
            std::string err;
            conn = pg::connect(m_url, {{"application_name", "korvi-realtime"}}, &err);
            if (!conn)
                gw::log::warn("realtime: database connection failed: " + err);
        }
        job(conn.get());
        job = nullptr;
        lock.lock();
        // The key's next job waits for its turn behind the other keys.
        m_busy.erase(key);
        auto it = m_jobs.find(key);
        if (it != m_jobs.end() && !it->second.empty()) {
            m_turns.push_back(key);
            m_cv.notify_one();
        } else if (it != m_jobs.end()) {
            m_jobs.erase(it);
        }
    }
}

ChannelAccess checkPrivateChannel(PGconn *c, const std::string &topic, const Identity &who)
{
    ChannelAccess a;
    if (!c) {
        a.failed = true;
        return a;
    }
    auto run = [&](const std::string &sql, const std::vector<std::optional<std::string>> &p = {}) {
        return pg::exec(c, sql, p);
    };
    auto begin = run("begin");
    if (!pg::ok(begin.get())) {
        a.failed = true;
        return a;
    }
    auto probe = run("insert into realtime.messages (topic, extension, private, event, payload) "
                     "values ($1, 'broadcast', true, 'korvi_probe', '{}'), "
                     "($1, 'presence', true, 'korvi_probe', '{}') returning id::text, extension",
                     {topic});
    if (!pg::ok(probe.get())) {
        gw::log::warn("realtime: private channel probe failed: " + pg::errorOf(c, probe.get()));
        run("rollback");
        a.failed = true;
        return a;
    }
    std::string broadcastId, presenceId;
    for (int i = 0; i < PQntuples(probe.get()); ++i)
        (pg::value(probe.get(), i, 1) == "broadcast" ? broadcastId : presenceId) =
            pg::value(probe.get(), i, 0);
    auto settings =
        run("select set_config('role', $1, true), set_config('realtime.topic', $2, true), "
            "set_config('request.jwt.claims', $3, true), "
            "set_config('request.jwt.claim.sub', $4, true), "
            "set_config('request.jwt.claim.role', $1, true)",
            {who.role, topic, who.claims, who.sub});
    if (!pg::ok(settings.get())) {
        run("rollback");
        a.failed = true;
        return a;
    }
    run("savepoint korvi_read");
    auto read = run("select extension from realtime.messages where id = any($1::uuid[])",
                    {"{" + broadcastId + "," + presenceId + "}"});
    if (pg::ok(read.get())) {
        for (int i = 0; i < PQntuples(read.get()); ++i) {
            const auto ext = pg::value(read.get(), i, 0);
            (ext == "broadcast" ? a.readBroadcast : a.readPresence) = true;
        }
        run("release savepoint korvi_read");
    } else {
        run("rollback to savepoint korvi_read");
    }
    for (const char *ext : {"broadcast", "presence"}) {
        run("savepoint korvi_write");
        auto w = run("insert into realtime.messages (topic, extension, private, event, payload) "
                     "values ($1, $2, true, 'korvi_probe', '{}')",
                     {topic, std::string(ext)});
        const bool allowed = pg::ok(w.get());
        (std::string(ext) == "broadcast" ? a.writeBroadcast : a.writePresence) = allowed;
        run("rollback to savepoint korvi_write");
    }
    run("rollback");
    return a;
}

std::vector<bool> published(PGconn *c,
                            const std::vector<std::pair<std::string, std::string>> &tables)
{
    std::vector<bool> out(tables.size(), false);
    if (!c)
        return out;
    auto r = pg::exec(c, "select schemaname, tablename from pg_publication_tables "
                         "where pubname = 'supabase_realtime'");
    if (!pg::ok(r.get()))
        return out;
    for (size_t i = 0; i < tables.size(); ++i) {
        for (int row = 0; row < PQntuples(r.get()); ++row) {
            if (pg::value(r.get(), row, 0) == tables[i].first &&
                (tables[i].second.empty() || pg::value(r.get(), row, 1) == tables[i].second)) {
                out[i] = true;
                break;
            }
        }
    }
    return out;
}

} // namespace korvi::gw::realtime
