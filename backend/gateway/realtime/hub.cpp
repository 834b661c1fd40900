/*
 * Registers joined channels by uid and by topic key, keeps their presence, and sends broadcasts
 * and presence diffs to the members of a topic. One mutex guards the four maps and the ref
 * counter. Changes are made under it, but sending works on a snapshot from members() with the lock
 * released, which is possible because entries are immutable. The private helpers differ here:
 * untrackLocked and nextRef need the lock held, sendPresenceDiff needs it free. upsert and remove
 * also move the generation on, which subscribers() can return with its list.
 */
#include "gateway/realtime/hub.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace korvi::gw::realtime {

using nlohmann::json;

namespace {

std::string dump(const json &j)
{
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void send(const EntryPtr &to, std::shared_ptr<const std::string> frame, bool binary)
{
    if (auto s = to->sink.lock())
        s->deliver(std::move(frame), binary);
}

// readPresence counts for private channels only; a public one needs just presenceEnabled.
bool readsPresence(const ChannelEntry &e)
{
    return e.presenceEnabled && (!e.isPrivate || e.readPresence);
}

} // namespace

std::string topicKey(const std::string &topic, bool isPrivate)
{
    return (isPrivate ? "p:" : "u:") + topic;
}

void Hub::upsert(EntryPtr e)
{
    std::lock_guard lock(m_mu);
    // Only the list of the entry's own key is searched, so an update has to keep the key its uid
    // was first published with.
    auto &list = m_byTopic[e->key];
    auto it =
        std::find_if(list.begin(), list.end(), [&](const EntryPtr &x) { return x->uid == e->uid; });
    if (it != list.end())
        *it = e;
    else
        list.push_back(e);
    m_byUid[e->uid] = std::move(e);
    // Raised while the lock is held, so that subscribers() cannot pair a new list with an old
    // number.
    m_generation.fetch_add(1, std::memory_order_acq_rel);
}

void Hub::remove(uint64_t uid)
{
    json diff;
    std::string key;
    {
        std::lock_guard lock(m_mu);
        auto it = m_byUid.find(uid);
        if (it == m_byUid.end())
            return;
        key = it->second->key;
        diff = untrackLocked(uid);
        m_byUid.erase(it);
        auto &list = m_byTopic[key];
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const EntryPtr &x) { return x->uid == uid; }),
                   list.end());
        if (list.empty())
            m_byTopic.erase(key);
        m_generation.fetch_add(1, std::memory_order_acq_rel);
    }
    // Sent after the block has released m_mu, as members() locks it again and std::mutex is not
    // recursive. The channel is off the list by now and does not get its own leave.
    if (!diff.is_null())
        sendPresenceDiff(key, diff);
}

std::vector<EntryPtr> Hub::members(const std::string &key) const
{
    std::lock_guard lock(m_mu);
    auto it = m_byTopic.find(key);
    return it == m_byTopic.end() ? std::vector<EntryPtr>{} : it->second;
}

std::vector<EntryPtr> Hub::subscribers(const std::string &schema, const std::string &table,
                                       uint64_t *generation) const
{
    std::vector<EntryPtr> out;
    std::lock_guard lock(m_mu);
    if (generation)
        *generation = m_generation.load(std::memory_order_acquire);
    for (const auto &[uid, e] : m_byUid) {
        // One match is enough: a channel with several fitting bindings is listed once. Their event
        // and filter are not looked at here.
        for (const auto &b : e->bindings) {
            if (b.schema == schema && (b.table.empty() || b.table == table)) {
                out.push_back(e);
                break;
            }
        }
    }
    return out;
}

size_t Hub::size() const
{
    std::lock_guard lock(m_mu);
    return m_byUid.size();
}

void Hub::broadcast(const ChannelEntry &from, const json *jsonPayload, const UserBroadcast *user)
{
    // Each serializer's frame is built once, on first need.
    std::shared_ptr<const std::string> v1, v2;
    bool v2Binary = false;
    std::optional<json> userJson;
    if (user)
        userJson = userBroadcastAsJson(*user);
    auto frameFor = [&](Vsn vsn) -> std::shared_ptr<const std::string> {
        auto &slot = vsn == Vsn::V1 ? v1 : v2;
        if (slot)
            return slot;
        // A V2 socket gets the binary form if the fields fit their length bytes, and otherwise
        // JSON text when there is any. v2Binary records which, so frameFor has to run before the
        // flag is read for sending.
        if (user && vsn == Vsn::V2) {
            UserBroadcast out = *user;
            out.topic = from.topic;
            if (auto bin = encodeUserBroadcast(out)) {
                v2Binary = true;
                return slot = std::make_shared<const std::string>(std::move(*bin));
            }
        }
        const json *p = jsonPayload ? jsonPayload : (userJson ? &*userJson : nullptr);
        if (!p)
            return nullptr; // raw bytes cannot reach a JSON-only subscriber
        return slot = std::make_shared<const std::string>(encodeTextRaw(
                   vsn, std::nullopt, std::nullopt, from.topic, "broadcast", dump(*p)));
    };
    for (const auto &m : members(from.key)) {
        // Compared by uid rather than by pointer, since an update replaces the entry.
        if (m->uid == from.uid && !from.self)
            continue;
        if (m->isPrivate && !m->readBroadcast)
            continue;
        auto f = frameFor(m->vsn);
        if (f)
            send(m, f, m->vsn == Vsn::V2 && v2Binary);
    }
}

// Needs m_mu held, as the counter is a plain integer. The random prefix is drawn once per process:
// with prefix `F00a3f1` the twelfth ref is `F00a3f112`.
std::string Hub::nextRef()
{
    static const std::string prefix = [] {
        std::random_device rd;
        std::uniform_int_distribution<unsigned> d(0, 0xffffff);
        char buf[8];
        std::snprintf(buf, sizeof buf, "%06x", d(rd));
        return "F" + std::string(buf);
    }();
    return prefix + std::to_string(++m_refCounter);
}

// A channel has one meta at a time, so a re-track replaces the old one. If it was tracked as `ann`
// with ref r1, a changed meta puts the old one under leaves.ann with phx_ref r1, and the new one
// under joins.ann with phx_ref r2 and phx_ref_prev r1. meta has to be a JSON object, because the
// refs are added to it as keys.
void Hub::track(const ChannelEntry &from, const std::string &presenceKey, json meta)
{
    json diff = {{"joins", json::object()}, {"leaves", json::object()}};
    {
        std::lock_guard lock(m_mu);
        auto &topic = m_presence[from.key];
        std::optional<Meta> previous;
        if (auto t = m_tracked.find(from.uid); t != m_tracked.end()) {
            auto &metas = topic[t->second.presenceKey];
            auto it = std::find_if(metas.begin(), metas.end(),
                                   [&](const Meta &x) { return x.uid == from.uid; });
            if (it != metas.end()) {
                if (t->second.presenceKey == presenceKey && it->meta == meta)
                    return; // identical re-track
                // Copied before the erase destroys the element; its ref is still needed for both
                // halves of the diff.
                previous = *it;
                metas.erase(it);
            }
            if (metas.empty())
                topic.erase(t->second.presenceKey);
            if (previous) {
                json left = previous->meta;
                left["phx_ref"] = previous->phxRef;
                diff["leaves"][t->second.presenceKey]["metas"].push_back(std::move(left));
            }
        }
        Meta m{from.uid, nextRef(), std::move(meta)};
        json joined = m.meta;
        joined["phx_ref"] = m.phxRef;
        if (previous)
            joined["phx_ref_prev"] = previous->phxRef;
        diff["joins"][presenceKey]["metas"].push_back(std::move(joined));
        topic[presenceKey].push_back(std::move(m));
        m_tracked[from.uid] = Tracked{from.key, presenceKey};
    }
    sendPresenceDiff(from.key, diff);
}

void Hub::untrack(uint64_t uid)
{
    json diff;
    std::string key;
    {
        std::lock_guard lock(m_mu);
        auto t = m_tracked.find(uid);
        if (t == m_tracked.end())
            return;
        // Read before untrackLocked, which erases the record that holds the key.
        key = t->second.key;
        diff = untrackLocked(uid);
    }
    // Unlike in remove(), the channel is still a member, so it gets its own leave if it reads
    // presence.
    if (!diff.is_null())
        sendPresenceDiff(key, diff);
}

// Call with m_mu held. Null means there is nothing to announce: the uid was not tracked or its
// meta was not found.
json Hub::untrackLocked(uint64_t uid)
{
    auto t = m_tracked.find(uid);
    if (t == m_tracked.end())
        return nullptr;
    auto topicIt = m_presence.find(t->second.key);
    json diff = nullptr;
    if (topicIt != m_presence.end()) {
        auto &metas = topicIt->second[t->second.presenceKey];
        auto it =
            std::find_if(metas.begin(), metas.end(), [&](const Meta &x) { return x.uid == uid; });
        if (it != metas.end()) {
            json left = it->meta;
            left["phx_ref"] = it->phxRef;
            diff = {{"joins", json::object()},
                    {"leaves", {{t->second.presenceKey, {{"metas", json::array({left})}}}}}};
            metas.erase(it);
        }
        // The empty list goes first, then the topic if that was its last key, so presenceState()
        // does not report a key without metas.
        if (metas.empty())
            topicIt->second.erase(t->second.presenceKey);
        if (topicIt->second.empty())
            m_presence.erase(topicIt);
    }
    m_tracked.erase(t);
    return diff;
}

json Hub::presenceState(const std::string &key) const
{
    json state = json::object();
    std::lock_guard lock(m_mu);
    auto it = m_presence.find(key);
    if (it == m_presence.end())
        return state;
    for (const auto &[pkey, metas] : it->second) {
        json arr = json::array();
        for (const auto &m : metas) {
            json one = m.meta;
            // The same ref is sent in the diffs, which lets a client match a later leave to an
            // item of this snapshot.
            one["phx_ref"] = m.phxRef;
            arr.push_back(std::move(one));
        }
        state[pkey] = {{"metas", std::move(arr)}};
    }
    return state;
}

void Hub::sendPresenceDiff(const std::string &key, const json &diff)
{
    const std::string payload = dump(diff);
    std::shared_ptr<const std::string> v1;
    for (const auto &m : members(key)) {
        if (!readsPresence(*m))
            continue;
        if (m->vsn == Vsn::V1) {
            if (!v1)
                v1 = std::make_shared<const std::string>(encodeTextRaw(
                    Vsn::V1, std::nullopt, std::nullopt, m->topic, "presence_diff", payload));
            send(m, v1, false);
        } else {
            // 2.0.0 pushes from the channel carry its join_ref.
            send(m,
                 std::make_shared<const std::string>(encodeTextRaw(
                     Vsn::V2, m->joinRef, std::nullopt, m->topic, "presence_diff", payload)),
                 false);
        }
    }
}

} // namespace korvi::gw::realtime
