#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvi::gw::realtime {

// One row change as the wal2json plugin (format version 2) reports it.
struct WalColumn
{
    std::string name;
    uint32_t typeoid = 0;
    nlohmann::json value; // as wal2json prints it: numbers and booleans typed, the rest text
};

struct WalChange
{
    char action = 0; // 'B' begin, 'C' commit, 'I' insert, 'U' update, 'D' delete, 'M' message
    std::string schema;
    std::string table;
    std::string timestamp;           // commit time as the server printed it
    uint64_t xid = 0;                // on 'B' records
    std::vector<WalColumn> columns;  // new row (insert, update)
    std::vector<WalColumn> identity; // old replica identity (update, delete)
    std::vector<std::string> pk;
};

std::optional<WalChange> parseWal2json(std::string_view text);

// A column value in the shape to_jsonb() gives it (what hosted payloads carry): json/jsonb
// parsed, arrays as JSON arrays, timestamps in ISO 8601 with `T`.
nlohmann::json toJsonbValue(const nlohmann::json &raw, std::string_view typname);

// "2026-12-20 02:06:49.253175+00" -> "2026-12-20T02:06:49.253Z" (UTC, milliseconds).
std::string commitTimestamp(std::string_view serverTime);

} // namespace korvi::gw::realtime
