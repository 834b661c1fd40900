/*
 * The plain request and response values that the HTTP server and the routes exchange. The server
 * fills a Request, a handler returns a Response, and the server adds the framing and CORS headers
 * when it writes it.
 */
#pragma once

#include "gateway/common/util.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvi::gw {

struct Request
{
    std::string method;   // upper case: GET, POST...
    std::string path;     // decoded, without the query
    std::string rawQuery; // as received
    util::QueryParams query;
    std::map<std::string, std::string> headers; // lower-case names; repeats joined with ", "
    std::string body;
    std::string remoteIp;

    // The name must be given in lower case, as the keys are stored. The reference for an absent
    // header points to a shared empty string, so it stays valid; a found one lives as long as the
    // request.
    const std::string &header(const std::string &lowerName) const
    {
        static const std::string empty;
        auto it = headers.find(lowerName);
        return it == headers.end() ? empty : it->second;
    }
    bool hasHeader(const std::string &lowerName) const { return headers.count(lowerName) != 0; }
    // The first value wins when a key is repeated.
    std::string queryValue(const std::string &key) const
    {
        for (const auto &[k, v] : query)
            if (k == key)
                return v;
        return {};
    }
};

struct Response
{
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool omitBody = false; // HEAD and 204

    // Replaces a header of the same name, compared with case, so that setting it twice does not
    // send it twice.
    Response &set(std::string name, std::string value)
    {
        for (auto &h : headers)
            if (h.first == name) {
                h.second = std::move(value);
                return *this;
            }
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    static Response json(int status, std::string body)
    {
        Response r;
        r.status = status;
        r.body = std::move(body);
        r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
        return r;
    }
    static Response empty(int status)
    {
        Response r;
        r.status = status;
        r.omitBody = true;
        return r;
    }
};

} // namespace korvi::gw
