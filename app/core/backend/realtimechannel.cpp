/*
 * Runs one named channel over the shared socket as a small state machine: subscribe() asks for a
 * join, sendJoin() sends it, and handle() takes the frames that the client routes back by topic. A
 * good join reply gives each change binding its server id, moves the channel to Joined and flushes
 * messages buffered meanwhile. m_wantJoined records the caller's wish apart from the actual state,
 * so errors, timeouts and socket losses lead to another join until unsubscribe() or a server close
 * clears it. Bindings must be added before subscribe(), because the join payload carries them.
 */
#include "realtimechannel.h"

#include "realtimeclient.h"

using namespace Qt::Literals::StringLiterals;

namespace korvi::backend {

namespace {

// Cap on messages held while a join is pending; with 100 waiting, pushUser() returns false for the
// next one.
constexpr int kMaxBuffered = 100;

// These names go into the join payload and are compared with the server's echo and with each
// change's type, so the spelling matters in all three places.
QString eventName(ChangeEvent e)
{
    switch (e) {
    case ChangeEvent::All:
        return u"*"_s;
    case ChangeEvent::Insert:
        return u"INSERT"_s;
    case ChangeEvent::Update:
        return u"UPDATE"_s;
    case ChangeEvent::Delete:
        return u"DELETE"_s;
    }
    // Reached only by a value outside the enumerators.
    return u"*"_s;
}

} // namespace

RealtimeChannel::RealtimeChannel(RealtimeClient *client, QString name, ChannelOptions options,
                                 QObject *parent)
    : QObject(parent), m_client(client), m_name(std::move(name)), m_options(std::move(options))
{
    m_joinTimer.setSingleShot(true);
    connect(&m_joinTimer, &QTimer::timeout, this, [this] {
        // A reply or an unsubscribe may have moved the state on, and then the timeout means
        // nothing.
        if (m_state != State::Joining)
            return;
        emit timedOut();
        if (m_client)
            m_client->push(
                {topic(), u"phx_leave"_s, QJsonObject{}, m_client->nextRef(), m_joinRef});
        m_state = State::Errored;
        scheduleRejoin();
    });
    m_rejoinTimer.setSingleShot(true);
    connect(&m_rejoinTimer, &QTimer::timeout, this, [this] {
        // The wish to be joined is checked again when the timer fires, since it can change during
        // the delay.
        if (m_wantJoined)
            sendJoin();
    });
}

RealtimeChannel::~RealtimeChannel()
{
    // m_client is null if the client was destroyed first; then there is no socket to send a leave
    // on and no list to detach from.
    if (m_client) {
        if (m_state == State::Joined || m_state == State::Joining)
            m_client->push(
                {topic(), u"phx_leave"_s, QJsonObject{}, m_client->nextRef(), m_joinRef});
        m_client->detach(this);
    }
}

RealtimeChannel &RealtimeChannel::onPostgresChanges(ChangeEvent event, const QString &table,
                                                    const QString &filter, ChangeHandler handler,
                                                    const QString &schema)
{
    // serverId starts empty and is filled by the join reply. Until then handleChange() skips the
    // binding.
    m_bindings.append({event, schema, table, filter, std::move(handler), std::nullopt});
    return *this;
}

QJsonObject RealtimeChannel::joinPayload() const
{
    // The order of this array must match m_bindings, because handleJoinReply() pairs the echo with
    // the bindings by index.
    QJsonArray changes;
    for (const auto &b : m_bindings) {
        QJsonObject o{{u"event"_s, eventName(b.event)}, {u"schema"_s, b.schema}};
        // An empty table or filter is left out rather than sent as an empty string. If the echo
        // lacks the key too, it reads back as an empty string and still matches.
        if (!b.table.isEmpty())
            o.insert(u"table"_s, b.table);
        if (!b.filter.isEmpty())
            o.insert(u"filter"_s, b.filter);
        changes.append(o);
    }
    QJsonObject config{
        {u"broadcast"_s,
         QJsonObject{{u"self"_s, m_options.broadcastSelf}, {u"ack"_s, m_options.broadcastAck}}},
        {u"presence"_s, QJsonObject{{u"key"_s, m_options.presenceKey},
                                    {u"enabled"_s, !m_options.presenceKey.isEmpty()}}},
        {u"postgres_changes"_s, changes},
        {u"private"_s, m_options.isPrivate},
    };
    // The token is read at each join, so a rejoin carries the current one.
    return QJsonObject{{u"config"_s, config},
                       {u"access_token"_s, m_client ? m_client->accessToken() : QString()}};
}

void RealtimeChannel::subscribe()
{
    if (!m_client)
        return;
    // Repeated calls are harmless while a join is pending or done. In the Errored state the call
    // goes on, resets the backoff and joins at once instead of waiting for the rejoin timer.
    if (m_wantJoined && (m_state == State::Joining || m_state == State::Joined))
        return;
    m_wantJoined = true;
    m_rejoinAttempts = 0;
    sendJoin();
}

void RealtimeChannel::sendJoin()
{
    if (!m_client || !m_wantJoined)
        return;
    // The state stays as it is here; m_wantJoined makes the client's onConnected() call this
    // method again.
    if (!m_client->isConnected()) {
        m_client->ensureConnected(); // joins once the socket is open
        return;
    }
    // Each attempt gets a fresh ref, used as both message ref and join ref, so a late reply to an
    // earlier attempt no longer equals m_joinRef and is ignored.
    m_joinRef = m_client->nextRef();
    m_state = State::Joining;
    // Presence must start again from a full state after each join, so diffs held for the previous
    // one are dropped.
    m_presenceSynced = false;
    m_pendingDiffs.clear();
    m_client->push({topic(), u"phx_join"_s, joinPayload(), m_joinRef, m_joinRef});
    m_joinTimer.start(m_client->joinTimeout());
}

void RealtimeChannel::unsubscribe()
{
    // The old state decides whether a leave is sent and whether closed() is emitted. A channel
    // still waiting for its first connection is Closed, so it gets neither.
    const State before = m_state;
    m_wantJoined = false;
    m_joinTimer.stop();
    m_rejoinTimer.stop();
    m_buffer.clear();
    if (m_client && (before == State::Joined || before == State::Joining))
        m_client->push({topic(), u"phx_leave"_s, QJsonObject{}, m_client->nextRef(), m_joinRef});
    m_state = State::Closed;
    if (before != State::Closed)
        emit closed();
}

void RealtimeChannel::socketClosed()
{
    // No rejoin is scheduled here: once the socket is back, the client calls sendJoin() for each
    // channel that still wants it.
    m_joinTimer.stop();
    m_rejoinTimer.stop();
    if (m_state == State::Joined || m_state == State::Joining)
        m_state = m_wantJoined ? State::Errored : State::Closed;
}

void RealtimeChannel::scheduleRejoin()
{
    if (!m_wantJoined || !m_client)
        return;
    // The delay is looked up before the counter grows, so the first retry uses entry 0, the second
    // entry 1. A successful join or subscribe() resets the counter.
    m_rejoinTimer.start(m_client->reconnectDelay(m_rejoinAttempts));
    ++m_rejoinAttempts;
}

bool RealtimeChannel::send(const QString &event, const QJsonObject &payload)
{
    return pushUser(
        u"broadcast"_s,
        QJsonObject{{u"type"_s, u"broadcast"_s}, {u"event"_s, event}, {u"payload"_s, payload}});
}

bool RealtimeChannel::track(const QJsonObject &meta)
{
    // Remembered even when the push is dropped, so that a later rejoin can announce it again.
    m_trackedMeta = meta;
    return pushUser(
        u"presence"_s,
        QJsonObject{{u"type"_s, u"presence"_s}, {u"event"_s, u"track"_s}, {u"payload"_s, meta}});
}

bool RealtimeChannel::untrack()
{
    // Forgetting the meta keeps a rejoin from restoring the presence.
    m_trackedMeta.reset();
    return pushUser(u"presence"_s,
                    QJsonObject{{u"type"_s, u"presence"_s}, {u"event"_s, u"untrack"_s}});
}

bool RealtimeChannel::pushUser(const QString &event, const QJsonObject &payload)
{
    if (!m_client)
        return false;
    // False here means the socket is down or the client's throttle queue is full.
    if (m_state == State::Joined)
        return m_client->pushThrottled({topic(), event, payload, m_client->nextRef(), m_joinRef});
    if (!m_wantJoined || m_buffer.size() >= kMaxBuffered)
        return false;
    m_buffer.append({event, payload});
    return true;
}

void RealtimeChannel::flushBuffer()
{
    // The buffer holds only event and payload. Refs are added now, so the messages belong to the
    // current join and not to the one pending when they were queued.
    const auto buffered = std::exchange(m_buffer, {});
    for (const auto &[event, payload] : buffered)
        m_client->pushThrottled({topic(), event, payload, m_client->nextRef(), m_joinRef});
}

void RealtimeChannel::handle(const PhxMessage &msg)
{
    if (m_state == State::Closed)
        return;
    if (msg.event == u"phx_reply") {
        // Only the reply to the current join matters; replies to leaves, broadcasts and tokens are
        // ignored.
        if (m_state == State::Joining && msg.ref == m_joinRef)
            handleJoinReply(msg.payload);
        return;
    }
    if (msg.event == u"phx_close") {
        // A close for an older join (we rejoined since) is not about this one.
        if (!msg.ref.isEmpty() && msg.ref != m_joinRef)
            return;
        // A close from the server is final: clearing the wish prevents a rejoin, unlike phx_error
        // below, which schedules one.
        m_wantJoined = false;
        m_joinTimer.stop();
        m_rejoinTimer.stop();
        m_state = State::Closed;
        emit closed();
        return;
    }
    if (msg.event == u"phx_error") {
        if (!msg.ref.isEmpty() && msg.ref != m_joinRef)
            return;
        m_state = State::Errored;
        emit channelError(u"channel error"_s);
        scheduleRejoin();
        return;
    }
    // Data frames count only after the join reply, because before it the bindings have no ids for
    // this join.
    if (m_state != State::Joined)
        return;
    if (msg.event == u"postgres_changes") {
        handleChange(msg.payload);
    } else if (msg.event == u"broadcast") {
        // The whole message is passed on, so a receiver finds the sender's data under its
        // "payload" key.
        emit broadcastReceived(msg.payload.value(u"event").toString(), msg.payload);
    } else if (msg.event == u"presence_state" || msg.event == u"presence_diff") {
        handlePresence(msg);
    } else if (msg.event == u"system") {
        emit systemMessage(msg.payload);
    }
}

void RealtimeChannel::handleJoinReply(const QJsonObject &payload)
{
    m_joinTimer.stop();
    const QJsonObject response = payload.value(u"response").toObject();
    // A refusal is retried with backoff, as m_wantJoined is still set.
    if (payload.value(u"status").toString() != u"ok") {
        m_state = State::Errored;
        emit channelError(response.value(u"reason").toString(u"join refused"_s));
        scheduleRejoin();
        return;
    }
    // The server echoes the bindings in order, each with the id its changes will carry.
    const QJsonArray echoed = response.value(u"postgres_changes").toArray();
    // With three bindings and two echoed entries the sizes differ, the loop is skipped and the
    // join counts as a mismatch.
    bool matches = echoed.size() == m_bindings.size();
    for (qsizetype i = 0; matches && i < echoed.size(); ++i) {
        const QJsonObject e = echoed.at(i).toObject();
        const Binding &b = m_bindings.at(i);
        matches =
            e.value(u"event").toString().compare(eventName(b.event), Qt::CaseInsensitive) == 0 &&
            e.value(u"schema").toString() == b.schema && e.value(u"table").toString() == b.table &&
            e.value(u"filter").toString() == b.filter;
        if (matches)
            m_bindings[i].serverId = e.value(u"id").toInteger();
    }
    if (!matches) {
        emit channelError(u"mismatch between server and client bindings for postgres changes"_s);
        // The state is still Joining, so this sends a leave, and it clears m_wantJoined so the
        // same mismatch is not retried forever.
        unsubscribe();
        return;
    }
    m_state = State::Joined;
    m_rejoinAttempts = 0;
    const bool again = m_everJoined;
    m_everJoined = true;
    // On a first join, a track() made while joining is already in the buffer, so only later joins
    // add it here. It goes ahead of the buffered messages.
    if (again && m_trackedMeta) // presence is dropped with the old connection
        m_buffer.prepend({u"presence"_s, QJsonObject{{u"type"_s, u"presence"_s},
                                                     {u"event"_s, u"track"_s},
                                                     {u"payload"_s, *m_trackedMeta}}});
    flushBuffer();
    // A slot of subscribed() may delete the channel, so members must not be touched afterwards
    // without this check.
    QPointer self(this);
    emit subscribed();
    if (again && self)
        emit rejoined();
}

void RealtimeChannel::handleChange(const QJsonObject &payload)
{
    const QJsonArray ids = payload.value(u"ids").toArray();
    const QJsonObject data = payload.value(u"data").toObject();
    PostgresChange change;
    change.schema = data.value(u"schema").toString();
    change.table = data.value(u"table").toString();
    change.eventType = data.value(u"type").toString();
    change.commitTimestamp = data.value(u"commit_timestamp").toString();
    change.newRecord = data.value(u"record").toObject();
    change.oldRecord = data.value(u"old_record").toObject();
    change.errors = data.value(u"errors");

    // Handlers are copied out before any runs, since one may add bindings or delete the channel
    // while the list is being walked.
    QList<ChangeHandler> handlers;
    for (const auto &b : std::as_const(m_bindings)) {
        if (!b.serverId)
            continue;
        bool listed = false;
        for (const auto &id : ids)
            listed = listed || id.toInteger() == *b.serverId;
        // For ids [7, 9] and type INSERT, a binding with id 7 for All or Insert is called, while
        // one with id 9 for Delete is not.
        if (listed && (b.event == ChangeEvent::All || eventName(b.event) == change.eventType))
            handlers.append(b.handler);
    }
    QPointer self(this);
    for (const auto &h : handlers) {
        if (!self)
            return; // a handler removed the channel
        if (h)
            h(change);
    }
}

void RealtimeChannel::handlePresence(const PhxMessage &msg)
{
    QList<PresenceState::Changes> batches;
    if (msg.event == u"presence_state") {
        batches.append(m_presence.applyState(msg.payload));
        m_presenceSynced = true;
        // Diffs that arrived before the full state are replayed on top of it, in arrival order.
        for (const auto &d : std::exchange(m_pendingDiffs, {}))
            batches.append(m_presence.applyDiff(d));
    } else if (!m_presenceSynced) {
        m_pendingDiffs.append(msg.payload); // applied once this join's full state arrives
        return;
    } else {
        batches.append(m_presence.applyDiff(msg.payload));
    }
    // All batches are applied before the first signal, so a slot reading presenceState() sees the
    // final result. presenceSync() follows once per message, after the joins and leaves.
    QPointer self(this);
    for (const auto &b : batches) {
        for (const auto &j : b.joins) {
            emit presenceJoin(j.key, j.current, j.changed);
            if (!self)
                return;
        }
        for (const auto &l : b.leaves) {
            emit presenceLeave(l.key, l.current, l.changed);
            if (!self)
                return;
        }
    }
    emit presenceSync();
}

} // namespace korvi::backend
