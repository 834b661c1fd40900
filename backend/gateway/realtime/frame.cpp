/*
 * Translates between wire frames and the structs used for messages and broadcasts, without keeping
 * state. Text frames are decoded into a Message in the layout the Vsn selects, and encoded by
 * encodeTextRaw, which encodeText feeds with a dumped payload. Binary frames come in as kind 3
 * through decodeBinary and go out as kind 4 through encodeUserBroadcast; userBroadcastAsJson gives
 * the same broadcast as JSON for text frames. Malformed input and fields that do not fit give
 * nullopt.
 */
#include "gateway/realtime/frame.h"

#include "gateway/common/json.h"

namespace korvi::gw::realtime {

using nlohmann::json;

namespace {

// Clears ok on an unsupported kind and never sets it, so one flag can serve several calls.
// Integers become text: 7 is kept as `7`, and refText would write it back as a quoted string.
std::optional<std::string> refOf(const json &v, bool &ok)
{
    if (v.is_null())
        return std::nullopt;
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number_integer())
        return std::to_string(v.get<long long>());
    ok = false;
    return std::nullopt;
}

std::string jsonQuote(std::string_view s)
{
    // With the replace handler invalid UTF-8 turns into U+FFFD; the default handler would throw.
    return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string refText(const std::optional<std::string> &r)
{
    return r ? jsonQuote(*r) : std::string("null");
}

} // namespace

std::optional<Message> decodeText(Vsn vsn, std::string_view text)
{
    // Bounded: a frame nested thousands deep would exhaust the stack when copied or dumped.
    auto parsed = gw::parseJson(text);
    if (!parsed)
        return std::nullopt;
    json j = std::move(*parsed);
    Message m;
    bool ok = true;
    if (vsn == Vsn::V2) {
        // The size test has to come before the indexing. The order is join_ref, ref, topic, event,
        // payload.
        if (!j.is_array() || j.size() != 5 || !j[2].is_string() || !j[3].is_string())
            return std::nullopt;
        m.joinRef = refOf(j[0], ok);
        m.ref = refOf(j[1], ok);
        m.topic = j[2].get<std::string>();
        m.event = j[3].get<std::string>();
        m.payload = std::move(j[4]);
    } else {
        if (!j.is_object())
            return std::nullopt;
        auto topic = j.find("topic");
        auto event = j.find("event");
        if (topic == j.end() || event == j.end() || !topic->is_string() || !event->is_string())
            return std::nullopt;
        m.topic = topic->get<std::string>();
        m.event = event->get<std::string>();
        if (auto r = j.find("ref"); r != j.end())
            m.ref = refOf(*r, ok);
        if (auto r = j.find("join_ref"); r != j.end())
            m.joinRef = refOf(*r, ok);
        if (auto p = j.find("payload"); p != j.end())
            m.payload = std::move(*p);
    }
    // Tested once for both refs: a boolean, fraction or object as a ref rejects the whole message.
    if (!ok)
        return std::nullopt;
    // Covers an explicit null, so a decoded payload is never null; one left out of the object
    // layout already has the default `{}`.
    if (m.payload.is_null())
        m.payload = json::object();
    return m;
}

// payloadJson is spliced in unchecked, so it must already be complete JSON. Topic `t`, event `e`,
// payload `{}` and no refs give `[null,null,"t","e",{}]` for V2 and
// `{"topic":"t","event":"e","payload":{},"ref":null}` for V1.
std::string encodeTextRaw(Vsn vsn, const std::optional<std::string> &joinRef,
                          const std::optional<std::string> &ref, std::string_view topic,
                          std::string_view event, std::string_view payloadJson)
{
    std::string out;
    out.reserve(payloadJson.size() + topic.size() + event.size() + 64);
    if (vsn == Vsn::V2) {
        out += '[';
        out += refText(joinRef);
        out += ',';
        out += refText(ref);
        out += ',';
        out += jsonQuote(topic);
        out += ',';
        out += jsonQuote(event);
        out += ',';
        out += payloadJson;
        out += ']';
    } else {
        out += "{\"topic\":";
        out += jsonQuote(topic);
        out += ",\"event\":";
        out += jsonQuote(event);
        out += ",\"payload\":";
        out += payloadJson;
        out += ",\"ref\":";
        out += refText(ref);
        out += '}';
    }
    return out;
}

std::string encodeText(Vsn vsn, const Message &m)
{
    return encodeTextRaw(vsn, m.joinRef, m.ref, m.topic, m.event,
                         m.payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<UserBroadcast> decodeBinary(std::string_view b)
{
    // kind, join_ref_len, ref_len, topic_len, event_len, metadata_len, encoding
    constexpr size_t header = 7;
    if (b.size() < header || static_cast<unsigned char>(b[0]) != 3)
        return std::nullopt;
    auto len = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(b[i])); };
    const size_t jl = len(1), rl = len(2), tl = len(3), el = len(4), ml = len(5);
    const unsigned char enc = static_cast<unsigned char>(b[6]);
    // Checked before anything is cut out, so the substr calls below stay in range. With lengths 1,
    // 1, 4, 2 and 0 the payload starts at byte 7 + 8 = 15 and runs to the end of the frame; it may
    // be empty.
    if (enc > 1 || b.size() < header + jl + rl + tl + el + ml)
        return std::nullopt;
    UserBroadcast u;
    size_t at = header;
    // Each call moves the offset on, so the calls must follow the order of the fields on the wire.
    auto take = [&](size_t n) {
        std::string s(b.substr(at, n));
        at += n;
        return s;
    };
    std::string jr = take(jl), r = take(rl);
    if (!jr.empty())
        u.joinRef = std::move(jr);
    if (!r.empty())
        u.ref = std::move(r);
    u.topic = take(tl);
    u.event = take(el);
    u.metadata = take(ml);
    u.json = enc == 1;
    u.payload = std::string(b.substr(at));
    return u;
}

std::optional<std::string> encodeUserBroadcast(const UserBroadcast &u)
{
    // Each length is sent as one byte; 256 would be written as 0 and shift the fields after it.
    if (u.topic.size() > 255 || u.event.size() > 255 || u.metadata.size() > 255)
        return std::nullopt;
    std::string out;
    out.reserve(5 + u.topic.size() + u.event.size() + u.metadata.size() + u.payload.size());
    out += static_cast<char>(4);
    out += static_cast<char>(u.topic.size());
    out += static_cast<char>(u.event.size());
    out += static_cast<char>(u.metadata.size());
    out += static_cast<char>(u.json ? 1 : 0);
    out += u.topic;
    out += u.event;
    out += u.metadata;
    out += u.payload;
    return out;
}

std::optional<json> userBroadcastAsJson(const UserBroadcast &u)
{
    if (!u.json)
        return std::nullopt;
    auto payload = gw::parseJson(u.payload);
    if (!payload)
        return std::nullopt;
    json out = {{"type", "broadcast"}, {"event", u.event}, {"payload", std::move(*payload)}};
    // Unparsable metadata only costs the `meta` key, whereas an unparsable payload fails the whole
    // conversion.
    if (!u.metadata.empty()) {
        if (auto meta = gw::parseJson(u.metadata))
            out["meta"] = std::move(*meta);
    }
    return out;
}

} // namespace korvi::gw::realtime
