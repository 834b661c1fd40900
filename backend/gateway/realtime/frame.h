#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace korvi::gw::realtime {

// Serializer chosen by the client with `vsn`: 1.0.0 speaks JSON objects, 2.0.0 JSON arrays
// plus binary broadcast frames.
enum class Vsn { V1, V2 };

struct Message
{
    std::optional<std::string> joinRef;
    std::optional<std::string> ref;
    std::string topic;
    std::string event;
    nlohmann::json payload = nlohmann::json::object();
};

// A text frame from the client; nullopt when it is not a well-formed message.
std::optional<Message> decodeText(Vsn vsn, std::string_view text);

// A text frame for the client. vsn 1.0.0 never carries join_ref.
std::string encodeText(Vsn vsn, const Message &m);
// Same, with the payload already serialized (fan-out serializes it once for many sockets).
std::string encodeTextRaw(Vsn vsn, const std::optional<std::string> &joinRef,
                          const std::optional<std::string> &ref, std::string_view topic,
                          std::string_view event, std::string_view payloadJson);

// A broadcast whose user payload travels as raw bytes (binary kinds 3 and 4).
struct UserBroadcast
{
    std::optional<std::string> joinRef;
    std::optional<std::string> ref;
    std::string topic;
    std::string event;
    std::string metadata; // JSON text or empty
    bool json = true;     // payload is JSON text, else opaque bytes
    std::string payload;
};

// Binary frame from a 2.0.0 client; only kind 3 (user broadcast push) is meaningful.
std::optional<UserBroadcast> decodeBinary(std::string_view bytes);
// Kind 4 frame for 2.0.0 subscribers; nullopt when a field does not fit its length byte.
std::optional<std::string> encodeUserBroadcast(const UserBroadcast &b);

// The JSON broadcast payload ({type, event, payload}) a text subscriber receives for b;
// nullopt when the payload is raw bytes or not valid JSON.
std::optional<nlohmann::json> userBroadcastAsJson(const UserBroadcast &b);

} // namespace korvi::gw::realtime
