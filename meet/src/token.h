#pragma once
// Access tokens of the meeting service: HS256 JWTs signed with an API secret, issued by the
// API key ("iss"), naming the participant ("sub") and what it may do in which room ("video").

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace korvi::meet {

struct VideoGrant
{
    std::string room;
    bool roomJoin = false;
    bool roomAdmin = false;
    bool roomCreate = false;
    bool roomList = false;
    bool canPublish = true; // absent means allowed, as the service reads them
    bool canSubscribe = true;
    bool canPublishData = true;
    bool hidden = false;
};

struct AccessToken
{
    std::string apiKey;
    std::string identity;
    std::string name;
    std::string metadata;
    std::map<std::string, std::string> attributes;
    VideoGrant video;
};

// Keys the service accepts: API key -> secret.
using KeyRing = std::map<std::string, std::string>;

// nullopt with `error` set for a token that is malformed, not HS256, signed by an unknown key
// or with a wrong signature, expired or not yet valid.
std::optional<AccessToken> verifyToken(const std::string &jwt, const KeyRing &keys,
                                       std::chrono::system_clock::time_point now,
                                       std::string *error = nullptr);

// Signs claims with HS256 (tests and tools; the backend mints tokens of its own).
std::string signToken(const nlohmann::json &claims, const std::string &apiKey,
                      const std::string &secret);

std::string base64UrlEncode(const std::string &bytes);
std::optional<std::string> base64UrlDecode(const std::string &text);

} // namespace korvi::meet
