/*
 * Carries a meeting's media with GStreamer, passing RTP packets on without decoding them. A
 * publisher's offer is rewritten and answered, and each stream that arrives becomes a feed whose
 * pad probe measures packets and copies them into the subscribers' appsrcs. A subscriber
 * connection makes the offers itself, one at a time, and remembers changes that come meanwhile.
 * Key frame requests travel back from a subscriber's appsrc through the feed to the publisher's
 * pad. Work arrives on GStreamer's threads, so shared state sits behind the mutex of each
 * connection, feed and alias table, and handlers reach their connection through weak references.
 */
#include "media.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace korvi::meet {

namespace {

constexpr const char *kAudioLevelUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
constexpr const char *kMidUri = "urn:ietf:params:rtp-hdrext:sdes:mid";
constexpr const char *kRidUri = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
constexpr const char *kRepairedRidUri = "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
// The shortest time between two key frame requests for one stream, however many subscribers ask.
constexpr auto kKeyFrameInterval = std::chrono::milliseconds(300);

// Lines of each media section, with the mid it declares.
struct SdpSection
{
    std::string mid;
    std::vector<std::string> lines;
};

// Cuts the SDP at its "m=" lines. What stands before the first one is left out, so attributes
// given for the whole session are not found by the functions built on this. The first line of each
// section is its "m=" line, which sendingMids relies on.
std::vector<SdpSection> sectionsOf(const std::string &sdp)
{
    std::vector<SdpSection> out;
    std::istringstream in(sdp);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("m=", 0) == 0)
            out.emplace_back();
        if (out.empty())
            continue;
        if (line.rfind("a=mid:", 0) == 0)
            out.back().mid = line.substr(6);
        out.back().lines.push_back(line);
    }
    return out;
}

} // namespace

// Gives the track id the publisher chose for a section. For "a=msid:s1 t1" the search starts at 7,
// finds the space at 9 and returns "t1". The result is empty when the section is unknown or names
// no track.
std::string msidTrackOf(const std::string &sdp, const std::string &mid)
{
    for (const auto &s : sectionsOf(sdp)) {
        if (s.mid != mid)
            continue;
        for (const auto &l : s.lines) {
            // a=msid:<stream> <track>, or the older a=ssrc:<n> msid:<stream> <track>
            auto at = l.rfind("a=msid:", 0) == 0 ? 7 : l.find(" msid:");
            if (at == std::string::npos || (at != 7 && l.rfind("a=ssrc:", 0) != 0))
                continue;
            // Steps over the six characters of " msid:", so both spellings go on from the start of
            // the stream id.
            if (at != 7)
                at += 6;
            const auto space = l.find(' ', at);
            if (space != std::string::npos && space + 1 < l.size())
                return l.substr(space + 1);
        }
    }
    return {};
}

// Lists the sections the offer sends media in. A port of 0, as in "m=video 0 ...", marks a
// rejected section and is passed over, as is the data channels' section.
std::vector<std::string> sendingMids(const std::string &sdp)
{
    std::vector<std::string> out;
    for (const auto &s : sectionsOf(sdp)) {
        if (s.lines.empty() || s.lines[0].rfind("m=audio 0 ", 0) == 0 ||
            s.lines[0].rfind("m=video 0 ", 0) == 0)
            continue;
        bool sending = true; // sendrecv when unsaid
        for (const auto &l : s.lines) {
            if (l == "a=recvonly" || l == "a=inactive")
                sending = false;
        }
        if (sending && s.lines[0].rfind("m=application", 0) != 0)
            out.push_back(s.mid);
    }
    return out;
}

// Finds the number an RTP header extension has in the offer. With an empty `mid` the first section
// that names the URI decides. 0 means not offered, which callers take as "do not look for it",
// since 0 is not a valid extension id.
unsigned extmapIdOf(const std::string &sdp, const std::string &mid, const std::string &uri)
{
    for (const auto &s : sectionsOf(sdp)) {
        if (!mid.empty() && s.mid != mid)
            continue;
        for (const auto &l : s.lines) {
            if (l.rfind("a=extmap:", 0) != 0)
                continue;
            const auto space = l.find(' ');
            if (space == std::string::npos)
                continue;
            auto rest = l.substr(space + 1);
            // Cuts off extension attributes that may follow the URI, so the comparison sees the
            // URI alone.
            rest = rest.substr(0, rest.find(' '));
            if (rest == uri)
                return static_cast<unsigned>(
                    std::strtoul(l.c_str() + 9, nullptr, 10)); // "7/sendonly" reads 7
        }
    }
    return 0;
}

// Picks one simulcast layer per section, the one with the largest picture. With "send q;h;f" at
// 320x180, 640x360 and 1280x720 the areas are 57600, 230400 and 921600, so "f" wins. If no sizes
// are given each area is 0 and the last layer listed wins. Sections without simulcast do not
// appear in the result.
std::map<std::string, std::string> bestLayers(const std::string &sdp)
{
    std::map<std::string, std::string> out;
    for (const auto &s : sectionsOf(sdp)) {
        std::map<std::string, long> area; // rid -> max-width x max-height, 0 when unsaid
        std::vector<std::string> listed;
        for (const auto &l : s.lines) {
            if (l.rfind("a=rid:", 0) == 0) {
                std::istringstream fields(l.substr(6));
                std::string rid, dir, params;
                fields >> rid >> dir >> params;
                if (dir != "send")
                    continue;
                long w = 0, h = 0;
                std::istringstream p(params);
                for (std::string kv; std::getline(p, kv, ';');) {
                    if (kv.rfind("max-width=", 0) == 0)
                        w = std::strtol(kv.c_str() + 10, nullptr, 10);
                    else if (kv.rfind("max-height=", 0) == 0)
                        h = std::strtol(kv.c_str() + 11, nullptr, 10);
                }
                area[rid] = w * h;
            } else if (l.rfind("a=simulcast:", 0) == 0) {
                // "send q;h;f[ recv ...]": streams by ';', alternatives of one by ','
                std::istringstream fields(l.substr(12));
                std::string dir, list;
                while (fields >> dir >> list) {
                    if (dir != "send")
                        continue;
                    std::istringstream streams(list);
                    for (std::string one; std::getline(streams, one, ';');) {
                        // Of alternatives such as "h,g" the first stands for the stream. One
                        // marked with "~" starts out paused and is not considered.
                        one = one.substr(0, one.find(','));
                        if (!one.empty() && one[0] != '~')
                            listed.push_back(one);
                    }
                }
            }
        }
        std::string best;
        long bestArea = -1;
        // Goes by the order of the simulcast line, not of the map, because a tie is settled by
        // position. A layer without its own "a=rid" send line is skipped.
        for (const auto &rid : listed) {
            const auto it = area.find(rid);
            if (it == area.end())
                continue;
            if (it->second >= bestArea) { // ties: the later one
                best = rid;
                bestArea = it->second;
            }
        }
        if (!best.empty() && !s.mid.empty())
            out[s.mid] = best;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Published streams

struct TrackFeed::Impl
{
    std::string mid;
    bool audio = false;
    unsigned levelId = 0;
    GstCaps *caps = nullptr; // what subscribers are offered; set with the first packet
    guint ssrc = 0;
    GstPad *pad = nullptr; // the publisher's webrtcbin pad, for key frame requests

    // Taken for each packet on the streaming thread, so nothing slow belongs under it. It is let
    // go before a callback runs or an event or buffer is pushed.
    std::mutex mutex;
    // Each entry holds a reference of its own, given back when the subscriber detaches or the feed
    // ends.
    std::vector<GstElement *> sinks; // subscribers' appsrcs
    // A sum of linear amplitudes, not of decibels, so that dividing it by levelCount gives a true
    // mean.
    double levelSum = 0;
    unsigned levelCount = 0;
    unsigned received = 0;
    unsigned lost = 0;
    // -1 until the first packet, which therefore has no predecessor to count a gap from.
    int lastSeq = -1;
    std::chrono::steady_clock::time_point lastKeyRequest{};

    ~Impl()
    {
        for (auto *s : sinks)
            gst_object_unref(s);
        if (caps)
            gst_caps_unref(caps);
        if (pad)
            gst_object_unref(pad);
    }
};

bool TrackFeed::isAudio() const
{
    return m_impl->audio;
}

std::string TrackFeed::mid() const
{
    return m_impl->mid;
}

// Returns the mean amplitude since the previous call and starts over, so a second reader would
// take values away from the first. 1.0 is full scale; -1 says that no packet carried a level,
// which differs from silence near 0.
float TrackFeed::takeLevel()
{
    std::lock_guard lock(m_impl->mutex);
    const float level = m_impl->levelCount ? float(m_impl->levelSum / m_impl->levelCount) : -1.f;
    m_impl->levelSum = 0;
    m_impl->levelCount = 0;
    return level;
}

// Reading also clears both counters, so each call covers the time since the one before. Both
// pointers must be valid.
void TrackFeed::takeCounts(unsigned *received, unsigned *lost)
{
    std::lock_guard lock(m_impl->mutex);
    *received = m_impl->received;
    *lost = m_impl->lost;
    m_impl->received = m_impl->lost = 0;
}

// Asks the publisher for a new key frame. Requests from many subscribers are merged: of calls at
// 0, 100 and 350 ms the second is dropped, as it falls inside the interval. Audio has no key
// frames and returns at once.
void TrackFeed::requestKeyFrame()
{
    auto &f = *m_impl;
    if (f.audio)
        return;
    GstPad *pad = nullptr;
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(f.mutex);
        if (!f.pad || now - f.lastKeyRequest < kKeyFrameInterval)
            return;
        f.lastKeyRequest = now;
        // The extra reference keeps the pad alive after the lock is released. The event is sent
        // without the lock, since packets of the same stream need it to get through.
        pad = GST_PAD(gst_object_ref(f.pad));
    }
    // Upstream through webrtcbin's receive session, which turns it into a PLI to the sender.
    GstStructure *s = gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN, TRUE,
                                        "ssrc", G_TYPE_UINT, f.ssrc, nullptr);
    gst_pad_send_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, s));
    gst_object_unref(pad);
}

namespace {

// The offer to subscribers names the codec as published, with feedback for key frames only:
// header extensions of the publisher's connection do not apply to theirs.
GstCaps *subscriberCaps(const GstCaps *in, guint ssrc, bool audio)
{
    // Builds new caps that the caller owns, from the first structure of the publisher's caps. It
    // copies field by field, so a field that is not ruled out below reaches the subscriber's
    // offer.
    GstCaps *caps = gst_caps_new_empty();
    const GstStructure *src = gst_caps_get_structure(in, 0);
    GstStructure *s = gst_structure_new_empty("application/x-rtp");
    const int n = gst_structure_n_fields(src);
    for (int i = 0; i < n; ++i) {
        const char *name = gst_structure_nth_field_name(src, i);
        const std::string f = name;
        // Drops what belongs to the publisher's connection alone: extension numbers, feedback
        // types, SSRC attributes, clock and sequence offsets, retransmission and layer settings.
        // What describes the codec itself stays.
        if (f.rfind("extmap-", 0) == 0 || f.rfind("rtcp-fb-", 0) == 0 || f.rfind("a-", 0) == 0 ||
            f.rfind("ssrc", 0) == 0 || f.rfind("x-", 0) == 0 || f == "timestamp-offset" ||
            f == "seqnum-offset" || f == "clock-base" || f == "seqnum-base" ||
            f.rfind("npt-", 0) == 0 || f.rfind("play-", 0) == 0 || f.rfind("rtx", 0) == 0 ||
            f.rfind("rid-", 0) == 0 || f == "onvif-mode")
            continue;
        gst_structure_set_value(s, name, gst_structure_get_value(src, name));
    }
    // The prefix test above removed the old "ssrc" too. The one passed in is the SSRC the packets
    // really carry, which the subscriber's offer has to name.
    gst_structure_set(s, "ssrc", G_TYPE_UINT, ssrc, nullptr);
    if (!audio)
        gst_structure_set(s, "rtcp-fb-nack", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-nack-pli",
                          G_TYPE_BOOLEAN, TRUE, "rtcp-fb-ccm-fir", G_TYPE_BOOLEAN, TRUE, nullptr);
    gst_caps_append_structure(caps, s);
    return caps;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Publisher connection

// webrtcbin finds the section of an incoming stream by the SSRCs the offer names, and ends the
// process on a packet it cannot place (the first packet of a browser's simulcast layer, named by
// rid only). A sending section that names none gets an SSRC of ours in the offer webrtcbin is
// given; its packets are told apart by the mid header extension and take that SSRC on the way
// in, and the feedback going out (reports, key frame and loss requests) takes the sender's back.
// A packet that can be placed neither way is dropped. The table is SsrcAliases (media.h).

struct PeerMedia::Impl
{
    Callbacks cb;
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    // Guards the channels, mids, offer and feeds, which GStreamer's threads and the caller's both
    // use. Callbacks are called without it, so they may call back into the connection.
    std::mutex mutex;
    std::map<std::string, GstWebRTCDataChannel *> channels; // by label
    std::vector<std::string> mids;                          // of the offer, by m-line
    // The offer as rewritten by SsrcAliases, not as the client sent it: its rid and simulcast
    // lines are gone.
    std::string offer;
    // Weak, because a feed may end before the connection does; the list serves only to find the
    // pads to let go of at the end.
    std::vector<std::weak_ptr<TrackFeed::Impl>> feeds;
    std::shared_ptr<SsrcAliases> aliases = std::make_shared<SsrcAliases>();
    bool closed = false;

    ~Impl()
    {
        {
            std::lock_guard lock(mutex);
            closed = true;
            for (auto &[label, dc] : channels)
                g_object_unref(dc);
            channels.clear();
        }
        if (pipeline) {
            // The pipeline is stopped first, so that no probe is still at work when the pads are
            // let go.
            gst_element_set_state(pipeline, GST_STATE_NULL);
            // A feed holds its pad and the pad's probe holds the feed: let go of the pads so
            // both can go with the pipeline.
            for (auto &w : feeds) {
                if (auto f = w.lock()) {
                    GstPad *pad = nullptr;
                    {
                        // Swapped out under the feed's lock, because requestKeyFrame may be taking
                        // its own reference to the pad at that moment. Later requests find no pad
                        // and return.
                        std::lock_guard l(f->mutex);
                        std::swap(pad, f->pad);
                    }
                    if (pad)
                        gst_object_unref(pad);
                }
            }
            gst_object_unref(pipeline);
        }
    }
};

namespace {

// Signal handlers get a weak reference: a late callback after the owner went finds nothing.
template <class T> struct Ref
{
    std::weak_ptr<T> impl;
};

// Has the signature GObject wants for a closure's destroy function, so the reference goes when its
// signal connection does.
template <class T> void freeRef(gpointer data, GClosure *)
{
    delete static_cast<Ref<T> *>(data);
}

// The result is empty once the owner has gone. Otherwise the strong pointer keeps the owner alive
// until the handler returns.
template <class T> std::shared_ptr<T> lock(gpointer data)
{
    return static_cast<Ref<T> *>(data)->impl.lock();
}

template <class T> Ref<T> *newRef(const std::shared_ptr<T> &impl)
{
    return new Ref<T>{impl};
}

template <class T>
void connectSignal(GstElement *e, const char *signal, GCallback cb, const std::shared_ptr<T> &impl)
{
    // Each connection gets a Ref of its own, because each one deletes its Ref when it ends; a
    // shared one would be deleted twice.
    g_signal_connect_data(e, signal, cb, newRef(impl), freeRef<T>, GConnectFlags(0));
}

using PubRef = Ref<PeerMedia::Impl>;

// Hands a received message on together with its channel's label, by which the owner tells the
// channels apart.
void onMessageData(GstWebRTCDataChannel *dc, GBytes *bytes, gpointer data)
{
    auto impl = lock<PeerMedia::Impl>(data);
    if (!impl || !bytes)
        return;
    gsize size = 0;
    const auto *p = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    gchar *label = nullptr;
    g_object_get(dc, "label", &label, nullptr);
    const std::string l = label ? label : "";
    g_free(label);
    if (impl->cb.data)
        impl->cb.data(l, std::string(p, size));
}

void onChannelOpen(GstWebRTCDataChannel *dc, gpointer data)
{
    auto impl = lock<PeerMedia::Impl>(data);
    if (!impl || !impl->cb.channelOpen)
        return;
    gchar *label = nullptr;
    g_object_get(dc, "label", &label, nullptr);
    impl->cb.channelOpen(label ? label : "");
    g_free(label);
}

void onDataChannel(GstElement *, GstWebRTCDataChannel *dc, gpointer data)
{
    auto impl = lock<PeerMedia::Impl>(data);
    if (!impl)
        return;
    gchar *label = nullptr;
    g_object_get(dc, "label", &label, nullptr);
    {
        std::lock_guard l(impl->mutex);
        auto &slot = impl->channels[label ? label : ""];
        // A second channel with the same label takes the place of the first, whose reference is
        // given back.
        if (slot)
            g_object_unref(slot);
        slot = GST_WEBRTC_DATA_CHANNEL(g_object_ref(dc));
    }
    g_signal_connect_data(dc, "on-message-data", G_CALLBACK(onMessageData), newRef(impl),
                          freeRef<PeerMedia::Impl>, GConnectFlags(0));
    g_signal_connect_data(dc, "on-open", G_CALLBACK(onChannelOpen), newRef(impl),
                          freeRef<PeerMedia::Impl>, GConnectFlags(0));
    // The channel may have opened before "on-open" was connected, and that signal would then not
    // come again. Reading the state afterwards catches this case.
    GstWebRTCDataChannelState state{};
    g_object_get(dc, "ready-state", &state, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN && impl->cb.channelOpen)
        impl->cb.channelOpen(label ? label : "");
    g_free(label);
}

template <class T>
void emitCandidate(const std::shared_ptr<T> &impl, guint mline, const gchar *candidate)
{
    if (!impl->cb.candidate)
        return;
    std::string mid;
    {
        std::lock_guard l(impl->mutex);
        // A candidate carries the mid of its section. If the index lies beyond the known sections,
        // the index itself serves as text: 2 becomes "2".
        mid = mline < impl->mids.size() ? impl->mids[mline] : std::to_string(mline);
    }
    impl->cb.candidate(candidate ? candidate : "", mid, mline);
}

void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    if (auto impl = lock<PeerMedia::Impl>(data))
        emitCandidate(impl, mline, candidate);
}

template <class T> void onConnectionState(GObject *obj, GParamSpec *, gpointer data)
{
    auto impl = lock<T>(data);
    if (!impl)
        return;
    GstWebRTCPeerConnectionState state{};
    g_object_get(obj, "connection-state", &state, nullptr);
    // Only settled states are passed on: true for connected, false for failed or closed. States on
    // the way, such as connecting or a passing disconnect, are not reported.
    if (impl->cb.connection && (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED ||
                                state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
                                state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED))
        impl->cb.connection(state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED);
}

// Every packet of a published stream: measured, then handed to each subscriber as it is.
struct FeedProbe
{
    // Weak, since the owner's pipeline holds the pad and the pad holds this probe: a strong
    // pointer would close a circle and keep the connection alive for good.
    std::weak_ptr<PeerMedia::Impl> owner;
    std::shared_ptr<TrackFeed::Impl> feed;
    std::string trackId;
    // Read and written only by the probe on its pad, so it needs no lock.
    bool announced = false;
};

// Reads the SSRC, the sequence number and, for audio, the level from a packet, and updates the
// feed's counters. If the buffer cannot be mapped as RTP, `ssrc` keeps the caller's value, 0, and
// nothing is counted.
void inspect(TrackFeed::Impl &f, GstBuffer *buf, guint *ssrc)
{
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buf, GST_MAP_READ, &rtp))
        return;
    *ssrc = gst_rtp_buffer_get_ssrc(&rtp);
    const int seq = gst_rtp_buffer_get_seq(&rtp);
    int level = -1;
    if (f.levelId) {
        gpointer d = nullptr;
        guint size = 0;
        // Senders may use the one-byte or the two-byte form of header extensions, so both are
        // tried for the same id.
        if ((gst_rtp_buffer_get_extension_onebyte_header(&rtp, static_cast<guint8>(f.levelId), 0,
                                                         &d, &size) ||
             gst_rtp_buffer_get_extension_twobytes_header(
                 &rtp, nullptr, static_cast<guint8>(f.levelId), 0, &d, &size)) &&
            size >= 1)
            level =
                static_cast<const guint8 *>(d)[0] & 0x7f; // -dBov; the top bit is the voice flag
    }
    gst_rtp_buffer_unmap(&rtp);
    std::lock_guard lock(f.mutex);
    if (f.lastSeq >= 0) {
        // Sequence numbers have 16 bits and wrap. After 65534 a packet numbered 1 gives (1 - 65534
        // + 65536) % 65536 = 3, which means two packets were lost. One step backwards gives 65535
        // and so falls into the late case.
        const int gap = (seq - f.lastSeq + 65536) % 65536;
        if (gap > 1 && gap < 1000)
            f.lost += static_cast<unsigned>(gap - 1);
        if (gap == 0 || gap >= 1000)
            return; // duplicate or late: neither counted nor moved back
    }
    f.lastSeq = seq;
    ++f.received;
    if (level >= 0) {
        // The level is given in decibels below full scale, so 0 becomes 1.0, 20 becomes 0.1 and 40
        // becomes 0.01.
        f.levelSum += std::pow(10.0, -level / 20.0);
        ++f.levelCount;
    }
}

// Gives each subscriber a copy of the packet. The list is copied with a reference per appsrc under
// the lock and served without it, so a subscriber can detach meanwhile and its appsrc still lives
// until this round is over.
void forward(TrackFeed::Impl &f, GstBuffer *buf)
{
    std::vector<GstElement *> sinks;
    {
        std::lock_guard lock(f.mutex);
        for (auto *s : f.sinks)
            sinks.push_back(GST_ELEMENT(gst_object_ref(s)));
    }
    for (auto *s : sinks) {
        // Timestamps of this pipeline mean nothing in the subscriber's: it stamps its own.
        GstBuffer *copy = gst_buffer_copy(buf);
        GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
        // appsrc takes over the copy, so only the reference to the appsrc itself is left to
        // release.
        gst_app_src_push_buffer(GST_APP_SRC(s), copy);
        gst_object_unref(s);
    }
}

void onFeedBuffer(FeedProbe &probe, GstPad *pad, GstBuffer *buf)
{
    auto &f = *probe.feed;
    guint ssrc = 0;
    inspect(f, buf, &ssrc);
    // The feed is announced with its first readable packet, because only then are the SSRC and the
    // pad's caps known. Both are stored before the callback, since addTrack turns away a feed
    // without caps.
    if (!probe.announced && ssrc) {
        probe.announced = true;
        GstCaps *caps = gst_pad_get_current_caps(pad);
        if (!caps)
            return;
        {
            std::lock_guard lock(f.mutex);
            f.ssrc = ssrc;
            f.caps = subscriberCaps(caps, ssrc, f.audio);
        }
        gst_caps_unref(caps);
        if (auto owner = probe.owner.lock(); owner && owner->cb.feed)
            owner->cb.feed(std::make_shared<TrackFeed>(probe.feed), probe.trackId);
    }
    // Comes after the announcement, so a subscriber that the callback adds at once also gets this
    // first packet.
    forward(f, buf);
}

// The pad may deliver single buffers or lists, and both go the same way. The packets are only read
// here, and OK lets them run on into the fakesink.
GstPadProbeReturn onFeedProbe(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto &probe = *static_cast<FeedProbe *>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        onFeedBuffer(probe, pad, GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            onFeedBuffer(probe, pad, gst_buffer_list_get(list, i));
    }
    return GST_PAD_PROBE_OK;
}

// Turns a new output pad of the publisher's webrtcbin into a feed. The transceiver tells its
// section and kind; the stored offer tells the track id and the number of the audio level
// extension. The feed is not announced here but by its probe.
void onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    auto impl = lock<PeerMedia::Impl>(data);
    if (!impl || GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    auto feed = std::make_shared<TrackFeed::Impl>();
    feed->pad = GST_PAD(gst_object_ref(pad));
    GstWebRTCRTPTransceiver *trans = nullptr;
    g_object_get(pad, "transceiver", &trans, nullptr);
    if (trans) {
        gchar *mid = nullptr;
        GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
        g_object_get(trans, "mid", &mid, "kind", &kind, nullptr);
        feed->mid = mid ? mid : "";
        feed->audio = kind == GST_WEBRTC_KIND_AUDIO;
        g_free(mid);
        gst_object_unref(trans);
    }
    std::string trackId;
    {
        std::lock_guard l(impl->mutex);
        impl->feeds.push_back(feed);
        trackId = msidTrackOf(impl->offer, feed->mid);
        if (feed->audio)
            feed->levelId = extmapIdOf(impl->offer, feed->mid, kAudioLevelUri);
    }
    // The pad owns this probe and deletes it through the destroy function when the probe is
    // removed or the pad goes.
    auto *probe = new FeedProbe{impl, feed, trackId};
    gst_pad_add_probe(pad,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      onFeedProbe, probe, [](gpointer p) { delete static_cast<FeedProbe *>(p); });

    // The pad needs a peer, or pushing would fail as not linked and stop the stream. The sink
    // throws the data away, neither waiting for the clock nor holding up the pipeline's state
    // change.
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(impl->pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

GstSDPMessage *parseSdp(const std::string &sdp);

// webrtcbin answers no header extensions by itself. The answer takes these over from the
// offer for every sending section: audio levels, which active speakers are worked out from; the
// media section id. Not the transport-wide sequence numbers: webrtcbin 1.22 sends no
// transport-wide feedback for them (its caps never name the extension), and a publisher that was
// promised that feedback and hears none keeps its bitrate near its start rate (a 640x360 camera
// took ~30 s to reach its size). A simulcast section is answered with its best layer only
// (bestLayers), which the client then sends alone: webrtcbin follows one stream per section.
void acceptExtensions(const std::string &offerText, GstSDPMessage *answer,
                      const std::map<std::string, std::string> &layers)
{
    GstSDPMessage *offer = parseSdp(offerText);
    if (!offer)
        return;
    // Sections are paired by position, as an answer keeps the order of the offer's "m=" lines.
    for (guint i = 0;
         i < gst_sdp_message_medias_len(answer) && i < gst_sdp_message_medias_len(offer); ++i) {
        auto *media = const_cast<GstSDPMedia *>(gst_sdp_message_get_media(answer, i));
        const GstSDPMedia *o = gst_sdp_message_get_media(offer, i);
        bool inactive = false;
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a)
            inactive =
                inactive || std::string(gst_sdp_media_get_attribute(media, a)->key) == "inactive";
        const std::string kind = gst_sdp_media_get_media(media);
        if (inactive || (kind != "audio" && kind != "video"))
            continue;
        const char *midValue = gst_sdp_media_get_attribute_val(media, "mid");
        const auto layer = layers.find(midValue ? midValue : "");
        const bool simulcast = layer != layers.end();
        for (guint a = 0; a < gst_sdp_media_attributes_len(o); ++a) {
            const GstSDPAttribute *attr = gst_sdp_media_get_attribute(o, a);
            if (!attr->key || !attr->value)
                continue;
            const std::string key = attr->key;
            const std::string value = attr->value;
            if (key != "extmap")
                continue;
            // "<id>[/<direction>] <uri>[ <attributes>]"
            std::istringstream fields(value);
            std::string id, uri;
            fields >> id >> uri;
            // The offer's value is copied whole, so the extension keeps the number the client gave
            // it. The rid extensions are accepted only where a layer was chosen.
            if (uri == kMidUri || (kind == "audio" && uri == kAudioLevelUri) ||
                (simulcast && (uri == kRidUri || uri == kRepairedRidUri)))
                gst_sdp_media_add_attribute(media, "extmap", value.c_str());
        }
        if (simulcast) {
            // For layer "f" this adds "a=rid:f recv" and "a=simulcast:recv f", which leaves the
            // client one layer to send.
            gst_sdp_media_add_attribute(media, "rid", (layer->second + " recv").c_str());
            gst_sdp_media_add_attribute(media, "simulcast", ("recv " + layer->second).c_str());
        }
    }
    gst_sdp_message_free(offer);
}

} // namespace

// Does on plain text what the connection does on its parsed answer. An answer that cannot be
// parsed comes back unchanged.
std::string answerWithExtensions(const std::string &offer, const std::string &answer,
                                 const std::map<std::string, std::string> &layers)
{
    GstSDPMessage *msg = parseSdp(answer);
    if (!msg)
        return answer;
    acceptExtensions(offer, msg, layers);
    gchar *text = gst_sdp_message_as_text(msg);
    std::string out = text ? text : "";
    g_free(text);
    gst_sdp_message_free(msg);
    return out;
}

namespace {

// Last step of the chain that handleOffer begins. The Ref made there comes through onRemoteSet and
// is deleted here, after it has been locked. The answer is completed with extensions and layers,
// sent to the client, and then applied locally.
void onAnswerCreated(GstPromise *promise, gpointer data)
{
    auto impl = lock<PeerMedia::Impl>(data);
    delete static_cast<PubRef *>(data);
    if (!impl) {
        gst_promise_unref(promise);
        return;
    }
    // There is no reply if the promise was interrupted, and no "answer" field if webrtcbin
    // refused; either way the negotiation ends here without a callback.
    const GstStructure *reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription *answer = nullptr;
    if (reply)
        gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_promise_unref(promise);
    if (!answer)
        return;
    std::string offer;
    {
        std::lock_guard l(impl->mutex);
        offer = impl->offer;
    }
    // The layers come from the alias table, because rewrite removed the simulcast lines from the
    // stored offer. They are copied out, so its lock is not held while the answer is worked on.
    std::map<std::string, std::string> layers;
    {
        std::lock_guard l(impl->aliases->mutex);
        layers = impl->aliases->layerByMid;
    }
    acceptExtensions(offer, answer->sdp, layers);
    gchar *text = gst_sdp_message_as_text(answer->sdp);
    const std::string sdp = text ? text : "";
    g_free(text);
    // The answer goes out before gathering starts, so no candidate reaches the client first.
    if (impl->cb.answer)
        impl->cb.answer(sdp);
    g_signal_emit_by_name(impl->webrtc, "set-local-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
}

// Runs once the offer has been applied and asks for the answer. `data` is passed on to
// onAnswerCreated, which deletes it; only the early return has to delete it here.
void onRemoteSet(GstPromise *promise, gpointer data)
{
    auto impl = lock<PeerMedia::Impl>(data);
    gst_promise_unref(promise);
    if (!impl) {
        delete static_cast<PubRef *>(data);
        return;
    }
    GstPromise *next = gst_promise_new_with_change_func(onAnswerCreated, data, nullptr);
    g_signal_emit_by_name(impl->webrtc, "create-answer", nullptr, next);
}

// The caller owns the message that is returned. Null means that the text could not be parsed, and
// the half-filled message has then been freed.
GstSDPMessage *parseSdp(const std::string &sdp)
{
    GstSDPMessage *msg = nullptr;
    gst_sdp_message_new(&msg);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(sdp.data()),
                                     static_cast<guint>(sdp.size()), msg) != GST_SDP_OK) {
        gst_sdp_message_free(msg);
        return nullptr;
    }
    return msg;
}

std::vector<std::string> midsOf(const GstSDPMessage *msg)
{
    std::vector<std::string> mids;
    for (guint i = 0; i < gst_sdp_message_medias_len(msg); ++i) {
        const char *mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(msg, i), "mid");
        // A section without a mid is named by its index, so the list keeps one entry per "m=" line
        // and can be indexed by it.
        mids.push_back(mid ? mid : std::to_string(i));
    }
    return mids;
}

GstElement *newWebrtcBin(GstElement **pipeline)
{
    *pipeline = gst_pipeline_new(nullptr);
    GstElement *webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!*pipeline || !webrtc)
        return nullptr;
    // Forwarding needs no reordering buffer of any size: packets leave as they come.
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 10u,
                 nullptr);
    // The pipeline takes over webrtcbin here, so the owners release only the pipeline and keep
    // `webrtc` as a borrowed pointer.
    gst_bin_add(GST_BIN(*pipeline), webrtc);
    return webrtc;
}

} // namespace

// Reads the offer line by line, copies it and fills the alias table on the way. A sending section
// without an SSRC gets one at its end. The tables outlive the call, so when a client offers again
// a mid keeps the SSRC it was given and packets already bound to it still fit.
std::string SsrcAliases::rewrite(const std::string &sdp)
{
    std::lock_guard lock(mutex);
    // With no mid extension in the offer the packets could not be matched to sections, so no SSRCs
    // are handed out then.
    midId = extmapIdOf(sdp, {}, kMidUri);
    // Has to read the original text, as the loop below leaves out the rid and simulcast lines.
    layerByMid = bestLayers(sdp);
    std::string out;
    std::istringstream in(sdp);
    std::string line;
    bool media = false; // an audio or video section that sends
    bool isVideo = false;
    bool hasSsrc = false;
    std::string mid;
    bool hasRtx = false;
    // Draws a random SSRC that is not 0, was not named by the client so far and was not handed out
    // before. Its toSender entry of 0 means reserved, with no sender bound to it yet.
    const auto fresh = [&] {
        guint ssrc = 0;
        while (ssrc == 0 || named.count(ssrc) || toSender.count(ssrc))
            ssrc = g_random_int();
        toSender[ssrc] = 0;
        return ssrc;
    };
    // Finishes the section just read. Its lines are added before the next "m=" line is copied, so
    // they land in the right section. With an alias of 1111 and a retransmission alias of 2222 it
    // writes both as "a=ssrc" and then "a=ssrc-group:FID 1111 2222". Sections that name an SSRC,
    // do not send or lack a mid are left alone.
    const auto close = [&] {
        if (!media || hasSsrc || mid.empty() || !midId)
            return;
        auto it = byMid.find(mid);
        if (it == byMid.end())
            it = byMid.emplace(mid, fresh()).first;
        out += "a=ssrc:" + std::to_string(it->second) + " cname:korvi-meet\r\n";
        // onNewJitterbuffer looks SSRCs up here, and by then the packets carry the alias, so the
        // alias has to be listed as video.
        if (isVideo)
            video.insert(it->second);
        if (!hasRtx)
            return;
        auto r = rtxByMid.find(mid);
        if (r == rtxByMid.end())
            r = rtxByMid.emplace(mid, fresh()).first;
        out += "a=ssrc:" + std::to_string(r->second) + " cname:korvi-meet\r\n";
        out += "a=ssrc-group:FID " + std::to_string(it->second) + " " + std::to_string(r->second) +
               "\r\n";
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("m=", 0) == 0) {
            close();
            isVideo = line.rfind("m=video ", 0) == 0;
            media = (line.rfind("m=audio ", 0) == 0 || isVideo) &&
                    line.rfind("m=audio 0 ", 0) != 0 && line.rfind("m=video 0 ", 0) != 0;
            hasSsrc = false;
            hasRtx = false;
            mid.clear();
        } else if (line.rfind("a=mid:", 0) == 0) {
            mid = line.substr(6);
        } else if (line == "a=recvonly" || line == "a=inactive") {
            media = false;
        } else if (line.rfind("a=fmtp:", 0) == 0 && line.find(" apt=") != std::string::npos) {
            // "a=fmtp:97 apt=96": only RTX names an associated payload type
            const auto pt = static_cast<unsigned>(std::strtoul(line.c_str() + 7, nullptr, 10));
            // For "a=fmtp:97 apt=96" this stores 96 under 97: a packet of type 97 repeats one of
            // type 96.
            rtxApt[pt] = static_cast<unsigned>(
                std::strtoul(line.c_str() + line.find(" apt=") + 5, nullptr, 10));
            hasRtx = true;
        } else if (line.rfind("a=ssrc-group:FID ", 0) == 0) {
            // The text after the 17 characters of the prefix gives the stream and then its repair
            // stream. They are stored by the repair SSRC, which is what an arriving packet shows.
            std::istringstream fields(line.substr(17));
            unsigned long first = 0, repair = 0;
            if (fields >> first >> repair)
                rtxOf[static_cast<uint32_t>(repair)] = static_cast<uint32_t>(first);
        } else if (line.rfind("a=ssrc:", 0) == 0) {
            hasSsrc = true;
            const auto ssrc = static_cast<guint>(std::strtoul(line.c_str() + 7, nullptr, 10));
            // SSRCs the client names itself pass through aliasIncoming unchanged.
            named.insert(ssrc);
            if (isVideo)
                video.insert(ssrc);
        } else if (line.rfind("a=rid:", 0) == 0 || line.rfind("a=simulcast:", 0) == 0) {
            // Left out so that webrtcbin sees an ordinary section with one stream;
            // acceptExtensions puts the chosen layer into the answer.
            continue;
        }
        if (!line.empty())
            out += line + "\r\n";
    }
    // The last section has no "m=" line after it and is finished here.
    close();
    return out;
}

// Undoes the RTX format, in which the payload starts with the two bytes of the original sequence
// number. With a plain 12-byte header these are bytes 12 and 13; they move into the header and the
// result is two bytes shorter. An empty result means that there is nothing to restore.
std::string restoredFromRtx(const std::string &packet, uint32_t ssrc, unsigned pt)
{
    const auto *p = reinterpret_cast<const guint8 *>(packet.data());
    const size_t size = packet.size();
    if (size < 12 || (p[0] >> 6) != 2)
        return {};
    // The low four bits count the contributing sources of four bytes each, so a count of 2 makes
    // the header 20 bytes long.
    size_t header = 12 + 4 * (p[0] & 0x0f);
    if (p[0] & 0x10) { // extension: 4 bytes of profile and length, then its words
        if (size < header + 4)
            return {};
        // The length counts 32-bit words without the extension's own four bytes: a length of 2
        // adds 4 + 8 = 12 bytes.
        header += 4 + 4 * ((size_t(p[header + 2]) << 8) | p[header + 3]);
    }
    size_t end = size;
    if (p[0] & 0x20) { // padding: its length is the last byte
        if (p[size - 1] == 0 || p[size - 1] > size - header)
            return {};
        end -= p[size - 1];
    }
    if (end < header + 2)
        return {}; // no original sequence number: a padding packet (bandwidth probing)
    std::string out(packet, 0, header);
    out.append(packet, header + 2, end - header - 2);
    auto *o = reinterpret_cast<guint8 *>(out.data());
    // The padding was not copied, so its flag has to go, or a reader would take the last payload
    // byte for a padding length.
    o[0] &= ~0x20;
    // Keeps the marker bit, which belongs to the original packet, and puts the original payload
    // type in place of the retransmission's.
    o[1] = static_cast<guint8>((o[1] & 0x80) | (pt & 0x7f));
    o[2] = p[header];
    o[3] = p[header + 1];
    GST_WRITE_UINT32_BE(o + 8, ssrc);
    return out;
}

namespace {

// The mid a packet carries in its header extension, if any.
std::string midOf(GstRTPBuffer *rtp, unsigned id)
{
    gpointer data = nullptr;
    guint size = 0;
    guint8 bits = 0;
    if (gst_rtp_buffer_get_extension_onebyte_header(rtp, static_cast<guint8>(id), 0, &data,
                                                    &size) ||
        gst_rtp_buffer_get_extension_twobytes_header(rtp, &bits, static_cast<guint8>(id), 0, &data,
                                                     &size))
        return std::string(static_cast<const char *>(data), size);
    return {};
}

// A retransmission turned back into the packet it carries, for the stream `ssrc`; false: to
// be dropped.
bool restore(GstBuffer **buffer, guint ssrc, unsigned pt)
{
    GstMapInfo map;
    if (!gst_buffer_map(*buffer, &map, GST_MAP_READ))
        return false;
    const std::string packet =
        restoredFromRtx(std::string(reinterpret_cast<const char *>(map.data), map.size), ssrc, pt);
    gst_buffer_unmap(*buffer, &map);
    if (packet.empty())
        return false;
    // On success the caller's buffer is replaced and the old one released. On failure it is left
    // as it was and still belongs to the caller.
    GstBuffer *out = gst_buffer_new_memdup(packet.data(), packet.size());
    gst_buffer_copy_into(out, *buffer, GST_BUFFER_COPY_METADATA, 0, -1);
    // The jitter buffer tells a repair from a late packet by this flag.
    GST_BUFFER_FLAG_SET(out, GST_RTP_BUFFER_FLAG_RETRANSMISSION);
    gst_buffer_unref(*buffer);
    *buffer = out;
    return true;
}

// Takes a pointer to the pointer because making a shared buffer writable can put a copy in its
// place; callers must go on with the new one.
void setSsrc(GstBuffer **buffer, guint ssrc)
{
    *buffer = gst_buffer_make_writable(*buffer);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(*buffer, GST_MAP_READWRITE, &rtp)) {
        gst_rtp_buffer_set_ssrc(&rtp, ssrc);
        gst_rtp_buffer_unmap(&rtp);
    }
}

// false: the packet is to be dropped.
bool aliasIncoming(SsrcAliases &a, GstBuffer **buffer)
{
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(*buffer, GST_MAP_READ, &rtp))
        return true; // not RTP: webrtcbin's own checks see to it
    const guint ssrc = gst_rtp_buffer_get_ssrc(&rtp);
    const unsigned pt = gst_rtp_buffer_get_payload_type(&rtp);
    guint alias = 0;
    {
        std::lock_guard lock(a.mutex);
        // The payload type tells a retransmission apart. Such packets are handled first, as their
        // SSRC has to lead to the stream they repair and not to one of their own.
        if (const auto apt = a.rtxApt.find(pt); apt != a.rtxApt.end()) {
            // A retransmission: of a stream the offer pairs it with, or the first one of a
            // section that names no SSRC.
            guint of = 0;
            if (const auto it = a.rtxOf.find(ssrc); it != a.rtxOf.end()) {
                of = it->second;
            } else if (a.midId) {
                const std::string mid = midOf(&rtp, a.midId);
                const auto it = a.byMid.find(mid);
                const auto r = a.rtxByMid.find(mid);
                // The first retransmission stream of a section is bound to it, and rtxTaken
                // refuses a second. Later packets are found through rtxOf and need no mid
                // extension any more.
                if (it != a.byMid.end() && r != a.rtxByMid.end() && a.rtxTaken.insert(mid).second) {
                    a.rtxOf[ssrc] = of = it->second;
                    a.toAlias[ssrc] = r->second;
                    a.toSender[r->second] = ssrc;
                }
            }
            gst_rtp_buffer_unmap(&rtp);
            // A retransmission that belongs to no known stream is dropped.
            if (!of)
                return false;
            // A restored packet bears the SSRC of the stream it repairs, either the client's own
            // or the alias, so it needs no further translation.
            if (restore(buffer, of, apt->second))
                return true;
            // Nothing could be restored, as with a probing packet that holds only padding. It goes
            // on under the retransmission stream's alias if it has one.
            const auto it = a.toAlias.find(ssrc);
            if (it == a.toAlias.end())
                return a.named.count(ssrc) > 0; // padding of a stream the offer names
            setSsrc(buffer, it->second);
            return true;
        }
        if (a.named.count(ssrc)) {
            gst_rtp_buffer_unmap(&rtp);
            return true;
        } else if (auto it = a.toAlias.find(ssrc); it != a.toAlias.end()) {
            alias = it->second;
        } else if (a.midId) {
            // The first stream of a section keeps it: a second one (a layer the answer did not
            // take) would be mixed into the first under one SSRC.
            auto it = a.byMid.find(midOf(&rtp, a.midId));
            // A 0 says that the section's alias is still free. Binding it in both directions lets
            // later packets match by SSRC alone and lets feedback find its way back.
            if (it != a.byMid.end() && a.toSender[it->second] == 0) {
                alias = it->second;
                a.toAlias[ssrc] = alias;
                a.toSender[alias] = ssrc;
            }
        }
    }
    // Unmapped before setSsrc, which needs to make the buffer writable and map it anew.
    gst_rtp_buffer_unmap(&rtp);
    // No alias was found, so webrtcbin could not place the packet.
    if (!alias)
        return false;
    setSsrc(buffer, alias);
    return true;
}

GstPadProbeReturn onIncomingRtp(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto &a = **static_cast<std::shared_ptr<SsrcAliases> *>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        auto *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!aliasIncoming(a, &buffer))
            return GST_PAD_PROBE_DROP;
        // The buffer may have been replaced by a restored or writable copy, so the probe has to
        // hand the new pointer back. The list below needs the same.
        info->data = buffer;
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        auto *list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        gst_buffer_list_foreach(
            list,
            [](GstBuffer **buffer, guint, gpointer d) -> gboolean {
                if (!aliasIncoming(*static_cast<SsrcAliases *>(d), buffer))
                    gst_clear_buffer(buffer); // removed from the list
                return TRUE;
            },
            &a);
        info->data = list;
    }
    return GST_PAD_PROBE_OK;
}

// An alias that no sender has taken yet maps to 0 and is left as it is, as is an SSRC that was not
// handed out here.
void unalias(const SsrcAliases &a, guint32 *ssrc)
{
    if (auto it = a.toSender.find(*ssrc); it != a.toSender.end() && it->second)
        *ssrc = it->second;
}

GstPadProbeReturn onOutgoingRtcp(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto &a = **static_cast<std::shared_ptr<SsrcAliases> *>(data);
    if (!(info->type & GST_PAD_PROBE_TYPE_BUFFER))
        return GST_PAD_PROBE_OK;
    std::lock_guard lock(a.mutex);
    // As long as no alias is bound there is nothing to translate, and the buffer need not be made
    // writable.
    if (a.toAlias.empty())
        return GST_PAD_PROBE_OK;
    auto *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    // Stored at once, so the probe info holds a valid buffer even if the mapping below fails.
    info->data = buffer;
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp))
        return GST_PAD_PROBE_OK;
    GstRTCPPacket p;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &p); more;
         more = gst_rtcp_packet_move_to_next(&p)) {
        const GstRTCPType type = gst_rtcp_packet_get_type(&p);
        if (type == GST_RTCP_TYPE_RR || type == GST_RTCP_TYPE_SR) {
            // Report blocks of 24 bytes, each starting with its SSRC, after the header and the
            // sender's SSRC (and a sender's 20 bytes of information); GStreamer writes none.
            guint8 *blocks = rtcp.map.data + p.offset + 8 + (type == GST_RTCP_TYPE_SR ? 20 : 0);
            // In a receiver report the first block starts 8 bytes into the packet, in a sender
            // report 28 bytes in. The check inside the loop stops at the end of the mapped data,
            // whatever count the header gives.
            for (guint i = 0; i < gst_rtcp_packet_get_rb_count(&p); ++i) {
                guint8 *at = blocks + i * 24;
                if (at + 4 > rtcp.map.data + rtcp.map.size)
                    break;
                guint32 ssrc = GST_READ_UINT32_BE(at);
                unalias(a, &ssrc);
                GST_WRITE_UINT32_BE(at, ssrc);
            }
        } else if (type == GST_RTCP_TYPE_RTPFB || type == GST_RTCP_TYPE_PSFB) {
            // Loss and key frame requests name the stream they are about in this field, and the
            // sender knows it only by its own SSRC.
            guint32 media = gst_rtcp_packet_fb_get_media_ssrc(&p);
            unalias(a, &media);
            gst_rtcp_packet_fb_set_media_ssrc(&p, media);
            // A FIR names its streams in its entries: SSRC and sequence number, 8 bytes each.
            if (type == GST_RTCP_TYPE_PSFB &&
                gst_rtcp_packet_fb_get_type(&p) == GST_RTCP_PSFB_TYPE_FIR) {
                guint8 *fci = gst_rtcp_packet_fb_get_fci(&p);
                const guint words = gst_rtcp_packet_fb_get_fci_length(&p);
                // The length is counted in words of four bytes, and an entry takes two. With 4
                // words the loop handles entries at bytes 0 and 8.
                for (guint w = 0; fci && w + 2 <= words; w += 2) {
                    guint32 ssrc = GST_READ_UINT32_BE(fci + w * 4);
                    unalias(a, &ssrc);
                    GST_WRITE_UINT32_BE(fci + w * 4, ssrc);
                }
            }
        }
    }
    gst_rtcp_buffer_unmap(&rtcp);
    return GST_PAD_PROBE_OK;
}

void freeAliases(gpointer data)
{
    delete static_cast<std::shared_ptr<SsrcAliases> *>(data);
}

// Puts the translation on the two kinds of pad where SSRCs cross the border: RTP coming in and
// RTCP going out. rtpbin adds a number to these names, so only the start is compared. Each probe
// gets a shared pointer of its own and frees it when it is removed.
void onRtpbinPad(GstElement *, GstPad *pad, gpointer data)
{
    const auto &aliases = *static_cast<std::shared_ptr<SsrcAliases> *>(data);
    gchar *name = gst_pad_get_name(pad);
    const std::string n = name ? name : "";
    g_free(name);
    if (n.rfind("recv_rtp_sink_", 0) == 0)
        gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            onIncomingRtp, new std::shared_ptr<SsrcAliases>(aliases), freeAliases);
    else if (n.rfind("send_rtcp_src_", 0) == 0)
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onOutgoingRtcp,
                          new std::shared_ptr<SsrcAliases>(aliases), freeAliases);
}

void freeAliasesClosure(gpointer data, GClosure *)
{
    freeAliases(data);
}

// Video waits this long for a lost packet to be sent again (a NACK to the publisher) before
// it is forwarded without it; audio is not held up.
constexpr guint kRepairWindowMs = 150;

// The incoming probe has run by now, so `ssrc` is already the alias where one is used. Streams not
// listed as video keep the short latency set in newWebrtcBin.
void onNewJitterbuffer(GstElement *, GstElement *jitterbuffer, guint, guint ssrc, gpointer data)
{
    auto &a = **static_cast<std::shared_ptr<SsrcAliases> *>(data);
    bool video = false;
    {
        std::lock_guard lock(a.mutex);
        video = a.video.count(ssrc) > 0;
    }
    if (video)
        g_object_set(jitterbuffer, "do-retransmission", TRUE, "latency", kRepairWindowMs, nullptr);
}

// webrtcbin's own rtpbin, where the SSRCs are translated.
void watchRtpbin(GstElement *webrtc, const std::shared_ptr<SsrcAliases> &aliases)
{
    // Called from the constructor, before an offer is handled, so the handlers are connected
    // before rtpbin gets its session pads and jitter buffers.
    GstIterator *it = gst_bin_iterate_elements(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *e = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *f = gst_element_get_factory(e);
        if (f && std::string(GST_OBJECT_NAME(f)) == "rtpbin") {
            g_signal_connect_data(e, "pad-added", G_CALLBACK(onRtpbinPad),
                                  new std::shared_ptr<SsrcAliases>(aliases), freeAliasesClosure,
                                  GConnectFlags(0));
            g_signal_connect_data(e, "new-jitterbuffer", G_CALLBACK(onNewJitterbuffer),
                                  new std::shared_ptr<SsrcAliases>(aliases), freeAliasesClosure,
                                  GConnectFlags(0));
        }
        // Each item holds a reference to its element, which has to be released before the next one
        // is read.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

} // namespace

namespace {

// Published video takes NACKs and retransmissions (what the answer says and how webrtcbin
// receives); audio goes without, as the clients offer it.
void onNewTransceiver(GstElement *, GstWebRTCRTPTransceiver *trans, gpointer)
{
    GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
    g_object_get(trans, "kind", &kind, nullptr);
    if (kind == GST_WEBRTC_KIND_VIDEO)
        g_object_set(trans, "do-nack", TRUE, nullptr);
}

} // namespace

// Has to succeed before connections are made; main calls it first and stops on false. It also
// looks for the elements that are needed, so a missing plugin shows at the start and not at the
// first join. `error` may be null.
bool PeerMedia::initialize(std::string *error)
{
    GError *err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
        if (error)
            *error = err ? err->message : "GStreamer does not start";
        g_clear_error(&err);
        return false;
    }
    for (const char *name : {"webrtcbin", "appsrc"}) {
        GstElementFactory *f = gst_element_factory_find(name);
        if (!f) {
            if (error)
                *error = std::string(name) +
                         " is missing (gstreamer1.0-plugins-base, -bad, gstreamer1.0-nice)";
            return false;
        }
        gst_object_unref(f);
    }
    return true;
}

PeerMedia::PeerMedia(Callbacks callbacks) : m_impl(std::make_shared<Impl>())
{
    m_impl->cb = std::move(callbacks);
    m_impl->webrtc = newWebrtcBin(&m_impl->pipeline);
    // Without webrtcbin the object remains but does nothing: handleOffer and sendData return false
    // and candidates are ignored.
    if (!m_impl->webrtc)
        return;
    using I = PeerMedia::Impl;
    // The handlers are connected before the pipeline starts to play, so no early signal is missed.
    connectSignal(m_impl->webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), m_impl);
    connectSignal(m_impl->webrtc, "on-data-channel", G_CALLBACK(onDataChannel), m_impl);
    connectSignal(m_impl->webrtc, "pad-added", G_CALLBACK(onPadAdded), m_impl);
    g_signal_connect(m_impl->webrtc, "on-new-transceiver", G_CALLBACK(onNewTransceiver), nullptr);
    connectSignal(m_impl->webrtc, "notify::connection-state", G_CALLBACK(onConnectionState<I>),
                  m_impl);
    watchRtpbin(m_impl->webrtc, m_impl->aliases);
    gst_element_set_state(m_impl->pipeline, GST_STATE_PLAYING);
}

PeerMedia::~PeerMedia() = default;

// True says only that the offer was parsed and handed over; the answer comes later through the
// callback, on another thread. False means that there is no webrtcbin or that the text is not SDP.
bool PeerMedia::handleOffer(const std::string &original)
{
    if (!m_impl->webrtc)
        return false;
    const std::string sdp = m_impl->aliases->rewrite(original);
    GstSDPMessage *msg = parseSdp(sdp);
    if (!msg)
        return false;
    {
        // Candidates name their media section by mid, as the client numbered them.
        std::lock_guard lock(m_impl->mutex);
        m_impl->mids = midsOf(msg);
        // Stored before the description is applied, because onPadAdded, emitCandidate and
        // onAnswerCreated read it as soon as webrtcbin gets to work.
        m_impl->offer = sdp;
    }
    // The description takes over `msg`, so freeing the description below frees both.
    GstWebRTCSessionDescription *offer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, msg);
    GstPromise *promise = gst_promise_new_with_change_func(onRemoteSet, newRef(m_impl), nullptr);
    g_signal_emit_by_name(m_impl->webrtc, "set-remote-description", offer, promise);
    gst_webrtc_session_description_free(offer);
    return true;
}

void PeerMedia::addRemoteCandidate(const std::string &candidate, unsigned mline)
{
    // An empty candidate only marks the end of the client's list and is not passed on.
    if (m_impl->webrtc && !candidate.empty())
        g_signal_emit_by_name(m_impl->webrtc, "add-ice-candidate", mline, candidate.c_str());
}

// Sends on a channel the client opened. False means that no channel has that label or that it is
// not open; nothing is kept for later. The lock stays held while sending, so onDataChannel cannot
// replace and release the channel in between.
bool PeerMedia::sendData(const std::string &label, const std::string &bytes)
{
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->channels.find(label);
    if (it == m_impl->channels.end())
        return false;
    GstWebRTCDataChannelState state{};
    g_object_get(it->second, "ready-state", &state, nullptr);
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
        return false;
    GBytes *b = g_bytes_new(bytes.data(), bytes.size());
    gst_webrtc_data_channel_send_data(it->second, b);
    g_bytes_unref(b);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Subscriber connection

struct SubscriberMedia::Impl
{
    struct Track
    {
        std::string trackSid;
        std::string participantSid;
        std::shared_ptr<TrackFeed::Impl> feed;
        // Borrowed: the pipeline owns the element, and the feed's list of sinks holds a reference
        // of its own.
        GstElement *appsrc = nullptr;
        // Owned here and released with the connection.
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        // Goes false when the track is removed. The entry itself stays, because its media section
        // stays in the SDP and labelTracks counts sections against entries.
        bool active = true;
    };

    Callbacks cb;
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    mutable std::mutex mutex;
    std::vector<Track> tracks; // in the order of their media sections
    std::vector<std::string> mids;
    std::map<std::string, GstWebRTCDataChannel *> channels; // ours, by label
    // True from the start, so tracks added before start() only set `dirty` and share the first
    // offer.
    bool negotiating = true;                                // until start()
    bool dirty = false;
    // Set while an offer waits for its answer; handleAnswer refuses one that comes at another
    // time.
    bool awaitingAnswer = false;
    bool connected = false;
    unsigned offerId = 0;

    // Takes the subscriber out of the feed, so no further packet is copied to it; doing it twice
    // does no harm. removeTrack calls it with the connection's mutex held and the feed's is taken
    // second. Keep to that order, as the reverse could deadlock.
    void detach(Track &t)
    {
        if (!t.active)
            return;
        t.active = false;
        std::lock_guard lock(t.feed->mutex);
        auto &s = t.feed->sinks;
        for (auto it = s.begin(); it != s.end(); ++it) {
            if (*it == t.appsrc) {
                gst_object_unref(*it);
                s.erase(it);
                break;
            }
        }
    }

    ~Impl()
    {
        // Feeds outlive their subscribers, so the tracks are detached before the pipeline with
        // their appsrcs is taken down.
        for (auto &t : tracks) {
            detach(t);
            if (t.transceiver)
                gst_object_unref(t.transceiver);
        }
        for (auto &[label, dc] : channels)
            g_object_unref(dc);
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
};

namespace {

using SubImpl = SubscriberMedia::Impl;
void makeOffer(const std::shared_ptr<SubImpl> &impl);

// The clients name a track by its media stream: "<participant sid>|<track sid>". The audio and
// video sections are the tracks in order; the data channels' section sits among them.
void labelTracks(SubImpl &impl, GstSDPMessage *sdp)
{
    // Moves through the tracks in step with the audio and video sections. Ended tracks use up
    // their section as well, or the names after them would shift by one.
    std::size_t next = 0;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp) && next < impl.tracks.size(); ++i) {
        auto *media = const_cast<GstSDPMedia *>(gst_sdp_message_get_media(sdp, i));
        const std::string kind = gst_sdp_media_get_media(media);
        if (kind != "audio" && kind != "video")
            continue;
        const auto &t = impl.tracks[next++];
        // Goes backwards because removing an attribute moves the later ones down; going forwards
        // would skip the one after each removal.
        for (gint a = static_cast<gint>(gst_sdp_media_attributes_len(media)) - 1; a >= 0; --a) {
            const GstSDPAttribute *attr = gst_sdp_media_get_attribute(media, static_cast<guint>(a));
            const std::string key = attr->key ? attr->key : "";
            // An ended section keeps no ssrc: the same stream may live on in a later section.
            if (key == "msid" || (!t.active && (key == "ssrc" || key == "ssrc-group")) ||
                (key == "ssrc" && attr->value &&
                 std::string(attr->value).find(" msid:") != std::string::npos))
                gst_sdp_media_remove_attribute(media, static_cast<guint>(a));
        }
        if (!t.active)
            continue; // a stream id names one live section only
        // For participant PA_1 and track TR_1 this gives "PA_1|TR_1 TR_1": the stream id, a space,
        // the track id.
        const std::string msid = t.participantSid + "|" + t.trackSid + " " + t.trackSid;
        gst_sdp_media_add_attribute(media, "msid", msid.c_str());
        // Repeats the name in the older per-SSRC form, the second spelling that msidTrackOf reads
        // too.
        if (t.feed->ssrc)
            gst_sdp_media_add_attribute(media, "ssrc",
                                        (std::to_string(t.feed->ssrc) + " msid:" + msid).c_str());
    }
}

void onOfferCreated(GstPromise *promise, gpointer data)
{
    auto impl = lock<SubImpl>(data);
    delete static_cast<Ref<SubImpl> *>(data);
    GstWebRTCSessionDescription *offer = nullptr;
    if (const GstStructure *reply = gst_promise_get_reply(promise))
        gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    gst_promise_unref(promise);
    if (!impl) {
        if (offer)
            gst_webrtc_session_description_free(offer);
        return;
    }
    // No offer came about. The claim is given up, so that a later change can start a new
    // negotiation.
    if (!offer) {
        std::lock_guard l(impl->mutex);
        impl->negotiating = false;
        return;
    }
    unsigned id = 0;
    {
        std::lock_guard l(impl->mutex);
        labelTracks(*impl, offer->sdp);
        impl->mids = midsOf(offer->sdp);
        // Counted up before the offer leaves, so the first one has id 1 and 0 stays free to mean
        // "no id given" in handleAnswer.
        id = ++impl->offerId;
        // Set before the callback, because the answer may arrive while the callback is still
        // running.
        impl->awaitingAnswer = true;
    }
    gchar *text = gst_sdp_message_as_text(offer->sdp);
    const std::string sdp = text ? text : "";
    g_free(text);
    // Sent before the local description is set, since that starts the gathering and candidates
    // must not overtake the offer.
    if (impl->cb.offer)
        impl->cb.offer(sdp, id);
    g_signal_emit_by_name(impl->webrtc, "set-local-description", offer, nullptr);
    gst_webrtc_session_description_free(offer);
}

// The caller must have set `negotiating` first; renegotiate does so, and it alone calls this.
void makeOffer(const std::shared_ptr<SubImpl> &impl)
{
    GstPromise *promise = gst_promise_new_with_change_func(onOfferCreated, newRef(impl), nullptr);
    g_signal_emit_by_name(impl->webrtc, "create-offer", nullptr, promise);
}

// Starts an offer unless one is under way; that one's answer starts the next.
void renegotiate(const std::shared_ptr<SubImpl> &impl)
{
    {
        std::lock_guard l(impl->mutex);
        if (impl->negotiating) {
            // However many changes come during a negotiation, one flag is enough: three tracks
            // added meanwhile lead to one further offer that covers them all.
            impl->dirty = true;
            return;
        }
        impl->negotiating = true;
        impl->dirty = false;
    }
    // Called with the lock released, because onOfferCreated takes the same mutex.
    makeOffer(impl);
}

void onAnswerSet(GstPromise *promise, gpointer data)
{
    auto impl = lock<SubImpl>(data);
    delete static_cast<Ref<SubImpl> *>(data);
    gst_promise_unref(promise);
    if (!impl)
        return;
    std::vector<std::shared_ptr<TrackFeed::Impl>> feeds;
    bool again = false;
    {
        std::lock_guard l(impl->mutex);
        // Ends this negotiation. `dirty` is read under the same lock, so a change made just now is
        // either seen here or starts an offer of its own.
        impl->negotiating = false;
        again = impl->dirty;
        // Before the connection is up a key frame would be lost on the way (no keys yet): it is
        // asked for once the connection is up instead.
        for (auto &t : impl->tracks) {
            if (t.active && impl->connected)
                feeds.push_back(t.feed);
        }
    }
    // New subscribers decode from a key frame, not from the middle of a picture.
    for (auto &f : feeds)
        TrackFeed(f).requestKeyFrame();
    // Takes up what changed while this offer was under way; renegotiate clears the flag.
    if (again)
        renegotiate(impl);
}

void onSubConnectionState(GObject *obj, GParamSpec *, gpointer data)
{
    auto impl = lock<SubImpl>(data);
    if (!impl)
        return;
    GstWebRTCPeerConnectionState state{};
    g_object_get(obj, "connection-state", &state, nullptr);
    if (state != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED &&
        state != GST_WEBRTC_PEER_CONNECTION_STATE_FAILED &&
        state != GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED)
        return;
    const bool up = state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
    std::vector<std::shared_ptr<TrackFeed::Impl>> feeds;
    {
        std::lock_guard l(impl->mutex);
        // Only the step from not connected to connected asks for key frames; a repeated report of
        // the same state does not.
        const bool rose = up && !impl->connected;
        impl->connected = up;
        for (auto &t : impl->tracks) {
            if (t.active && rose)
                feeds.push_back(t.feed);
        }
    }
    // The first picture a subscriber can decode is the key frame asked for now.
    for (auto &f : feeds)
        TrackFeed(f).requestKeyFrame();
    if (impl->cb.connection)
        impl->cb.connection(up);
}

void onSubChannelOpen(GstWebRTCDataChannel *dc, gpointer data)
{
    auto impl = lock<SubImpl>(data);
    if (!impl || !impl->cb.channelOpen)
        return;
    gchar *label = nullptr;
    g_object_get(dc, "label", &label, nullptr);
    impl->cb.channelOpen(label ? label : "");
    g_free(label);
}

void onSubIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    if (auto impl = lock<SubImpl>(data))
        emitCandidate(impl, mline, candidate);
}

struct KeyProbe
{
    // Weak, so the probe on a subscriber's pad does not by itself keep a feed alive.
    std::weak_ptr<TrackFeed::Impl> feed;
};

// A subscriber's PLI or FIR comes up from its webrtcbin as a force-key-unit event.
GstPadProbeReturn onUpstreamEvent(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
    const GstStructure *s = ev ? gst_event_get_structure(ev) : nullptr;
    if (s && gst_structure_has_name(s, "GstForceKeyUnit")) {
        // Requests from the subscribers meet in the feed, which limits how often they reach the
        // publisher. The event itself runs on.
        if (auto f = static_cast<KeyProbe *>(data)->feed.lock())
            TrackFeed(f).requestKeyFrame();
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

SubscriberMedia::SubscriberMedia(Callbacks callbacks) : m_impl(std::make_shared<Impl>())
{
    m_impl->cb = std::move(callbacks);
    m_impl->webrtc = newWebrtcBin(&m_impl->pipeline);
    if (!m_impl->webrtc)
        return;
    connectSignal(m_impl->webrtc, "on-ice-candidate", G_CALLBACK(onSubIceCandidate), m_impl);
    connectSignal(m_impl->webrtc, "notify::connection-state", G_CALLBACK(onSubConnectionState),
                  m_impl);
    // webrtcbin makes data channels only after it has left the NULL state, so the pipeline is
    // started before the loop.
    gst_element_set_state(m_impl->pipeline, GST_STATE_PLAYING);
    // The channels the clients read what others send from, as the hosted service offers them.
    for (const bool lossy : {false, true}) {
        const char *label = lossy ? "_lossy" : "_reliable";
        // The lossy channel neither keeps the order nor sends again, so a late message does not
        // hold up newer ones; the reliable one does both.
        GstStructure *opts =
            lossy ? gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, FALSE,
                                      "max-retransmits", G_TYPE_INT, 0, nullptr)
                  : gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, TRUE,
                                      nullptr);
        GstWebRTCDataChannel *dc = nullptr;
        g_signal_emit_by_name(m_impl->webrtc, "create-data-channel", label, opts, &dc);
        gst_structure_free(opts);
        if (!dc)
            continue;
        g_signal_connect_data(dc, "on-open", G_CALLBACK(onSubChannelOpen), newRef(m_impl),
                              freeRef<Impl>, GConnectFlags(0));
        // The signal hands over a reference, which the map keeps until the destructor.
        m_impl->channels[label] = dc;
    }
}

SubscriberMedia::~SubscriberMedia() = default;

// Lifts the hold set at construction and makes the first offer, which covers the data channels and
// the tracks added so far. Call it once, after the callbacks can be served.
void SubscriberMedia::start()
{
    if (!m_impl->webrtc)
        return;
    {
        std::lock_guard l(m_impl->mutex);
        m_impl->negotiating = false;
    }
    renegotiate(m_impl);
}

// Adds a feed as a sending track with an appsrc of its own and asks for a new offer. The feed must
// have had its first packet, as its caps come from there. Nothing happens if the track is already
// active; one that was removed may come again under the same sid.
void SubscriberMedia::addTrack(const std::shared_ptr<TrackFeed> &feed,
                               const std::string &participantSid, const std::string &trackSid)
{
    auto &f = feed->impl();
    if (!m_impl->webrtc || !f->caps || hasTrack(trackSid))
        return;
    // A track turned on again gets a section of its own too: brought back on its old (inactive)
    // section, the native core sees the track event and raises nothing.
    GstElement *src = gst_element_factory_make("appsrc", nullptr);
    // The appsrc stamps packets with this pipeline's clock, since forward removed the old times.
    // Its queue ends at 1,048,576 bytes and then sheds old packets, so a slow subscriber does not
    // block the publisher's thread.
    g_object_set(src, "caps", f->caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp",
                 TRUE, "max-bytes", guint64(1 << 20), "leaky-type",
                 2 /* downstream: drop the oldest */, nullptr);
    gst_bin_add(GST_BIN(m_impl->pipeline), src);
    GstPadTemplate *templ =
        gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(m_impl->webrtc), "sink_%u");
    // Asking for the pad with these caps makes webrtcbin create the transceiver, and with it the
    // track's media section.
    GstPad *sinkPad = gst_element_request_pad(m_impl->webrtc, templ, nullptr, f->caps);
    GstWebRTCRTPTransceiver *trans = nullptr;
    if (sinkPad)
        g_object_get(sinkPad, "transceiver", &trans, nullptr);
    // Without a transceiver the track could not be offered. Removing the appsrc from the pipeline
    // also frees it, and nothing has been registered yet.
    if (!trans) {
        gst_bin_remove(GST_BIN(m_impl->pipeline), src);
        if (sinkPad)
            gst_object_unref(sinkPad);
        return;
    }
    g_object_set(trans, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                 "codec-preferences", f->caps, nullptr);
    // A subscriber's NACKs are answered from what was sent to it (webrtcbin keeps the packets
    // and resends them on a retransmission stream of their own).
    if (!f->audio)
        g_object_set(trans, "do-nack", TRUE, nullptr);
    GstPad *srcPad = gst_element_get_static_pad(src, "src");
    gst_pad_link(srcPad, sinkPad);
    // Catches the key frame requests that come up from this subscriber and sends them to the feed.
    gst_pad_add_probe(srcPad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onUpstreamEvent, new KeyProbe{f},
                      [](gpointer p) { delete static_cast<KeyProbe *>(p); });
    gst_object_unref(srcPad);
    gst_object_unref(sinkPad);
    gst_element_sync_state_with_parent(src);
    {
        // Entries must be added in the order in which the transceivers were made, as labelTracks
        // matches them to the sections by position.
        std::lock_guard l(m_impl->mutex);
        m_impl->tracks.push_back({trackSid, participantSid, f, src, trans, true});
    }
    {
        // Joins the feed only now that the appsrc is linked and running, so the first packet finds
        // a way through.
        std::lock_guard l(f->mutex);
        f->sinks.push_back(GST_ELEMENT(gst_object_ref(src)));
    }
    renegotiate(m_impl);
}

// Stops the flow at once and turns the section inactive; the client learns of it through the offer
// that follows. The track's entry and appsrc remain. An unknown or already ended track changes
// nothing and causes no offer.
void SubscriberMedia::removeTrack(const std::string &trackSid)
{
    bool changed = false;
    {
        std::lock_guard l(m_impl->mutex);
        for (auto &t : m_impl->tracks) {
            if (t.trackSid == trackSid && t.active) {
                m_impl->detach(t);
                g_object_set(t.transceiver, "direction",
                             GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
                changed = true;
            }
        }
    }
    // Outside the block above, since renegotiate locks the same mutex, which cannot be taken
    // twice.
    if (changed)
        renegotiate(m_impl);
}

// Only active tracks count. It takes the mutex itself, so it must not be called with the mutex
// held.
bool SubscriberMedia::hasTrack(const std::string &trackSid) const
{
    std::lock_guard l(m_impl->mutex);
    for (const auto &t : m_impl->tracks) {
        if (t.trackSid == trackSid && t.active)
            return true;
    }
    return false;
}

// Takes the client's answer to the offer that is open. With offer 3 open an answer to 2 is
// refused, while an id of 0 is accepted for whichever offer is open. True means handed over;
// onAnswerSet finishes the negotiation.
bool SubscriberMedia::handleAnswer(const std::string &sdp, unsigned id)
{
    if (!m_impl->webrtc)
        return false;
    {
        std::lock_guard l(m_impl->mutex);
        if (!m_impl->awaitingAnswer || (id != 0 && id != m_impl->offerId))
            return false;
    }
    GstSDPMessage *msg = parseSdp(sdp);
    if (!msg)
        return false;
    {
        std::lock_guard l(m_impl->mutex);
        // Cleared only after the text could be parsed, so an unreadable answer leaves the offer
        // open for another one.
        m_impl->awaitingAnswer = false;
    }
    GstWebRTCSessionDescription *answer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, msg);
    GstPromise *promise = gst_promise_new_with_change_func(onAnswerSet, newRef(m_impl), nullptr);
    g_signal_emit_by_name(m_impl->webrtc, "set-remote-description", answer, promise);
    gst_webrtc_session_description_free(answer);
    return true;
}

void SubscriberMedia::addRemoteCandidate(const std::string &candidate, unsigned mline)
{
    if (m_impl->webrtc && !candidate.empty())
        g_signal_emit_by_name(m_impl->webrtc, "add-ice-candidate", mline, candidate.c_str());
}

// Works like the publisher's sendData, but on the two channels made in the constructor: any label
// other than "_reliable" or "_lossy" gives false, as does a channel that is not open yet.
bool SubscriberMedia::sendData(const std::string &label, const std::string &bytes)
{
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->channels.find(label);
    if (it == m_impl->channels.end())
        return false;
    GstWebRTCDataChannelState state{};
    g_object_get(it->second, "ready-state", &state, nullptr);
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
        return false;
    GBytes *b = g_bytes_new(bytes.data(), bytes.size());
    gst_webrtc_data_channel_send_data(it->second, b);
    g_bytes_unref(b);
    return true;
}

} // namespace korvi::meet
