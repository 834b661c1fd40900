/*
 * Decides which object names and bucket ids may become paths, and builds those paths. The
 * validators must run before objectDir() and versionFile(), which join their arguments without
 * checking them. insideRoot() compares path text only and does not touch the disk.
 */
#include "gateway/storage/keys.h"

namespace korvi::gw::storage {
namespace {

constexpr std::size_t kMaxName = 1024;
constexpr std::size_t kMaxSegment = 255; // NAME_MAX of the data folder's file system

bool keyChar(unsigned char c)
{
    static constexpr std::string_view punctuation = "_/!.*'() &$=@;:+,?-";
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != 0 && punctuation.find(static_cast<char>(c)) != std::string_view::npos);
}

bool safeSegment(std::string_view s)
{
    return !s.empty() && s != "." && s != ".." && s.size() <= kMaxSegment;
}

} // namespace

std::optional<std::string> normaliseObjectName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxName || name.front() == '/')
        return std::nullopt;
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        if (!keyChar(c))
            return std::nullopt;
        // Collapses repeats as it copies: "a//b" becomes "a/b".
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out += static_cast<char>(c);
    }
    // out cannot be empty here, because an empty name was refused above and a first character is
    // always copied.
    if (out.back() == '/')
        return std::nullopt;
    std::size_t start = 0;
    // Using <= also covers the last segment, which has no slash after it: "a/b" checks [0,1), then
    // [2,3), and stops at start 4.
    while (start <= out.size()) {
        std::size_t slash = out.find('/', start);
        if (slash == std::string::npos)
            slash = out.size();
        if (!safeSegment(std::string_view(out).substr(start, slash - start)))
            return std::nullopt;
        start = slash + 1;
    }
    return out;
}

bool validBucketId(std::string_view id)
{
    if (!safeSegment(id))
        return false;
    // keyChar() accepts '/', so it has to be excluded separately to keep the id one segment.
    for (unsigned char c : id)
        if (c == '/' || !keyChar(c))
            return false;
    return true;
}

std::filesystem::path objectDir(const std::filesystem::path &root, std::string_view bucket,
                                std::string_view name)
{
    // An absolute right-hand side would replace root in operator/, so neither part may start with
    // a slash.
    return root / std::string(bucket) / std::string(name);
}

std::filesystem::path versionFile(const std::filesystem::path &root, std::string_view bucket,
                                  std::string_view name, std::string_view version)
{
    return objectDir(root, bucket, name) / ("~" + std::string(version));
}

// With root /data, "/data/a/../b" normalises to /data/b and passes; "/data/../x" becomes /x and
// fails.
bool insideRoot(const std::filesystem::path &root, const std::filesystem::path &p)
{
    const auto r = root.lexically_normal();
    const auto n = p.lexically_normal();
    auto ri = r.begin();
    auto ni = n.begin();
    for (; ri != r.end(); ++ri, ++ni) {
        if (ri->empty() && std::next(ri) == r.end())
            break; // root given with a trailing separator
        if (ni == n.end() || *ri != *ni)
            return false;
    }
    // Something must remain after root, so root itself, with or without a trailing separator,
    // gives false.
    return ni != n.end() && !ni->empty();
}

} // namespace korvi::gw::storage
