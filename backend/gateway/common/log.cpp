/*
 * Writes log lines to stderr with level and UTC time. The public functions differ only in level
 * and masking, and all go through emit, which prepares the text first and holds the mutex just for
 * the write, so lines from several threads do not mix.
 */
#include "gateway/common/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <regex>

namespace korvi::gw::log {
namespace {

std::mutex g_mutex;

void emit(const char *level, std::string_view line, bool mask = true)
{
    // Both branches make an owned string, since %s needs a terminating NUL that a string_view does
    // not promise.
    const std::string clean = mask ? redact(line) : std::string(line);
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // Runs outside the lock, so it uses gmtime_r with a local buffer rather than gmtime's shared
    // one.
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::lock_guard lock(g_mutex);
    std::fprintf(stderr, "%s %s %s\n", stamp, level, clean.c_str());
}

} // namespace

std::string redact(std::string_view text)
{
    // JWT-shaped strings, then key=value / "key":"value" pairs whose key names a secret.
    static const std::regex jwt(R"(eyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]*\.[A-Za-z0-9_-]*)");
    static const std::regex bearer(R"((Bearer\s+)[^\s,;"]+)", std::regex::icase);
    static const std::regex pairs(
        R"re(((?:apikey|token|password|refresh_token|access_token|code_verifier|auth_code|secret)"?\s*[=:]\s*"?)[^&\s",}]+)re",
        std::regex::icase);
    std::string s(text);
    s = std::regex_replace(s, jwt, "[redacted-jwt]");
    // $1 restores the captured prefix, so "token=abc&x=1" becomes "token=[redacted]&x=1" in the
    // next step.
    s = std::regex_replace(s, bearer, "$1[redacted]");
    s = std::regex_replace(s, pairs, "$1[redacted]");
    return s;
}

void info(std::string_view line)
{
    emit("INFO", line);
}
void warn(std::string_view line)
{
    emit("WARN", line);
}
void error(std::string_view line)
{
    emit("ERROR", line);
}
void link(std::string_view line)
{
    emit("INFO", line, false);
}

} // namespace korvi::gw::log
