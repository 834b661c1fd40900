/*
 * Keeps the rooms of a meeting server in memory and turns each change to them into signalling
 * messages. A connection enters through join, speaks through handle and goes through leave or one
 * of the admin calls, while speaker levels and connection quality are fed in from outside. A
 * change to a participant takes the next number from its room's nextVersion before it is sent, so
 * receivers can put updates in order. A room lasts as long as it has participants: join creates
 * it, and leave erases it with the last one, so pointers and references into a room must not be
 * used after such a call.
 */
#include "rooms.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace korvi::meet {

namespace {

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

livekit::SignalResponse updateOf(const livekit::ParticipantInfo &info)
{
    livekit::SignalResponse msg;
    *msg.mutable_update()->add_participants() = info;
    return msg;
}

} // namespace

RoomRegistry::RoomRegistry() : RoomRegistry(Config{}) {}

RoomRegistry::RoomRegistry(Config config) : m_config(std::move(config)) {}

std::string RoomRegistry::newId(const char *prefix)
{
    // Ids only need to be unique within this process and not guessable across restarts.
    static std::mt19937_64 rng{std::random_device{}()};
    // 57 characters: I, O, l, 0 and 1 are left out.
    static constexpr char digits[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::string id = prefix;
    std::uint64_t v = rng() ^ ++m_counter;
    for (int i = 0; i < 12; ++i) {
        id.push_back(digits[v % (sizeof digits - 1)]);
        v /= sizeof digits - 1;
        // A 64-bit value has at most 11 digits in base 57 (57^11 is about 2.06e19, 2^64 about
        // 1.84e19), so v runs out before the twelfth character. Without a new draw the rest of the
        // id would be 'A', the digit for zero.
        if (v == 0)
            v = rng();
    }
    return id;
}

// Finds the room or makes it with a new sid. The reference stays good while other rooms come and
// go, since std::map does not move its elements; it ends when this room is erased.
Room &RoomRegistry::ensureRoom(const std::string &name)
{
    auto it = m_rooms.find(name);
    if (it != m_rooms.end())
        return it->second;
    Room &room = m_rooms[name];
    room.info.set_sid(newId("RM_"));
    room.info.set_name(name);
    room.info.set_creation_time(nowMs() / 1000);
    room.info.set_creation_time_ms(nowMs());
    room.info.set_empty_timeout(300);
    room.info.set_departure_timeout(20);
    return room;
}

const Room *RoomRegistry::room(const std::string &name) const
{
    auto it = m_rooms.find(name);
    return it == m_rooms.end() ? nullptr : &it->second;
}

// Searches by sid and gives nullptr when the room or the sid is unknown, which lets callers ignore
// requests for a participant that has gone. The pointer survives others joining, because the
// vector holds unique_ptrs and moves only those, but not the removal of this participant.
Participant *RoomRegistry::participant(const std::string &roomName, const std::string &sid)
{
    auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return nullptr;
    for (auto &p : it->second.participants) {
        if (p->info.sid() == sid)
            return p.get();
    }
    return nullptr;
}

// Tells a participant why it must go and closes its sink, but leaves it in the room: removing it
// is up to the caller. The message has to be sent before close, which lets out only what was
// queued earlier.
void RoomRegistry::sendLeave(Participant &p, livekit::DisconnectReason reason,
                             livekit::LeaveRequest::Action action)
{
    livekit::SignalResponse msg;
    auto *l = msg.mutable_leave();
    l->set_reason(reason);
    l->set_action(action);
    l->set_can_reconnect(action != livekit::LeaveRequest::DISCONNECT);
    p.sink->send(msg);
    p.sink->close();
}

// The changed participant is left out as well as exceptSid: it asked for the change itself or
// hears of it in a message of its own, such as the join answer or track_published.
void RoomRegistry::broadcastUpdate(Room &room, const livekit::ParticipantInfo &changed,
                                   const std::string &exceptSid)
{
    const auto msg = updateOf(changed);
    for (auto &p : room.participants) {
        if (p->info.sid() != exceptSid && p->info.sid() != changed.sid())
            p->sink->send(msg);
    }
}

// Takes a participant out and tells the rest that it is DISCONNECTED. The info is copied first
// because erase destroys the Participant. The room stays even if it is now empty: join still holds
// a reference to it after dropping an older connection, so erasing empty rooms is left to leave.
void RoomRegistry::dropParticipant(Room &room, const std::string &sid)
{
    auto it = std::find_if(room.participants.begin(), room.participants.end(),
                           [&](const auto &p) { return p->info.sid() == sid; });
    if (it == room.participants.end())
        return;
    livekit::ParticipantInfo gone = (*it)->info;
    gone.set_state(livekit::ParticipantInfo::DISCONNECTED);
    gone.set_version(room.nextVersion++);
    room.participants.erase(it);
    room.info.set_num_participants(static_cast<std::uint32_t>(room.participants.size()));
    broadcastUpdate(room, gone);
}

// Answers the newcomer first, then adds it to the room and tells the others. In this order the
// join answer precedes any broadcast to the new sink, and the list of other participants cannot
// contain the newcomer itself.
std::string RoomRegistry::join(const AccessToken &token, std::shared_ptr<SignalSink> sink)
{
    Room &room = ensureRoom(token.video.room);
    // One connection per identity: the older one gives way.
    for (auto &p : room.participants) {
        if (p->info.identity() == token.identity) {
            // A copy, since the participant that owns this string is destroyed inside
            // dropParticipant.
            const std::string old = p->info.sid();
            sendLeave(*p, livekit::DUPLICATE_IDENTITY, livekit::LeaveRequest::DISCONNECT);
            dropParticipant(room, old);
            // The erase has invalidated the loop's iterators, so the loop must end here. One match
            // is enough, because this step keeps an identity from being in a room twice.
            break;
        }
    }

    auto p = std::make_unique<Participant>();
    p->sink = std::move(sink);
    p->grant = token.video;
    auto &info = p->info;
    info.set_sid(newId("PA_"));
    info.set_identity(token.identity);
    info.set_name(token.name);
    info.set_metadata(token.metadata);
    for (const auto &[k, v] : token.attributes)
        (*info.mutable_attributes())[k] = v;
    info.set_state(livekit::ParticipantInfo::JOINED);
    info.set_joined_at(nowMs() / 1000);
    info.set_joined_at_ms(nowMs());
    info.set_version(room.nextVersion++);
    auto *perm = info.mutable_permission();
    perm->set_can_publish(token.video.canPublish);
    perm->set_can_subscribe(token.video.canSubscribe);
    perm->set_can_publish_data(token.video.canPublishData);
    perm->set_hidden(token.video.hidden);

    livekit::SignalResponse msg;
    auto *j = msg.mutable_join();
    // The newcomer is not in the vector yet, hence the + 1: with two participants present, the
    // answer says 3.
    room.info.set_num_participants(static_cast<std::uint32_t>(room.participants.size() + 1));
    *j->mutable_room() = room.info;
    *j->mutable_participant() = info;
    for (const auto &o : room.participants)
        *j->add_other_participants() = o->info;
    j->set_server_version(m_config.version);
    j->set_ping_interval(m_config.pingInterval);
    j->set_ping_timeout(m_config.pingTimeout);
    auto *si = j->mutable_server_info();
    si->set_edition(livekit::ServerInfo::Standard);
    si->set_version(m_config.version);
    si->set_protocol(16);
    si->set_node_id(m_config.nodeId);
    // WsSession decides by the same function whether to create and offer a subscriber connection.
    // If the two disagreed, the client would wait for a connection that is not its primary one.
    j->set_subscriber_primary(subscriberPrimary(token.video));
    p->sink->send(msg);

    const std::string sid = info.sid();
    const livekit::ParticipantInfo announced = info;
    room.participants.push_back(std::move(p));
    broadcastUpdate(room, announced);
    return sid;
}

// Does nothing for an unknown room or sid. When the last participant goes, the version counter and
// the last told speakers and qualities go with the room, and a later join under the same name
// starts a room with a new sid.
void RoomRegistry::leave(const std::string &roomName, const std::string &sid)
{
    auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return;
    dropParticipant(it->second, sid);
    if (it->second.participants.empty())
        m_rooms.erase(it);
}

void RoomRegistry::handle(const std::string &roomName, const std::string &sid,
                          const livekit::SignalRequest &req)
{
    Participant *p = participant(roomName, sid);
    if (!p)
        return;
    // participant() has just found this room, so operator[] cannot create one here.
    Room &room = m_rooms[roomName];
    switch (req.message_case()) {
    case livekit::SignalRequest::kPingReq: {
        livekit::SignalResponse msg;
        // The client's own timestamp goes back unchanged, so it can measure the round trip without
        // comparing its clock with the server's.
        msg.mutable_pong_resp()->set_last_ping_timestamp(req.ping_req().timestamp());
        msg.mutable_pong_resp()->set_timestamp(nowMs());
        p->sink->send(msg);
        break;
    }
    case livekit::SignalRequest::kPing: {
        livekit::SignalResponse msg;
        msg.set_pong(nowMs());
        p->sink->send(msg);
        break;
    }
    case livekit::SignalRequest::kAddTrack: {
        const auto &a = req.add_track();
        if (!p->grant.canPublish)
            break;
        livekit::TrackInfo t;
        t.set_sid(newId("TR_"));
        t.set_type(a.type());
        t.set_name(a.name());
        t.set_muted(a.muted());
        t.set_width(a.width());
        t.set_height(a.height());
        t.set_source(a.source());
        t.set_stream(a.stream());
        *t.mutable_layers() = a.layers();
        t.set_simulcast(a.layers_size() > 1);
        // Waits under the client's id for publishTrack, which is called next and moves it into the
        // participant's info.
        p->pendingTracks[a.cid()] = t;
        // Announced at once: media that never comes shows as a track without frames.
        publishTrack(roomName, sid, a.cid());
        break;
    }
    case livekit::SignalRequest::kMute: {
        // Only the sender's own tracks are searched, so naming another participant's track mutes
        // nothing.
        for (auto &t : *p->info.mutable_tracks()) {
            if (t.sid() == req.mute().sid())
                t.set_muted(req.mute().muted());
        }
        p->info.set_version(room.nextVersion++);
        broadcastUpdate(room, p->info);
        break;
    }
    case livekit::SignalRequest::kUpdateMetadata: {
        // Metadata belongs to the token function; names and attributes are left as issued.
        break;
    }
    case livekit::SignalRequest::kLeave:
        // This destroys p and possibly the room, so nothing after it may use either.
        leave(roomName, sid);
        break;
    default:
        break;
    }
}

// Moves a track from pendingTracks into the participant's info. The owner gets track_published,
// which pairs its cid with the new sid, and the others get the whole participant. A cid that is
// not pending returns early, so a second call for the same cid announces nothing.
void RoomRegistry::publishTrack(const std::string &roomName, const std::string &sid,
                                const std::string &cid)
{
    Participant *p = participant(roomName, sid);
    if (!p)
        return;
    auto it = p->pendingTracks.find(cid);
    if (it == p->pendingTracks.end())
        return;
    livekit::SignalResponse msg;
    msg.mutable_track_published()->set_cid(cid);
    *msg.mutable_track_published()->mutable_track() = it->second;
    *p->info.add_tracks() = it->second;
    p->trackCids[cid] = it->second.sid();
    p->pendingTracks.erase(it);
    p->info.set_is_publisher(true);
    p->sink->send(msg);
    Room &room = m_rooms[roomName];
    p->info.set_version(room.nextVersion++);
    broadcastUpdate(room, p->info);
}

void RoomRegistry::unpublishTrack(const std::string &roomName, const std::string &sid,
                                  const std::string &trackSid)
{
    Participant *p = participant(roomName, sid);
    if (!p)
        return;
    auto *tracks = p->info.mutable_tracks();
    const auto before = tracks->size();
    tracks->erase(std::remove_if(tracks->begin(), tracks->end(),
                                 [&](const auto &t) { return t.sid() == trackSid; }),
                  tracks->end());
    // The track was unknown or is already unpublished: no version is used up and nobody is told.
    if (tracks->size() == before)
        return;
    // Otherwise trackSidOf would still lead from the client's id to a track that is gone.
    std::erase_if(p->trackCids, [&](const auto &e) { return e.second == trackSid; });
    livekit::SignalResponse msg;
    msg.mutable_track_unpublished()->set_track_sid(trackSid);
    p->sink->send(msg);
    Room &room = m_rooms[roomName];
    p->info.set_version(room.nextVersion++);
    broadcastUpdate(room, p->info);
}

void RoomRegistry::relayData(const std::string &roomName, const std::string &sid,
                             livekit::DataPacket packet, bool lossy)
{
    Participant *from = participant(roomName, sid);
    if (!from || !from->grant.canPublishData)
        return;
    // The sender is who the service says it is, whatever the packet claims.
    packet.set_participant_identity(from->info.identity());
    packet.set_participant_sid(from->info.sid());
    // The packet's own kind is deprecated and not to be trusted (the native core marks its
    // reliable packets lossy): relayed on the lossy channel, such a packet could overtake the
    // reliable ones numbered before it, and receivers drop those as out of order.
    packet.set_kind(lossy ? livekit::DataPacket::LOSSY : livekit::DataPacket::RELIABLE);
    if (packet.has_user()) {
        packet.mutable_user()->set_participant_identity(from->info.identity());
        packet.mutable_user()->set_participant_sid(from->info.sid());
    }
    std::vector<std::string> only(packet.destination_identities().begin(),
                                  packet.destination_identities().end());
    // The packet's own destination list comes first, and the one in the user payload counts only
    // when that is empty. If both are empty, everyone but the sender gets the packet.
    if (packet.has_user() && only.empty())
        only.assign(packet.user().destination_identities().begin(),
                    packet.user().destination_identities().end());
    for (auto &p : m_rooms[roomName].participants) {
        if (p->info.sid() == sid)
            continue;
        if (!only.empty() && std::find(only.begin(), only.end(), p->info.identity()) == only.end())
            continue;
        p->sink->sendData(packet);
    }
}

ServiceError RoomRegistry::deleteRoom(const std::string &roomName)
{
    auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return ServiceError::NotFound;
    // The loop relies on close not changing the participant list. WsSession::close keeps to this:
    // it marks itself as left and does not call back into leave.
    for (auto &p : it->second.participants)
        sendLeave(*p, livekit::ROOM_DELETED, livekit::LeaveRequest::DISCONNECT);
    m_rooms.erase(it);
    return ServiceError::None;
}

ServiceError RoomRegistry::removeParticipant(const std::string &roomName,
                                             const std::string &identity)
{
    auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return ServiceError::NotFound;
    for (auto &p : it->second.participants) {
        if (p->info.identity() == identity) {
            // leave destroys p and may erase the room, so the sid is copied and the method returns
            // without going back to the loop.
            const std::string sid = p->info.sid();
            sendLeave(*p, livekit::PARTICIPANT_REMOVED, livekit::LeaveRequest::DISCONNECT);
            leave(roomName, sid);
            return ServiceError::None;
        }
    }
    return ServiceError::NotFound;
}

ServiceError RoomRegistry::mutePublishedTrack(const std::string &roomName,
                                              const std::string &identity,
                                              const std::string &trackSid, bool muted,
                                              livekit::TrackInfo *out)
{
    auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return ServiceError::NotFound;
    for (auto &p : it->second.participants) {
        if (p->info.identity() != identity)
            continue;
        for (auto &t : *p->info.mutable_tracks()) {
            if (t.sid() != trackSid)
                continue;
            t.set_muted(muted);
            if (out)
                *out = t;
            // The owner's client mutes its own sender; everyone else hears the new state.
            livekit::SignalResponse msg;
            msg.mutable_mute()->set_sid(trackSid);
            msg.mutable_mute()->set_muted(muted);
            p->sink->send(msg);
            p->info.set_version(it->second.nextVersion++);
            const auto update = updateOf(p->info);
            // Unlike broadcastUpdate this includes the owner, which did not ask for the change and
            // needs the new state too.
            for (auto &o : it->second.participants)
                o->sink->send(update);
            return ServiceError::None;
        }
    }
    return ServiceError::NotFound;
}

// Compares the new levels with those of the last call. If A was speaking and now only B is, at
// 0.3, then B goes out as active with 0.3 and A as inactive with 0. Someone in both maps causes no
// message, even when the level moved.
void RoomRegistry::updateSpeakers(const std::string &roomName,
                                  const std::map<std::string, float> &levels)
{
    auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return;
    Room &room = it->second;
    livekit::SignalResponse msg;
    auto *changed = msg.mutable_speakers_changed();
    // Only changes go out: who started (with the level) and who stopped.
    for (const auto &[sid, level] : levels) {
        if (room.speaking.count(sid))
            continue;
        auto *s = changed->add_speakers();
        s->set_sid(sid);
        s->set_level(level);
        s->set_active(true);
    }
    for (const auto &[sid, level] : room.speaking) {
        if (levels.count(sid))
            continue;
        auto *s = changed->add_speakers();
        s->set_sid(sid);
        s->set_level(0);
        s->set_active(false);
    }
    room.speaking = levels;
    if (changed->speakers_size() == 0)
        return;
    for (auto &p : room.participants)
        p->sink->send(msg);
}

void RoomRegistry::updateQuality(const std::string &roomName,
                                 const std::map<std::string, livekit::ConnectionQuality> &quality)
{
    auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return;
    Room &room = it->second;
    livekit::SignalResponse msg;
    for (const auto &[sid, q] : quality) {
        auto old = room.quality.find(sid);
        // A sid not told before has no old entry and counts as changed, so a newcomer's first
        // quality is sent.
        if (old != room.quality.end() && old->second == q)
            continue;
        auto *u = msg.mutable_connection_quality()->add_updates();
        u->set_participant_sid(sid);
        u->set_quality(q);
        u->set_score(q == livekit::EXCELLENT ? 5.f
                     : q == livekit::GOOD    ? 4.f
                     : q == livekit::POOR    ? 2.f
                                             : 0.f);
        room.quality[sid] = q;
    }
    // Sids absent from this report are forgotten without a message; one that returns later is told
    // afresh.
    std::erase_if(room.quality, [&](const auto &e) { return !quality.count(e.first); });
    if (!msg.has_connection_quality())
        return;
    for (auto &p : room.participants)
        p->sink->send(msg);
}

std::string RoomRegistry::trackSidOf(const std::string &roomName, const std::string &sid,
                                     const std::string &cid, bool audio,
                                     const std::vector<std::string> &taken)
{
    Participant *p = participant(roomName, sid);
    if (!p)
        return {};
    if (auto it = p->trackCids.find(cid); !cid.empty() && it != p->trackCids.end())
        return it->second;
    // No match by the client's id, so kind and order decide. With audio tracks TR_a and TR_b and
    // TR_a already taken, the answer is TR_b; with both taken it is empty, and
    // MediaRouter::addFeed then does not forward the media.
    for (const auto &t : p->info.tracks()) {
        const bool isAudio = t.type() == livekit::AUDIO;
        if (isAudio == audio && std::find(taken.begin(), taken.end(), t.sid()) == taken.end())
            return t.sid();
    }
    return {};
}

} // namespace korvi::meet
