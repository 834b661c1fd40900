#pragma once
// Rooms and participants of the meeting service, and the signalling that follows from them.
// Single-threaded: every call comes from the server's one I/O thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "signal.pb.h"
#include "token.h"

namespace korvi::meet {

// One signalling connection, as the rooms see it.
class SignalSink
{
public:
    virtual ~SignalSink() = default;
    virtual void send(const livekit::SignalResponse &msg) = 0;
    // Closes the connection after what was sent so far.
    virtual void close() = 0;
    // Data packets for this participant (over its data channel once media is up).
    virtual void sendData(const livekit::DataPacket &) {}
};

struct Participant
{
    livekit::ParticipantInfo info;
    std::shared_ptr<SignalSink> sink;
    VideoGrant grant;
    std::map<std::string, livekit::TrackInfo> pendingTracks; // by client id, until published
    std::map<std::string, std::string> trackCids;            // client id -> track sid
};

struct Room
{
    livekit::Room info;
    std::vector<std::unique_ptr<Participant>> participants; // join order
    std::uint32_t nextVersion = 1;
    std::map<std::string, float> speaking;                     // sid -> level, as last told
    std::map<std::string, livekit::ConnectionQuality> quality; // sid -> as last told
};

enum class ServiceError { None, NotFound, PermissionDenied };

class RoomRegistry
{
public:
    struct Config
    {
        std::string nodeId = "korvi-meet";
        std::string version = "1.9.0";
        std::int32_t pingInterval = 5; // seconds
        std::int32_t pingTimeout = 15;
    };

    RoomRegistry();
    explicit RoomRegistry(Config config);

    // Whether the participant's subscriber connection is its primary one: the service offers it
    // at once, with the data channels that bring what others send. So for everyone who may
    // subscribe; a participant that only publishes keeps its publisher connection as primary.
    static bool subscriberPrimary(const VideoGrant &grant) { return grant.canSubscribe; }

    // A verified token joins its room (created on first join). A participant already there with
    // the same identity is told DUPLICATE_IDENTITY and closed. Returns the new participant's sid.
    std::string join(const AccessToken &token, std::shared_ptr<SignalSink> sink);
    // A connection that went away (or said leave): the others hear that it left.
    void leave(const std::string &room, const std::string &sid);
    // What a participant's connection says.
    void handle(const std::string &room, const std::string &sid, const livekit::SignalRequest &req);
    // A data packet from a participant: stamped with its identity, relayed to the others on the
    // kind of channel it came on (`lossy`), whatever kind the packet itself claims.
    void relayData(const std::string &room, const std::string &sid, livekit::DataPacket packet,
                   bool lossy = false);

    // The server API.
    ServiceError deleteRoom(const std::string &room);
    ServiceError removeParticipant(const std::string &room, const std::string &identity);
    ServiceError mutePublishedTrack(const std::string &room, const std::string &identity,
                                    const std::string &trackSid, bool muted,
                                    livekit::TrackInfo *out);

    // Who speaks now (sid -> level 0..1), from the media plane: the room hears the changes.
    void updateSpeakers(const std::string &room, const std::map<std::string, float> &levels);
    // Connection quality by sid, from the media plane: everyone hears the changes.
    void updateQuality(const std::string &room,
                       const std::map<std::string, livekit::ConnectionQuality> &quality);
    // The sid of a participant's track, by the client's id for it (or, failing that, the first
    // track of that kind not in `taken`).
    std::string trackSidOf(const std::string &room, const std::string &sid, const std::string &cid,
                           bool audio, const std::vector<std::string> &taken);

    // A track the media plane accepted for a participant: announced to everyone.
    void publishTrack(const std::string &room, const std::string &sid, const std::string &cid);

    // A track its owner stopped sending: gone for everyone.
    void unpublishTrack(const std::string &room, const std::string &sid,
                        const std::string &trackSid);

    const Room *room(const std::string &name) const;
    Participant *participant(const std::string &room, const std::string &sid);

private:
    Room &ensureRoom(const std::string &name);
    void broadcastUpdate(Room &room, const livekit::ParticipantInfo &changed,
                         const std::string &exceptSid = {});
    void sendLeave(Participant &p, livekit::DisconnectReason reason,
                   livekit::LeaveRequest::Action action);
    std::string newId(const char *prefix);
    void dropParticipant(Room &room, const std::string &sid);

    Config m_config;
    std::map<std::string, Room> m_rooms;
    std::uint64_t m_counter = 0;
};

} // namespace korvi::meet
