#pragma once
// The meeting service's native core, loaded at run time through its C ABI.
//
// The core is one process-wide server: it is initialised once, answers requests synchronously
// with a protobuf response, and reports asynchronous results and room events through one
// callback that runs on the core's own threads. Listeners get a copy of each event's bytes on
// that thread and must hand it over to their own thread themselves.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ffi.pb.h"

namespace korvi::meetings {

class FfiRuntime
{
public:
    using Listener = std::function<void(std::string_view event)>;

    // Loads the napi stub and the core from `libDir` (once per process) and initialises the
    // core. Returns nullptr with `error` set when either cannot be loaded.
    static FfiRuntime *load(const std::string &libDir, std::string *error = nullptr);
    // The directory holding the runtime libraries next to the running program.
    static std::string defaultLibDir();
    // The loaded runtime, or nullptr before a successful load().
    static FfiRuntime *instance();

    // One synchronous request; nullopt when the core refuses or the answer is unreadable.
    std::optional<livekit::proto::FfiResponse> request(const livekit::proto::FfiRequest &req);
    bool dropHandle(std::uint64_t handle);
    std::uint64_t nextAsyncId();

    std::uint64_t addListener(Listener listener);
    // After this returns the listener is not running and will not run again.
    void removeListener(std::uint64_t id);

    // Ends every room and frees the core's objects; the runtime cannot be used afterwards.
    void dispose();

private:
    FfiRuntime() = default;
    static void onEvent(const std::uint8_t *data, std::size_t len);

    using RequestFn = std::uint64_t (*)(const std::uint8_t *, std::size_t, const std::uint8_t **,
                                        std::size_t *);
    using DropFn = bool (*)(std::uint64_t);
    using DisposeFn = void (*)();

    RequestFn m_request = nullptr;
    DropFn m_drop = nullptr;
    DisposeFn m_dispose = nullptr;
    bool m_disposed = false;

    std::mutex m_listenersMutex;
    std::map<std::uint64_t, Listener> m_listeners;
    std::uint64_t m_nextListener = 1;
    std::mutex m_asyncMutex;
    std::uint64_t m_nextAsync = 1;
};

// An owned handle of the core, dropped when this goes out of scope.
class FfiHandle
{
public:
    FfiHandle() = default;
    explicit FfiHandle(std::uint64_t id) : m_id(id) {}
    FfiHandle(const FfiHandle &) = delete;
    FfiHandle &operator=(const FfiHandle &) = delete;
    FfiHandle(FfiHandle &&o) noexcept : m_id(o.release()) {}
    FfiHandle &operator=(FfiHandle &&o) noexcept
    {
        if (this != &o)
            reset(o.release());
        return *this;
    }
    ~FfiHandle() { reset(); }

    std::uint64_t id() const { return m_id; }
    explicit operator bool() const { return m_id != 0; }
    std::uint64_t release()
    {
        const auto id = m_id;
        m_id = 0;
        return id;
    }
    void reset(std::uint64_t id = 0);

private:
    std::uint64_t m_id = 0;
};

} // namespace korvi::meetings
