#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvi::gw::storage {

// Object bytes on disk, one immutable file per version (see keys.h for the layout). A new
// version is written to a temporary file and fsynced, moved into place while the metadata
// transaction is still open, and kept only once that transaction has committed.
class ObjectStore
{
public:
    explicit ObjectStore(std::filesystem::path root);

    // One upload in flight. Unless kept, its destructor removes whatever it wrote.
    class Pending
    {
    public:
        Pending(Pending &&o) noexcept;
        Pending &operator=(Pending &&) = delete;
        Pending(const Pending &) = delete;
        ~Pending();
        // Renames the temporary file to its final name and syncs the folder.
        void place();
        // The transaction committed: the file stays.
        void keep() { m_kept = true; }
        const std::filesystem::path &finalPath() const { return m_final; }

    private:
        friend class ObjectStore;
        Pending(const ObjectStore *store, std::string bucket, std::filesystem::path tmp,
                std::filesystem::path final);
        const ObjectStore *m_store;
        std::string m_bucket;
        std::filesystem::path m_tmp;
        std::filesystem::path m_final;
        bool m_placed = false;
        bool m_kept = false;
    };

    // Throws std::runtime_error when the file cannot be written completely.
    Pending stage(std::string_view bucket, std::string_view name, std::string_view version,
                  std::string_view bytes) const;

    struct Slice
    {
        std::string bytes;
        std::int64_t total = 0;
    };
    // `length` < 0 reads to the end. Nothing when the version file does not exist.
    std::optional<Slice> read(std::string_view bucket, std::string_view name,
                              std::string_view version, std::int64_t offset = 0,
                              std::int64_t length = -1) const;

    // Removes one version and the folders it leaves empty (up to the bucket's folder).
    void remove(std::string_view bucket, std::string_view name, std::string_view version) const;

    // Removes the temporary files of uploads that never finished (a process killed mid-write).
    // Only for start-up, before any upload of this process is in flight. Returns the count.
    std::size_t removeTemporaries() const;

    const std::filesystem::path &root() const { return m_root; }

private:
    void prune(std::filesystem::path dir, std::string_view bucket) const;
    std::filesystem::path m_root;
};

} // namespace korvi::gw::storage
