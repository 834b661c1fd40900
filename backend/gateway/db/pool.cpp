/*
 * Wraps libpq in owning objects: a Connection that runs statements singly or as a pipeline, a Pool
 * that lends connections out, and a Listener thread that waits for notifications. Failures
 * reported by libpq while connecting or running statements surface as DbError carrying an
 * SQLSTATE. Pool::acquire() returns a Lease whose destructor hands the connection to release(),
 * which rolls back an open transaction before the connection is lent again. One mutex guards the
 * pool's idle list and open count, and it is not held while connecting or running SQL. The
 * Listener uses a connection of its own, outside the pool.
 */
#include "gateway/db/pool.h"

#include "gateway/common/log.h"

#include <poll.h>

#include <cctype>

namespace korvi::gw::db {
namespace {

// Must run before PQclear(r), since the fields point into the result; DbError keeps copies. The
// two flags let callers tell a missing detail or hint from an empty one. Without a result or
// SQLSTATE the code falls back to 08006, connection failure.
DbError errorFrom(const PGresult *r, PGconn *conn)
{
    if (!r)
        return DbError("08006", PQerrorMessage(conn));
    auto field = [&](int code) -> const char * { return PQresultErrorField(r, code); };
    const char *state = field(PG_DIAG_SQLSTATE);
    const char *primary = field(PG_DIAG_MESSAGE_PRIMARY);
    const char *detail = field(PG_DIAG_MESSAGE_DETAIL);
    const char *hint = field(PG_DIAG_MESSAGE_HINT);
    std::string message = primary ? primary : PQresultErrorMessage(r);
    return DbError(state ? state : "08006", message, detail ? detail : "", hint ? hint : "",
                   detail != nullptr, hint != nullptr);
}

} // namespace

std::string quoteIdent(std::string_view name)
{
    std::string out = "\"";
    for (char c : name) {
        // A NUL would end the C string handed to libpq in the middle of the identifier, so it is
        // left out.
        if (c == '\0')
            continue;
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

Connection::Connection(const std::string &conninfo,
                       const std::vector<std::pair<std::string, std::string>> &options)
{
    if (options.empty()) {
        m_conn = PQconnectdb(conninfo.c_str());
    } else {
        // The conninfo (URL or key=value text) expands in place of dbname.
        std::vector<const char *> keys{"dbname"}, values{conninfo.c_str()};
        // The arrays only borrow pointers from conninfo and options, which both outlive the
        // connect call. Coming after dbname, an option overrides the same keyword in conninfo.
        for (const auto &[k, v] : options) {
            keys.push_back(k.c_str());
            values.push_back(v.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        m_conn = PQconnectdbParams(keys.data(), values.data(), 1);
    }
    if (PQstatus(m_conn) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before PQfinish(). The destructor
        // does not run when a constructor throws, so the handle has to be freed here.
        std::string msg = PQerrorMessage(m_conn);
        PQfinish(m_conn);
        m_conn = nullptr;
        throw DbError("08001", "could not connect to the database: " + msg);
    }
    // Replaces libpq's default processor, which prints server notices to stderr.
    PQsetNoticeProcessor(
        m_conn, [](void *, const char *) {}, nullptr);
}

Connection::~Connection()
{
    if (m_conn)
        PQfinish(m_conn);
}

namespace {

// word must be given in upper case. "begin;" matches BEGIN, while "BEGINNING" does not because a
// letter follows; leading blanks also prevent a match.
bool startsWithWord(std::string_view sql, std::string_view word)
{
    if (sql.size() < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(sql[i])) != word[i])
            return false;
    return sql.size() == word.size() || !std::isalpha(static_cast<unsigned char>(sql[word.size()]));
}

} // namespace

bool Connection::reconnectAfterLoss(bool wasIdle)
{
    // A statement the server merely rejected leaves the status at CONNECTION_OK, so ordinary SQL
    // errors are never repeated.
    if (!wasIdle || !m_conn || PQstatus(m_conn) == CONNECTION_OK)
        return false;
    log::warn("database connection lost; reconnecting once");
    PQreset(m_conn);
    return PQstatus(m_conn) == CONNECTION_OK;
}

Result Connection::exec(const std::string &sql, const Params &params)
{
    // Has to be read before the call: once the connection is lost, libpq no longer reports it as
    // idle.
    const bool wasIdle = m_conn && PQtransactionStatus(m_conn) == PQTRANS_IDLE;
    try {
        return execOnce(sql, params);
    } catch (const DbError &) {
        // Opening a transaction changes nothing yet, so it is safe to send again on a new
        // connection; anything else may have run before the connection broke.
        if (!startsWithWord(sql, "BEGIN") || !reconnectAfterLoss(wasIdle))
            throw;
    }
    return execOnce(sql, params);
}

Result Connection::execOnce(const std::string &sql, const Params &params)
{
    PGresult *r;
    // PQexec() accepts several statements in one string, whereas PQexecParams() accepts just one,
    // so adding a parameter to a multi-statement string makes it fail.
    if (params.empty()) {
        r = PQexec(m_conn, sql.c_str());
    } else {
        std::vector<const char *> values(params.size());
        std::vector<int> lengths(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) {
            // nullopt becomes SQL NULL, which is distinct from an empty string. The pointers
            // borrow from params, which must stay unchanged until the call returns.
            values[i] = params[i] ? params[i]->c_str() : nullptr;
            lengths[i] = params[i] ? static_cast<int>(params[i]->size()) : 0;
        }
        r = PQexecParams(m_conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                         values.data(), lengths.data(), nullptr, 0);
    }
    const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        DbError e = errorFrom(r, m_conn);
        if (r)
            PQclear(r);
        throw e;
    }
    return Result(r);
}

std::vector<Result>
Connection::pipeline(const std::vector<std::pair<std::string, Params>> &statements)
{
    const bool wasIdle = m_conn && PQtransactionStatus(m_conn) == PQTRANS_IDLE;
    // A transaction that cannot have committed (no COMMIT inside, or read only) is lost whole
    // with the connection and may run again.
    bool repeatable = !statements.empty() && startsWithWord(statements.front().first, "BEGIN");
    // With BEGIN, INSERT, COMMIT the commit may have taken effect before the connection broke, and
    // a second run would insert twice. "READ ONLY" is matched in upper case only; any other
    // spelling gets the stricter check.
    if (repeatable && statements.front().first.find("READ ONLY") == std::string::npos)
        for (const auto &s : statements)
            if (startsWithWord(s.first, "COMMIT") || startsWithWord(s.first, "END"))
                repeatable = false;
    try {
        return pipelineOnce(statements);
    } catch (const DbError &) {
        if (!repeatable || !reconnectAfterLoss(wasIdle))
            throw;
    }
    return pipelineOnce(statements);
}

std::vector<Result>
Connection::pipelineOnce(const std::vector<std::pair<std::string, Params>> &statements)
{
    if (PQenterPipelineMode(m_conn) != 1)
        throw DbError("08006", PQerrorMessage(m_conn));
    // Leaves pipeline mode on every way out, exceptions included. libpq refuses to leave while
    // results are pending, which is why the results are drained before the error is thrown.
    struct Exit
    {
        PGconn *c;
        ~Exit() { PQexitPipelineMode(c); }
    } exitGuard{m_conn};
    for (const auto &[sql, params] : statements) {
        std::vector<const char *> values(params.size());
        std::vector<int> lengths(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) {
            values[i] = params[i] ? params[i]->c_str() : nullptr;
            lengths[i] = params[i] ? static_cast<int>(params[i]->size()) : 0;
        }
        if (PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                              values.data(), lengths.data(), nullptr, 0) != 1)
            throw DbError("08006", PQerrorMessage(m_conn));
    }
    if (PQpipelineSync(m_conn) != 1)
        throw DbError("08006", PQerrorMessage(m_conn));

    std::vector<Result> results;
    std::optional<DbError> firstError;
    bool brokenConnection = false;
    // One result (then NULL) per statement, then the sync marker.
    for (std::size_t i = 0; i < statements.size(); ++i) {
        PGresult *r = PQgetResult(m_conn);
        if (!r) {
            brokenConnection = true;
            break;
        }
        const auto st = PQresultStatus(r);
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
            results.emplace_back(r);
        } else {
            // After the first failure the server answers the remaining statements with
            // PGRES_PIPELINE_ABORTED; skipping those keeps the real cause.
            if (!firstError && st != PGRES_PIPELINE_ABORTED)
                firstError = errorFrom(r, m_conn);
            PQclear(r);
            results.emplace_back(nullptr);
        }
        while (PGresult *extra = PQgetResult(m_conn))
            PQclear(extra);
    }
    // Reads on to the sync marker. A NULL with a good connection is only a separator, and the
    // limit of 8 rounds keeps the loop finite if the marker does not appear.
    for (int k = 0; k < 8 && !brokenConnection; ++k) {
        PGresult *r = PQgetResult(m_conn);
        if (!r) {
            brokenConnection = PQstatus(m_conn) != CONNECTION_OK;
            continue;
        }
        const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (sync)
            break;
    }
    // An error already reported by the server takes precedence, as it says more than the lost
    // connection.
    if (brokenConnection && !firstError)
        firstError = DbError("08006", PQerrorMessage(m_conn));
    if (firstError)
        throw *firstError;
    return results;
}

bool Connection::healthy() const
{
    return m_conn && PQstatus(m_conn) == CONNECTION_OK;
}

bool Connection::inTransaction() const
{
    // Counts a failed transaction as well as an open one, as both need a ROLLBACK before reuse.
    return m_conn && PQtransactionStatus(m_conn) != PQTRANS_IDLE;
}

bool Connection::stillOpen()
{
    if (!healthy())
        return false;
    // Nothing is in flight on an idle connection, so anything to read is the server's goodbye
    // (or a notice); either way a fresh connection is the safe choice.
    pollfd pfd{PQsocket(m_conn), POLLIN, 0};
    const int n = ::poll(&pfd, 1, 0);
    if (n == 0)
        return true;
    PQconsumeInput(m_conn);
    return false;
}

void Connection::reset()
{
    PQreset(m_conn);
}

Pool::Pool(std::string conninfo, std::size_t size, std::chrono::milliseconds acquireTimeout)
    : m_conninfo(std::move(conninfo)), m_size(size ? size : 1), m_timeout(acquireTimeout)
{
}

Pool::~Pool() = default;

Pool::Lease::~Lease()
{
    if (m_pool && m_conn)
        m_pool->release(std::move(m_conn));
}

Pool::Lease Pool::acquire()
{
    std::unique_lock lock(m_mutex);
    // Waits for an idle connection or for room to open one. m_size is at least 1, so a configured
    // size of 0 cannot block every caller.
    if (!m_cv.wait_for(lock, m_timeout, [&] { return !m_idle.empty() || m_open < m_size; }))
        throw PoolTimeout("Timed out acquiring connection from connection pool.");
    if (!m_idle.empty()) {
        auto c = std::move(m_idle.back());
        m_idle.pop_back();
        // stillOpen() and reset() work on a connection that has left the idle list, so other
        // threads need not wait for the network.
        lock.unlock();
        if (!c->stillOpen())
            c->reset();
        return Lease(this, std::move(c));
    }
    // The slot is taken before unlocking. With size 2 and one connection open, two threads could
    // otherwise both see room and open a third.
    ++m_open;
    lock.unlock();
    try {
        return Lease(this, std::make_unique<Connection>(m_conninfo));
    } catch (...) {
        // Gives the slot back and wakes a waiter, or each failed connect would shrink the pool for
        // good.
        std::lock_guard relock(m_mutex);
        --m_open;
        m_cv.notify_one();
        throw;
    }
}

void Pool::release(std::unique_ptr<Connection> c)
{
    // A connection left inside a transaction (an exception between BEGIN and COMMIT) is cleaned.
    if (c->healthy() && c->inTransaction()) {
        try {
            c->exec("ROLLBACK");
        } catch (...) {
        }
    }
    std::lock_guard lock(m_mutex);
    // A connection broken before or during the ROLLBACK is dropped and its slot freed, so a later
    // acquire() opens a new one.
    if (c->healthy()) {
        m_idle.push_back(std::move(c));
    } else {
        --m_open;
    }
    m_cv.notify_one();
}

// m_thread is declared last in the class and so is constructed last; run() may start at once and
// needs the other members ready.
Listener::Listener(std::string conninfo, std::string channel,
                   std::function<void(const std::string &)> onNotify)
    : m_conninfo(std::move(conninfo)), m_channel(std::move(channel)),
      m_onNotify(std::move(onNotify)), m_thread([this] { run(); })
{
}

Listener::~Listener()
{
    stop();
}

// Returns after run() has seen the flag, which it checks between waits of 100 or 200 ms, and after
// any callback under way. It must not be called from the callback, as the thread would then join
// itself.
void Listener::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void Listener::run()
{
    while (!m_stop) {
        std::unique_ptr<Connection> conn;
        try {
            conn = std::make_unique<Connection>(m_conninfo);
            // LISTEN takes an identifier, not a parameter, so the channel is quoted into the text;
            // quoting also preserves its case.
            conn->exec("LISTEN " + quoteIdent(m_channel));
        } catch (const std::exception &e) {
            log::warn(std::string("schema listener: ") + e.what());
            // Pauses for about 2 seconds (20 * 100 ms) in short steps, so that stop() need not
            // wait for all of it.
            for (int i = 0; i < 20 && !m_stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        PGconn *pg = conn->raw();
        while (!m_stop && conn->healthy()) {
            pollfd pfd{PQsocket(pg), POLLIN, 0};
            const int n = ::poll(&pfd, 1, 200);
            if (n < 0)
                break;
            if (n == 0)
                continue;
            // On a read failure the outer loop connects and listens again. PostgreSQL does not
            // replay notifications sent in between.
            if (!PQconsumeInput(pg))
                break;
            // One read can bring several notifications. Each payload is copied before its note is
            // freed, and the callback runs on this thread, so a slow one delays those behind it.
            while (PGnotify *note = PQnotifies(pg)) {
                std::string payload = note->extra ? note->extra : "";
                PQfreemem(note);
                try {
                    m_onNotify(payload);
                } catch (const std::exception &e) {
                    log::warn(std::string("schema reload failed: ") + e.what());
                }
            }
        }
    }
}

} // namespace korvi::gw::db
