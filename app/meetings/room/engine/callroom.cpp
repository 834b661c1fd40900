/*
 * Drives one call through the core's requests and events. A request returns at once; slower
 * answers come back as events, which a listener on the core's threads copies and queues for
 * processEvent on the object's thread. Answers find their request in m_pending by async id, while
 * room and stream events are matched by handle, because other rooms' events pass through here too.
 * Handlers update participants, tracks and chat first and then emit signals. A call ends in
 * finish, but its data stays readable until the next connectToRoom clears it.
 */
#include "callroom.h"

#include <QMetaMethod>
#include <algorithm>
#include <cstring>

#include <QDateTime>
#include <QMetaObject>
#include <QSysInfo>
#include <QUuid>

using namespace Qt::Literals::StringLiterals;
namespace lk = livekit::proto;

namespace korvi::meetings {

namespace {

// Protobuf strings hold UTF-8, which is what fromStdString here and toStdString in ss convert from
// and to.
QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

std::string ss(const QString &s)
{
    return s.toStdString();
}

TrackSource fromProto(lk::TrackSource s)
{
    switch (s) {
    case lk::SOURCE_CAMERA:
        return TrackSource::Camera;
    case lk::SOURCE_MICROPHONE:
        return TrackSource::Microphone;
    case lk::SOURCE_SCREENSHARE:
        return TrackSource::ScreenShare;
    case lk::SOURCE_SCREENSHARE_AUDIO:
        return TrackSource::ScreenShareAudio;
    default:
        return TrackSource::Unknown;
    }
}

lk::TrackSource toProto(TrackSource s)
{
    switch (s) {
    case TrackSource::Camera:
        return lk::SOURCE_CAMERA;
    case TrackSource::Microphone:
        return lk::SOURCE_MICROPHONE;
    case TrackSource::ScreenShare:
        return lk::SOURCE_SCREENSHARE;
    case TrackSource::ScreenShareAudio:
        return lk::SOURCE_SCREENSHARE_AUDIO;
    default:
        return lk::SOURCE_UNKNOWN;
    }
}

TrackKind fromProto(lk::TrackKind k)
{
    return k == lk::KIND_AUDIO   ? TrackKind::Audio
           : k == lk::KIND_VIDEO ? TrackKind::Video
                                 : TrackKind::Unknown;
}

// The core counts poor 0, good 1, excellent 2, lost 3; the call shows lost 0 to excellent 3.
int qualityLevel(lk::ConnectionQuality q)
{
    switch (q) {
    case lk::QUALITY_EXCELLENT:
        return 3;
    case lk::QUALITY_GOOD:
        return 2;
    case lk::QUALITY_POOR:
        return 1;
    case lk::QUALITY_LOST:
        return 0;
    }
    // A value outside the four known ones gives -1, so it cannot be taken for the 0 of a lost
    // connection.
    return -1;
}

CallRoom::DisconnectReason reasonOf(lk::DisconnectReason r)
{
    switch (r) {
    case lk::CLIENT_INITIATED:
        return CallRoom::DisconnectReason::ClientInitiated;
    case lk::ROOM_DELETED:
        return CallRoom::DisconnectReason::RoomDeleted;
    case lk::PARTICIPANT_REMOVED:
        return CallRoom::DisconnectReason::ParticipantRemoved;
    case lk::DUPLICATE_IDENTITY:
        return CallRoom::DisconnectReason::DuplicateIdentity;
    default:
        return CallRoom::DisconnectReason::Other;
    }
}

// These are the words WebRTC statistics themselves use for the quality limitation reason.
QString limitationName(lk::QualityLimitationReason r)
{
    switch (r) {
    case lk::LIMITATION_NONE:
        return u"none"_s;
    case lk::LIMITATION_CPU:
        return u"cpu"_s;
    case lk::LIMITATION_BANDWIDTH:
        return u"bandwidth"_s;
    default:
        return u"other"_s;
    }
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// The pointer leads into the publications list and holds only until that list changes. The first
// publication of the source wins; nullptr means there is none.
const CallPublication *CallParticipant::publication(TrackSource source) const
{
    for (const auto &p : publications) {
        if (p.source == source)
            return &p;
    }
    return nullptr;
}

CallRoom::CallRoom(QObject *parent) : QObject(parent), m_rt(FfiRuntime::instance())
{
    // Without a runtime the object stays idle: no listener is set, connectToRoom refuses, and the
    // methods that need a room or local handle return early because none is ever filled.
    if (!m_rt)
        return;
    // Runs on the core's threads: copy the bytes and queue them to our thread. The destructor
    // removes the listener before this object goes, and queued calls die with the object.
    m_listener = m_rt->addListener([this](std::string_view bytes) {
        // The core holds a new room's events back until it hears that we can take them, and
        // gives up after a while: say so from here, not once the (maybe busy) object thread
        // gets to the connect result. Events reach that thread in order all the same.
        if (std::uint64_t waiting = m_connectAsync.load(); waiting != 0) {
            lk::FfiEvent ev;
            // The exchange lets one thread alone answer a given connect and sets the id to 0, so
            // later events skip this extra parse. It comes before the has_result test, so a failed
            // connect also clears the id but sends no ready request.
            if (ev.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size())) &&
                ev.message_case() == lk::FfiEvent::kConnect && ev.connect().async_id() == waiting &&
                m_connectAsync.compare_exchange_strong(waiting, 0) && ev.connect().has_result()) {
                lk::FfiRequest ready;
                ready.mutable_ready_for_room_event()->set_room_handle(
                    ev.connect().result().room().handle().id());
                m_rt->request(ready);
            }
        }
        QByteArray copy(bytes.data(), static_cast<qsizetype>(bytes.size()));
        QMetaObject::invokeMethod(
            this, [this, copy] { processEvent(copy); }, Qt::QueuedConnection);
    });
}

CallRoom::~CallRoom()
{
    // Our own playback goes first, while everything it was fed from still exists.
    for (auto &t : m_remoteTracks) {
        t.player.reset();
        t.audioStream.reset();
    }
    if (m_rt && m_listener)
        m_rt->removeListener(m_listener);
    // The room handle stays set after finish, so the state test is what keeps a room that has
    // already ended from being disconnected again.
    if (m_room && m_state != State::Disconnected) {
        lk::FfiRequest req;
        req.mutable_disconnect()->set_room_handle(m_room.id());
        // Nobody waits for this answer, since the listener is already gone, so the id comes
        // straight from the runtime and no entry is made in m_pending.
        req.mutable_disconnect()->set_request_async_id(m_rt->nextAsyncId());
        req.mutable_disconnect()->set_reason(lk::CLIENT_INITIATED);
        m_rt->request(req);
    }
}

// Stores the call under a fresh async id that the request must carry. The entry, with any handle
// or payload it owns, lives until processEvent takes it for the answer, a sender erases it after a
// refused request, or resetRoom drops it.
std::uint64_t CallRoom::expect(PendingCall call)
{
    const auto id = m_rt->nextAsyncId();
    m_pending.emplace(id, std::move(call));
    return id;
}

// Signals real changes only. The member is written before the signal, so a slot that asks for the
// state sees the new one.
void CallRoom::setState(State s)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}

bool CallRoom::connectToRoom(const QString &url, const QString &token, const Options &options)
{
    if (!m_rt || m_state != State::Disconnected)
        return false;
    // The last call's participants, tracks and chat are cleared here and not in finish, so screens
    // can still read them after the call has ended.
    resetRoom();
    m_options = options;
    m_clientDisconnect = false;
    lk::FfiRequest req;
    auto *c = req.mutable_connect();
    c->set_url(ss(url));
    c->set_token(ss(token));
    auto *o = c->mutable_options();
    o->set_auto_subscribe(options.autoSubscribe);
    o->set_adaptive_stream(options.adaptiveStream);
    o->set_dynacast(options.dynacast);
    o->set_connect_timeout_ms(options.connectTimeoutMs);
    PendingCall call;
    call.kind = Pending::Connect;
    c->set_request_async_id(expect(std::move(call)));
    m_connectAsync = c->request_async_id(); // before the request: its answer may come at once
    // A refused request takes back both marks, the waiting connect id and the pending entry. The
    // state has not left Disconnected yet, so the caller can simply try again.
    if (!m_rt->request(req)) {
        m_connectAsync = 0;
        m_pending.erase(c->request_async_id());
        return false;
    }
    // The answer is handled through this object's event queue, so for a caller on its thread
    // Connecting is set before handleConnect runs. True means only that the request was accepted;
    // connected or connectFailed brings the outcome.
    setState(State::Connecting);
    return true;
}

// Two things can end the call after this: the room's own disconnected event and the answer to this
// request. The flag makes finish report ClientInitiated for either. While a connect is still under
// way m_room is empty, and this does nothing.
void CallRoom::disconnectFromRoom()
{
    if (!m_room || m_state == State::Disconnected)
        return;
    m_clientDisconnect = true;
    lk::FfiRequest req;
    auto *d = req.mutable_disconnect();
    d->set_room_handle(m_room.id());
    d->set_reason(lk::CLIENT_INITIATED);
    PendingCall call;
    call.kind = Pending::Disconnect;
    d->set_request_async_id(expect(std::move(call)));
    m_rt->request(req);
}

// Leaves m_videoStreams and m_audioStreams alone: frames of streams closed here may still be on
// their way, and the handlers know by these sets that they must release them. The platform audio
// handle and the chosen playout device also carry over to the next call.
void CallRoom::resetRoom()
{
    m_video.clear();
    m_micTrack.reset();
    m_micSource.reset();
    m_micSid.clear();
    m_micEnabled = false;
    m_remoteTracks.clear();
    m_publicationHandles.clear();
    m_remotes.clear();
    m_activeSpeakers.clear();
    m_local = {};
    m_localHandle.reset();
    m_room.reset();
    m_chat.clear();
    m_volumes.clear();
    // Answers still on their way for the old call now find no entry, and processEvent drops them
    // instead of applying them to the next room.
    m_pending.clear();
    m_statsBatch = {};
}

// Stops our own playback and announces the end, leaving the lists untouched for slots that still
// read them. stateChanged goes out before disconnected.
void CallRoom::finish(DisconnectReason reason)
{
    // After our own disconnect the room may name some other reason; the user's choice to leave
    // outranks it.
    const auto shown = m_clientDisconnect ? DisconnectReason::ClientInitiated : reason;
    for (auto &t : m_remoteTracks) {
        t.player.reset();
        t.audioStream.reset();
    }
    setState(State::Disconnected);
    emit disconnected(shown);
}

QList<CallParticipant> CallRoom::remoteParticipants() const
{
    return m_remotes;
}

// Looks at the local participant first, then at the remote ones, so callers need not know which
// side an identity is on. The pointer leads into the member data and must not be kept once
// participants come or go.
const CallParticipant *CallRoom::participant(const QString &identity) const
{
    if (identity == m_local.identity)
        return &m_local;
    for (const auto &p : m_remotes) {
        if (p.identity == identity)
            return &p;
    }
    return nullptr;
}

CallParticipant *CallRoom::find(const QString &identity)
{
    return const_cast<CallParticipant *>(std::as_const(*this).participant(identity));
}

// Covers our own publications as well as remote ones, which the mute events rely on when a host
// mutes the local microphone. An unknown participant and an unknown sid both give nullptr.
CallPublication *CallRoom::findPublication(const QString &identity, const QString &sid)
{
    auto *p = find(identity);
    if (!p)
        return nullptr;
    for (auto &pub : p->publications) {
        if (pub.sid == sid)
            return &pub;
    }
    return nullptr;
}

// Searches subscribed tracks by source, not by sid. An announced track that is not subscribed has
// no entry here, so it gives nullptr even though its publication exists.
CallRoom::RemoteTrack *CallRoom::remoteTrack(const QString &identity, TrackSource source)
{
    for (auto &t : m_remoteTracks) {
        if (t.identity == identity && t.source == source && t.track)
            return &t;
    }
    return nullptr;
}

// Has to append at the end: handleConnect and the participant-connected event read
// m_remotes.last() straight afterwards. The local handle takes over the core's one and releases it
// on return.
void CallRoom::addParticipant(const lk::OwnedParticipant &p)
{
    FfiHandle handle(p.handle().id()); // remote participants are read from events only
    CallParticipant who;
    who.sid = qs(p.info().sid());
    who.identity = qs(p.info().identity());
    who.name = qs(p.info().name());
    who.metadata = qs(p.info().metadata());
    m_remotes.append(who);
}

// Adds or replaces by sid, so a publication announced twice is listed once. Its handle is kept
// under identity, slash and sid, the key that setSubscribed and setVideoDimension look up;
// replacing an entry releases the earlier handle.
void CallRoom::addPublication(CallParticipant &who, const lk::OwnedTrackPublication &pub)
{
    const auto &i = pub.info();
    CallPublication p;
    p.sid = qs(i.sid());
    p.name = qs(i.name());
    p.kind = fromProto(i.kind());
    p.source = fromProto(i.source());
    p.muted = i.muted();
    p.mimeType = qs(i.mime_type());
    p.dimensions = QSize(static_cast<int>(i.width()), static_cast<int>(i.height()));
    who.publications.removeIf([&](const CallPublication &o) { return o.sid == p.sid; });
    who.publications.append(p);
    m_publicationHandles.insert_or_assign(who.identity + u'/' + p.sid,
                                          FfiHandle(pub.handle().id()));
}

// Sorts one event on the object's thread. Room, connect and stream events are passed on by the
// first switch; the rest must match an entry in m_pending, which also says what the request was
// for.
void CallRoom::processEvent(const QByteArray &bytes)
{
    lk::FfiEvent ev;
    // Partial: a field the core leaves out reads as its default rather than losing the event.
    if (!ev.ParsePartialFromArray(bytes.constData(), static_cast<int>(bytes.size())))
        return;
    switch (ev.message_case()) {
    case lk::FfiEvent::kRoomEvent:
        // Events of another room, or of one that resetRoom has already let go, fail this test and
        // are ignored.
        if (m_room && ev.room_event().room_handle() == m_room.id())
            handleRoomEvent(ev.room_event());
        return;
    case lk::FfiEvent::kConnect:
        // Async ids come from the shared runtime, so another room's connect answer finds no entry
        // here and is left to that room.
        if (auto it = m_pending.find(ev.connect().async_id()); it != m_pending.end()) {
            m_pending.erase(it);
            handleConnect(ev.connect());
        }
        return;
    case lk::FfiEvent::kVideoStreamEvent:
        handleVideoStream(ev.video_stream_event());
        return;
    case lk::FfiEvent::kAudioStreamEvent:
        handleAudioStream(ev.audio_stream_event());
        return;
    default:
        break;
    }

    // The remaining events answer one of our requests, matched by its async id.
    std::uint64_t asyncId = 0;
    switch (ev.message_case()) {
    case lk::FfiEvent::kDisconnect:
        asyncId = ev.disconnect().async_id();
        break;
    case lk::FfiEvent::kPublishTrack:
        asyncId = ev.publish_track().async_id();
        break;
    case lk::FfiEvent::kPublishData:
        asyncId = ev.publish_data().async_id();
        break;
    case lk::FfiEvent::kSendText:
        asyncId = ev.send_text().async_id();
        break;
    case lk::FfiEvent::kTextStreamReaderReadAll:
        asyncId = ev.text_stream_reader_read_all().async_id();
        break;
    case lk::FfiEvent::kGetStats:
        asyncId = ev.get_stats().async_id();
        break;
    default:
        return;
    }
    auto it = m_pending.find(asyncId);
    if (it == m_pending.end())
        return;
    // The call is moved out and its entry erased before it is handled, because the handling may
    // add new entries, as publishData does, or run slots that do. What the call owns, such as a
    // text reader's handle, is released when this function returns.
    PendingCall call = std::move(it->second);
    m_pending.erase(it);

    switch (ev.message_case()) {
    case lk::FfiEvent::kSendText:
        // sendChat alone attaches a payload to a text; for other texts nothing follows the stream.
        if (!call.payload.isEmpty())
            publishData(call.payload, QString::fromLatin1(kChatPacketTopic), true);
        return;
    case lk::FfiEvent::kDisconnect:
        // A disconnect we asked for may end without a room event of its own.
        if (m_state != State::Disconnected)
            finish(DisconnectReason::ClientInitiated);
        return;
    case lk::FfiEvent::kPublishTrack: {
        const auto &cb = ev.publish_track();
        if (!cb.has_publication())
            return;
        FfiHandle pubHandle(
            cb.publication().handle().id()); // our own tracks are driven by track handle
        const QString sid = qs(cb.publication().info().sid());
        // The sid is known only from this answer. The microphone needs it to recognise its own
        // mute events, and a video needs it so that unpublishVideo can name the track.
        if (call.kind == Pending::PublishMic)
            m_micSid = sid;
        else if (auto v = m_video.find(static_cast<int>(call.source)); v != m_video.end())
            v->second.sid = sid;
        CallPublication p;
        p.sid = sid;
        p.kind = fromProto(cb.publication().info().kind());
        p.source = call.source;
        p.muted = cb.publication().info().muted();
        // Local publications are replaced by source and not by sid: a camera published again gets
        // a new sid but must take the place of its old entry.
        m_local.publications.removeIf(
            [&](const CallPublication &o) { return o.source == p.source; });
        m_local.publications.append(p);
        emit localTrackPublished(sid);
        emit participantChanged(m_local.identity);
        return;
    }
    case lk::FfiEvent::kTextStreamReaderReadAll: {
        const auto &cb = ev.text_stream_reader_read_all();
        // A stream that could not be read to its end has no content, and nothing is logged or
        // announced for it.
        if (!cb.has_content())
            return;
        const QString text = qs(cb.content());
        // The stream id serves as the message id, so a second arrival with the same sender and id
        // replaces the first in the log. Chat texts are announced through textReceived as well,
        // like those of other topics.
        if (call.topic == QLatin1StringView(kChatStreamTopic)) {
            int at = -1;
            const auto change =
                m_chat.add({call.id, call.timestamp, text, call.identity, std::nullopt}, &at);
            emit chatChanged(at, change == CallChatLog::Change::Replaced);
        }
        emit textReceived(call.identity, call.topic, call.id, text);
        return;
    }
    case lk::FfiEvent::kGetStats:
        handleStats(call, ev.get_stats());
        return;
    default:
        return;
    }
}

void CallRoom::handleConnect(const lk::ConnectCallback &cb)
{
    if (!cb.has_result()) {
        // The state goes back first, so a slot on connectFailed can call connectToRoom at once;
        // that call refuses in any state but Disconnected.
        setState(State::Disconnected);
        emit connectFailed(qs(cb.error()));
        return;
    }
    const auto &r = cb.result();
    // Must be set before the next event is processed, since processEvent drops room events whose
    // handle differs. Events arrive in order, so the room's first ones queue up behind this result
    // and find the handle in place.
    m_room.reset(r.room().handle().id());
    m_localHandle.reset(r.local_participant().handle().id());
    m_local.sid = qs(r.local_participant().info().sid());
    m_local.identity = qs(r.local_participant().info().identity());
    m_local.name = qs(r.local_participant().info().name());
    m_local.metadata = qs(r.local_participant().info().metadata());
    // People who were in the room before us come with the connect result, along with their
    // publications. They are added before connected goes out and get no participantConnected
    // signal.
    for (const auto &pt : r.participants()) {
        addParticipant(pt.participant());
        for (const auto &pub : pt.publications())
            addPublication(m_remotes.last(), pub);
    }
    // The listener has told the core already that the room's events may come.
    setState(State::Connected);
    emit connected();
}

void CallRoom::handleRoomEvent(const lk::RoomEvent &ev)
{
    using E = lk::RoomEvent;
    // A field of one participant changed: apply it and tell the screens.
    const auto update = [this](const std::string &identity, const auto &apply) {
        const QString id = qs(identity);
        if (auto *p = find(id)) {
            apply(*p);
            emit participantChanged(id);
        }
    };
    switch (ev.message_case()) {
    case E::kParticipantConnected: {
        addParticipant(ev.participant_connected().info());
        emit participantConnected(m_remotes.last().identity);
        break;
    }
    case E::kParticipantDisconnected: {
        const QString id = qs(ev.participant_disconnected().participant_identity());
        // Every list that knows the participant is emptied before the signal, so slots no longer
        // find them. Dropping their tracks also closes their streams and players. The volume set
        // for them stays in m_volumes and applies again if they return during this call.
        m_remotes.removeIf([&](const CallParticipant &p) { return p.identity == id; });
        std::erase_if(m_remoteTracks, [&](const RemoteTrack &t) { return t.identity == id; });
        // The slash keeps similar names apart: when "al" leaves, the prefix "al/" matches "al/x"
        // but not "alice/x".
        std::erase_if(m_publicationHandles,
                      [&](const auto &kv) { return kv.first.startsWith(id + u'/'); });
        m_activeSpeakers.removeAll(id);
        emit participantDisconnected(id);
        break;
    }
    case E::kTrackPublished: {
        const QString id = qs(ev.track_published().participant_identity());
        if (auto *p = find(id)) {
            addPublication(*p, ev.track_published().publication());
            emit participantChanged(id);
        } else {
            // Nobody here can use the publication, but its handle still has to be taken over so
            // that it is released.
            FfiHandle drop(ev.track_published().publication().handle().id());
        }
        break;
    }
    case E::kTrackUnpublished: {
        const QString id = qs(ev.track_unpublished().participant_identity());
        const QString sid = qs(ev.track_unpublished().publication_sid());
        if (auto *p = find(id))
            p->publications.removeIf([&](const CallPublication &o) { return o.sid == sid; });
        m_publicationHandles.erase(id + u'/' + sid);
        std::erase_if(m_remoteTracks,
                      [&](const RemoteTrack &t) { return t.identity == id && t.sid == sid; });
        emit participantChanged(id);
        break;
    }
    case E::kTrackSubscribed: {
        const auto &t = ev.track_subscribed();
        const QString id = qs(t.participant_identity());
        RemoteTrack rt;
        rt.identity = id;
        rt.sid = qs(t.track().info().sid());
        rt.track.reset(t.track().handle().id());
        // The source is copied from the publication, because remoteTrack searches by it and
        // applyVolume decides by it whether the track is sound or picture.
        if (auto *pub = findPublication(id, rt.sid)) {
            pub->subscribed = true;
            rt.source = pub->source;
        }
        // A repeated subscription to the same sid replaces the old entry and so closes the streams
        // and the player it held.
        std::erase_if(m_remoteTracks,
                      [&](const RemoteTrack &o) { return o.identity == id && o.sid == rt.sid; });
        m_remoteTracks.push_back(std::move(rt));
        // A volume chosen before the track arrived takes effect here. It runs on the stored entry,
        // not on the moved-from local, because it may put a stream and a player into it.
        applyVolume(m_remoteTracks.back());
        emit participantChanged(id);
        break;
    }
    case E::kTrackUnsubscribed: {
        const QString id = qs(ev.track_unsubscribed().participant_identity());
        const QString sid = qs(ev.track_unsubscribed().track_sid());
        // Only the track goes; the publication stays listed with its handle, so setSubscribed can
        // ask for it again. An unpublished track loses both.
        if (auto *pub = findPublication(id, sid))
            pub->subscribed = false;
        std::erase_if(m_remoteTracks,
                      [&](const RemoteTrack &o) { return o.identity == id && o.sid == sid; });
        emit participantChanged(id);
        break;
    }
    case E::kTrackMuted:
    case E::kTrackUnmuted: {
        const bool muted = ev.message_case() == E::kTrackMuted;
        const QString id = qs(muted ? ev.track_muted().participant_identity()
                                    : ev.track_unmuted().participant_identity());
        const QString sid =
            qs(muted ? ev.track_muted().track_sid() : ev.track_unmuted().track_sid());
        // A mute for a publication we do not know changes nothing and is not announced.
        if (auto *pub = findPublication(id, sid)) {
            pub->muted = muted;
            // A host muted my microphone: the switch follows, and the track is muted here too
            // (the service only asks; a client that went on sending would still be heard).
            if (id == m_local.identity && sid == m_micSid && m_micTrack) {
                // The flag follows in both directions, but only a mute is passed on to the track.
                // An unmute event sends no request.
                m_micEnabled = !muted;
                if (muted) {
                    lk::FfiRequest req;
                    req.mutable_local_track_mute()->set_track_handle(m_micTrack.id());
                    req.mutable_local_track_mute()->set_mute(true);
                    m_rt->request(req);
                }
            }
            emit participantChanged(id);
        }
        break;
    }
    case E::kActiveSpeakersChanged: {
        // The event lists everyone who is speaking now, so a participant missing from it has
        // stopped.
        QStringList ids;
        for (const auto &i : ev.active_speakers_changed().participant_identities())
            ids.append(qs(i));
        const qint64 now = nowMs();
        auto mark = [&](CallParticipant &p) {
            const bool speaking = ids.contains(p.identity);
            // The time is renewed with each event that lists the speaker, while participantChanged
            // goes out only when the flag flips. If the list grows from A to A and B, both get a
            // new time but only B is announced.
            if (speaking)
                p.lastSpokeAt = now;
            if (speaking != p.speaking) {
                p.speaking = speaking;
                emit participantChanged(p.identity);
            }
        };
        mark(m_local);
        for (auto &p : m_remotes)
            mark(p);
        // Replaced after the loop, so slots on the participantChanged signals above still see the
        // previous list; activeSpeakersChanged is the signal that goes with the new one.
        m_activeSpeakers = ids;
        emit activeSpeakersChanged(ids);
        break;
    }
    case E::kConnectionQualityChanged: {
        const auto &e = ev.connection_quality_changed();
        update(e.participant_identity(),
               [&](CallParticipant &p) { p.quality = qualityLevel(e.quality()); });
        break;
    }
    case E::kParticipantMetadataChanged: {
        const auto &e = ev.participant_metadata_changed();
        update(e.participant_identity(),
               [&](CallParticipant &p) { p.metadata = qs(e.metadata()); });
        break;
    }
    case E::kParticipantNameChanged: {
        const auto &e = ev.participant_name_changed();
        update(e.participant_identity(), [&](CallParticipant &p) { p.name = qs(e.name()); });
        break;
    }
    case E::kReconnecting:
        setState(State::Reconnecting);
        emit reconnecting();
        break;
    case E::kReconnected:
        setState(State::Connected);
        emit reconnected();
        break;
    case E::kDisconnected:
        // finish may still replace this reason with ClientInitiated if we asked to leave.
        finish(reasonOf(ev.disconnected().reason()));
        break;
    case E::kDataPacketReceived: {
        const auto &d = ev.data_packet_received();
        // Packets of other kinds have no user part, and so no payload or topic to pass on.
        if (!d.has_user())
            break;
        // Holds the core's buffer until the end of this case. The payload below is a deep copy, so
        // slots may keep it after the buffer has gone.
        FfiHandle buffer(d.user().data().handle().id());
        const auto &info = d.user().data().data();
        const QByteArray payload(
            reinterpret_cast<const char *>(static_cast<std::uintptr_t>(info.data_ptr())),
            static_cast<qsizetype>(info.data_len()));
        const QString from = qs(d.participant_identity());
        const QString topic = qs(d.user().topic());
        if (topic == QLatin1StringView(kChatPacketTopic)) {
            int at = -1;
            // A packet the log turns down, whether broken or marked as a copy of a stream, leaves
            // the index at -1 and sends no chatChanged. dataReceived still goes out with the raw
            // bytes.
            const auto change = m_chat.addPacket(from, payload, &at);
            if (change != CallChatLog::Change::None)
                emit chatChanged(at, change == CallChatLog::Change::Replaced);
        }
        emit dataReceived(from, topic, payload);
        break;
    }
    case E::kTextStreamOpened: {
        const auto &o = ev.text_stream_opened();
        PendingCall call;
        call.kind = Pending::ReadText;
        call.identity = qs(o.participant_identity());
        call.topic = qs(o.reader().info().topic());
        call.id = qs(o.reader().info().stream_id());
        call.timestamp = o.reader().info().timestamp();
        // The pending entry owns the reader until the read-all answer has been handled, so the
        // core can go on reading through it.
        call.handle.reset(o.reader().handle().id());
        // Noted here because expect moves the call, handle included, into m_pending.
        const auto reader = call.handle.id();
        lk::FfiRequest req;
        req.mutable_text_read_all()->set_reader_handle(reader);
        req.mutable_text_read_all()->set_request_async_id(expect(std::move(call)));
        m_rt->request(req);
        break;
    }
    case E::kEos:
        break;
    default:
        break;
    }
}

namespace {

// A decoded picture (I420, as the core hands them out) packed. The core's buffer goes when its
// handle drops, so this is a copy, into `reuse` when nobody kept the stream's previous frame: a
// fresh third of a megabyte per frame would cost page faults as well as the copy. Planes are
// contiguous unless the core lists them.
CallVideoFrame planesOf(const lk::VideoBufferInfo &info, QByteArray &reuse)
{
    CallVideoFrame f;
    const int w = static_cast<int>(info.width());
    const int h = static_cast<int>(info.height());
    // A picture in another format, without size or without data gives a frame with empty planes,
    // which handleVideoStream does not pass on.
    if (info.type() != lk::I420 || w <= 0 || h <= 0 || !info.data_ptr())
        return f;
    // Chroma planes are half size, rounded up so that an odd last column or row still has colour.
    // For 5 by 3 they are 3 by 2: luma takes 15 bytes, the chroma planes start at 15 and 21, and
    // the whole picture is 27 bytes.
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    const auto *base = reinterpret_cast<const char *>(static_cast<std::uintptr_t>(info.data_ptr()));
    const char *plane[3] = {base, base + w * h, base + w * h + cw * ch};
    int stride[3] = {w, cw, cw};
    if (info.components_size() == 3) {
        for (int i = 0; i < 3; ++i) {
            plane[i] = reinterpret_cast<const char *>(
                static_cast<std::uintptr_t>(info.components(i).data_ptr()));
            // A listed plane may have padding after each row, so its stride can exceed its width.
            // The row-by-row copy below leaves the padding out: with width 1278 and stride 1280,
            // two bytes per row are skipped.
            stride[i] = static_cast<int>(info.components(i).stride());
        }
    }
    f.width = w;
    f.height = h;
    const qsizetype size = qsizetype(w) * h + 2 * qsizetype(cw) * ch;
    // The last frame sent shares this buffer. While a receiver still holds that frame the buffer
    // is not detached, and writing into it would force a copy of old data first, so a new one is
    // taken. A 640 by 360 picture needs 230400 + 2 * 57600 = 345600 bytes; a change of size also
    // means a new buffer.
    if (!reuse.isDetached() || reuse.size() != size)
        reuse = QByteArray(size, Qt::Uninitialized);
    char *out = reuse.data();
    const int widths[3] = {w, cw, cw};
    const int heights[3] = {h, ch, ch};
    for (int i = 0; i < 3; ++i) {
        for (int y = 0; y < heights[i]; ++y) {
            std::memcpy(out, plane[i] + qsizetype(y) * stride[i], widths[i]);
            out += widths[i];
        }
    }
    // Shares the bytes without copying them. This second reference is what tells the next call
    // whether the frame is still in use.
    f.planes = reuse;
    return f;
}

// Converts the same I420 layout as planesOf into an RGBA picture, computing each pixel on the CPU.
// It gives a null image for whatever planesOf would refuse.
QImage imageOf(const lk::VideoBufferInfo &info)
{
    const int w = static_cast<int>(info.width());
    const int h = static_cast<int>(info.height());
    if (info.type() != lk::I420 || w <= 0 || h <= 0 || !info.data_ptr())
        return {};
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    const auto *base =
        reinterpret_cast<const uchar *>(static_cast<std::uintptr_t>(info.data_ptr()));
    const uchar *plane[3] = {base, base + w * h, base + w * h + cw * ch};
    int stride[3] = {w, cw, cw};
    if (info.components_size() == 3) {
        for (int i = 0; i < 3; ++i) {
            plane[i] = reinterpret_cast<const uchar *>(
                static_cast<std::uintptr_t>(info.components(i).data_ptr()));
            stride[i] = static_cast<int>(info.components(i).stride());
        }
    }
    QImage out(w, h, QImage::Format_RGBA8888);
    // Results can leave the byte range: luma 255 with neutral chroma gives 278 and becomes 255,
    // while luma 16 with pv at 16 gives a red of -179 and becomes 0.
    auto clamp = [](int v) { return static_cast<uchar>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < h; ++y) {
        const uchar *py = plane[0] + y * stride[0];
        // Two rows share one chroma row: rows 4 and 5 both read row 2. With an odd height of 3 the
        // last row reads chroma row 1, which exists because ch was rounded up to 2.
        const uchar *pu = plane[1] + (y / 2) * stride[1];
        const uchar *pv = plane[2] + (y / 2) * stride[2];
        uchar *o = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            // BT.601, limited range, in 8.8 fixed point
            const int c = 298 * (py[x] - 16);
            const int d = pu[x / 2] - 128;
            const int e = pv[x / 2] - 128;
            // Adding 128 before the shift rounds to the nearest value. With neutral chroma, luma
            // 16 gives 0, and luma 235 gives 298 * 219 + 128 = 65390, which shifts down to 255.
            o[4 * x + 0] = clamp((c + 409 * e + 128) >> 8);
            o[4 * x + 1] = clamp((c - 100 * d - 208 * e + 128) >> 8);
            o[4 * x + 2] = clamp((c + 516 * d + 128) >> 8);
            o[4 * x + 3] = 255;
        }
    }
    return out;
}

} // namespace

void CallRoom::handleVideoStream(const lk::VideoStreamEvent &ev)
{
    // Another room's stream: its frames are that room's to read and free.
    if (!m_videoStreams.contains(ev.stream_handle()))
        return;
    // The id leaves the set only at the end of the stream, not when its handle is dropped, so late
    // frames of a closed stream are still recognised as ours.
    if (ev.has_eos()) {
        m_videoStreams.erase(ev.stream_handle());
        return;
    }
    if (!ev.has_frame_received())
        return;
    // Ours: the frame goes when this returns, also when the stream was closed meanwhile.
    FfiHandle buffer(ev.frame_received().buffer().handle().id());
    RemoteTrack *t = nullptr;
    for (auto &r : m_remoteTracks) {
        if (r.videoStream && r.videoStream.id() == ev.stream_handle())
            t = &r;
    }
    if (!t)
        return;
    const auto &info = ev.frame_received().buffer().info();
    // Both conversions cost work on each frame, so each is made only while somebody is connected
    // to its signal. The buffer for the packed planes belongs to the track and is used again from
    // frame to frame.
    if (isSignalConnected(QMetaMethod::fromSignal(&CallRoom::videoFrameI420))) {
        CallVideoFrame f = planesOf(info, t->planes);
        f.timestampUs = ev.frame_received().timestamp_us();
        if (!f.planes.isEmpty())
            emit videoFrameI420(t->identity, static_cast<int>(t->source), f);
    }
    if (!isSignalConnected(QMetaMethod::fromSignal(&CallRoom::videoFrame)))
        return;
    const QImage frame = imageOf(info);
    if (frame.isNull())
        return;
    emit videoFrame(t->identity, static_cast<int>(t->source), frame);
}

// Sends the text as a stream, leaves the legacy packet with the pending call, and logs the message
// locally. True means that the core took the stream request, not that anyone has received it.
bool CallRoom::sendChat(const QString &typed)
{
    const QString text = chatTextToSend(typed);
    if (text.isEmpty() || !m_localHandle)
        return false;
    // One id serves the stream, the legacy packet and the log entry, so that receivers can tell
    // the two copies are the same message.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const qint64 ts = nowMs();
    if (sendText(text, QString::fromLatin1(kChatStreamTopic), id).isEmpty())
        return false;
    // The legacy copy goes once the stream is out: sent at once, the core may number it before
    // the stream's packets and send it after them, and receivers drop reliable packets that come
    // out of order. It only helps older clients; its failure does not fail the message.
    for (auto &[asyncId, call] : m_pending) {
        // The entry sendText has just made is still there, because its answer is handled only
        // after control returns to the event loop. When the server supports text streams the
        // packet is marked ignoreLegacy, and addPacket on the receiving side skips it.
        if (call.kind == Pending::SendText && call.id == id)
            call.payload = encodeChatPacket(id, ts, text, m_options.serverSupportsTextStreams);
    }
    // Our own message appears at once, under the local identity. Should it come back from the room
    // with the same id, it replaces this entry instead of showing twice.
    int at = -1;
    const auto change = m_chat.add({id, ts, text, m_local.identity, std::nullopt}, &at);
    emit chatChanged(at, change == CallChatLog::Change::Replaced);
    return true;
}

QString CallRoom::sendText(const QString &text, const QString &topic, const QString &id)
{
    if (!m_localHandle)
        return {};
    // Chat passes its own id so that the message keeps it; other callers may leave it empty and
    // get a new one. The id is returned on success, and an empty string means that nothing was
    // sent.
    const QString streamId = id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : id;
    lk::FfiRequest req;
    auto *s = req.mutable_send_text();
    s->set_local_participant_handle(m_localHandle.id());
    s->set_text(ss(text));
    s->mutable_options()->set_topic(ss(topic));
    s->mutable_options()->set_id(ss(streamId));
    PendingCall call;
    call.kind = Pending::SendText;
    call.id = streamId;
    s->set_request_async_id(expect(std::move(call)));
    if (!m_rt->request(req)) {
        m_pending.erase(s->request_async_id());
        return {};
    }
    return streamId;
}

bool CallRoom::publishData(const QByteArray &payload, const QString &topic, bool reliable,
                           const QStringList &destinations)
{
    if (!m_localHandle)
        return false;
    PendingCall call;
    call.kind = Pending::PublishData;
    call.payload = payload;
    // The request carries a bare pointer, so the bytes must outlive this function. Moving the call
    // into m_pending moves the QByteArray but not its buffer, so the pointer stays good until the
    // answer erases the entry.
    const auto *data = call.payload.constData();
    lk::FfiRequest req;
    auto *d = req.mutable_publish_data();
    d->set_local_participant_handle(m_localHandle.id());
    d->set_data_ptr(reinterpret_cast<std::uintptr_t>(data));
    d->set_data_len(static_cast<std::uint64_t>(payload.size()));
    d->set_reliable(reliable);
    d->set_topic(ss(topic));
    for (const auto &who : destinations)
        d->add_destination_identities(ss(who));
    d->set_request_async_id(expect(std::move(call)));
    if (!m_rt->request(req)) {
        m_pending.erase(d->request_async_id());
        return false;
    }
    return true;
}

// Creates the core's audio device module on first use and keeps it, also from one room to the
// next. The runtime must exist: callers check m_rt or the local handle before they come here.
bool CallRoom::ensurePlatformAudio()
{
    if (m_platformAudio)
        return true;
    lk::FfiRequest req;
    req.mutable_new_platform_audio();
    const auto res = m_rt->request(req);
    if (!res || !res->has_new_platform_audio() || !res->new_platform_audio().has_platform_audio())
        return false;
    m_platformAudio.reset(res->new_platform_audio().platform_audio().handle().id());
    return true;
}

// The first switch-on builds the source and the track and publishes them; after that the same
// track is only muted and unmuted. Switching off what was never on succeeds without touching any
// audio device.
bool CallRoom::setMicrophoneEnabled(bool enabled)
{
    if (!m_localHandle)
        return false;
    if (m_micTrack) {
        lk::FfiRequest req;
        req.mutable_local_track_mute()->set_track_handle(m_micTrack.id());
        req.mutable_local_track_mute()->set_mute(!enabled);
        if (!m_rt->request(req))
            return false;
        // The flag and the publication change only after the core has accepted the request, so a
        // refusal leaves what the screens show as it was.
        m_micEnabled = enabled;
        for (auto &p : m_local.publications) {
            if (p.source == TrackSource::Microphone)
                p.muted = !enabled;
        }
        emit participantChanged(m_local.identity);
        return true;
    }
    if (!enabled)
        return true;
    if (!ensurePlatformAudio())
        return false;
    lk::FfiRequest src;
    auto *a = src.mutable_new_audio_source();
    // With a platform source the core records from the device by itself, and so no microphone
    // samples are pushed from this class.
    a->set_type(lk::AUDIO_SOURCE_PLATFORM);
    a->set_platform_audio_handle(m_platformAudio.id());
    a->mutable_options()->set_echo_cancellation(true);
    a->mutable_options()->set_noise_suppression(true);
    a->mutable_options()->set_auto_gain_control(true);
    a->set_num_channels(1);
    a->set_sample_rate(48000);
    const auto srcRes = m_rt->request(src);
    if (!srcRes || !srcRes->has_new_audio_source())
        return false;
    m_micSource.reset(srcRes->new_audio_source().source().handle().id());

    lk::FfiRequest trk;
    trk.mutable_create_audio_track()->set_name("microphone");
    trk.mutable_create_audio_track()->set_source_handle(m_micSource.id());
    const auto trkRes = m_rt->request(trk);
    if (!trkRes || !trkRes->has_create_audio_track())
        return false;
    m_micTrack.reset(trkRes->create_audio_track().track().handle().id());

    lk::FfiRequest pub;
    auto *p = pub.mutable_publish_track();
    p->set_local_participant_handle(m_localHandle.id());
    p->set_track_handle(m_micTrack.id());
    auto *o = p->mutable_options();
    o->set_source(lk::SOURCE_MICROPHONE);
    o->mutable_audio_encoding()->set_max_bitrate(48000);
    // DTX sends next to nothing during silence, and RED repeats earlier audio in later packets so
    // that single losses can be filled.
    o->set_dtx(true);
    o->set_red(true);
    PendingCall call;
    call.kind = Pending::PublishMic;
    call.source = TrackSource::Microphone;
    // The sid arrives later with the publish answer. Until then m_micSid is empty, and mute events
    // from the room are not matched to this track.
    p->set_request_async_id(expect(std::move(call)));
    if (!m_rt->request(pub))
        return false;
    m_micEnabled = true;
    return true;
}

namespace {

QStringList deviceNames(const google::protobuf::RepeatedPtrField<lk::AudioDeviceInfo> &list)
{
    QStringList out;
    for (const auto &d : list)
        out.append(qs(d.name()));
    return out;
}

} // namespace

QStringList CallRoom::recordingDevices() const
{
    // Listing devices needs the platform audio handle, which may not exist yet; the cast lets this
    // const getter create it on first use.
    auto *self = const_cast<CallRoom *>(this);
    if (!m_rt || !self->ensurePlatformAudio())
        return {};
    lk::FfiRequest req;
    req.mutable_get_audio_devices()->set_platform_audio_handle(m_platformAudio.id());
    const auto res = m_rt->request(req);
    // An empty list can mean either that the request failed or that there are no devices.
    return res && res->has_get_audio_devices()
               ? deviceNames(res->get_audio_devices().recording_devices())
               : QStringList{};
}

QStringList CallRoom::playoutDevices() const
{
    auto *self = const_cast<CallRoom *>(this);
    if (!m_rt || !self->ensurePlatformAudio())
        return {};
    lk::FfiRequest req;
    req.mutable_get_audio_devices()->set_platform_audio_handle(m_platformAudio.id());
    const auto res = m_rt->request(req);
    return res && res->has_get_audio_devices()
               ? deviceNames(res->get_audio_devices().playout_devices())
               : QStringList{};
}

bool CallRoom::setRecordingDevice(const QString &deviceId)
{
    if (!m_rt || !ensurePlatformAudio())
        return false;
    lk::FfiRequest req;
    req.mutable_set_recording_device()->set_platform_audio_handle(m_platformAudio.id());
    req.mutable_set_recording_device()->set_device_id(ss(deviceId));
    const auto res = m_rt->request(req);
    // The core can answer and still report an error inside the answer, so both are checked.
    return res && res->has_set_recording_device() && !res->set_recording_device().has_error();
}

bool CallRoom::setPlayoutDevice(const QString &deviceId)
{
    if (!m_rt || !ensurePlatformAudio())
        return false;
    lk::FfiRequest req;
    req.mutable_set_playout_device()->set_platform_audio_handle(m_platformAudio.id());
    req.mutable_set_playout_device()->set_device_id(ss(deviceId));
    const auto res = m_rt->request(req);
    if (!res || !res->has_set_playout_device() || res->set_playout_device().has_error())
        return false;
    // Remembered only once the core has accepted the device, so players created later in
    // applyVolume open the same output as the core's mixer.
    m_playoutDevice = deviceId;
    for (auto &t : m_remoteTracks) {
        if (!t.player)
            continue;
        // Our own players do not go through the core's mixer and fix their device when
        // constructed, so each one is replaced. The new player starts at full gain, hence the next
        // line. The audio stream stays open and feeds the new player from its next frame.
        t.player = std::make_unique<CallAudioPlayer>(m_playoutDevice);
        t.player->setGain(participantVolume(t.identity));
    }
    return true;
}

// Allows one video per source. The handles gather in a local value that reaches m_video only at
// the end, so a failure on the way releases what was already created.
bool CallRoom::publishVideo(const VideoPublishOptions &options)
{
    if (!m_localHandle || m_video.count(static_cast<int>(options.source)))
        return false;
    const bool screen = options.source == TrackSource::ScreenShare;
    LocalVideo v;
    v.size = options.size;
    lk::FfiRequest src;
    auto *s = src.mutable_new_video_source();
    s->set_type(lk::VIDEO_SOURCE_NATIVE);
    s->mutable_resolution()->set_width(static_cast<std::uint32_t>(options.size.width()));
    s->mutable_resolution()->set_height(static_cast<std::uint32_t>(options.size.height()));
    s->set_is_screencast(screen);
    const auto srcRes = m_rt->request(src);
    if (!srcRes || !srcRes->has_new_video_source())
        return false;
    v.source.reset(srcRes->new_video_source().source().handle().id());

    lk::FfiRequest trk;
    trk.mutable_create_video_track()->set_name(screen ? "screen" : "camera");
    trk.mutable_create_video_track()->set_source_handle(v.source.id());
    const auto trkRes = m_rt->request(trk);
    if (!trkRes || !trkRes->has_create_video_track())
        return false;
    v.track.reset(trkRes->create_video_track().track().handle().id());

    lk::FfiRequest pub;
    auto *p = pub.mutable_publish_track();
    p->set_local_participant_handle(m_localHandle.id());
    p->set_track_handle(v.track.id());
    auto *o = p->mutable_options();
    o->set_source(toProto(options.source));
    o->set_simulcast(options.simulcast);
    o->mutable_video_encoding()->set_max_bitrate(options.maxBitrate);
    o->mutable_video_encoding()->set_max_framerate(options.maxFramerate);
    // An explicit wish for sharpness wins over the source. Otherwise a shared screen keeps its
    // frame rate and gives up resolution, and a camera gives up some of both.
    o->set_degradation_preference(options.maintainResolution
                                      ? lk::DEGRADATION_PREFERENCE_MAINTAIN_RESOLUTION
                                  : screen ? lk::DEGRADATION_PREFERENCE_MAINTAIN_FRAMERATE
                                           : lk::DEGRADATION_PREFERENCE_BALANCED);
    PendingCall call;
    call.kind = Pending::PublishVideo;
    call.source = options.source;
    p->set_request_async_id(expect(std::move(call)));
    if (!m_rt->request(pub))
        return false;
    // The publish answer looks this entry up to store the sid. It is handled from the event queue,
    // so storing the entry after the request is still in time.
    m_video.emplace(static_cast<int>(options.source), std::move(v));
    return true;
}

bool CallRoom::pushVideoFrame(TrackSource source, const QImage &frame, qint64 timestampUs)
{
    auto it = m_video.find(static_cast<int>(source));
    // Frames for a source that is not published are turned away here, so CameraFeed can keep
    // running before the camera is published and after it is taken down. The picture may also be
    // null when a video frame could not be converted.
    if (it == m_video.end() || frame.isNull())
        return false;
    // 32-bit xRGB words are BGRA bytes here (little endian): captured screens go in as they are.
    const bool bgra =
        QSysInfo::ByteOrder == QSysInfo::LittleEndian &&
        (frame.format() == QImage::Format_RGB32 || frame.format() == QImage::Format_ARGB32);
    const QImage rgba = bgra || frame.format() == QImage::Format_RGBA8888
                            ? frame
                            : frame.convertToFormat(QImage::Format_RGBA8888);
    lk::FfiRequest req;
    auto *c = req.mutable_capture_video_frame();
    c->set_source_handle(it->second.source.id());
    c->set_timestamp_us(timestampUs);
    c->set_rotation(lk::VIDEO_ROTATION_0);
    auto *b = c->mutable_buffer();
    b->set_type(bgra ? lk::BGRA : lk::RGBA);
    b->set_width(static_cast<std::uint32_t>(rgba.width()));
    b->set_height(static_cast<std::uint32_t>(rgba.height()));
    // Taken from the image and not computed as four times the width, because an image laid over a
    // foreign buffer may have longer rows.
    b->set_stride(static_cast<std::uint32_t>(rgba.bytesPerLine()));
    // The core converts the picture during the request, so our buffer only has to live until then.
    b->set_data_ptr(reinterpret_cast<std::uintptr_t>(rgba.constBits()));
    return m_rt->request(req).has_value();
}

// Muting keeps the track published and its source alive, so switching back is a single request.
// unpublishVideo takes both down.
bool CallRoom::setVideoMuted(TrackSource source, bool muted)
{
    auto it = m_video.find(static_cast<int>(source));
    if (it == m_video.end())
        return false;
    lk::FfiRequest req;
    req.mutable_local_track_mute()->set_track_handle(it->second.track.id());
    req.mutable_local_track_mute()->set_mute(muted);
    if (!m_rt->request(req))
        return false;
    for (auto &p : m_local.publications) {
        if (p.source == source)
            p.muted = muted;
    }
    emit participantChanged(m_local.identity);
    return true;
}

bool CallRoom::setVideoDimension(const QString &identity, TrackSource source, const QSize &size)
{
    const CallParticipant *p = participant(identity);
    const CallPublication *pub = p ? p->publication(source) : nullptr;
    if (!pub || size.isEmpty())
        return false;
    auto it = m_publicationHandles.find(identity + u'/' + pub->sid);
    // Our own publications get no entry here, because the publish answer lets their handle go;
    // asking for a size of our own picture therefore gives false.
    if (it == m_publicationHandles.end())
        return false;
    lk::FfiRequest req;
    auto *d = req.mutable_update_remote_track_publication_dimension();
    d->set_track_publication_handle(it->second.id());
    d->set_width(static_cast<std::uint32_t>(size.width()));
    d->set_height(static_cast<std::uint32_t>(size.height()));
    return m_rt->request(req).has_value();
}

// The volume is remembered even when the participant has no track yet and is applied on
// subscription. It covers all their sound, microphone and shared audio alike. A value of 1.5 is
// stored as 1.0.
void CallRoom::setParticipantVolume(const QString &identity, double volume)
{
    m_volumes.insert(identity, std::clamp(volume, 0.0, 1.0));
    for (auto &t : m_remoteTracks) {
        if (t.identity == identity)
            applyVolume(t);
    }
}

double CallRoom::participantVolume(const QString &identity) const
{
    return m_volumes.value(identity, 1.0);
}

// Chooses who plays a remote sound. At 1.0 the core's mixer does; at 0 nobody does; in between,
// say 0.4, the core is switched off and our own player gets the samples through a stream at gain
// 0.4. Pictures are left out, but a track of unknown source is treated as sound.
void CallRoom::applyVolume(RemoteTrack &track)
{
    if (!m_rt || !track.track || track.source == TrackSource::Camera ||
        track.source == TrackSource::ScreenShare)
        return;
    const double volume = participantVolume(track.identity);
    const bool core = volume >= 1.0;
    lk::FfiRequest req;
    req.mutable_enable_remote_track()->set_track_handle(track.track.id());
    req.mutable_enable_remote_track()->set_enabled(core);
    // Goes out before our own player is set up, so the voice is not played by the core and by us
    // at the same time.
    m_rt->request(req);
    if (core || volume <= 0) {
        track.audioStream.reset();
        track.player.reset();
        return;
    }
    if (!track.player)
        track.player = std::make_unique<CallAudioPlayer>(m_playoutDevice);
    track.player->setGain(volume);
    // Moving from 0.4 to 0.6 ends here: the open stream and player go on, and only the gain has
    // changed.
    if (track.audioStream)
        return;
    // The track's samples still reach its streams while it is off in the core's mixer.
    lk::FfiRequest open;
    auto *a = open.mutable_new_audio_stream();
    a->set_track_handle(track.track.id());
    a->set_type(lk::AUDIO_STREAM_NATIVE);
    a->set_sample_rate(48000);
    a->set_num_channels(1);
    const auto res = m_rt->request(open);
    if (!res || !res->has_new_audio_stream()) {
        track.player.reset();
        return;
    }
    track.audioStream.reset(res->new_audio_stream().stream().handle().id());
    // handleAudioStream accepts only streams from this set. The id stays in it after the handle is
    // dropped, until the core reports the end of the stream.
    m_audioStreams.insert(track.audioStream.id());
}

void CallRoom::handleAudioStream(const lk::AudioStreamEvent &ev)
{
    // Another room's stream: its frames are that room's to read and free.
    if (!m_audioStreams.contains(ev.stream_handle()))
        return;
    // From here on no frames of this stream are expected, so its id can go.
    if (ev.has_eos()) {
        m_audioStreams.erase(ev.stream_handle());
        return;
    }
    if (!ev.has_frame_received())
        return;
    // Owned before the search for a track, so a frame whose stream or player has just been dropped
    // is released as well.
    FfiHandle buffer(ev.frame_received().frame().handle().id());
    for (auto &t : m_remoteTracks) {
        if (!t.audioStream || t.audioStream.id() != ev.stream_handle() || !t.player)
            continue;
        const auto &info = ev.frame_received().frame().info();
        if (info.data_ptr() == 0)
            return;
        // play copies the samples into its queue before it returns, so the core's buffer can go
        // right afterwards.
        t.player->play(
            reinterpret_cast<const qint16 *>(static_cast<std::uintptr_t>(info.data_ptr())),
            static_cast<int>(info.samples_per_channel()), static_cast<int>(info.num_channels()),
            static_cast<int>(info.sample_rate()));
        return;
    }
}

bool CallRoom::unpublishVideo(TrackSource source)
{
    auto it = m_video.find(static_cast<int>(source));
    if (it == m_video.end())
        return false;
    // Until the publish answer has arrived there is no sid to name in the request, so it is
    // skipped and only the local entry is removed.
    if (!it->second.sid.isEmpty()) {
        lk::FfiRequest req;
        auto *u = req.mutable_unpublish_track();
        u->set_local_participant_handle(m_localHandle.id());
        u->set_track_sid(ss(it->second.sid));
        u->set_stop_on_unpublish(true);
        // No entry is made for the answer; processEvent does not handle that kind of event and
        // drops it.
        u->set_request_async_id(m_rt->nextAsyncId());
        m_rt->request(req);
    }
    m_local.publications.removeIf([&](const CallPublication &p) { return p.source == source; });
    m_video.erase(it);
    emit participantChanged(m_local.identity);
    return true;
}

// Opens or closes the stream that feeds the video signals for one remote track. Repeating a call
// changes nothing. It fails while the track is not subscribed, so the caller has to ask again once
// it is.
bool CallRoom::setVideoSink(const QString &identity, TrackSource source, bool enabled)
{
    auto *t = remoteTrack(identity, source);
    if (!t)
        return false;
    if (!enabled) {
        // Dropping the handle stops the stream, but its id stays in m_videoStreams so that frames
        // already queued are still released.
        t->videoStream.reset();
        return true;
    }
    if (t->videoStream)
        return true;
    lk::FfiRequest req;
    auto *v = req.mutable_new_video_stream();
    v->set_track_handle(t->track.id());
    // Native buffers: the core's converted ones do not live as long as their handle.
    v->set_type(lk::VIDEO_STREAM_NATIVE);
    const auto res = m_rt->request(req);
    if (!res || !res->has_new_video_stream())
        return false;
    t->videoStream.reset(res->new_video_stream().stream().handle().id());
    m_videoStreams.insert(t->videoStream.id());
    return true;
}

bool CallRoom::setSubscribed(const QString &identity, const QString &trackSid, bool subscribed)
{
    auto it = m_publicationHandles.find(identity + u'/' + trackSid);
    if (it == m_publicationHandles.end())
        return false;
    lk::FfiRequest req;
    req.mutable_set_subscribed()->set_subscribe(subscribed);
    req.mutable_set_subscribed()->set_publication_handle(it->second.id());
    // True means that the wish was sent. The track itself comes or goes with a later subscribed or
    // unsubscribed event, which updates the publication.
    return m_rt->request(req).has_value();
}

// Asks for the statistics of each live track and collects the answers into one batch, which
// statsReady delivers together.
void CallRoom::requestStats()
{
    // One batch at a time: the counter could not tell a second round's answers from the first, so
    // a call during a running batch is ignored.
    if (!m_localHandle || m_statsBatch.waiting > 0)
        return;
    auto ask = [this](std::uint64_t track, const QString &identity, const QString &sid,
                      TrackSource source) {
        PendingCall call;
        call.kind = Pending::Stats;
        call.identity = identity;
        call.trackSid = sid;
        call.source = source;
        lk::FfiRequest req;
        req.mutable_get_stats()->set_track_handle(track);
        req.mutable_get_stats()->set_request_async_id(expect(std::move(call)));
        // Only accepted requests are counted, since a refused one brings no answer and the batch
        // would wait for it forever. The answers are handled from the event queue, so the count is
        // complete before the first one lowers it.
        if (m_rt->request(req))
            ++m_statsBatch.waiting;
        else
            m_pending.erase(req.get_stats().request_async_id());
    };
    // Our own tracks are asked for with an empty identity, which marks them as local in the
    // result. A muted microphone is left out.
    if (m_micTrack && m_micEnabled)
        ask(m_micTrack.id(), {}, m_micSid, TrackSource::Microphone);
    for (const auto &[source, v] : m_video)
        ask(v.track.id(), {}, v.sid, static_cast<TrackSource>(source));
    for (const auto &t : m_remoteTracks)
        ask(t.track.id(), t.identity, t.sid, t.source);
    // With nothing to wait for, no answer would ever close the batch, so an empty result goes out
    // at once.
    if (m_statsBatch.waiting == 0)
        emit statsReady({});
}

// Goes through the records twice: codecs and round-trip times are gathered first, because they may
// stand after the RTP records that need them.
void CallRoom::handleStats(const PendingCall &call, const lk::GetStatsCallback &cb)
{
    CallTrackStats out;
    out.participantIdentity = call.identity;
    out.trackSid = call.trackSid;
    out.source = call.source;
    QHash<QString, QString> codecs;
    std::optional<double> rtt;
    for (const auto &s : cb.stats()) {
        if (s.has_codec())
            codecs.insert(qs(s.codec().rtc().id()), qs(s.codec().codec().mime_type()));
        if (s.has_remote_inbound_rtp()) {
            const double r = s.remote_inbound_rtp().remote_inbound().round_trip_time();
            // Keeps the worst of the reported times and gives it to each outbound stream of the
            // track: 0.04 and 0.09 seconds show as 0.09. With no report the value stays unset,
            // which is not the same as 0.
            rtt = rtt ? std::max(*rtt, r) : r;
        }
    }
    for (const auto &s : cb.stats()) {
        CallRtpStats r;
        if (s.has_outbound_rtp()) {
            const auto &o = s.outbound_rtp();
            r.outbound = true;
            r.kind = qs(o.stream().kind());
            r.rid = qs(o.outbound().rid());
            r.bytes = o.sent().bytes_sent();
            r.framesPerSecond = o.outbound().frames_per_second();
            r.frameWidth = o.outbound().frame_width();
            r.frameHeight = o.outbound().frame_height();
            r.qualityLimitationReason = limitationName(o.outbound().quality_limitation_reason());
            r.roundTripTime = rtt;
            // An id without a codec record gives an empty name.
            r.codec = codecs.value(qs(o.stream().codec_id()));
        } else if (s.has_inbound_rtp()) {
            const auto &i = s.inbound_rtp();
            r.kind = qs(i.stream().kind());
            r.bytes = i.inbound().bytes_received();
            r.framesPerSecond = i.inbound().frames_per_second();
            r.framesDecoded = i.inbound().frames_decoded();
            r.frameWidth = i.inbound().frame_width();
            r.frameHeight = i.inbound().frame_height();
            r.packetsReceived = i.received().packets_received();
            r.packetsLost = i.received().packets_lost();
            r.jitter = i.received().jitter();
            r.codec = codecs.value(qs(i.stream().codec_id()));
        } else {
            // Records of other kinds add no stream; the first pass has already taken what it needs
            // from them.
            continue;
        }
        out.streams.append(r);
    }
    m_statsBatch.stats.append(out);
    // The last answer closes the batch: with three tracks asked, the count goes 2, 1, 0 and the
    // third one sends the result.
    if (--m_statsBatch.waiting <= 0) {
        const auto all = std::move(m_statsBatch.stats);
        // Cleared before the signal, so a slot may call requestStats straight away and is not
        // refused as a second batch.
        m_statsBatch = {};
        emit statsReady(all);
    }
}

bool CallRoom::simulate(int scenario)
{
    if (!m_room)
        return false;
    lk::FfiRequest req;
    req.mutable_simulate_scenario()->set_room_handle(m_room.id());
    // The number is passed on unchecked, so it must be one of the core's scenario values. The
    // answer is not awaited.
    req.mutable_simulate_scenario()->set_scenario(static_cast<lk::SimulateScenarioKind>(scenario));
    req.mutable_simulate_scenario()->set_request_async_id(m_rt->nextAsyncId());
    return m_rt->request(req).has_value();
}

} // namespace korvi::meetings
