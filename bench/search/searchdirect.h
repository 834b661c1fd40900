#pragma once

// The database half of the search benchmark, kept apart from Qt: the company is written over
// libpq, and the `messages` search request is timed through the gateway beside the same
// transaction sent straight to PostgreSQL.
#include <string>
#include <vector>

namespace searchbench {

inline constexpr const char *kOrg = "0c000000-0000-4000-8000-0000000a0000";
inline constexpr long long kMessages = 200000;
inline constexpr int kConversations = 2000;

// The company with its conversations and messages, written once and kept; `userId` (a fresh
// account of this run) joins it and some of its private conversations. Returns an error text,
// empty on success.
std::string seed(const std::string &envFile, const std::string &userId);

struct Side
{
    double median = 0, p95 = 0;
    int failed = 0;
};

struct Row
{
    std::string query;
    Side direct, gateway;
    long long hits = 0; // readable rows the query matches
};

// `requests` sequential requests per query and side, in alternating rounds.
std::vector<Row> compare(const std::string &envFile, const std::string &userId,
                         const std::vector<std::string> &queries, int requests);

} // namespace searchbench
