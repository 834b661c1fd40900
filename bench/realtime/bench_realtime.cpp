// Latency from the COMMIT of a row to its postgres_changes frame on every subscribed websocket
// (each connection its own user, every one allowed to read the row through RLS), for 1, 100 and
// 1,000 subscribers, against a LISTEN/NOTIFY round trip through libpq measured in the same run.
// At 1,000 the rows go once more with the policy's helper written in PL/pgSQL, and a burst of
// 200 rows within one second goes to all 1,000.
#include "bench.h"
#include "harness.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>

using namespace korvi::gw::realtime;
using namespace korvi::gw::realtime::test;
using nlohmann::json;
namespace net = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

namespace {

// Board has one slot per row number below this bound, so a run may not number its rows past it:
// measure uses at most 60 and the burst 200.
constexpr int kMaxRows = 256;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

std::string uuid()
{
    // The generator is static and has no lock, which holds because main's thread is the one that
    // calls this.
    static std::mt19937_64 rng{std::random_device{}()};
    char buf[40];
    // The masks keep every group at its printed width, so the text is always 32 digits and 4
    // hyphens, 36 characters plus the terminator, within the 40 of buf. The fixed 4 and 8 are the
    // version and variant digits of a random UUID.
    std::snprintf(buf, sizeof buf, "%08llx-%04llx-4%03llx-8%03llx-%012llx",
                  static_cast<unsigned long long>(rng() & 0xffffffff),
                  static_cast<unsigned long long>(rng() & 0xffff),
                  static_cast<unsigned long long>(rng() & 0xfff),
                  static_cast<unsigned long long>(rng() & 0xfff),
                  static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
    return buf;
}

struct Stats
{
    double p50 = 0, p99 = 0;
    size_t samples = 0;
};

// Takes the samples by value, so a caller's vector stays as it is whatever percentile does to its
// argument.
Stats stats(std::vector<double> v)
{
    Stats s;
    s.samples = v.size();
    s.p50 = korvi::bench::percentile(v, 0.50);
    s.p99 = korvi::bench::percentile(v, 0.99);
    return s;
}

// The record's "seq" of a postgres_changes frame (serializer 1.0.0), or -1.
int rowSeq(std::string_view frame)
{
    if (frame.find("\"event\":\"postgres_changes\"") == std::string_view::npos)
        return -1;
    const auto record = frame.find("\"record\":{");
    if (record == std::string_view::npos)
        return -1;
    // The search for the key starts at the record, so a "seq" earlier in the frame is not taken
    // for the row's number.
    const std::string_view key = "\"seq\":";
    const auto at = frame.find(key, record);
    if (at == std::string_view::npos)
        return -1;
    int seq = 0;
    size_t i = at + key.size();
    // A null or negative seq has no digit here and counts as no row at all.
    if (i >= frame.size() || frame[i] < '0' || frame[i] > '9')
        return -1;
    // Stopping once seq reaches kMaxRows keeps a long number from overflowing the int: "99999"
    // goes 9, 99, 999 and ends there. The 999 is out of range, and onFrame drops it.
    for (; i < frame.size() && frame[i] >= '0' && frame[i] <= '9' && seq < kMaxRows; ++i)
        seq = seq * 10 + (frame[i] - '0');
    return seq;
}

// Receive times per row, filled by the subscribers' read handlers.
struct Board
{
    // Steady-clock nanoseconds, stamped by the main thread just before the row's insert and read
    // by the client threads, hence atomic.
    std::atomic<int64_t> sent[kMaxRows];
    // Deliveries of the row summed over the subscribers; the main thread polls it to learn when
    // the row has reached everyone.
    std::atomic<int> received[kMaxRows];
    // Taken by the client threads to append a latency and by the main thread to work out the
    // percentiles.
    std::mutex mu;
    std::vector<double> latenciesMs;
    void reset()
    {
        for (int i = 0; i < kMaxRows; ++i) {
            sent[i] = 0;
            received[i] = 0;
        }
        latenciesMs.clear();
    }
};

class Subscriber : public std::enable_shared_from_this<Subscriber>
{
public:
    // The strand keeps one subscriber's handlers from overlapping although four threads run the
    // context, so m_buf needs no lock of its own.
    Subscriber(net::io_context &ioc, Board &board) : m_ws(net::make_strand(ioc)), m_board(board) {}

    // Connects and joins synchronously; the feed is read asynchronously afterwards.
    bool join(uint16_t port, const std::string &apikey, const std::string &topic,
              const std::string &token)
    {
        // Every call in here blocks the calling thread and must be over before start(), since both
        // read from the same stream.
        beast::error_code ec;
        beast::get_lowest_layer(m_ws).socket().connect({net::ip::make_address("127.0.0.1"), port},
                                                       ec);
        if (ec)
            return false;
        // Version 1.0.0 sends each message as a JSON object with named fields, and both the check
        // below and rowSeq look for those names.
        m_ws.handshake("127.0.0.1", "/realtime/v1/websocket?apikey=" + apikey + "&vsn=1.0.0", ec);
        if (ec)
            return false;
        json join = {
            {"topic", topic},
            {"event", "phx_join"},
            {"ref", "1"},
            {"join_ref", "1"},
            {"payload",
             {{"config",
               {{"postgres_changes",
                 {{{"event", "INSERT"}, {"schema", "public"}, {"table", "bench_items"}}}}}},
              {"access_token", token}}}};
        m_ws.write(net::buffer(join.dump()), ec);
        // Until the bindings are live.
        for (int i = 0; i < 10 && !ec; ++i) {
            // The reply to the join arrives as a frame too and is passed over: returning on it
            // could let the first row be inserted before the feed is live, and that row would
            // count as missing. Ten frames without a "system" event fail the join.
            beast::flat_buffer buf;
            m_ws.read(buf, ec);
            if (ec)
                break;
            auto m = json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
            if (m.is_object() && m.value("event", "") == "system")
                return m["payload"].value("status", "") == "ok";
        }
        return false;
    }

    void start()
    {
        // The captured pointer keeps the subscriber alive while a read is pending. The chain ends
        // at the first error, which close() brings about, and the reference goes with it.
        m_ws.async_read(m_buf, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec)
                return;
            // onFrame must empty the buffer before the next read, because async_read appends to
            // what is already there.
            self->onFrame();
            self->start();
        });
    }

    void close()
    {
        // Drops the TCP connection without a websocket closing handshake, which is enough to end
        // the pending read with an error.
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).socket().close(ignored);
    }

private:
    // The row's number is read by a scan of the frame, not a JSON parse: at 200,000 frames a
    // second the parse (about 20 µs a frame) kept the four client threads busier than the
    // gateway, and the burst measured the client.
    void onFrame()
    {
        // Stamped before the copy and the scan, so the client's own work on this frame stays out
        // of its latency.
        const int64_t at = nowNs();
        const std::string text = beast::buffers_to_string(m_buf.data());
        m_buf.consume(m_buf.size());
        const int seq = rowSeq(text);
        // Both bounds matter, as rowSeq gives -1 for other frames and may give a number past the
        // end of the arrays.
        if (seq < 0 || seq >= kMaxRows)
            return;
        // Nanoseconds to milliseconds: sent at 5,000,000 and received at 8,500,000 makes 3.5 ms.
        const double ms = static_cast<double>(at - m_board.sent[seq].load()) / 1e6;
        {
            std::lock_guard lock(m_board.mu);
            m_board.latenciesMs.push_back(ms);
        }
        // Counted last, so when the main thread sees a row's full count, the latencies of those
        // deliveries are already stored.
        m_board.received[seq]++;
    }

    beast::websocket::stream<beast::tcp_stream> m_ws;
    beast::flat_buffer m_buf;
    Board &m_board;
};

Stats notifyBaseline(const std::string &url, int rounds)
{
    std::string err;
    pg::Conn listener = pg::connect(url, {}, &err), sender = pg::connect(url, {}, &err);
    // Without both connections the result is all zeros, and main then prints its ratios as 0.0
    // instead of dividing by zero.
    if (!listener || !sender) {
        std::cerr << "baseline: " << err << "\n";
        return {};
    }
    // Has to take effect before the first NOTIFY, since a session is not told of notifications
    // sent before it listened.
    pg::exec(listener.get(), "listen korvi_bench");
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const int64_t t0 = nowNs();
        pg::exec(sender.get(), "notify korvi_bench, 'x'");
        for (;;) {
            // PQnotifies looks only at input libpq has already read, so the socket is drained
            // first and poll waits only when nothing was found.
            PQconsumeInput(listener.get());
            if (PGnotify *n = PQnotifies(listener.get())) {
                PQfreemem(n);
                break;
            }
            pollfd p{PQsocket(listener.get()), POLLIN, 0};
            // Two seconds of silence, or a poll error, end the wait so that a lost notification
            // cannot hang the run.
            if (::poll(&p, 1, 2000) <= 0)
                break;
        }
        samples.push_back(static_cast<double>(nowNs() - t0) / 1e6);
    }
    return stats(std::move(samples));
}

} // namespace

int main()
{
    // 1,000 websockets on both ends live in this one process.
    rlimit lim{};
    // A thousand connections with both ends in this process need 2,000 descriptors before the
    // database's own. The soft limit may be raised without privileges, but not past the hard one.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 4096) {
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 8192);
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    korvi::bench::ThrowawayBackend backend(KORVI_TESTENV_SCRIPT, KORVI_BENCH_ENV_DIR);
    if (!backend.up()) {
        std::cerr << "bench_realtime: could not start a throwaway database\n";
        return 1;
    }

    auto vars = korvi::bench::readEnv(backend.envFile());
    Config cfg;
    cfg.db_url = vars["KORVI_DB_URL"];
    cfg.jwt_secret = vars["KORVI_JWT_SECRET"];
    cfg.anon_key = vars["KORVI_ANON_KEY"];
    cfg.service_key = vars["KORVI_SERVICE_ROLE_KEY"];
    // Subscriber sends no heartbeats, so the timeout has to outlast the time a group of sockets
    // stays open.
    cfg.heartbeat_timeout = std::chrono::minutes(10);
    cfg.slot_name = "korvi_rt_bench";
    Sql sql(cfg.db_url);
    const std::string company = uuid();
    // The helpers are security definer because authenticated gets no grant on bench_members, and
    // their empty search_path is why the names inside are qualified. Both hold the same query; the
    // policy starts with the SQL one and is switched to the other after the burst.
    sql.run(R"SQL(
create table bench_members (company_id uuid, user_id uuid, primary key (company_id, user_id));
create table bench_items (id bigserial primary key, company_id uuid not null, seq int, body text);
alter table bench_items enable row level security;
create function bench_is_member(c uuid) returns boolean language sql stable security definer
  set search_path = '' as $$
  select exists (select 1 from public.bench_members m where m.company_id = c and m.user_id = auth.uid()) $$;
create function bench_is_member_pl(c uuid) returns boolean language plpgsql stable security definer
  set search_path = '' as $$
  begin
    return exists (select 1 from public.bench_members m where m.company_id = c and m.user_id = auth.uid());
  end $$;
create policy bench_read on bench_items for select to authenticated using (bench_is_member(company_id));
grant select on bench_items to authenticated;
alter publication supabase_realtime add table bench_items;
)SQL");

    // The throwaway cluster defers WAL flushes; commits here flush at once, as a normal setup does.
    sql.run("set synchronous_commit = on");
    // Measured before the server and the client threads exist, so they do not compete with it for
    // the processor.
    const Stats base = notifyBaseline(cfg.db_url, 300);
    std::printf("realtime: COMMIT -> postgres_changes delivery on loopback, RLS-checked, one user "
                "per socket\n");
    std::printf("  baseline LISTEN/NOTIFY round trip: p50 %.3f ms  p99 %.3f ms  (%zu samples)\n",
                base.p50, base.p99, base.samples);

    Server server(cfg, true, 4); // as many loop threads as the gateway runs
    net::io_context clientIoc;
    // The joins are synchronous and leave the context without work; without the guard, run() would
    // return at once and no thread would be left for the reads.
    auto guard = net::make_work_guard(clientIoc);
    std::vector<std::thread> clientThreads;
    for (int i = 0; i < 4; ++i)
        clientThreads.emplace_back([&] { clientIoc.run(); });

    Board board;
    bool allOk = true;
    Stats at1000, at1000Pl;
    for (int subscribers : {1, 100, 1000}) {
        // Each group gets a topic and users of its own, while the company stays the same and
        // gathers members: 1, then 101, then 1,101.
        const std::string topic = "realtime:bench:" + uuid();
        std::vector<std::shared_ptr<Subscriber>> subs;
        std::string members = "insert into bench_members values ";
        std::vector<std::string> users;
        for (int i = 0; i < subscribers; ++i) {
            users.push_back(uuid());
            // Builds one multi-row insert, with a comma before every tuple but the first. It runs
            // before the joins, so the policy already finds each user a member.
            members += (i ? ",('" : "('") + company + "','" + users.back() + "')";
        }
        sql.run(members);
        for (int i = 0; i < subscribers; ++i) {
            auto s = std::make_shared<Subscriber>(clientIoc, board);
            if (!s->join(server.port(), cfg.anon_key, topic, userToken(cfg.jwt_secret, users[i]))) {
                std::cerr << "bench_realtime: subscriber " << i << " could not join\n";
                return 1;
            }
            subs.push_back(std::move(s));
        }
        for (auto &s : subs)
            s->start();
        // Commits one row after another, each once every subscriber has it (or 10 s passed).
        auto measure = [&](const char *label) {
            board.reset();
            // Fewer rows suffice with many sockets: 30 rows to 1,000 subscribers still give 30,000
            // samples, against 60 with a single one.
            const int rows = subscribers >= 1000 ? 30 : 60;
            int lost = 0;
            for (int seq = 0; seq < rows; ++seq) {
                // Stamped before the statement is sent, so the latency includes the insert and its
                // commit as well as the delivery.
                board.sent[seq] = nowNs();
                sql.run("insert into bench_items (company_id, seq, body) values ('" + company +
                        "', " + std::to_string(seq) + ", 'hola')");
                const auto deadline = Clock::now() + std::chrono::seconds(10);
                // The polling step does not blur the figures, as onFrame takes the receive times
                // itself.
                while (board.received[seq] < subscribers && Clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                // A row that reached 998 of 1,000 subscribers by its deadline adds 2.
                lost += subscribers - board.received[seq];
            }
            Stats s;
            {
                std::lock_guard lock(board.mu);
                s = stats(board.latenciesMs);
            }
            std::printf("  %4d subscribers%s: p50 %8.3f ms (x%.1f)  p99 %8.3f ms (x%.1f)  %zu "
                        "deliveries%s\n",
                        subscribers, label, s.p50, base.p50 > 0 ? s.p50 / base.p50 : 0.0, s.p99,
                        base.p99 > 0 ? s.p99 / base.p99 : 0.0, s.samples,
                        lost ? (", " + std::to_string(lost) + " missing").c_str() : "");
            if (lost)
                allOk = false;
            return s;
        };
        const Stats s = measure("");
        if (subscribers == 1000) {
            at1000 = s;
            // A burst: 200 rows committed within one second, each row to every subscriber.
            board.reset();
            const int burstRows = 200;
            const auto burstStart = Clock::now();
            for (int seq = 0; seq < burstRows; ++seq) {
                // The times are fixed from the start, 0 to 995 ms in steps of 5, so a slow insert
                // does not push back the later ones; those already due go out at once.
                std::this_thread::sleep_until(burstStart + std::chrono::milliseconds(5 * seq));
                board.sent[seq] = nowNs();
                sql.run("insert into bench_items (company_id, seq, body) values ('" + company +
                        "', " + std::to_string(seq) + ", 'hola')");
            }
            const auto burstDeadline = Clock::now() + std::chrono::seconds(60);
            // Sums the per-row counters; the burst is complete at 200 times 1,000, that is
            // 200,000.
            auto delivered = [&] {
                long total = 0;
                for (int seq = 0; seq < burstRows; ++seq)
                    total += board.received[seq];
                return total;
            };
            while (delivered() < static_cast<long>(burstRows) * subscribers &&
                   Clock::now() < burstDeadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Stats b;
            {
                std::lock_guard lock(board.mu);
                b = stats(board.latenciesMs);
            }
            const long got = delivered();
            std::printf("  burst of %d rows in 1 s to %d subscribers: p50 %8.3f ms  p99 %8.3f ms  "
                        "%ld of %ld "
                        "delivered; target p50 < 100 ms, p99 < 1000 ms: %s\n",
                        burstRows, subscribers, b.p50, b.p99, got,
                        static_cast<long>(burstRows) * subscribers,
                        b.p50 < 100 && b.p99 < 1000 &&
                                got == static_cast<long>(burstRows) * subscribers
                            ? "met"
                            : "NOT met");
            if (got != static_cast<long>(burstRows) * subscribers)
                allOk = false;
            // The same policy through a PL/pgSQL helper, the form of the product's own access
            // helpers: its plan is kept for the session instead of being made for every check.
            sql.run(
                "alter policy bench_read on bench_items using (bench_is_member_pl(company_id))");
            // Same sockets, users and row count as the first measurement at 1,000, so the two
            // differ in the policy's helper.
            at1000Pl = measure(" (PL/pgSQL helper)");
        }
        for (auto &sub : subs)
            sub->close();
        // Gives the aborted reads time to finish and the closed connections time to go before the
        // next group joins.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    auto verdict = [](const Stats &s) { return s.p50 < 50 && s.p99 < 200 ? "met" : "NOT met"; };
    std::printf("  target at 1000 subscribers (p50 < 50 ms, p99 < 200 ms): %s; with the PL/pgSQL "
                "helper: %s\n",
                verdict(at1000), verdict(at1000Pl));
    // Threads must be joined before the context and the board they use are destroyed; stop() makes
    // run() return even if handlers are left.
    guard.reset();
    clientIoc.stop();
    for (auto &t : clientThreads)
        t.join();
    // The exit code reflects missing deliveries; a latency target that is not met is printed but
    // does not fail the run.
    return allOk ? 0 : 1;
}
