#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvi::gw::storage {

struct FormPart
{
    std::string name;
    std::optional<std::string> filename;
    std::string contentType; // empty when the part carries none
    std::string_view data;   // points into the request body
};

// multipart/form-data as browsers and undici send it. Returns nothing when the body does not
// follow the boundary framing.
std::optional<std::vector<FormPart>> parseMultipart(std::string_view body,
                                                    std::string_view contentType);

// The `download` query parameter: absent → nothing; `download` or `download=` → ""; else the
// name with '+' read as a space.
std::optional<std::string> downloadParam(std::string_view rawQuery);

// `attachment;` or `attachment; filename=<enc>; filename*=UTF-8''<enc>` (encodeURIComponent rules).
std::string contentDisposition(const std::string &name);

// A single `bytes=` range against an object of `size` bytes. nullopt = no usable range header
// (serve the whole object); {-1,-1} = unsatisfiable.
struct ByteRange
{
    std::int64_t first = 0;
    std::int64_t last = 0;
};
std::optional<ByteRange> parseRange(std::string_view header, std::int64_t size);

// RFC 7231 date (Sun, 06 Nov 1994 08:49:37 GMT).
std::string httpDate(std::int64_t unixSeconds);

// The essence of a media type: "text/plain;charset=UTF-8" → "text/plain".
std::string mimeEssence(std::string_view mime);
// allowed entries may end in "/*".
bool mimeAllowed(std::string_view mime, const std::vector<std::string> &allowed);

// Postgres text[] literal as returned by the text output of an array column.
std::vector<std::string> parseTextArray(std::string_view literal);

// Bucket size limits as the admin API accepts them: bytes, or "10MB", "1.5GB", "200KB".
std::optional<std::int64_t> parseSize(std::string_view text);

} // namespace korvi::gw::storage
