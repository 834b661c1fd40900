/*
 * Loads the current company's conversations and serves them as two sorted-out list models, a count
 * and title lookups. Realtime changes and chat events go through a debounce timer to reload(),
 * which starts fetch(). Its answer is normalized and handed to setSummaries(), which replaces the
 * raw rows, refills both models and then signals. A ticket counter shared by rebuild(), reload()
 * and fetch() decides which answer still counts. A change of company goes through rebuild(), which
 * drops the old channel and rows before subscribing again.
 */
#include "conversationlist.h"

#include "backendclient.h"
#include "chatevents.h"
#include "format.h"
#include "peopleroster.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "sessionprovider.h"

using namespace Qt::Literals::StringLiterals;
using korvi::backend::ChangeEvent;
using korvi::backend::PostgresChange;

namespace korvi::messaging {

QString summaryTitle(const QJsonObject &s, const org::PeopleRoster *roster)
{
    const QString kind = s.value(u"kind"_s).toString();
    std::optional<QString> partner;
    // Without a roster, or when the partner is not in it, partner stays unset and
    // conversationTitle falls back to its generic dm text.
    if (kind == u"dm" && roster) {
        const QString other = s.value(u"other_user_id"_s).toString();
        if (roster->contains(other))
            partner = roster->fullName(other);
    }
    return conversationTitle(kind, s.value(u"name"_s), partner);
}

int ConversationRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ConversationRowsModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid, out of range and child indexes, so the at() below is within m_rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QJsonObject &r = m_rows.at(index.row());
    const QString kind = r.value(u"kind"_s).toString();
    switch (role) {
    case IdRole:
        return r.value(u"id"_s).toString();
    case KindRole:
        return kind;
    case NameRole:
        return r.value(u"name"_s).toString();
    case Qt::DisplayRole:
    case TitleRole:
        return summaryTitle(r, m_roster);
    case TopicRole:
        return r.value(u"topic"_s).toString();
    case MutedRole:
        return r.value(u"muted"_s).toBool();
    case UnreadRole:
        // JSON numbers are doubles, and normalizeSummary has already made this one whole and not
        // negative.
        return int(r.value(u"unread"_s).toDouble());
    case ShowUnreadRole:
        return showsUnread(r);
    case TimeLabelRole: {
        // A row with no last message time gets an empty label instead of a formatted one.
        const QString at = r.value(u"last_message_at"_s).toString();
        return at.isEmpty() ? QString() : ui::Format::shortTimeLabel(QVariant(at));
    }
    case LastMessageAtRole:
        return r.value(u"last_message_at"_s).toString();
    case OtherUserIdRole:
        return r.value(u"other_user_id"_s).toString();
    case IconRole:
        if (kind == u"private")
            return u"lock"_s;
        if (kind == u"group")
            return u"users"_s;
        if (kind == u"dm")
            return QString();
        return u"hash"_s;
    default:
        return {};
    }
}

QHash<int, QByteArray> ConversationRowsModel::roleNames() const
{
    return {{IdRole, "conversationId"},
            {KindRole, "kind"},
            {NameRole, "name"},
            {TitleRole, "title"},
            {TopicRole, "topic"},
            {MutedRole, "muted"},
            {UnreadRole, "unread"},
            {ShowUnreadRole, "showUnread"},
            {TimeLabelRole, "timeLabel"},
            {LastMessageAtRole, "lastMessageAt"},
            {OtherUserIdRole, "otherUserId"},
            {IconRole, "kindIcon"}};
}

void ConversationRowsModel::setRows(QList<QJsonObject> rows)
{
    // Swapping three rows for three others resets the model but emits no countChanged, as the
    // count is the same.
    const int before = int(m_rows.size());
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (before != m_rows.size())
        emit countChanged();
}

void ConversationRowsModel::titlesChanged()
{
    // An empty model has no first or last index to report. Naming just the title roles lets views
    // keep what they read for the others.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {TitleRole, Qt::DisplayRole});
}

ConversationList::ConversationList(QObject *parent)
    : ConversationList(account::SessionProvider::instance(), ChatEvents::instance(), parent)
{
}

ConversationList::ConversationList(account::SessionProvider *account, ChatEvents *events,
                                   QObject *parent)
    : QObject(parent), m_account(account), m_events(events),
      m_debounce(
          kDebounceMs, [this] { reload(); }, this)
{
    // Queued, so setup runs from the event loop after the constructor has returned. If the object
    // is destroyed first, Qt drops the call.
    QMetaObject::invokeMethod(this, &ConversationList::init, Qt::QueuedConnection);
}

ConversationList::~ConversationList()
{
    teardown();
}

void ConversationList::init()
{
    // Runs before the account check, so dm titles follow the roster even without a session
    // provider.
    followRoster();
    connect(org::PeopleHub::instance(), &org::PeopleHub::rosterChanged, this,
            &ConversationList::followRoster);
    if (m_events) {
        connect(m_events, &ChatEvents::read, &m_debounce, &Debouncer::trigger);
        connect(m_events, &ChatEvents::convs, &m_debounce, &Debouncer::trigger);
    }
    if (!m_account)
        return;
    connect(m_account, &account::SessionProvider::currentChanged, this, [this] {
        // currentChanged can fire while the company stays the same; the subscription and rows are
        // then kept.
        if (m_account->currentOrgId() != m_orgId)
            rebuild();
    });
    rebuild();
}

void ConversationList::followRoster()
{
    // Drops the previous roster's connection, otherwise its changes would keep refreshing titles
    // after a swap.
    disconnect(m_rosterConn);
    m_roster = org::PeopleHub::instance()->roster();
    m_channels.setRoster(m_roster);
    m_direct.setRoster(m_roster);
    if (m_roster)
        m_rosterConn = connect(m_roster, &org::PeopleRoster::peopleChanged, this,
                               [this] { m_direct.titlesChanged(); });
    // Titles are read again at once, since the new roster may name partners differently. Only the
    // direct model needs it: dm rows go there, and channel titles come from the row itself.
    m_direct.titlesChanged();
}

void ConversationList::teardown()
{
    m_debounce.cancel();
    backend::RealtimeClient::removeChannel(m_channel);
    m_channel = nullptr;
}

void ConversationList::rebuild()
{
    teardown();
    const QString before = m_orgId;
    m_orgId = m_account->currentOrgId();
    // Outdates a fetch still in flight for the previous company, also when the early return below
    // means no reload() follows.
    ++m_ticket;
    // setSummaries clears m_loading, so the flag is raised after that call, not before. On the
    // first run before is empty and nothing needs clearing.
    if (!before.isEmpty() && before != m_orgId) {
        // Another company's list never shows under this one.
        setSummaries({});
        m_loading = true;
        emit loadingChanged();
    }
    if (m_orgId.isEmpty() || !m_account->client())
        return;
    auto *rt = m_account->client()->realtime();
    m_channel = rt->channel(u"convlist:"_s + m_orgId, {}, this);
    const QString byOrg = u"org_id=eq."_s + m_orgId;
    // Each change only restarts the shared timer; the event's content is not merged into the rows,
    // as the fetch brings the whole list.
    const auto restart = [this](const PostgresChange &) { m_debounce.trigger(); };
    m_channel->onPostgresChanges(ChangeEvent::Insert, u"messages"_s, byOrg, restart);
    m_channel->onPostgresChanges(ChangeEvent::All, u"conversations"_s, byOrg, restart);
    m_channel->onPostgresChanges(ChangeEvent::Insert, u"conversation_members"_s, byOrg, restart);
    // A delete arrives with only the primary key, which the company filter never matches:
    // unfiltered, and only the ids this list holds count.
    m_channel->onPostgresChanges(ChangeEvent::Delete, u"conversations"_s, QString(),
                                 [this](const PostgresChange &c) {
                                     const QString id = c.oldRecord.value(u"id"_s).toString();
                                     if (!id.isEmpty() && find(id))
                                         m_debounce.trigger();
                                 });
    // Changes made while the channel was down may not have been delivered, so a rejoin fetches at
    // once.
    connect(m_channel, &backend::RealtimeChannel::rejoined, this, &ConversationList::reload);
    // Comes after the handlers are registered, so none of them misses the start of the stream.
    m_channel->subscribe();
    reload();
}

void ConversationList::reload()
{
    if (m_orgId.isEmpty() || !m_account || !m_account->client())
        return;
    // This fetch covers whatever a pending trigger was waiting for, so the timer is stopped to
    // avoid a second one.
    m_debounce.cancel();
    fetch(++m_ticket, m_orgId);
}

QCoro::Task<> ConversationList::fetch(quint64 ticket, QString orgId)
{
    // The object can be destroyed while the call is awaited. self must be tested before m_ticket,
    // which is a member. With tickets 5 and 6 in flight, a late answer to 5 finds m_ticket at 6
    // and is dropped, so older rows never overwrite newer ones. orgId is taken by value so that it
    // lives in the coroutine frame.
    QPointer self(this);
    QJsonObject args;
    args.insert(u"p_org"_s, orgId);
    auto rows = co_await m_account->client()->rpc(u"my_conversations"_s, args).exec();
    if (!self || ticket != m_ticket)
        co_return;
    // A failed call reads as an empty list; the next trigger retries.
    setSummaries(normalizeSummaries(rows ? rows->toArray() : QJsonArray()));
    emit fetched();
}

void ConversationList::setSummaries(QList<QJsonObject> rows)
{
    // The raw rows, the browsable count and both models are all updated before rowsChanged, so its
    // listeners see one consistent state. Replacing m_rows invalidates pointers handed out by
    // find().
    m_rows = std::move(rows);
    GroupedConversations g = groupConversations(m_rows);
    m_browsable = g.browsable;
    m_channels.setRows(std::move(g.channels));
    m_direct.setRows(std::move(g.direct));
    emit rowsChanged();
    if (m_loading) {
        m_loading = false;
        emit loadingChanged();
    }
}

ConversationSummaries ConversationList::rows() const
{
    // Converted anew on every read of the property; summaries() gives the stored rows without that
    // cost.
    ConversationSummaries out;
    out.reserve(m_rows.size());
    for (const QJsonObject &r : m_rows)
        out.append(ConversationSummary::fromJson(r));
    return out;
}

// The pointer leads into m_rows and holds only until the next setSummaries, so callers use it at
// once and do not keep it.
const QJsonObject *ConversationList::find(const QString &id) const
{
    for (const QJsonObject &r : m_rows) {
        if (r.value(u"id"_s).toString() == id)
            return &r;
    }
    return nullptr;
}

ConversationSummary ConversationList::summary(const QString &id) const
{
    const QJsonObject *row = find(id);
    return row ? ConversationSummary::fromJson(*row) : ConversationSummary();
}

ConversationSummaries ConversationList::browsable(const QString &search) const
{
    ConversationSummaries out;
    // Reads m_rows rather than the models, because the grouping leaves conversations the user has
    // not joined out of both.
    for (const QJsonObject &r : browsableChannels(m_rows, search))
        out.append(ConversationSummary::fromJson(r));
    return out;
}

QString ConversationList::title(const QString &id) const
{
    // An unlisted id gives an empty title, unlike a listed dm with an unknown partner, which gets
    // the generic text.
    const QJsonObject *row = find(id);
    return row ? summaryTitle(*row, m_roster) : QString();
}

} // namespace korvi::messaging
