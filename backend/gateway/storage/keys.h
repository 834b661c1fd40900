#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvi::gw::storage {

// Object names as the hosted service accepts them (ASCII word characters and a few
// punctuation marks), normalised so the name in the row and the file on disk agree:
// repeated slashes collapse. Absolute names, "." / ".." segments, a trailing slash,
// NUL, backslashes and non-ASCII bytes are refused; so is a segment longer than a file
// name may be. Returns the normalised name, or nothing.
std::optional<std::string> normaliseObjectName(std::string_view name);

// Bucket ids follow the same alphabet and are a single path segment.
bool validBucketId(std::string_view id);

// Bytes of one object version live in <root>/<bucket>/<name>/~<version>. '~' is not a
// key character, so a version file can never collide with another object's folder, and
// "a" and "a/b" can both exist. Expects names that passed normaliseObjectName.
std::filesystem::path objectDir(const std::filesystem::path &root, std::string_view bucket,
                                std::string_view name);
std::filesystem::path versionFile(const std::filesystem::path &root, std::string_view bucket,
                                  std::string_view name, std::string_view version);

// True when `p` lies strictly inside `root` after lexical normalisation.
bool insideRoot(const std::filesystem::path &root, const std::filesystem::path &p);

} // namespace korvi::gw::storage
