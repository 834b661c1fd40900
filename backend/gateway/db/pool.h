#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korvi::gw::db {

// A database error with the server's fields, so callers can map SQLSTATE to HTTP.
struct DbError : std::runtime_error
{
    DbError(std::string sqlstate_, std::string message, std::string detail_ = {},
            std::string hint_ = {}, bool hasDetail_ = false, bool hasHint_ = false)
        : std::runtime_error(message), sqlstate(std::move(sqlstate_)), detail(std::move(detail_)),
          hint(std::move(hint_)), hasDetail(hasDetail_), hasHint(hasHint_)
    {
    }
    std::string sqlstate;
    std::string detail;
    std::string hint;
    bool hasDetail = false;
    bool hasHint = false;
};

// No connection could be had in time.
struct PoolTimeout : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

using Param = std::optional<std::string>;
using Params = std::vector<Param>;

class Result
{
public:
    explicit Result(PGresult *r = nullptr) : m_res(r, &PQclear) {}
    int rows() const { return m_res ? PQntuples(m_res.get()) : 0; }
    int cols() const { return m_res ? PQnfields(m_res.get()) : 0; }
    bool isNull(int row, int col) const { return PQgetisnull(m_res.get(), row, col) != 0; }
    std::string get(int row, int col) const
    {
        return std::string(PQgetvalue(m_res.get(), row, col), PQgetlength(m_res.get(), row, col));
    }
    std::optional<std::string> opt(int row, int col) const
    {
        if (isNull(row, col))
            return std::nullopt;
        return get(row, col);
    }
    bool boolean(int row, int col) const { return !isNull(row, col) && get(row, col) == "t"; }
    long long integer(int row, int col) const
    {
        return isNull(row, col) ? 0 : std::stoll(get(row, col));
    }
    std::string affected() const { return m_res ? PQcmdTuples(m_res.get()) : ""; }

private:
    std::shared_ptr<PGresult> m_res;
};

class Connection
{
public:
    // `options` are further connection keywords (application_name, options...).
    explicit Connection(const std::string &conninfo,
                        const std::vector<std::pair<std::string, std::string>> &options = {});
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Parameters are text, sent untyped so the server infers them from context.
    Result exec(const std::string &sql, const Params &params = {});
    // Sends every statement in one round trip (libpq pipeline mode) and returns their results;
    // throws the first error after draining the pipeline. Later statements of a failed pipeline
    // are skipped by the server.
    std::vector<Result> pipeline(const std::vector<std::pair<std::string, Params>> &statements);
    bool healthy() const;
    bool inTransaction() const;
    // An idle connection the server has hung up on (restart, admin shutdown) still reads as
    // healthy until used; this looks at the socket without waiting.
    bool stillOpen();
    void reset();
    PGconn *raw() { return m_conn; }

private:
    Result execOnce(const std::string &sql, const Params &params);
    std::vector<Result> pipelineOnce(const std::vector<std::pair<std::string, Params>> &statements);
    // The call failed because the connection broke although it was idle before: reconnect
    // once. False when the server is still unreachable.
    bool reconnectAfterLoss(bool wasIdle);
    PGconn *m_conn = nullptr;
};

// Fixed-size pool; connections open lazily and are replaced when they break.
class Pool
{
public:
    Pool(std::string conninfo, std::size_t size,
         std::chrono::milliseconds acquireTimeout = std::chrono::seconds(10));
    ~Pool();

    class Lease
    {
    public:
        Lease(Pool *pool, std::unique_ptr<Connection> c) : m_pool(pool), m_conn(std::move(c)) {}
        Lease(Lease &&o) noexcept = default;
        Lease &operator=(Lease &&) = delete;
        ~Lease();
        Connection &operator*() { return *m_conn; }
        Connection *operator->() { return m_conn.get(); }

    private:
        Pool *m_pool;
        std::unique_ptr<Connection> m_conn;
    };

    Lease acquire();
    const std::string &conninfo() const { return m_conninfo; }

private:
    void release(std::unique_ptr<Connection> c);

    std::string m_conninfo;
    std::size_t m_size;
    std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::unique_ptr<Connection>> m_idle;
    std::size_t m_open = 0;
};

// Runs `BEGIN`, the body, then `COMMIT`; rolls back when the body throws.
template <typename F> auto inTransaction(Connection &c, const char *begin, F &&body)
{
    c.exec(begin);
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            c.exec("COMMIT");
        } else {
            auto r = body();
            c.exec("COMMIT");
            return r;
        }
    } catch (...) {
        try {
            c.exec("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

// A dedicated connection that LISTENs on a channel and calls back on every notification.
class Listener
{
public:
    Listener(std::string conninfo, std::string channel,
             std::function<void(const std::string &)> onNotify);
    ~Listener();
    void stop();

private:
    void run();
    std::string m_conninfo;
    std::string m_channel;
    std::function<void(const std::string &)> m_onNotify;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Quotes an identifier for SQL ("a""b").
std::string quoteIdent(std::string_view name);

} // namespace korvi::gw::db
