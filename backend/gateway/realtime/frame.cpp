#include "gateway/realtime/frame.h"

#include "gateway/common/json.h"

namespace korvi::gw::realtime {

using nlohmann::json;

namespace {

std::optional<std::string> ref_of(const json &v, bool &ok)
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

std::string json_quote(std::string_view s)
{
    return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ref_text(const std::optional<std::string> &r)
{
    return r ? json_quote(*r) : std::string("null");
}

} // namespace

std::optional<Message> decode_text(Vsn vsn, std::string_view text)
{
    // Bounded: a frame nested thousands deep would exhaust the stack when copied or dumped.
    auto parsed = gw::parseJson(text);
    if (!parsed)
        return std::nullopt;
    json j = std::move(*parsed);
    Message m;
    bool ok = true;
    if (vsn == Vsn::V2) {
        if (!j.is_array() || j.size() != 5 || !j[2].is_string() || !j[3].is_string())
            return std::nullopt;
        m.join_ref = ref_of(j[0], ok);
        m.ref = ref_of(j[1], ok);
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
            m.ref = ref_of(*r, ok);
        if (auto r = j.find("join_ref"); r != j.end())
            m.join_ref = ref_of(*r, ok);
        if (auto p = j.find("payload"); p != j.end())
            m.payload = std::move(*p);
    }
    if (!ok)
        return std::nullopt;
    if (m.payload.is_null())
        m.payload = json::object();
    return m;
}

std::string encode_text_raw(Vsn vsn, const std::optional<std::string> &join_ref,
                            const std::optional<std::string> &ref, std::string_view topic,
                            std::string_view event, std::string_view payload_json)
{
    std::string out;
    out.reserve(payload_json.size() + topic.size() + event.size() + 64);
    if (vsn == Vsn::V2) {
        out += '[';
        out += ref_text(join_ref);
        out += ',';
        out += ref_text(ref);
        out += ',';
        out += json_quote(topic);
        out += ',';
        out += json_quote(event);
        out += ',';
        out += payload_json;
        out += ']';
    } else {
        out += "{\"topic\":";
        out += json_quote(topic);
        out += ",\"event\":";
        out += json_quote(event);
        out += ",\"payload\":";
        out += payload_json;
        out += ",\"ref\":";
        out += ref_text(ref);
        out += '}';
    }
    return out;
}

std::string encode_text(Vsn vsn, const Message &m)
{
    return encode_text_raw(vsn, m.join_ref, m.ref, m.topic, m.event,
                           m.payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<UserBroadcast> decode_binary(std::string_view b)
{
    // kind, join_ref_len, ref_len, topic_len, event_len, metadata_len, encoding
    constexpr size_t header = 7;
    if (b.size() < header || static_cast<unsigned char>(b[0]) != 3)
        return std::nullopt;
    auto len = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(b[i])); };
    const size_t jl = len(1), rl = len(2), tl = len(3), el = len(4), ml = len(5);
    const unsigned char enc = static_cast<unsigned char>(b[6]);
    if (enc > 1 || b.size() < header + jl + rl + tl + el + ml)
        return std::nullopt;
    UserBroadcast u;
    size_t at = header;
    auto take = [&](size_t n) {
        std::string s(b.substr(at, n));
        at += n;
        return s;
    };
    std::string jr = take(jl), r = take(rl);
    if (!jr.empty())
        u.join_ref = std::move(jr);
    if (!r.empty())
        u.ref = std::move(r);
    u.topic = take(tl);
    u.event = take(el);
    u.metadata = take(ml);
    u.json = enc == 1;
    u.payload = std::string(b.substr(at));
    return u;
}

std::optional<std::string> encode_user_broadcast(const UserBroadcast &u)
{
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

std::optional<json> user_broadcast_as_json(const UserBroadcast &u)
{
    if (!u.json)
        return std::nullopt;
    auto payload = gw::parseJson(u.payload);
    if (!payload)
        return std::nullopt;
    json out = {{"type", "broadcast"}, {"event", u.event}, {"payload", std::move(*payload)}};
    if (!u.metadata.empty()) {
        if (auto meta = gw::parseJson(u.metadata))
            out["meta"] = std::move(*meta);
    }
    return out;
}

} // namespace korvi::gw::realtime
