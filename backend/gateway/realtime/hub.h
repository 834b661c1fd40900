#pragma once

#include "gateway/realtime/filter.h"
#include "gateway/realtime/frame.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvi::gw::realtime {

// Where frames for one socket go. Thread-safe: called from any thread.
class Sink
{
public:
    virtual ~Sink() = default;
    virtual void deliver(std::shared_ptr<const std::string> frame, bool binary) = 0;
    // Several text frames in this order, handed over at once: a burst costs one wake-up of
    // the socket per batch instead of one per frame.
    virtual void deliverText(std::vector<std::shared_ptr<const std::string>> frames)
    {
        for (auto &f : frames)
            deliver(std::move(f), false);
    }
};

struct Binding
{
    int64_t id = 0;
    std::string event; // INSERT, UPDATE, DELETE or *
    std::string schema;
    std::string table; // empty: every table of the schema
    std::optional<Filter> filter;
};

// What other sockets and the change feed need to know about one joined channel. Immutable once
// published; an update (new token, new permissions) publishes a new entry under the same uid.
struct ChannelEntry
{
    uint64_t uid = 0;
    std::weak_ptr<Sink> sink;
    std::string topic; // wire topic, "realtime:conv:1"
    std::string key;   // topic plus public/private: the two never mix
    std::string joinRef;
    Vsn vsn = Vsn::V1;
    bool isPrivate = false;
    bool self = false;
    bool presenceEnabled = false;
    bool readBroadcast = true;
    bool readPresence = true;
    std::vector<Binding> bindings;
    std::string role;
    std::string claims; // JSON text of the verified claims
    std::string sub;
};

using EntryPtr = std::shared_ptr<const ChannelEntry>;

std::string topicKey(const std::string &topic, bool isPrivate);

// Joined channels of every socket, presence state, and fan-out of broadcasts and presence diffs.
class Hub
{
public:
    void upsert(EntryPtr e);
    // Drops the channel; its presence leaves are sent to the rest of the topic.
    void remove(uint64_t uid);

    std::vector<EntryPtr> members(const std::string &key) const;
    // With the generation they were read at (see generation()).
    std::vector<EntryPtr> subscribers(const std::string &schema, const std::string &table,
                                      uint64_t *generation = nullptr) const;
    // Moves on whenever a channel joins, leaves or is updated: what was worked out from the
    // channels of an older generation may be stale.
    uint64_t generation() const { return m_generation.load(std::memory_order_acquire); }
    size_t size() const;

    // Sends a broadcast from `from` to the topic. Exactly one of jsonPayload / user is set.
    void broadcast(const ChannelEntry &from, const nlohmann::json *jsonPayload,
                   const UserBroadcast *user);

    // Tracks (or re-tracks) the channel's presence; the diff goes to the topic. A meta equal to
    // the tracked one changes nothing.
    void track(const ChannelEntry &from, const std::string &presenceKey, nlohmann::json meta);
    void untrack(uint64_t uid);
    nlohmann::json presenceState(const std::string &key) const;

private:
    struct Meta
    {
        uint64_t uid;
        std::string phxRef;
        nlohmann::json meta;
    };
    struct Tracked
    {
        std::string key; // topic key
        std::string presenceKey;
    };

    nlohmann::json untrackLocked(uint64_t uid); // returns the diff, or null
    void sendPresenceDiff(const std::string &key, const nlohmann::json &diff);
    std::string nextRef();

    mutable std::mutex m_mu;
    std::unordered_map<uint64_t, EntryPtr> m_byUid;
    std::unordered_map<std::string, std::vector<EntryPtr>> m_byTopic;
    std::unordered_map<std::string, std::map<std::string, std::vector<Meta>>> m_presence;
    std::unordered_map<uint64_t, Tracked> m_tracked;
    uint64_t m_refCounter = 0;
    std::atomic<uint64_t> m_generation{1};
};

} // namespace korvi::gw::realtime
