#pragma once

// What every benchmark here needs: the throwaway backend's env file, medians and percentiles,
// and elapsed milliseconds. Header-only and free of Qt and Boost, so every benchmark can use it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvi::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// KEY=value lines, as scripts/testenv.sh and ./dev setup write them.
inline std::map<std::string, std::string> readEnv(const std::string &path)
{
    std::map<std::string, std::string> env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (const auto eq = line.find('='); eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    return env;
}

// The env file named on the command line, else $KORVI_TEST_ENV, else empty.
inline std::string envFileArg(int argc, char **argv, int index = 1)
{
    if (argc > index)
        return argv[index];
    const char *fromEnv = std::getenv("KORVI_TEST_ENV");
    return fromEnv ? fromEnv : "";
}

// Host and port of an http://host:port base URL.
struct HostPort
{
    std::string host, port;
};

inline HostPort hostPort(const std::string &url)
{
    const auto scheme = url.find("://");
    const auto start = scheme == std::string::npos ? 0 : scheme + 3;
    const auto colon = url.find(':', start);
    if (colon == std::string::npos)
        return {url.substr(start), "80"};
    const auto slash = url.find('/', colon);
    return {url.substr(start, colon - start), url.substr(colon + 1, slash - colon - 1)};
}

inline std::string replaceAll(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Nearest-rank percentile (q in [0, 1]) of any container of numbers; 0 when there are none.
template <typename Values> double percentile(Values values, double q)
{
    std::vector<double> v(values.begin(), values.end());
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto at = static_cast<size_t>(q * static_cast<double>(v.size()));
    return v[std::min(v.size() - 1, at)];
}

// The middle value (the mean of the two middle ones for an even count); 0 when there are none.
template <typename Values> double median(Values values)
{
    std::vector<double> v(values.begin(), values.end());
    if (v.empty())
        return 0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    if (v.size() % 2)
        return v[mid];
    const double upper = v[mid];
    return (*std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid)) + upper) / 2;
}

inline double ratio(double a, double b)
{
    return b > 0 ? a / b : 0.0;
}

// A backend of the benchmark's own (scripts/testenv.sh up in `dir`), taken down again when this
// goes, also when the benchmark fails. Without a gateway binary only the database starts.
class ThrowawayBackend
{
public:
    ThrowawayBackend(std::string script, std::string dir, std::string gatewayBin = {})
        : m_script(std::move(script)), m_dir(std::move(dir)), m_gateway(std::move(gatewayBin))
    {
    }
    ~ThrowawayBackend()
    {
        if (m_up) [[maybe_unused]]
            int rc =
                std::system(("'" + m_script + "' down '" + m_dir + "' >/dev/null 2>&1").c_str());
    }
    ThrowawayBackend(const ThrowawayBackend &) = delete;
    ThrowawayBackend &operator=(const ThrowawayBackend &) = delete;

    bool up()
    {
        const std::string gateway = m_gateway.empty() ? std::string("env -u KORVI_GATEWAY_BIN ")
                                                      : "KORVI_GATEWAY_BIN='" + m_gateway + "' ";
        m_up =
            std::system(
                (gateway + "'" + m_script + "' up '" + m_dir + "' >/dev/null 2>&1").c_str()) == 0;
        return m_up;
    }
    std::string envFile() const { return m_dir + "/env"; }

private:
    std::string m_script, m_dir, m_gateway;
    bool m_up = false;
};

} // namespace korvi::bench
