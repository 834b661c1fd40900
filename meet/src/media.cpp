#include "media.h"

#include <map>
#include <mutex>
#include <vector>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace korvi::meet {

struct PeerMedia::Impl
{
    Callbacks cb;
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    std::mutex mutex;
    std::map<std::string, GstWebRTCDataChannel *> channels; // by label
    std::vector<std::string> mids; // of the offer, by m-line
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
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
};

namespace {

// Signal handlers get a weak reference: a late callback after the owner went finds nothing.
struct Ref
{
    std::weak_ptr<PeerMedia::Impl> impl;
};

void freeRef(gpointer data, GClosure *)
{
    delete static_cast<Ref *>(data);
}

std::shared_ptr<PeerMedia::Impl> lock(gpointer data)
{
    return static_cast<Ref *>(data)->impl.lock();
}

Ref *newRef(const std::shared_ptr<PeerMedia::Impl> &impl)
{
    return new Ref{impl};
}

void onMessageData(GstWebRTCDataChannel *dc, GBytes *bytes, gpointer data)
{
    auto impl = lock(data);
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

void onDataChannel(GstElement *, GstWebRTCDataChannel *dc, gpointer data)
{
    auto impl = lock(data);
    if (!impl)
        return;
    gchar *label = nullptr;
    g_object_get(dc, "label", &label, nullptr);
    {
        std::lock_guard l(impl->mutex);
        impl->channels[label ? label : ""] = GST_WEBRTC_DATA_CHANNEL(g_object_ref(dc));
    }
    g_free(label);
    g_signal_connect_data(dc, "on-message-data", G_CALLBACK(onMessageData), newRef(impl), freeRef, GConnectFlags(0));
}

void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    auto impl = lock(data);
    if (!impl || !impl->cb.candidate)
        return;
    std::string mid;
    {
        std::lock_guard l(impl->mutex);
        mid = mline < impl->mids.size() ? impl->mids[mline] : std::to_string(mline);
    }
    impl->cb.candidate(candidate ? candidate : "", mid, mline);
}

void onConnectionState(GObject *obj, GParamSpec *, gpointer data)
{
    auto impl = lock(data);
    if (!impl)
        return;
    GstWebRTCPeerConnectionState state{};
    g_object_get(obj, "connection-state", &state, nullptr);
    if (impl->cb.connection && (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED ||
                                state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
                                state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED))
        impl->cb.connection(state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED);
}

// Published media is received and, for now, consumed here: forwarding to subscribers is the
// next step of the media plane.
void onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    auto impl = lock(data);
    if (!impl || GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(impl->pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

void onAnswerCreated(GstPromise *promise, gpointer data)
{
    auto impl = lock(data);
    delete static_cast<Ref *>(data);
    if (!impl) {
        gst_promise_unref(promise);
        return;
    }
    const GstStructure *reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription *answer = nullptr;
    if (reply)
        gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_promise_unref(promise);
    if (!answer)
        return;
    gchar *text = gst_sdp_message_as_text(answer->sdp);
    const std::string sdp = text ? text : "";
    g_free(text);
    // The answer goes out before gathering starts, so no candidate reaches the client first.
    if (impl->cb.answer)
        impl->cb.answer(sdp);
    g_signal_emit_by_name(impl->webrtc, "set-local-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
}

void onRemoteSet(GstPromise *promise, gpointer data)
{
    auto impl = lock(data);
    gst_promise_unref(promise);
    if (!impl) {
        delete static_cast<Ref *>(data);
        return;
    }
    GstPromise *next = gst_promise_new_with_change_func(onAnswerCreated, data, nullptr);
    g_signal_emit_by_name(impl->webrtc, "create-answer", nullptr, next);
}

} // namespace

bool PeerMedia::initialize(std::string *error)
{
    GError *err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
        if (error)
            *error = err ? err->message : "GStreamer does not start";
        g_clear_error(&err);
        return false;
    }
    GstElementFactory *f = gst_element_factory_find("webrtcbin");
    if (!f) {
        if (error)
            *error = "webrtcbin is missing (gstreamer1.0-plugins-bad, gstreamer1.0-nice)";
        return false;
    }
    gst_object_unref(f);
    return true;
}

PeerMedia::PeerMedia(Callbacks callbacks) : m_impl(std::make_shared<Impl>())
{
    m_impl->cb = std::move(callbacks);
    m_impl->pipeline = gst_pipeline_new(nullptr);
    m_impl->webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!m_impl->pipeline || !m_impl->webrtc)
        return;
    g_object_set(m_impl->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst_bin_add(GST_BIN(m_impl->pipeline), m_impl->webrtc);
    g_signal_connect_data(m_impl->webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), newRef(m_impl), freeRef, GConnectFlags(0));
    g_signal_connect_data(m_impl->webrtc, "on-data-channel", G_CALLBACK(onDataChannel), newRef(m_impl), freeRef, GConnectFlags(0));
    g_signal_connect_data(m_impl->webrtc, "pad-added", G_CALLBACK(onPadAdded), newRef(m_impl), freeRef, GConnectFlags(0));
    g_signal_connect_data(m_impl->webrtc, "notify::connection-state", G_CALLBACK(onConnectionState), newRef(m_impl), freeRef,
                          GConnectFlags(0));
    gst_element_set_state(m_impl->pipeline, GST_STATE_PLAYING);
}

PeerMedia::~PeerMedia() = default;

bool PeerMedia::handleOffer(const std::string &sdp)
{
    if (!m_impl->webrtc)
        return false;
    GstSDPMessage *msg = nullptr;
    gst_sdp_message_new(&msg);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(sdp.data()), static_cast<guint>(sdp.size()), msg) != GST_SDP_OK) {
        gst_sdp_message_free(msg);
        return false;
    }
    {
        // Candidates name their media section by mid, as the client numbered them.
        std::lock_guard lock(m_impl->mutex);
        m_impl->mids.clear();
        for (guint i = 0; i < gst_sdp_message_medias_len(msg); ++i) {
            const char *mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(msg, i), "mid");
            m_impl->mids.push_back(mid ? mid : std::to_string(i));
        }
    }
    GstWebRTCSessionDescription *offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, msg);
    GstPromise *promise = gst_promise_new_with_change_func(onRemoteSet, newRef(m_impl), nullptr);
    g_signal_emit_by_name(m_impl->webrtc, "set-remote-description", offer, promise);
    gst_webrtc_session_description_free(offer);
    return true;
}

void PeerMedia::addRemoteCandidate(const std::string &candidate, unsigned mline)
{
    if (m_impl->webrtc && !candidate.empty())
        g_signal_emit_by_name(m_impl->webrtc, "add-ice-candidate", mline, candidate.c_str());
}

bool PeerMedia::sendData(const std::string &label, const std::string &bytes)
{
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->channels.find(label);
    if (it == m_impl->channels.end())
        return false;
    GBytes *b = g_bytes_new(bytes.data(), bytes.size());
    gst_webrtc_data_channel_send_data(it->second, b);
    g_bytes_unref(b);
    return true;
}

} // namespace korvi::meet
