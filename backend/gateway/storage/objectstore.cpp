/*
 * Keeps each object version as a file under a root folder and makes new files appear whole or not
 * at all. stage writes and syncs the bytes under a temporary name and returns a Pending that owns
 * the file; place renames it to its final name. Until the Pending is marked kept, its destructor
 * deletes the file, so a caller can tie the file to a database transaction. Removal also clears
 * folders left empty, which is why stage is ready to create its folder again.
 */
#include "gateway/storage/objectstore.h"

#include "gateway/common/log.h"
#include "gateway/common/util.h"
#include "gateway/storage/keys.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvi::gw::storage {
namespace fs = std::filesystem;
namespace {

// Takes the error number as an argument because a close() made before the call may overwrite
// errno.
[[noreturn]] void fail(const std::string &what, int err)
{
    throw std::runtime_error("storage: " + what + ": " + std::strerror(err));
}

// A rename survives a power loss only once the folder holding the entry is synced as well.
void syncDir(const fs::path &dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail("open folder", errno);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        fail("sync folder", err);
}

// write() may take fewer bytes than asked, so the loop goes on from what is done: if 4096 of 10000
// bytes are taken, the next call offers 5904. A call interrupted by a signal is repeated.
void writeAll(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("write", errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

ObjectStore::ObjectStore(fs::path root) : m_root(std::move(root)) {}

// Deletes leftovers of interrupted uploads and returns how many went. It cannot tell a leftover
// from a file still being written, so it must not run while uploads are in progress.
std::size_t ObjectStore::removeTemporaries() const
{
    std::size_t removed = 0;
    std::error_code ec;
    if (!fs::is_directory(m_root, ec))
        return 0;
    // Paths are collected first and removed afterwards, so the tree does not change under the
    // iterator.
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(
             m_root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().filename().string().rfind("~tmp-", 0) == 0)
            found.push_back(it->path());
    }
    for (const auto &p : found)
        if (fs::remove(p, ec))
            ++removed;
    return removed;
}

ObjectStore::Pending::Pending(const ObjectStore *store, std::string bucket, fs::path tmp,
                              fs::path final)
    : m_store(store), m_bucket(std::move(bucket)), m_tmp(std::move(tmp)), m_final(std::move(final))
{
}

// Without marking the source as kept, its destructor would delete the file that now belongs to the
// new object.
ObjectStore::Pending::Pending(Pending &&o) noexcept
    : m_store(o.m_store), m_bucket(std::move(o.m_bucket)), m_tmp(std::move(o.m_tmp)),
      m_final(std::move(o.m_final)), m_placed(o.m_placed), m_kept(o.m_kept)
{
    o.m_kept = true; // the moved-from shell owns nothing
}

ObjectStore::Pending::~Pending()
{
    if (m_kept)
        return;
    std::error_code ec;
    // m_placed tells which of the two names the file has at this point. Errors are only logged,
    // since a destructor must not throw.
    fs::remove(m_placed ? m_final : m_tmp, ec);
    if (ec)
        log::warn("storage: could not remove an unfinished upload: " + ec.message());
    m_store->prune(m_final.parent_path(), m_bucket);
}

void ObjectStore::Pending::place()
{
    if (::rename(m_tmp.c_str(), m_final.c_str()) != 0)
        fail("rename", errno);
    // Set before the folder sync: if that sync throws, the destructor must delete the final name,
    // as the temporary one no longer exists.
    m_placed = true;
    syncDir(m_final.parent_path());
}

ObjectStore::Pending ObjectStore::stage(std::string_view bucket, std::string_view name,
                                        std::string_view version, std::string_view bytes) const
{
    const fs::path dir = objectDir(m_root, bucket, name);
    const fs::path final = versionFile(m_root, bucket, name, version);
    if (!insideRoot(m_root, final))
        throw std::runtime_error("storage: object path outside the data folder");
    const fs::path tmp = dir / ("~tmp-" + util::hex(util::randomBytes(8)));
    int fd = -1;
    // A concurrent delete may prune the folder between creating and opening: try again.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            throw std::runtime_error("storage: create folder: " + ec.message());
        // O_EXCL refuses a name that already exists, so two uploads cannot share a temporary file.
        // Only ENOENT, the pruned folder, is worth another try.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != ENOENT)
            fail("create", errno);
    }
    if (fd < 0)
        fail("create", ENOENT);
    // Takes ownership before the first byte is written, so a failed write, sync or close also
    // removes the temporary file.
    Pending pending(this, std::string(bucket), tmp, final);
    try {
        writeAll(fd, bytes);
        if (::fsync(fd) != 0)
            fail("sync", errno);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        fail("close", errno);
    return pending;
}

// Returns nothing when the file does not exist; other failures throw, so callers can tell a
// missing object from a disk error.
std::optional<ObjectStore::Slice> ObjectStore::read(std::string_view bucket, std::string_view name,
                                                    std::string_view version, std::int64_t offset,
                                                    std::int64_t length) const
{
    const fs::path file = versionFile(m_root, bucket, name, version);
    if (!insideRoot(m_root, file))
        return std::nullopt;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        fail("open", errno);
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail("stat", err);
    }
    Slice out;
    out.total = st.st_size;
    offset = std::clamp<std::int64_t>(offset, 0, out.total);
    // A negative length means up to the end. With a total of 120, offset 50 and length 100 give 70
    // bytes.
    const std::int64_t n = length < 0 ? out.total - offset : std::min(length, out.total - offset);
    out.bytes.resize(static_cast<std::size_t>(n));
    std::int64_t done = 0;
    while (done < n) {
        const ssize_t r =
            ::pread(fd, out.bytes.data() + done, static_cast<std::size_t>(n - done), offset + done);
        if (r < 0 && errno == EINTR)
            continue;
        // Zero bytes here means the file ended before the size fstat reported, which is raised as
        // an I/O error instead of returning a short body.
        if (r <= 0) {
            const int err = r < 0 ? errno : EIO;
            ::close(fd);
            fail("read", err);
        }
        done += r;
    }
    ::close(fd);
    return out;
}

// A file that is already gone is not an error, so the call can be repeated. Other failures are
// only logged, because callers have already committed the row change.
void ObjectStore::remove(std::string_view bucket, std::string_view name,
                         std::string_view version) const
{
    const fs::path file = versionFile(m_root, bucket, name, version);
    if (!insideRoot(m_root, file))
        return;
    std::error_code ec;
    fs::remove(file, ec);
    if (ec)
        log::warn("storage: could not remove an object file: " + ec.message());
    prune(file.parent_path(), bucket);
}

// Climbs from dir towards the bucket's folder, removing empty folders, and stops at the first
// rmdir that fails.
void ObjectStore::prune(fs::path dir, std::string_view bucket) const
{
    const fs::path stop = m_root / std::string(bucket);
    // rmdir refuses a folder that is not empty, so a concurrent upload into it is safe.
    while (insideRoot(stop, dir) && ::rmdir(dir.c_str()) == 0)
        dir = dir.parent_path();
}

} // namespace korvi::gw::storage
