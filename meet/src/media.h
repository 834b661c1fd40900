#pragma once
// The media side of one participant: a GStreamer webrtcbin that answers the client's
// publisher offer (its data channels and published tracks), and a second webrtcbin that offers
// the client its subscriber connection, carrying the other participants' RTP as it came in
// (no transcoding). Callbacks come from GStreamer's threads; the owner posts them to its own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace korvi::meet {

// One published RTP stream, shared by its publisher's connection and the subscribers'.
class TrackFeed
{
public:
    struct Impl;
    explicit TrackFeed(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

    bool isAudio() const;
    std::string mid() const;
    // Mean linear audio level (0..1) of the packets since the last call, from the audio-level
    // header extension; negative when no packet carried one.
    float takeLevel();
    // Packets received and lost (sequence gaps) since the last call.
    void takeCounts(unsigned *received, unsigned *lost);
    // Asks the publisher for a key frame (rate-limited), e.g. for a new subscriber.
    void requestKeyFrame();

    const std::shared_ptr<Impl> &impl() const { return m_impl; }

private:
    std::shared_ptr<Impl> m_impl;
};

class PeerMedia
{
public:
    struct Callbacks
    {
        std::function<void(std::string sdp)> answer;
        // candidate line, mid, m-line index
        std::function<void(std::string candidate, std::string mid, unsigned mline)> candidate;
        // a data packet from the client (label of the channel it came on)
        std::function<void(std::string label, std::string bytes)> data;
        // the client's data channel of that label is open: sendData can reach it now
        std::function<void(std::string label)> channelOpen;
        std::function<void(bool connected)> connection;
        // a published stream started to arrive (its media section's track id from the offer)
        std::function<void(std::shared_ptr<TrackFeed> feed, std::string trackId)> feed;
    };

    static bool initialize(std::string *error);

    explicit PeerMedia(Callbacks callbacks);
    ~PeerMedia();
    PeerMedia(const PeerMedia &) = delete;
    PeerMedia &operator=(const PeerMedia &) = delete;

    // The client's offer; the answer comes through Callbacks::answer.
    bool handleOffer(const std::string &sdp);
    void addRemoteCandidate(const std::string &candidate, unsigned mline);
    // Sends on the client's data channel of that label ("_reliable" or "_lossy"); false while
    // that channel is not open yet (Callbacks::channelOpen says when it is).
    bool sendData(const std::string &label, const std::string &bytes);

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

// The subscriber connection: we offer, the client answers. It is the client's primary
// connection: it carries our data channels ("_reliable", "_lossy"), made with it, so the first
// offer has them even when there is no track yet. Tracks may come and go at any time; offers are
// made one at a time and a change during one leads to the next. No offer goes out before start().
class SubscriberMedia
{
public:
    struct Callbacks
    {
        std::function<void(std::string sdp, unsigned id)> offer;
        std::function<void(std::string candidate, std::string mid, unsigned mline)> candidate;
        std::function<void(bool connected)> connection;
        // our data channel of that label is open: sendData can reach the client on it
        std::function<void(std::string label)> channelOpen;
    };

    explicit SubscriberMedia(Callbacks callbacks);
    ~SubscriberMedia();
    SubscriberMedia(const SubscriberMedia &) = delete;
    SubscriberMedia &operator=(const SubscriberMedia &) = delete;

    // The first offer, with the tracks added so far.
    void start();
    // The stream id the clients read (publisher sid | track sid) names the track on their side.
    void addTrack(const std::shared_ptr<TrackFeed> &feed, const std::string &participantSid,
                  const std::string &trackSid);
    void removeTrack(const std::string &trackSid);
    bool hasTrack(const std::string &trackSid) const;
    // The client's answer to offer `id` (0: a client that does not say which). An answer that
    // comes when none is awaited, or names another offer than the last one, is dropped (false):
    // an offer sent again may be answered twice.
    bool handleAnswer(const std::string &sdp, unsigned id);
    void addRemoteCandidate(const std::string &candidate, unsigned mline);
    // Sends on our data channel of that label; false while it is not open yet.
    bool sendData(const std::string &label, const std::string &bytes);

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

// SSRCs of ours for the sending sections an offer names none in, and the streams that took
// them (see media.cpp).
struct SsrcAliases
{
    std::mutex mutex;
    std::set<uint32_t> named;              // in the offer
    unsigned midId = 0;                    // of the mid header extension
    std::map<std::string, uint32_t> byMid; // our SSRC of each section that names none
    std::map<uint32_t, uint32_t> toAlias;  // the sender's SSRC -> ours
    std::map<uint32_t, uint32_t> toSender; // ours -> the sender's
    // Retransmissions (RTX) are turned back into the packets they carry on the way in, so that
    // they repair their stream whatever webrtcbin makes of them: the payload type each RTX
    // payload type repairs (one table for the offer: bundled sections share payload types);
    // the stream (as webrtcbin knows it) each RTX stream repairs, from the offer's FID groups
    // or, for a section that names no SSRC, learned by mid; and those sections' mids.
    // RTX packets that carry no packet (padding, sent to probe bandwidth) go on as a stream of
    // their own, so that they count in the congestion feedback: in a section that names no
    // SSRC under our SSRC for it (paired with the section's by FID in the offer webrtcbin gets).
    std::map<unsigned, unsigned> rtxApt;
    std::map<uint32_t, uint32_t> rtxOf;
    std::set<std::string> rtxTaken;
    std::map<std::string, uint32_t> rtxByMid;
    // The simulcast layer each section is answered with (see bestLayers).
    std::map<std::string, std::string> layerByMid;
    // SSRCs (the offer's and ours) of video: those streams are repaired by retransmission.
    std::set<uint32_t> video;

    // The offer as webrtcbin gets it: our SSRC in each sending section that names none, without
    // the rid and simulcast lines it cannot follow.
    std::string rewrite(const std::string &sdp);
};

// Pure helpers, exposed for tests.
// The track id of each media section's msid, by mid.
std::string msidTrackOf(const std::string &sdp, const std::string &mid);
// The mids of the sections that send media (sendonly or sendrecv, port not 0).
std::vector<std::string> sendingMids(const std::string &sdp);
// The extension id of `uri` in the section of `mid` (or any section when mid is empty); 0 if none.
unsigned extmapIdOf(const std::string &sdp, const std::string &mid, const std::string &uri);
// The one simulcast layer (rid) asked for in each section that offers several, by mid: the
// highest, which is the one with the largest max-width x max-height where the offer says, else
// the last one listed (the clients list their layers from the lowest up). Paused layers are
// left out.
std::map<std::string, std::string> bestLayers(const std::string &sdp);
// An RTX packet (RFC 4588) turned back into the packet it carries: the original sequence
// number from its payload's first two bytes, payload type `pt`, SSRC `ssrc`; header extensions
// kept, padding dropped. Empty for a packet that carries none (padding only, or not RTP).
std::string restoredFromRtx(const std::string &packet, uint32_t ssrc, unsigned pt);
// Our answer (as webrtcbin makes it) with the header extensions, congestion feedback and
// simulcast layer (of `layers`, by mid) it takes over from the offer.
std::string answerWithExtensions(const std::string &offer, const std::string &answer,
                                 const std::map<std::string, std::string> &layers);

} // namespace korvi::meet
