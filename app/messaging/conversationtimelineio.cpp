// ConversationTimeline: opening, paging, the `conv:` channel and every write.
#include "backendclient.h"
#include "chatevents.h"
#include "conversationtimeline.h"
#include "dialogservice.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "sessionprovider.h"

#include <QSet>
#include <QUuid>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using korvi::backend::ChangeEvent;
using korvi::backend::PostgresChange;

namespace korvi::messaging {

namespace {
// WithoutBraces drops the surrounding braces, leaving the plain 36-character form. Making the id
// here, before the insert, gives the local row and the stored one the same id, and that is how
// runInsert() finds its row again.
QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString iso(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

// A failed request, an empty answer and an answer that isn't an array all come out as an empty
// array. A caller that must tell failure from emptiness has to look at the result itself, as
// reloadConversation() and runOlder() do.
QJsonArray asArray(const backend::Result<QJsonValue> &r)
{
    return r ? r->toArray() : QJsonArray();
}

// Pages are asked for newest first so that the limit keeps the latest rows, while the timeline
// holds oldest first. An answer of [c, b, a] becomes [a, b, c].
QList<QJsonObject> reversedRows(const QJsonArray &rows)
{
    QList<QJsonObject> out;
    out.reserve(rows.size());
    // The iterator starts one past the end, so it is decremented before it is read; an empty array
    // never enters the loop.
    for (auto it = rows.end(); it != rows.begin();)
        out.append((*--it).toObject());
    return out;
}

// Null, undefined and the empty string all count as no parent. retry() passes on whatever the
// failed row held, so the value isn't necessarily a string.
bool isSetParent(const QJsonValue &parent)
{
    return parent.isString() && !parent.toString().isEmpty();
}

QStringList idsOf(const QList<QJsonObject> &rows)
{
    QStringList ids;
    for (const QJsonObject &r : rows)
        ids << r.value(u"id"_s).toString();
    return ids;
}
} // namespace

// The new id is stored before anything else because open() and openChannel() read it from the
// member. m_jumpTo is kept: a jump id that belongs to another conversation finds no row in
// runOpen(), which then loads the newest page.
void ConversationTimeline::setConversationId(const QString &id)
{
    if (id == m_conversationId)
        return;
    m_conversationId = id;
    m_lastTypingSent = -1; // the throttle is per conversation
    emit conversationIdChanged();
    // The old channel has to go before open(), since openChannel() returns early while m_channel
    // is set and the timeline would keep listening to the previous conversation.
    closeChannel();
    open();
}

// A new target reloads the whole conversation through open() rather than searching the rows
// already held. The channel stays, as the conversation is the same.
void ConversationTimeline::setJumpTo(const QString &messageId)
{
    if (messageId == m_jumpTo)
        return;
    m_jumpTo = messageId;
    emit jumpToChanged();
    if (!m_conversationId.isEmpty())
        open();
}

void ConversationTimeline::setWindowVisible(bool visible)
{
    if (visible == m_windowVisible)
        return;
    // Stored before markRead(), which does nothing while this flag is false.
    m_windowVisible = visible;
    emit windowVisibleChanged();
    if (visible)
        markRead();
}

void ConversationTimeline::windowActivated()
{
    markRead();
}

void ConversationTimeline::closeChannel()
{
    if (!m_channel)
        return;
    backend::RealtimeClient::removeChannel(m_channel);
    // Null means no channel throughout the class: openChannel() creates one only then, and the
    // senders of broadcasts test for it.
    m_channel = nullptr;
}

// May be called on every open(). With a channel already present it does nothing, so a reload or a
// rejoin doesn't bind the handlers twice.
void ConversationTimeline::openChannel()
{
    if (m_channel || m_conversationId.isEmpty() || !m_account || !m_account->client())
        return;
    backend::ChannelOptions options;
    options.isPrivate = true;
    m_channel =
        m_account->client()->realtime()->channel(u"conv:"_s + m_conversationId, options, this);
    // The filter limits each table's changes to this conversation. It works for reactions because
    // toggleReaction() writes conversation_id into the reaction row as well.
    const QString filter = u"conversation_id=eq."_s + m_conversationId;
    const auto apply = [this](const PostgresChange &c) { applyChange(c); };
    m_channel->onPostgresChanges(ChangeEvent::Insert, u"messages"_s, filter, apply);
    m_channel->onPostgresChanges(ChangeEvent::Update, u"messages"_s, filter, apply);
    // No delete is bound for reactions or members. Those removals are announced by the broadcasts
    // that runReactionDelete(), runLeave() and membersEdited() send.
    m_channel->onPostgresChanges(ChangeEvent::Insert, u"message_reactions"_s, filter, apply);
    m_channel->onPostgresChanges(ChangeEvent::Insert, u"conversation_members"_s, filter, apply);
    m_channel->onPostgresChanges(ChangeEvent::Update, u"conversation_members"_s, filter, apply);
    connect(m_channel, &backend::RealtimeChannel::broadcastReceived, this,
            [this](const QString &event, const QJsonObject &message) {
                applyBroadcast(event, message.value(u"payload"_s).toObject());
            });
    // Changes made while disconnected are not replayed.
    connect(m_channel, &backend::RealtimeChannel::rejoined, this, &ConversationTimeline::open);
    // Subscribing comes last, so every handler is in place before the channel joins and no early
    // event is missed.
    m_channel->subscribe();
}

// Sorts a database change by table and event. Message and reaction rows are applied directly, a
// changed member is merged into the held one, and a new member causes a reload of the conversation
// and its members.
void ConversationTimeline::applyChange(const PostgresChange &c)
{
    const QJsonObject row = c.newRecord;
    if (c.table == u"messages") {
        if (c.eventType == u"INSERT") {
            const QString sender = row.value(u"sender_id"_s).toString();
            // The sender's own insert comes back here too. It carries the id made in
            // sendMessage(), so it meets the local row under that id.
            appendOrReplace(row, true);
            // A message ends its sender's typing state. remove() returns how many entries went, so
            // the signal is sent only when someone was really listed as typing.
            if (m_typing.remove(sender) > 0)
                emit typingChanged();
            // Only messages from others need a read mark; markRead() still decides whether the
            // window is in a state to set one.
            if (sender != selfId())
                markRead();
        } else if (c.eventType == u"UPDATE") {
            appendOrReplace(row, false);
        }
    } else if (c.table == u"message_reactions") {
        addReaction(row.value(u"message_id"_s).toString(), row.value(u"user_id"_s).toString(),
                    row.value(u"emoji"_s).toString());
    } else if (c.table == u"conversation_members") {
        if (c.eventType == u"INSERT") {
            reloadConversation(m_generation.value(), m_conversationId);
            return;
        }
        const QString user = row.value(u"user_id"_s).toString();
        for (QJsonObject &m : m_members) {
            if (m.value(u"user_id"_s).toString() != user)
                continue;
            // Merged key by key rather than replaced, so keys held for the member that the change
            // doesn't carry survive.
            for (auto it = row.constBegin(); it != row.constEnd(); ++it)
                m.insert(it.key(), it.value());
        }
        emit conversationChanged();
        // The change may have moved last_read_at, so the seen state is worked out again from the
        // updated members.
        refreshSeen();
    }
}

// Starts an opening from scratch: it takes a new ticket, clears what belongs to the previous one,
// connects the channel and hands over to runOpen(). It serves the first load, a new jump target
// and the reload after a rejoin alike.
void ConversationTimeline::open()
{
    // Taken first, so runs started under an earlier ticket find their stamp stale after their next
    // await and leave the new state alone.
    const quint64 ticket = m_generation.next();
    // Rows not yet stored (pending or failed) outlive a reload of the same conversation: their
    // text is nowhere else, and the insert's answer still has to find them.
    QList<QJsonObject> local;
    for (const QJsonObject &m : std::as_const(m_messages)) {
        if (m.value(u"conversation_id"_s).toString() == m_conversationId &&
            (m.value(u"pending"_s).toBool() || m.value(u"failed"_s).toBool()))
            local.append(m);
    }
    m_conversation = {};
    m_members.clear();
    m_reactions.clear();
    m_replyTo = {};
    m_typing.clear();
    m_hasOlder = false;
    // An older page still on its way returns early on its stale stamp without resetting this flag,
    // so it has to be reset here or loadOlder() would stay blocked.
    m_loadingOlder = false;
    m_jumpTarget.clear();
    resetMessages(std::move(local));
    emit conversationChanged();
    emit replyToChanged();
    emit typingChanged();
    emit jumpTargetChanged();
    if (m_conversationId.isEmpty() || !m_account || !m_account->client()) {
        setState(false, false);
        // With nothing to load the cleared state is still announced, so views don't go on showing
        // the previous conversation's.
        emit stateChanged();
        return;
    }
    // Set before runOpen(), because a QCoro task runs at once up to its first suspension. While it
    // is true, loadOlder() refuses to start.
    m_loading = true;
    m_notFound = false;
    emit stateChanged();
    // Connected before the page is requested. A message inserted while the page is on its way can
    // then arrive live, and runOpen() merges it with the page.
    openChannel();
    runOpen(ticket, m_conversationId, m_jumpTo);
}

// Fetches the conversation and its members for runOpen(). False means either a stale run or no
// row, so the caller checks its own stamp before reading it as not found. The id is taken by value
// because the coroutine outlives the call, and a reference could dangle after the first await.
QCoro::Task<bool> ConversationTimeline::loadConversation(quint64 ticket, QString id)
{
    const Generation::Stamp stamp(this, m_generation, ticket);
    auto *client = m_account->client();
    auto convQuery = client->from(u"conversations"_s).select().eq(u"id"_s, id).limit(1);
    auto membersQuery = client->from(u"conversation_members"_s)
                            .select(u"user_id,role,last_read_at"_s)
                            .eq(u"conversation_id"_s, id);
    // Both requests are on the wire before either answer is awaited.
    auto convTask = convQuery.exec();
    auto membersTask = membersQuery.exec();
    const auto conv = co_await std::move(convTask);
    const auto memberRows = co_await std::move(membersTask);
    if (!stamp)
        co_return false;
    const QJsonArray rows = asArray(conv);
    // A failed request ends here too, since asArray() turns it into no rows. A failed member
    // request doesn't: the conversation then opens with an empty member list.
    if (rows.isEmpty())
        co_return false;
    m_conversation = rows.first().toObject();
    setMembers(asArray(memberRows));
    co_return true;
}

// Refreshes the conversation and members without touching messages, reactions or loading state.
// Callers pass the current ticket instead of taking a new one, so a reload never cancels a running
// open() but is itself dropped by a later one.
QCoro::Task<> ConversationTimeline::reloadConversation(quint64 ticket, QString id)
{
    if (id.isEmpty() || !m_account || !m_account->client())
        co_return;
    const Generation::Stamp stamp(this, m_generation, ticket);
    auto *client = m_account->client();
    auto convQuery = client->from(u"conversations"_s).select().eq(u"id"_s, id).limit(1);
    auto membersQuery = client->from(u"conversation_members"_s)
                            .select(u"user_id,role,last_read_at"_s)
                            .eq(u"conversation_id"_s, id);
    auto convTask = convQuery.exec();
    auto membersTask = membersQuery.exec();
    const auto conv = co_await std::move(convTask);
    const auto memberRows = co_await std::move(membersTask);
    // Unlike loadConversation(), a failed request is told apart from an empty answer: after a
    // failure the held data stays, and only a successful answer without rows marks the
    // conversation as not found.
    if (!stamp || !conv || !memberRows)
        co_return;
    const QJsonArray rows = conv->toArray();
    if (rows.isEmpty()) {
        setState(false, true); // no longer readable
        co_return;
    }
    const QString other = m_conversation.value(u"other_user_id"_s).toString();
    m_conversation = rows.first().toObject();
    // The other_user_id already held is put back over the fresh row, so replacing the object
    // doesn't lose it.
    if (!other.isEmpty())
        m_conversation.insert(u"other_user_id"_s, other);
    setMembers(memberRows->toArray());
}

// Works in fixed steps: conversation and members, the jump target if there is one, a page of
// messages, the merge with held rows, then reactions. The stamp is tested after each await, since
// a newer open() may have cleared or refilled the members meanwhile.
QCoro::Task<> ConversationTimeline::runOpen(quint64 ticket, QString id, QString jump)
{
    const Generation::Stamp stamp(this, m_generation, ticket);
    const bool found = co_await loadConversation(ticket, id);
    if (!stamp)
        co_return;
    if (!found) {
        setState(false, true);
        co_return;
    }
    auto *client = m_account->client();
    backend::OrderOptions newestFirst;
    newestFirst.ascending = false;

    QJsonArray rows;
    bool jumped = false;
    // The target's time is looked up first, and only within this conversation. If the id is
    // unknown, belongs elsewhere or has no valid time, jumped stays false and the normal newest
    // page is loaded.
    if (!jump.isEmpty()) {
        auto targetQuery = client->from(u"messages"_s)
                               .select(u"created_at"_s)
                               .eq(u"id"_s, jump)
                               .eq(u"conversation_id"_s, id)
                               .limit(1);
        const auto target = co_await targetQuery.exec();
        if (!stamp)
            co_return;
        const QJsonArray hit = asArray(target);
        const QDateTime at =
            hit.isEmpty() ? QDateTime() : timeline::createdAt(hit.first().toObject());
        if (at.isValid()) {
            // Takes everything from a little before the target up to now, so the timeline has no
            // gap between the target and the newest message. The order is newest first: if more
            // than kJumpLimit messages qualify, the oldest are cut, possibly the target with them.
            auto pageQuery = client->from(u"messages"_s)
                                 .select()
                                 .eq(u"conversation_id"_s, id)
                                 .gte(u"created_at"_s, at.addMSecs(-timeline::kJumpWindowMs))
                                 .order(u"created_at"_s, newestFirst)
                                 .limit(timeline::kJumpLimit);
            const auto page = co_await pageQuery.exec();
            if (!stamp)
                co_return;
            rows = asArray(page); // a failed load shows an empty timeline
            jumped = true;
        }
    }
    if (!jumped) {
        auto pageQuery = client->from(u"messages"_s)
                             .select()
                             .eq(u"conversation_id"_s, id)
                             .order(u"created_at"_s, newestFirst)
                             .limit(timeline::kPageSize);
        const auto page = co_await pageQuery.exec();
        if (!stamp)
            co_return;
        rows = asArray(page);
    }

    QList<QJsonObject> list = reversedRows(rows);
    m_hasOlder = rows.size() >= timeline::kPageSize;
    // Messages that arrived live (or were sent) while the page was on its way stay when they
    // are newer than the page; older ones come with the older pages, in their place.
    const QDateTime newest = list.isEmpty() ? QDateTime() : timeline::createdAt(list.last());
    // If the page ends at 10:05, a live message from 10:06 is appended and one from 10:01 is
    // dropped. Pending and failed rows are kept whatever their time, and a row whose id the page
    // already has is skipped, so the stored version wins.
    for (const QJsonObject &held : std::as_const(m_messages)) {
        const bool local = held.value(u"pending"_s).toBool() || held.value(u"failed"_s).toBool();
        if (timeline::indexOfMessage(list, held.value(u"id"_s).toString()) < 0 &&
            (local || !newest.isValid() || timeline::createdAt(held) >= newest))
            list.append(held);
    }
    resetMessages(std::move(list));

    if (!m_messages.isEmpty()) {
        auto reactionsQuery = client->from(u"message_reactions"_s)
                                  .select(u"message_id,user_id,emoji"_s)
                                  .in(u"message_id"_s, idsOf(m_messages));
        const auto reactions = co_await reactionsQuery.exec();
        if (!stamp)
            co_return;
        setReactions(asArray(reactions), false);
    }
    // The target is announced only if it is really among the rows, because it can fall outside the
    // page limit. Otherwise m_jumpTarget stays empty, as open() left it.
    if (jumped && indexOf(jump) >= 0) {
        m_jumpTarget = jump;
        emit jumpTargetChanged();
    }
    setState(false, false);
    emit stateChanged();
    emit messagesChanged();
    emit opened();
    // Comes after the state is settled, since markRead() refuses while m_notFound is set.
    markRead();
}

// Asks for the page before the first held row. It does nothing during an opening, during another
// older page, with no rows to start from, or once a page has shown that history is exhausted.
void ConversationTimeline::loadOlder()
{
    if (m_loading || m_loadingOlder || m_messages.isEmpty() || !m_hasOlder)
        return;
    m_loadingOlder = true;
    emit stateChanged();
    // The time is passed on as the text the row holds. Parsing it into a QDateTime would cut it to
    // milliseconds and could shift the boundary.
    runOlder(m_generation.value(), m_conversationId,
             m_messages.first().value(u"created_at"_s).toString());
}

// Puts an older page in front of the held rows, then fetches its reactions in a second request.
// The messages therefore show without waiting for their reactions.
QCoro::Task<> ConversationTimeline::runOlder(quint64 ticket, QString id, QString before)
{
    const Generation::Stamp stamp(this, m_generation, ticket);
    auto *client = m_account->client();
    backend::OrderOptions newestFirst;
    newestFirst.ascending = false;
    auto pageQuery = client->from(u"messages"_s)
                         .select()
                         .eq(u"conversation_id"_s, id)
                         .lt(u"created_at"_s, before)
                         .order(u"created_at"_s, newestFirst)
                         .limit(timeline::kPageSize);
    const auto page = co_await pageQuery.exec();
    if (!stamp)
        co_return;
    const QJsonArray rows = asArray(page);
    QList<QJsonObject> older = reversedRows(rows);
    // Rows already held (a live insert racing the page) are not put in twice.
    QSet<QString> held;
    held.reserve(m_messages.size());
    for (const QJsonObject &m : std::as_const(m_messages))
        held.insert(m.value(u"id"_s).toString());
    older.erase(std::remove_if(older.begin(), older.end(),
                               [&held](const QJsonObject &r) {
                                   return held.contains(r.value(u"id"_s).toString());
                               }),
                older.end());
    // A full page is taken to mean that more may follow. If exactly kPageSize older messages
    // exist, one further request returns nothing and turns this off. It counts the raw rows, not
    // those left after removing duplicates, which could make a full page look short.
    m_hasOlder = page.ok() && rows.size() >= timeline::kPageSize;
    if (!older.isEmpty()) {
        const int added = int(older.size());
        // Collected now because the loop below needs the new ids to find replies whose parent was
        // absent until this page.
        QSet<QString> arrived;
        for (const QJsonObject &r : std::as_const(older))
            arrived.insert(r.value(u"id"_s).toString());
        // Listeners hear the count before any row moves, and again through olderPrepended once the
        // rows are in.
        emit olderArriving(added);
        // The model has to announce rows 0 to added - 1 before the list changes, or attached views
        // lose track of their indexes.
        beginInsertRows({}, 0, added - 1);
        m_messages = older + m_messages;
        endInsertRows();
        emit countChanged();
        // Only the rows whose looks change are told: the old first row may lose its divider
        // or join the sender's group, and replies whose parent just arrived now quote it.
        if (added < m_messages.size())
            emit dataChanged(index(added), index(added), {CompactRole, DayLabelRole});
        for (int i = added; i < m_messages.size(); ++i) {
            if (arrived.contains(m_messages.at(i).value(u"parent_id"_s).toString()))
                emit dataChanged(index(i), index(i), {QuoteNameRole, QuoteTextRole});
        }
    }
    m_loadingOlder = false;
    emit stateChanged();
    // Sent even with 0 when the page was empty or failed, so a listener waiting for the load to
    // end isn't left waiting.
    emit olderPrepended(int(older.size()));
    if (!older.isEmpty()) {
        auto reactionsQuery = client->from(u"message_reactions"_s)
                                  .select(u"message_id,user_id,emoji"_s)
                                  .in(u"message_id"_s, idsOf(older));
        const auto reactions = co_await reactionsQuery.exec();
        if (!stamp)
            co_return;
        setReactions(asArray(reactions), false);
    }
}

// The single gate for read marks. Its callers don't check conditions themselves, so they may call
// it freely on activation, on opening and on each incoming message.
void ConversationTimeline::markRead()
{
    if (!m_windowVisible || m_conversationId.isEmpty() || m_notFound || !m_account ||
        !m_account->client())
        return;
    runMarkRead(m_conversationId);
}

QCoro::Task<> ConversationTimeline::runMarkRead(QString id)
{
    // Guards only against this object being destroyed, not against a change of conversation: the
    // mark concerns the id that was passed in and stays valid after switching.
    QPointer self(this);
    auto rQuery =
        m_account->client()->rpc(u"mark_conversation_read"_s, QJsonObject{{u"p_conv"_s, id}});
    const auto r = co_await rQuery.exec();
    Q_UNUSED(r); // a failed read mark only leaves the count as it was
    if (!self)
        co_return;
    if (m_events)
        m_events->raiseRead();
    emit readMarked();
}

// Writes.

void ConversationTimeline::send(const QVariantMap &message)
{
    // Trimmed first, so a body of only spaces counts as empty and is sent only along with an
    // attachment.
    const QString body = message.value(u"body"_s).toString().trimmed();
    const QJsonArray mentions = QJsonArray::fromVariantList(message.value(u"mentions"_s).toList());
    const QJsonArray attachments =
        QJsonArray::fromVariantList(message.value(u"attachments"_s).toList());
    if (body.isEmpty() && attachments.isEmpty())
        return;
    // Read before sendMessage(), which clears the reply.
    const QJsonValue parent =
        m_replyTo.id.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(m_replyTo.id);
    sendMessage(body, mentions, attachments, parent);
}

// Shows the message at once and stores it afterwards. Both send() and retry() end here, so each
// attempt gets a new id and a new local time.
void ConversationTimeline::sendMessage(QString body, QJsonArray mentions, QJsonArray attachments,
                                       QJsonValue parent)
{
    if (m_conversationId.isEmpty() || !m_account || !m_account->client())
        return;
    const QJsonObject row{
        {u"id"_s, newUuid()},
        {u"org_id"_s, orgId()},
        {u"conversation_id"_s, m_conversationId},
        {u"sender_id"_s, selfId()},
        {u"body"_s, body},
        {u"parent_id"_s, isSetParent(parent) ? parent : QJsonValue(QJsonValue::Null)},
        {u"attachments"_s, attachments},
        {u"mentions"_s, mentions}};
    // Two versions of the message: row goes to the backend, while held adds what only the timeline
    // needs, such as the pending flag and a provisional local time.
    QJsonObject held = row;
    held.insert(u"created_at"_s, iso(now()));
    held.insert(u"edited_at"_s, QJsonValue::Null);
    held.insert(u"deleted_at"_s, QJsonValue::Null);
    held.insert(u"pending"_s, true);
    appendOrReplace(held, true);
    clearReply();
    emit sent();
    runInsert(row);
}

QCoro::Task<> ConversationTimeline::runInsert(QJsonObject row)
{
    QPointer self(this);
    // Read before the await, because a realtime change or a reload can alter the members while the
    // insert is on its way.
    const bool wasMember = amMember();
    backend::Result<QJsonValue> answer;
    // When an inserter is set it takes the place of the backend call; everything after the answer
    // is the same for both.
    if (m_inserter) {
        answer = co_await m_inserter(row);
    } else {
        backend::WriteOptions options;
        options.returning = backend::Returning::Representation;
        auto insertQuery = m_account->client()->from(u"messages"_s).insert(row, options);
        answer = co_await insertQuery.exec();
    }
    if (!self)
        co_return;
    // Matched by id, not by opening: a reload keeps the local row this answer is about.
    const bool here = row.value(u"conversation_id"_s).toString() == m_conversationId;
    const QString id = row.value(u"id"_s).toString();
    if (!answer) {
        // The local row is looked up only if its conversation is still open. The error toast shows
        // either way, so a failure isn't silent after switching.
        const int i = here ? indexOf(id) : -1;
        if (i >= 0) {
            QJsonObject failed = m_messages.at(i);
            failed.remove(u"pending"_s);
            failed.insert(u"failed"_s, true);
            appendOrReplace(failed, false);
        }
        toastError(answer.error());
        co_return;
    }
    if (!here)
        co_return;
    // The stored row may come as an array holding it or as the bare object. It replaces the local
    // row under the same id and so takes the pending flag away. An empty array yields an undefined
    // value, which is no object, and nothing is replaced.
    const QJsonValue stored = answer->isArray() ? answer->toArray().first() : *answer;
    if (stored.isObject())
        appendOrReplace(stored.toObject(), false);
    // Someone who wasn't a member when sending may have become one through it, so the members are
    // fetched again.
    if (!wasMember)
        reloadConversation(m_generation.value(), m_conversationId);
}

// Only failed rows qualify, so a message still pending can't be sent twice. The failed row is
// removed and its content sent as a new message, which is added anew instead of keeping its old
// place.
void ConversationTimeline::retry(const QString &messageId)
{
    const int i = indexOf(messageId);
    if (i < 0 || !m_messages.at(i).value(u"failed"_s).toBool())
        return;
    // A copy, as the row leaves the list before its content is sent again.
    const QJsonObject failed = m_messages.at(i);
    beginRemoveRows({}, i, i);
    m_messages.removeAt(i);
    endRemoveRows();
    emit countChanged();
    rowsChanged(i - 1, i - 1);
    sendMessage(failed.value(u"body"_s).toString(), failed.value(u"mentions"_s).toArray(),
                failed.value(u"attachments"_s).toArray(), failed.value(u"parent_id"_s));
}

// True means the update was sent, not that it was stored; a later failure shows as a toast from
// runUpdate(). False means the message isn't held or editedBody() gave nothing to save.
bool ConversationTimeline::edit(const QString &messageId, const QString &text)
{
    const int i = indexOf(messageId);
    if (i < 0)
        return false;
    const auto body = timeline::editedBody(m_messages.at(i).value(u"body"_s).toString(), text);
    if (!body)
        return false;
    // The realtime UPDATE shows the effect.
    runUpdate(messageId, QJsonObject{{u"body"_s, *body}});
    return true;
}

// Deletion sets deleted_at and keeps the row, so it reaches the other members as an UPDATE like an
// edit does. The time is taken when the user confirms, and the guarded pointer covers a dialog
// that outlives the timeline.
void ConversationTimeline::requestDelete(const QString &messageId)
{
    QPointer self(this);
    ui::DialogService::instance()->confirm(
        u"Eliminar mensaje"_s,
        u"El mensaje se eliminará para todos. Esta acción no se puede deshacer."_s, u"Eliminar"_s,
        true, [self, messageId](bool accepted) {
            if (self && accepted)
                self->runUpdate(messageId, QJsonObject{{u"deleted_at"_s, iso(self->now())}});
        });
}

QCoro::Task<> ConversationTimeline::runUpdate(QString id, QJsonObject values)
{
    QPointer self(this);
    auto rQuery = m_account->client()->from(u"messages"_s).update(values).eq(u"id"_s, id);
    const auto r = co_await rQuery.exec();
    if (self && !r)
        toastError(r.error());
}

// The held reactions decide the direction, and the change shows before the backend answers. A
// failed insert is taken back in runReactionInsert().
void ConversationTimeline::toggleReaction(const QString &messageId, const QString &emoji)
{
    const QString self = selfId();
    if (self.isEmpty() || messageId.isEmpty() || emoji.isEmpty())
        return;
    if (holdsReaction(messageId, self, emoji)) {
        removeReaction(messageId, self, emoji);
        runReactionDelete(messageId, emoji);
        return;
    }
    addReaction(messageId, self, emoji);
    runReactionInsert(m_generation.value(), QJsonObject{{u"message_id"_s, messageId},
                                                        {u"user_id"_s, self},
                                                        {u"emoji"_s, emoji},
                                                        {u"org_id"_s, orgId()},
                                                        {u"conversation_id"_s, m_conversationId}});
}

QCoro::Task<> ConversationTimeline::runReactionInsert(quint64 ticket, QJsonObject row)
{
    QPointer self(this);
    auto rQuery = m_account->client()->from(u"message_reactions"_s).insert(row);
    const auto r = co_await rQuery.exec();
    if (!self || r)
        co_return;
    // Taken back only while the same opening is current: a later open() has cleared the reactions
    // and loaded them afresh. The toast below shows in both cases.
    if (Generation::Stamp(this, m_generation, ticket))
        removeReaction(row.value(u"message_id"_s).toString(), row.value(u"user_id"_s).toString(),
                       row.value(u"emoji"_s).toString());
    toastError(r.error());
}

QCoro::Task<> ConversationTimeline::runReactionDelete(QString messageId, QString emoji)
{
    QPointer self(this);
    // Kept from before the await, so the delete and the broadcast name the same user.
    const QString user = selfId();
    auto rQuery = m_account->client()
                      ->from(u"message_reactions"_s)
                      .delete_()
                      .eq(u"message_id"_s, messageId)
                      .eq(u"user_id"_s, user)
                      .eq(u"emoji"_s, emoji);
    const auto r = co_await rQuery.exec();
    Q_UNUSED(r); // not checked: the chip is already gone here
    if (self && m_channel)
        m_channel->send(
            u"reaction_removed"_s,
            QJsonObject{{u"message_id"_s, messageId}, {u"user_id"_s, user}, {u"emoji"_s, emoji}});
}

// Called as the user types and sends at most one broadcast per interval. -1 means none was sent
// yet, so the first call goes out at once.
void ConversationTimeline::typed()
{
    if (!m_channel)
        return;
    const qint64 t = now().toMSecsSinceEpoch();
    if (m_lastTypingSent >= 0 && t - m_lastTypingSent < timeline::kTypingThrottleMs)
        return;
    // Moved only when a broadcast is sent. Updating it on skipped calls as well would push the
    // limit ahead during steady typing, and no further broadcast would go out.
    m_lastTypingSent = t;
    m_channel->send(u"typing"_s, QJsonObject{{u"user_id"_s, selfId()}});
}

void ConversationTimeline::toggleMute(bool currentlyMuted)
{
    if (m_conversationId.isEmpty() || !m_account || !m_account->client())
        return;
    runMute(m_conversationId, !currentlyMuted);
}

QCoro::Task<> ConversationTimeline::runMute(QString id, bool muted)
{
    QPointer self(this);
    auto rQuery = m_account->client()
                      ->from(u"conversation_members"_s)
                      .update(QJsonObject{{u"muted"_s, muted}})
                      .eq(u"conversation_id"_s, id)
                      .eq(u"user_id"_s, selfId());
    const auto r = co_await rQuery.exec();
    Q_UNUSED(r); // the list reloads and the toast shows regardless
    if (!self)
        co_return;
    if (m_events)
        m_events->raiseConvs();
    ui::DialogService::instance()->toast(
        muted ? u"Notificaciones silenciadas"_s : u"Notificaciones activadas"_s, u"success"_s);
}

// The id is fixed when the question is asked. If another conversation is open by the time the user
// confirms, nothing is left, since the question was about the earlier one.
void ConversationTimeline::requestLeave()
{
    QPointer self(this);
    const QString id = m_conversationId;
    ui::DialogService::instance()->confirm(
        u"Salir de la conversación"_s,
        u"Dejarás de recibir sus mensajes. Podrás volver si es un canal público o si te invitan."_s,
        u"Salir"_s, true, [self, id](bool accepted) {
            if (self && accepted && id == self->m_conversationId)
                self->runLeave(id);
        });
}

QCoro::Task<> ConversationTimeline::runLeave(QString id)
{
    QPointer self(this);
    auto rQuery = m_account->client()
                      ->from(u"conversation_members"_s)
                      .delete_()
                      .eq(u"conversation_id"_s, id)
                      .eq(u"user_id"_s, selfId());
    const auto r = co_await rQuery.exec();
    if (!self)
        co_return;
    if (!r) {
        toastError(r.error());
        co_return;
    }
    // Sent after the delete succeeded, so members who reload on it find the new list, and only
    // while the channel still belongs to the conversation that was left.
    if (m_channel && id == m_conversationId)
        m_channel->send(u"members_changed"_s, {});
    emit left();
}

// Tells the other members through the broadcast and refreshes this side itself, even when no
// channel is open.
void ConversationTimeline::membersEdited()
{
    if (m_channel)
        m_channel->send(u"members_changed"_s, {});
    reloadConversation(m_generation.value(), m_conversationId);
}

void ConversationTimeline::refresh()
{
    reloadConversation(m_generation.value(), m_conversationId);
}

// Invites every member except the user. With nobody else in the conversation the list is empty,
// and runCall() creates the meeting without the invitation step.
void ConversationTimeline::startCall()
{
    if (m_conversationId.isEmpty() || !m_account || !m_account->client())
        return;
    QStringList invitees;
    for (const QJsonObject &m : std::as_const(m_members)) {
        const QString user = m.value(u"user_id"_s).toString();
        if (user != selfId())
            invitees << user;
    }
    runCall(u"Llamada: "_s + displayName(), invitees);
}

// The two calls run one after the other because the invitation needs the id from the first.
// callStarted comes only after both succeed, or after the first when there is nobody to invite.
QCoro::Task<> ConversationTimeline::runCall(QString title, QStringList invitees)
{
    QPointer self(this);
    auto madeQuery = m_account->client()->rpc(
        u"create_meeting"_s,
        QJsonObject{{u"p_org"_s, orgId()}, {u"p_title"_s, title}, {u"p_kind"_s, u"instant"_s}});
    const auto made = co_await madeQuery.exec();
    if (!self)
        co_return;
    if (!made) {
        toastError(made.error());
        co_return;
    }
    // The function answers the id, or the meeting row.
    const QString meetingId =
        made->isObject() ? made->toObject().value(u"id"_s).toString() : made->toString();
    if (!invitees.isEmpty()) {
        auto invitedQuery = m_account->client()->rpc(
            u"invite_to_meeting"_s,
            QJsonObject{{u"p_meeting"_s, meetingId},
                        {u"p_users"_s, QJsonArray::fromStringList(invitees)}});
        const auto invited = co_await invitedQuery.exec();
        if (!self)
            co_return;
        if (!invited) {
            toastError(invited.error());
            co_return;
        }
    }
    emit callStarted(meetingId);
}

} // namespace korvi::messaging
