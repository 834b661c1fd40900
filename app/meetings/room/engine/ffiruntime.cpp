/*
 * Loads the native core into the process once and carries protobuf messages across its C entry
 * points. load() fills in the function pointers and publishes the single instance in g_runtime,
 * which later calls hand back. From then on request() serialises a message, calls the core and
 * parses the reply before returning, while onEvent() passes the core's callbacks to each
 * registered listener. FfiHandle finds the runtime through instance() when it drops what it owns.
 * After dispose(), requests and drops are turned away without touching the core.
 */
#include "ffiruntime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace korvi::meetings {

namespace {

constexpr const char *kStubName = "libkorvi_napi_stub.so";
constexpr const char *kCoreName = "liblivekit_ffi.so";
constexpr const char *kSdkName = "cpp";
constexpr const char *kSdkVersion = "korvi-1";

// Held for the whole of load(), so two threads loading at once cannot both initialise the core.
std::mutex g_loadMutex;
FfiRuntime *g_runtime = nullptr;

using InitFn = void (*)(void (*)(const std::uint8_t *, std::size_t), bool, const char *,
                        const char *);

} // namespace

std::string FfiRuntime::defaultLibDir()
{
    char buf[PATH_MAX];
    // readlink() writes no terminating zero, so the returned length is what bounds the string
    // built below.
    const auto n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string exe(buf, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    // For /opt/app/bin/prog this gives /opt/app/bin, and the first candidate tried is
    // /opt/app/bin/../lib/korvi.
    const std::string dir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    // An installed program keeps them in ../lib/korvi; a build tree in <build>/lib.
    for (const std::string &candidate :
         {dir + "/../lib/korvi", dir + "/../lib", dir + "/lib", dir}) {
        if (access((candidate + "/" + kCoreName).c_str(), R_OK) == 0)
            return candidate;
    }
    // With no readable core found, load() on this directory fails and its dlerror() text reports
    // why.
    return dir;
}

FfiRuntime *FfiRuntime::instance()
{
    std::lock_guard lock(g_loadMutex);
    return g_runtime;
}

FfiRuntime *FfiRuntime::load(const std::string &libDir, std::string *error)
{
    std::lock_guard lock(g_loadMutex);
    if (g_runtime)
        return g_runtime;
    auto fail = [error](std::string why) -> FfiRuntime * {
        if (error)
            *error = std::move(why);
        return nullptr;
    };
    // The stub goes first and global, so the core's napi_* references resolve against it.
    const std::string stubPath = libDir + "/" + kStubName;
    if (!dlopen(stubPath.c_str(), RTLD_NOW | RTLD_GLOBAL))
        return fail(dlerror());
    const std::string corePath = libDir + "/" + kCoreName;
    void *core = dlopen(corePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!core)
        return fail(dlerror());
    auto init = reinterpret_cast<InitFn>(dlsym(core, "livekit_ffi_initialize"));
    auto rt = new FfiRuntime;
    rt->m_request = reinterpret_cast<RequestFn>(dlsym(core, "livekit_ffi_request"));
    rt->m_drop = reinterpret_cast<DropFn>(dlsym(core, "livekit_ffi_drop_handle"));
    rt->m_dispose = reinterpret_cast<DisposeFn>(dlsym(core, "livekit_ffi_dispose"));
    // Checked before g_runtime is set, so a failed load leaves it null and a later load() can try
    // again.
    if (!init || !rt->m_request || !rt->m_drop || !rt->m_dispose) {
        delete rt;
        return fail("the native core lacks its C entry points");
    }
    // The core is never unloaded: its threads outlive any owner we could give it.
    g_runtime = rt;
    init(&FfiRuntime::onEvent, false, kSdkName, kSdkVersion);
    return rt;
}

void FfiRuntime::onEvent(const std::uint8_t *data, std::size_t len)
{
    // Read directly and not through instance(), because load() still holds g_loadMutex while
    // init() runs.
    FfiRuntime *rt = g_runtime;
    if (!rt || !data)
        return;
    const std::string_view bytes(reinterpret_cast<const char *>(data), len);
    // Held while listeners run, which is how removeListener() waits for a running one. A listener
    // must therefore not add or remove listeners itself, as this mutex is not recursive.
    std::lock_guard lock(rt->m_listenersMutex);
    for (auto &[id, listener] : rt->m_listeners)
        listener(bytes);
}

std::optional<livekit::proto::FfiResponse>
FfiRuntime::request(const livekit::proto::FfiRequest &req)
{
    if (m_disposed)
        return std::nullopt;
    std::string bytes;
    if (!req.SerializeToString(&bytes))
        return std::nullopt;
    const std::uint8_t *res = nullptr;
    std::size_t resLen = 0;
    const auto handle = m_request(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                  bytes.size(), &res, &resLen);
    // Zero means there is no response buffer, so there is nothing to parse or drop.
    if (handle == 0)
        return std::nullopt;
    livekit::proto::FfiResponse out;
    // Parsing copies the fields into `out`, so it has to finish before the handle that keeps `res`
    // alive is dropped.
    const bool ok = out.ParseFromArray(res, static_cast<int>(resLen));
    // The response buffer is itself an owned handle of the core.
    m_drop(handle);
    if (!ok)
        return std::nullopt;
    return out;
}

bool FfiRuntime::dropHandle(std::uint64_t handle)
{
    // Refusing after dispose() lets an FfiHandle that outlives the core's objects be destroyed
    // without calling into it.
    if (handle == 0 || m_disposed)
        return false;
    return m_drop(handle);
}

std::uint64_t FfiRuntime::nextAsyncId()
{
    std::lock_guard lock(m_asyncMutex);
    // Counting starts at 1, so the first ids are 1, 2, 3, each given to one caller even across
    // threads.
    return m_nextAsync++;
}

std::uint64_t FfiRuntime::addListener(Listener listener)
{
    std::lock_guard lock(m_listenersMutex);
    const auto id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void FfiRuntime::removeListener(std::uint64_t id)
{
    std::lock_guard lock(m_listenersMutex);
    m_listeners.erase(id);
}

void FfiRuntime::dispose()
{
    if (m_disposed)
        return;
    m_dispose();
    m_disposed = true;
}

void FfiHandle::reset(std::uint64_t id)
{
    // Without a loaded runtime the old id is simply forgotten. The new id is taken over as owned,
    // and the default 0 leaves the handle empty.
    if (m_id != 0) {
        if (auto *rt = FfiRuntime::instance())
            rt->dropHandle(m_id);
    }
    m_id = id;
}

} // namespace korvi::meetings
