#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvi::gw::realtime {

// The stream under a socket's websocket layer: what the layer writes is gathered here and
// goes to the socket in one write per batch, so a burst of frames to one socket costs a few
// system calls instead of one per frame.
//
// The socket's own frames are written synchronously (they only gather) and sent by flush();
// the websocket layer's own writes (handshake, pong, close) are asynchronous and go out at
// once. Those complete at once while less than kGathered bytes wait; beyond that only when
// the wire takes them, so a peer that does not read cannot make the stream buffer without end.
//
// Everything runs on the stream's executor (the socket's strand). The owner is kept alive by
// every write on the wire: set with hold() before the first write.
class CoalescingStream
{
public:
    using next_layer_type = boost::beast::tcp_stream;
    using executor_type = next_layer_type::executor_type;
    static constexpr std::size_t kGathered = 256 * 1024;

    explicit CoalescingStream(next_layer_type next) : m_next(std::move(next)) {}
    CoalescingStream(CoalescingStream &&) = delete;

    executor_type get_executor() noexcept { return m_next.get_executor(); }
    next_layer_type &next_layer() noexcept { return m_next; }
    const next_layer_type &next_layer() const noexcept { return m_next; }
    void hold(std::weak_ptr<void> owner) { m_owner = std::move(owner); }
    // Bytes gathered and not yet handed to the socket.
    std::size_t gathered() const { return m_gathered.size(); }

    template <class Buffers, class Token> auto async_read_some(const Buffers &b, Token &&token)
    {
        return m_next.async_read_some(b, std::forward<Token>(token));
    }
    template <class Buffers> std::size_t read_some(const Buffers &b, boost::beast::error_code &ec)
    {
        return m_next.socket().read_some(b, ec);
    }
    template <class Buffers> std::size_t read_some(const Buffers &b)
    {
        return m_next.socket().read_some(b);
    }

    // Gathers only; flush() sends.
    template <class Buffers> std::size_t write_some(const Buffers &b, boost::beast::error_code &ec)
    {
        ec = m_failed;
        return ec ? 0 : gather(b);
    }
    template <class Buffers> std::size_t write_some(const Buffers &b)
    {
        if (m_failed)
            throw boost::system::system_error(m_failed);
        return gather(b);
    }

    template <class Buffers, class Token> auto async_write_some(const Buffers &b, Token &&token)
    {
        return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
            [this](auto handler, const Buffers &buffers) { write(std::move(handler), buffers); },
            token, b);
    }

    // Calls back once everything gathered so far is on the wire (or the socket failed).
    template <class Handler> void flush(Handler handler)
    {
        auto ex = boost::asio::get_associated_executor(handler, get_executor());
        if (m_failed || (!m_onWire && m_gathered.empty())) {
            boost::asio::post(ex, [h = std::move(handler), ec = m_failed]() mutable { h(ec); });
            return;
        }
        m_flushed.push_back(std::make_unique<Pending<Handler, false>>(std::move(handler)));
        if (!m_onWire)
            send();
    }

private:
    // A write or flush waiting for the wire (at most one write: the websocket layer writes one
    // frame at a time).
    struct Waiting
    {
        virtual ~Waiting() = default;
        virtual void complete(boost::beast::error_code ec) = 0;
    };
    template <class Handler, bool Write> struct Pending : Waiting
    {
        explicit Pending(Handler h, std::size_t n = 0) : handler(std::move(h)), bytes(n) {}
        void complete(boost::beast::error_code ec) override
        {
            auto h = std::move(handler);
            if constexpr (Write)
                h(ec, ec ? 0 : bytes);
            else
                h(ec);
        }
        Handler handler;
        std::size_t bytes;
    };

    template <class Buffers> std::size_t gather(const Buffers &buffers)
    {
        const std::size_t n = boost::asio::buffer_size(buffers);
        const std::size_t at = m_gathered.size();
        m_gathered.resize(at + n);
        boost::asio::buffer_copy(boost::asio::buffer(m_gathered.data() + at, n), buffers);
        return n;
    }

    template <class Handler, class Buffers> void write(Handler handler, const Buffers &buffers)
    {
        auto ex = boost::asio::get_associated_executor(handler, get_executor());
        if (m_failed) {
            boost::asio::post(ex, [h = std::move(handler), ec = m_failed]() mutable { h(ec, 0); });
            return;
        }
        const std::size_t n = gather(buffers);
        if (m_gathered.size() <= kGathered)
            boost::asio::post(
                ex, [h = std::move(handler), n]() mutable { h(boost::beast::error_code{}, n); });
        else
            m_written = std::make_unique<Pending<Handler, true>>(std::move(handler), n);
        if (!m_onWire)
            send();
    }

    void send()
    {
        m_wire.clear();
        m_wire.swap(m_gathered);
        m_onWire = true;
        boost::asio::async_write(
            m_next, boost::asio::buffer(m_wire),
            [this, keep = m_owner.lock()](boost::beast::error_code ec, std::size_t) {
                if (!keep)
                    return; // the owner is gone: so is this stream
                m_onWire = false;
                if (ec)
                    m_failed = ec;
                // A waiting write's bytes were gathered already; it may go on now.
                if (m_written)
                    std::exchange(m_written, nullptr)->complete(m_failed);
                if (!m_failed && !m_gathered.empty()) {
                    send();
                    return;
                }
                for (auto &f : std::exchange(m_flushed, {}))
                    f->complete(m_failed);
            });
    }

    next_layer_type m_next;
    std::weak_ptr<void> m_owner;
    std::string m_gathered; // written by the layer above, not yet on the wire
    std::string m_wire;     // on the wire
    bool m_onWire = false;
    boost::beast::error_code m_failed;
    std::unique_ptr<Waiting> m_written;
    std::vector<std::unique_ptr<Waiting>> m_flushed;
};

// Closing the websocket tears down the socket underneath.
inline void teardown(boost::beast::role_type role, CoalescingStream &s,
                     boost::beast::error_code &ec)
{
    boost::beast::websocket::teardown(role, s.next_layer().socket(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, CoalescingStream &s, Handler &&handler)
{
    // What was gathered, the close frame among it, goes out first.
    s.flush([&s, role, h = std::forward<Handler>(handler)](boost::beast::error_code) mutable {
        boost::beast::websocket::async_teardown(role, s.next_layer().socket(), std::move(h));
    });
}

} // namespace korvi::gw::realtime
