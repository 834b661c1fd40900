/*
 * Serves one conversation's messages to a QML list and works out its title, rights, sender names
 * and typing line when they are read, from stored JSON rows and the shared people roster. Rows
 * come in through resetMessages and appendOrReplace, members through setMembers, and reactions
 * through their own three methods; each announces just what it changed. Because names are looked
 * up on read rather than stored in the rows, a roster change has to announce the conversation and
 * its rows again. The conversation row must be in place before setMembers runs, since that method
 * and the seen marker depend on the conversation kind.
 */
#include "conversationtimeline.h"

#include "backendclient.h"
#include "chatevents.h"
#include "conversationrules.h"
#include "dialogservice.h"
#include "errormessages.h"
#include "peopleroster.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "sessionprovider.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSet>
#include <QUuid>

using namespace Qt::Literals::StringLiterals;

namespace korvi::messaging {

namespace {
// Absent, null, non-string and empty values all count as not set, so a row with `deleted_at: null`
// is a live message and one with a timestamp string is deleted.
bool isSet(const QJsonValue &v)
{
    return v.isString() && !v.toString().isEmpty();
}
} // namespace

ConversationTimeline::ConversationTimeline(QObject *parent)
    : ConversationTimeline(account::SessionProvider::instance(), ChatEvents::instance(), parent)
{
}

// Both pointers are held as QPointer and the account may be null: selfId() is then empty, and
// canStartCall() is false.
ConversationTimeline::ConversationTimeline(account::SessionProvider *account, ChatEvents *events,
                                           QObject *parent)
    : QAbstractListModel(parent), m_account(account), m_events(events)
{
    // Sets the interval without starting the timer; the first typing broadcast starts it in
    // applyBroadcast.
    m_typingSweep.setInterval(timeline::kTypingSweepMs);
    connect(&m_typingSweep, &QTimer::timeout, this, &ConversationTimeline::sweepTyping);
    // The hub can hand out another roster object later, so its peopleChanged has to be connected
    // again each time. Connections to a destroyed roster go away with it.
    connect(org::PeopleHub::instance(), &org::PeopleHub::rosterChanged, this, [this] {
        if (auto *roster = org::PeopleHub::instance()->roster())
            connect(
                roster, &org::PeopleRoster::peopleChanged, this,
                [this] {
                    emit conversationChanged();
                    // Sender names, quote names and reaction names are read through nameOf, so the
                    // rows must be re-read although the messages are the same.
                    rowsChanged(0, m_messages.size() - 1);
                },
                Qt::UniqueConnection);
    });
    // A roster that exists already will not be announced by a later rosterChanged, so it is
    // connected here.
    if (auto *roster = org::PeopleHub::instance()->roster())
        connect(roster, &org::PeopleRoster::peopleChanged, this, [this] {
            emit conversationChanged();
            rowsChanged(0, m_messages.size() - 1);
        });
    // canModerate and canStartCall read the permissions and use conversationChanged as their
    // notify signal, hence the direct forwarding.
    if (m_account)
        connect(m_account, &account::SessionProvider::permsChanged, this,
                &ConversationTimeline::conversationChanged);
}

// Runs while m_channel and the other fields still exist.
ConversationTimeline::~ConversationTimeline()
{
    closeChannel();
}

int ConversationTimeline::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a message row, and reporting rows under it would make the
    // model look like a tree.
    return parent.isValid() ? 0 : int(m_messages.size());
}

QHash<int, QByteArray> ConversationTimeline::roleNames() const
{
    // QML delegates reach a role by these names, so renaming one breaks the delegates that use it,
    // and a role left out here cannot be read by name.
    return {{IdRole, "messageId"},
            {MessageRole, "message"},
            {SenderIdRole, "senderId"},
            {SenderNameRole, "senderName"},
            {BodyRole, "body"},
            {MentionsRole, "mentions"},
            {AttachmentsRole, "attachments"},
            {TimeRole, "timeLabel"},
            {EditedRole, "edited"},
            {DeletedRole, "deleted"},
            {PendingRole, "pending"},
            {FailedRole, "failed"},
            {OwnRole, "own"},
            {CompactRole, "compact"},
            {DayLabelRole, "dayLabel"},
            {ParentIdRole, "parentId"},
            {QuoteNameRole, "quoteName"},
            {QuoteTextRole, "quoteText"},
            {ReactionsRole, "reactions"},
            {SeenRole, "seenText"},
            {CanEditRole, "canEdit"},
            {CanDeleteRole, "canDelete"}};
}

QVariant ConversationTimeline::data(const QModelIndex &index, int role) const
{
    // Also rejects a stale index whose row is past the end, which makes the unchecked at() below
    // valid.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const qsizetype i = index.row();
    const QJsonObject &m = m_messages.at(i);
    // Grouping and the day divider compare a message with the one before it; null stands for the
    // first row. This is why rowsChanged also announces the row after a changed one.
    const QJsonObject *previous = i > 0 ? &m_messages.at(i - 1) : nullptr;
    const QString id = m.value(u"id"_s).toString();
    const QString sender = m.value(u"sender_id"_s).toString();
    const bool deleted = isSet(m.value(u"deleted_at"_s));
    const bool pending = m.value(u"pending"_s).toBool();
    const bool failed = m.value(u"failed"_s).toBool();
    // Without the empty check, a message with no sender would count as own while there is no
    // account, as both ids would be empty.
    const bool own = !sender.isEmpty() && sender == selfId();
    switch (role) {
    case IdRole:
        return id;
    case MessageRole:
        return m;
    case SenderIdRole:
        return sender;
    case SenderNameRole:
        return nameOf(sender);
    case Qt::DisplayRole:
    case BodyRole:
        return m.value(u"body"_s).toString();
    case MentionsRole:
        return m.value(u"mentions"_s).toArray().toVariantList();
    case AttachmentsRole:
        return m.value(u"attachments"_s).toArray().toVariantList();
    case TimeRole:
        // The hour is shown in local time, and the day label below uses the local date too, so the
        // divider and the hours agree around midnight.
        return timeline::createdAt(m).toLocalTime().toString(u"HH:mm"_s);
    case EditedRole:
        return isSet(m.value(u"edited_at"_s));
    case DeletedRole:
        return deleted;
    case PendingRole:
        return pending;
    case FailedRole:
        return failed;
    case OwnRole:
        return own;
    case CompactRole:
        return timeline::isCompact(previous, m);
    case DayLabelRole:
        return timeline::startsDay(previous, m)
                   ? timeline::dayLabel(timeline::createdAt(m).toLocalTime().date())
                   : QString();
    case ParentIdRole:
        return m.value(u"parent_id"_s).toString();
    case QuoteNameRole:
    case QuoteTextRole: {
        const QString parentId = m.value(u"parent_id"_s).toString();
        if (parentId.isEmpty())
            return QString();
        // The parent is looked up among the loaded messages only. When it is not there, replyQuote
        // gets a null pointer and an empty name, and refreshQuotesOf announces the quote again
        // once the parent is added.
        const qsizetype p = timeline::indexOfMessage(m_messages, parentId);
        const QJsonObject *parent = p >= 0 ? &m_messages.at(p) : nullptr;
        const auto quote = timeline::replyQuote(
            parent, parent ? nameOf(parent->value(u"sender_id"_s).toString()) : QString());
        return role == QuoteNameRole ? quote.name : quote.text;
    }
    case ReactionsRole: {
        QVariantList out;
        // Chips are built on each read from the stored user and emoji pairs. Two users, Ana Ruiz
        // and Luis Gil, with the same emoji give one chip with count 2 and names "Ana Ruiz, Luis
        // Gil"; `mine` depends on selfId().
        for (const auto &chip : timeline::reactionChips(m_reactions.value(id), selfId())) {
            QStringList names;
            for (const QString &u : chip.userIds)
                names << nameOf(u);
            out.append(QVariant::fromValue(ReactionChipValue{chip.emoji, int(chip.userIds.size()),
                                                             chip.mine, names.join(u", "_s)}));
        }
        return out;
    }
    case SeenRole:
        return id == m_seenId ? m_seenText : QString();
    case CanEditRole:
        // Pending and failed are local flags on the held row, and such rows cannot be edited. An
        // own message with attachments but no text is not editable either. lastEditableId applies
        // the same conditions, so change both together.
        return own && !deleted && !pending && !failed && !m.value(u"body"_s).toString().isEmpty();
    case CanDeleteRole:
        // Unlike editing, deleting is open to moderators: on another person's message a moderator
        // gets canEdit false and canDelete true.
        return (own || canModerate()) && !deleted && !pending && !failed;
    default:
        return {};
    }
}

// Conversation facts.

ConversationMembers ConversationTimeline::members() const
{
    ConversationMembers out;
    out.reserve(m_members.size());
    for (const QJsonObject &m : m_members) {
        ConversationMember member = ConversationMember::fromJson(m);
        auto *roster = org::PeopleHub::instance()->roster();
        const QJsonObject person = roster ? roster->byId(member.user_id) : QJsonObject();
        member.full_name = person.value(u"full_name"_s).toString();
        member.avatar_url = person.value(u"avatar_path"_s).toString();
        out.append(std::move(member));
    }
    return out;
}

QString ConversationTimeline::kind() const
{
    return m_conversation.value(u"kind"_s).toString();
}

QString ConversationTimeline::otherUserId() const
{
    return m_conversation.value(u"other_user_id"_s).toString();
}

QString ConversationTimeline::displayName() const
{
    if (m_conversation.isEmpty())
        return {};
    std::optional<QString> partner;
    auto *roster = org::PeopleHub::instance()->roster();
    // The partner stays unset when the roster does not hold the other person, which leaves the
    // fallback title to conversationTitle.
    if (kind() == u"dm" && roster && roster->contains(otherUserId()))
        partner = roster->fullName(otherUserId());
    QStringList firstNames;
    for (const QJsonObject &m : m_members) {
        const QString user = m.value(u"user_id"_s).toString();
        // Members unknown to the roster are left out, so this list can be shorter than the number
        // of other members.
        if (user != selfId() && roster && roster->contains(user))
            firstNames << timeline::firstName(roster->fullName(user));
    }
    return conversationTitle(kind(), m_conversation.value(u"name"_s), partner, firstNames);
}

bool ConversationTimeline::amMember() const
{
    // False until setMembers has stored the members, since an empty list matches nobody.
    const QString self = selfId();
    return std::any_of(m_members.cbegin(), m_members.cend(), [&](const QJsonObject &m) {
        return m.value(u"user_id"_s).toString() == self;
    });
}

bool ConversationTimeline::canModerate() const
{
    const QString self = selfId();
    QString role;
    for (const QJsonObject &m : m_members) {
        if (m.value(u"user_id"_s).toString() == self)
            role = m.value(u"role"_s).toString();
    }
    // A user who is not a member has an empty role here and can still moderate through
    // permissions. The namespace qualifier is needed because the member function of the same name
    // hides the free one.
    return messaging::canModerate(m_account ? m_account->perms() : QStringList(), role);
}

bool ConversationTimeline::canStartCall() const
{
    return m_account && m_account->can(u"meetings.create"_s);
}

QString ConversationTimeline::historyTitle() const
{
    return timeline::historyTitle(kind(), displayName());
}

QString ConversationTimeline::historyLine() const
{
    return timeline::historyLine(kind());
}

QString ConversationTimeline::placeholder() const
{
    return timeline::composerPlaceholder(kind(), displayName());
}

QString ConversationTimeline::memberCountLabel() const
{
    return timeline::memberCountLabel(int(m_members.size()));
}

QString ConversationTimeline::typingText() const
{
    QStringList names;
    for (auto it = m_typing.cbegin(); it != m_typing.cend(); ++it) {
        if (it.key() != selfId())
            names << timeline::firstName(nameOf(it.key()));
    }
    // Hash iteration order is unspecified; without the sort the names could swap places between
    // two reads.
    names.sort();
    return timeline::typingLine(names);
}

QString ConversationTimeline::selfId() const
{
    return m_account ? m_account->userId() : QString();
}

QString ConversationTimeline::orgId() const
{
    const QString org = m_conversation.value(u"org_id"_s).toString();
    // The condition groups as (org is empty and there is an account), so the current organisation
    // is used only when the row has none, and without an account the result is empty.
    return org.isEmpty() && m_account ? m_account->currentOrgId() : org;
}

QString ConversationTimeline::nameOf(const QString &userId) const
{
    auto *roster = org::PeopleHub::instance()->roster();
    if (roster && roster->contains(userId))
        return roster->fullName(userId);
    return u"Usuario"_s;
}

QDateTime ConversationTimeline::now() const
{
    // Typing entries are both stamped and pruned with this clock, so a test that sets it controls
    // their age completely.
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

int ConversationTimeline::indexOf(const QString &messageId) const
{
    return int(timeline::indexOfMessage(m_messages, messageId));
}

QString ConversationTimeline::lastEditableId() const
{
    const QString self = selfId();
    // Searches from the end, so the first match is the newest; returns an empty string when
    // nothing qualifies.
    for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it) {
        if (it->value(u"sender_id"_s).toString() == self && !isSet(it->value(u"deleted_at"_s)) &&
            !it->value(u"pending"_s).toBool() && !it->value(u"failed"_s).toBool() &&
            !it->value(u"body"_s).toString().isEmpty())
            return it->value(u"id"_s).toString();
    }
    return {};
}

// Local state changes.

void ConversationTimeline::setState(bool loading, bool notFound)
{
    // The same signal also notifies loadingOlder and hasOlder, but these are not compared here:
    // code that changes just those two must emit stateChanged itself.
    if (loading == m_loading && notFound == m_notFound)
        return;
    m_loading = loading;
    m_notFound = notFound;
    emit stateChanged();
}

void ConversationTimeline::rowsChanged(qsizetype first, qsizetype last)
{
    // The full-range callers pass (0, -1) for an empty list, which stops here. With 10 messages,
    // (4, 4) announces rows 4 and 5, while (9, 9) stays at row 9 because of the clamp.
    if (m_messages.isEmpty() || last < first)
        return;
    first = std::max<qsizetype>(first, 0);
    // The next row's grouping and divider read this one.
    last = std::min(last + 1, m_messages.size() - 1);
    emit dataChanged(index(int(first)), index(int(last)));
}

void ConversationTimeline::resetMessages(QList<QJsonObject> rows)
{
    const bool countChange = rows.size() != m_messages.size();
    beginResetModel();
    m_messages = std::move(rows);
    endResetModel();
    if (countChange)
        emit countChanged();
    // The old marker belongs to the replaced rows. Clearing it makes refreshSeen compare against
    // nothing and announce the new marker's row.
    m_seenId.clear();
    m_seenText.clear();
    refreshSeen();
}

void ConversationTimeline::appendOrReplace(const QJsonObject &row, bool append)
{
    // A known id is replaced in place whatever `append` says, so the same message arriving twice
    // does not give two rows. An unknown id with `append` false is dropped without a signal.
    const QString id = row.value(u"id"_s).toString();
    const qsizetype at = timeline::indexOfMessage(m_messages, id);
    if (at >= 0) {
        m_messages[at] = row;
        rowsChanged(at, at);
        refreshQuotesOf(id);
    } else if (append) {
        const int n = int(m_messages.size());
        // Must come before the append, with the index the new row will get; views rely on the
        // begin and end calls enclosing the change.
        beginInsertRows({}, n, n);
        m_messages.append(row);
        endInsertRows();
        emit countChanged();
        // Replies already in the list may have been showing the quote for a parent that was not
        // loaded.
        refreshQuotesOf(id);
    } else {
        return;
    }
    refreshSeen();
    emit messagesChanged();
}

void ConversationTimeline::refreshQuotesOf(const QString &parentId)
{
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        if (m_messages.at(i).value(u"parent_id"_s).toString() == parentId)
            emit dataChanged(index(int(i)), index(int(i)), {QuoteNameRole, QuoteTextRole});
    }
}

void ConversationTimeline::refreshSeen()
{
    const auto marker =
        timeline::seenMarker(kind(), m_messages, m_members, selfId(),
                             [this](const QString &u) { return timeline::firstName(nameOf(u)); });
    // Called after many kinds of change, so an unchanged marker ends here without repainting.
    if (marker.messageId == m_seenId && marker.text == m_seenText)
        return;
    const QString before = m_seenId;
    m_seenId = marker.messageId;
    m_seenText = marker.text;
    // Both the row that loses the marker and the one that gains it must be re-read. An id that is
    // empty or no longer in the list is skipped.
    for (const QString &id : {before, m_seenId}) {
        const int i = indexOf(id);
        if (!id.isEmpty() && i >= 0)
            emit dataChanged(index(i), index(i), {SeenRole});
    }
}

void ConversationTimeline::setMembers(const QJsonArray &rows)
{
    m_members.clear();
    for (const auto &v : rows)
        m_members.append(v.toObject());
    // The other person's id is taken from the members and written into the conversation row before
    // conversationChanged goes out, so that displayName and otherUserId read the updated value.
    // Without another member the earlier id stays.
    if (kind() == u"dm") {
        for (const QJsonObject &m : m_members) {
            if (m.value(u"user_id"_s).toString() != selfId())
                m_conversation.insert(u"other_user_id"_s, m.value(u"user_id"_s));
        }
    }
    emit conversationChanged();
    refreshSeen();
    rowsChanged(0, m_messages.size() - 1); // edit and delete rights follow the member role
}

bool ConversationTimeline::holdsReaction(const QString &messageId, const QString &userId,
                                         const QString &emoji) const
{
    return m_reactions.value(messageId).contains(timeline::ReactionEntry{userId, emoji});
}

void ConversationTimeline::addReaction(const QString &messageId, const QString &userId,
                                       const QString &emoji)
{
    // A user and emoji pair is held once per message, so repeating an add leaves the chip's count
    // alone and emits nothing.
    if (holdsReaction(messageId, userId, emoji))
        return;
    m_reactions[messageId].append({userId, emoji});
    // The reaction is stored even when its message is not in the list; the row shows it if the
    // message is loaded later.
    const int i = indexOf(messageId);
    if (i >= 0)
        emit dataChanged(index(i), index(i), {ReactionsRole});
}

void ConversationTimeline::removeReaction(const QString &messageId, const QString &userId,
                                          const QString &emoji)
{
    // Uses find so that an unknown message does not leave an empty entry in the hash. Removing a
    // reaction that is not held emits nothing.
    auto it = m_reactions.find(messageId);
    if (it == m_reactions.end() || !it->removeOne(timeline::ReactionEntry{userId, emoji}))
        return;
    const int i = indexOf(messageId);
    if (i >= 0)
        emit dataChanged(index(i), index(i), {ReactionsRole});
}

void ConversationTimeline::setReactions(const QJsonArray &rows, bool replace)
{
    if (replace)
        m_reactions.clear();
    QSet<QString> touched;
    for (const auto &v : rows) {
        const QJsonObject r = v.toObject();
        const QString message = r.value(u"message_id"_s).toString();
        const timeline::ReactionEntry entry{r.value(u"user_id"_s).toString(),
                                            r.value(u"emoji"_s).toString()};
        // Skips duplicates within `rows` as well as those already held; only messages that really
        // gained an entry go into `touched`.
        if (!m_reactions.value(message).contains(entry)) {
            m_reactions[message].append(entry);
            touched.insert(message);
        }
    }
    if (m_messages.isEmpty())
        return;
    // Clearing may have emptied rows that `rows` does not mention, so the whole list is announced.
    if (replace) {
        emit dataChanged(index(0), index(int(m_messages.size()) - 1), {ReactionsRole});
        return;
    }
    // Only the rows that gained a reaction: every row told would rebuild every delegate's chips.
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < m_messages.size() && !touched.isEmpty(); ++i) {
        if (touched.contains(m_messages.at(i).value(u"id"_s).toString())) {
            first = first < 0 ? i : first;
            last = i;
        }
    }
    // One signal covers the span from first to last: with gains in rows 2 and 5, rows 3 and 4 are
    // announced as well.
    if (first >= 0)
        emit dataChanged(index(int(first)), index(int(last)), {ReactionsRole});
}

void ConversationTimeline::setReplyTarget(const QString &messageId)
{
    const int i = indexOf(messageId);
    // An unknown id leaves the current reply target as it is.
    if (i < 0)
        return;
    ReplyTarget target = ReplyTarget::fromJson(m_messages.at(i));
    // The name is a copy taken now, unlike the names in the rows, which are looked up on each
    // read.
    target.sender_name = nameOf(target.sender_id);
    m_replyTo = std::move(target);
    emit replyToChanged();
}

void ConversationTimeline::clearReply()
{
    if (m_replyTo.id.isEmpty())
        return;
    m_replyTo = {};
    emit replyToChanged();
}

void ConversationTimeline::copyText(const QString &messageId)
{
    const int i = indexOf(messageId);
    const QString body = i >= 0 ? m_messages.at(i).value(u"body"_s).toString() : QString();
    // A message without text, or one not in the list, ends here with no toast.
    if (body.isEmpty())
        return;
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        app->clipboard()->setText(body);
    ui::DialogService::instance()->toast(u"Texto copiado"_s, u"success"_s);
}

void ConversationTimeline::toastError(const backend::BackendError &error)
{
    ui::DialogService::instance()->toast(account::errorMessage(error.message), u"danger"_s);
}

void ConversationTimeline::sweepTyping()
{
    const int before = int(m_typing.size());
    timeline::pruneTyping(m_typing, now().toMSecsSinceEpoch());
    // Compares sizes because pruning works on the map in place; typingText is announced again only
    // if someone was dropped.
    if (m_typing.size() != before)
        emit typingChanged();
    // With nobody typing the timer has no work; the next typing broadcast starts it again.
    if (m_typing.isEmpty())
        m_typingSweep.stop();
}

void ConversationTimeline::applyBroadcast(const QString &event, const QJsonObject &payload)
{
    if (event == u"typing") {
        const QString user = payload.value(u"user_id"_s).toString();
        // The user's own typing is ignored, as is a payload without a user.
        if (user.isEmpty() || user == selfId())
            return;
        // A repeated broadcast from the same user just renews the time of the existing entry.
        m_typing.insert(user, now().toMSecsSinceEpoch());
        // Starting an active QTimer restarts its interval, so without this check frequent
        // broadcasts could keep putting off the sweep.
        if (!m_typingSweep.isActive())
            m_typingSweep.start();
        emit typingChanged();
    } else if (event == u"reaction_removed") {
        removeReaction(payload.value(u"message_id"_s).toString(),
                       payload.value(u"user_id"_s).toString(),
                       payload.value(u"emoji"_s).toString());
    } else if (event == u"members_changed") {
        // Passes the current ticket and id, so the reload belongs to the opening that is active
        // now. The task is not awaited.
        reloadConversation(m_generation.value(), m_conversationId);
    }
}

} // namespace korvi::messaging
