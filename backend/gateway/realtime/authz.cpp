#include "gateway/realtime/authz.h"

#include <iostream>

namespace korvi::realtime {

DbWorker::DbWorker(std::string db_url) : m_url(std::move(db_url)) {}

DbWorker::~DbWorker()
{
    stop();
}

void DbWorker::start()
{
    std::lock_guard lock(m_mu);
    if (m_thread.joinable())
        return;
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

void DbWorker::stop()
{
    {
        std::lock_guard lock(m_mu);
        m_stopping = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void DbWorker::post(Job job)
{
    {
        std::lock_guard lock(m_mu);
        m_jobs.push_back(std::move(job));
    }
    m_cv.notify_one();
}

void DbWorker::run()
{
    pg::Conn conn;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mu);
            m_cv.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping) {
                // Jobs still queued learn that the database is gone.
                while (!m_jobs.empty()) {
                    Job j = std::move(m_jobs.front());
                    m_jobs.pop_front();
                    lock.unlock();
                    j(nullptr);
                    lock.lock();
                }
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (conn && PQstatus(conn.get()) != CONNECTION_OK)
            conn.reset();
        if (!conn) {
            std::string err;
            conn = pg::connect(m_url, {{"application_name", "korvi-realtime"}}, &err);
            if (!conn)
                std::cerr << "realtime: database connection failed: " << err;
        }
        job(conn.get());
    }
}

ChannelAccess check_private_channel(PGconn *c, const std::string &topic, const Identity &who)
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
        std::cerr << "realtime: private channel probe failed: " << pg::error_of(c, probe.get());
        run("rollback");
        a.failed = true;
        return a;
    }
    std::string broadcast_id, presence_id;
    for (int i = 0; i < PQntuples(probe.get()); ++i)
        (pg::value(probe.get(), i, 1) == "broadcast" ? broadcast_id : presence_id) =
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
                    {"{" + broadcast_id + "," + presence_id + "}"});
    if (pg::ok(read.get())) {
        for (int i = 0; i < PQntuples(read.get()); ++i) {
            const auto ext = pg::value(read.get(), i, 0);
            (ext == "broadcast" ? a.read_broadcast : a.read_presence) = true;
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
        (std::string(ext) == "broadcast" ? a.write_broadcast : a.write_presence) = allowed;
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

} // namespace korvi::realtime
