#pragma once

// One keep-alive HTTP/1.1 connection to the gateway, as a client holds it: it connects on first
// use and again after the server closes or a request fails. Blocking; one per thread.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvi::bench {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse
{
    int status = 0;    // 0 when the exchange itself failed (see error)
    std::string error; // what went wrong on the wire
    std::string body;
    std::map<std::string, std::string> headers; // lower-case names

    bool ok() const { return status == 200; }
    std::string header(const std::string &lowerName) const
    {
        const auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

class HttpConnection
{
public:
    HttpConnection(std::string host, std::string port);
    ~HttpConnection();
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    // A body sets Content-Type: application/json unless the headers name another.
    HttpResponse request(const std::string &method, const std::string &target,
                         const Headers &headers = {}, const std::string &body = {});
    HttpResponse get(const std::string &target, const Headers &headers = {})
    {
        return request("GET", target, headers);
    }
    HttpResponse post(const std::string &target, const std::string &body,
                      const Headers &headers = {})
    {
        return request("POST", target, headers, body);
    }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// apikey and bearer token, as every authenticated call carries them.
inline Headers apiHeaders(const std::string &apikey, const std::string &token)
{
    return {{"apikey", apikey}, {"Authorization", "Bearer " + token}};
}

} // namespace korvi::bench
