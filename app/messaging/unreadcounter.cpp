#include "unreadcounter.h"

#include "backendclient.h"
#include "chatevents.h"
#include "conversationrules.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "sessionprovider.h"

using namespace Qt::Literals::StringLiterals;
using korvi::backend::ChangeEvent;
using korvi::backend::PostgresChange;

namespace korvi::messaging {

UnreadCounter::UnreadCounter(QObject *parent)
    : UnreadCounter(account::SessionProvider::instance(), ChatEvents::instance(), parent)
{
}

UnreadCounter::UnreadCounter(account::SessionProvider *account, ChatEvents *events, QObject *parent)
    : QObject(parent), m_account(account), m_events(events),
      m_debounce(
          kDebounceMs, [this] { refresh(); }, this)
{
    QMetaObject::invokeMethod(this, &UnreadCounter::init, Qt::QueuedConnection);
}

UnreadCounter::~UnreadCounter()
{
    teardown();
}

void UnreadCounter::init()
{
    if (m_events)
        connect(m_events, &ChatEvents::read, this, &UnreadCounter::refresh);
    if (!m_account)
        return;
    const auto follow = [this] {
        if (m_account->currentOrgId() != m_orgId || m_account->userId() != m_userId)
            rebuild();
    };
    connect(m_account, &account::SessionProvider::currentChanged, this, follow);
    connect(m_account, &account::SessionProvider::sessionChanged, this, follow);
    rebuild();
}

QString UnreadCounter::channelName() const
{
    return m_channel ? m_channel->name() : QString();
}

void UnreadCounter::teardown()
{
    m_debounce.cancel();
    backend::RealtimeClient::removeChannel(m_channel);
    m_channel = nullptr;
}

void UnreadCounter::rebuild()
{
    teardown();
    m_orgId = m_account->currentOrgId();
    m_userId = m_account->userId();
    ++m_ticket; // an answer for the previous company is dropped
    if (m_orgId.isEmpty() || m_userId.isEmpty() || !m_account->client())
        return;
    auto *rt = m_account->client()->realtime();
    m_channel = rt->channel(u"unread:"_s + m_orgId, {}, this);
    const auto restart = [this](const PostgresChange &) { m_debounce.trigger(); };
    m_channel->onPostgresChanges(ChangeEvent::Insert, u"messages"_s, u"org_id=eq."_s + m_orgId,
                                 restart);
    m_channel->onPostgresChanges(ChangeEvent::Update, u"conversation_members"_s,
                                 u"user_id=eq."_s + m_userId, restart);
    connect(m_channel, &backend::RealtimeChannel::rejoined, this, &UnreadCounter::refresh);
    m_channel->subscribe();
    refresh();
}

void UnreadCounter::refresh()
{
    // Without a company the last value stays.
    if (m_orgId.isEmpty() || !m_account || !m_account->client())
        return;
    m_debounce.cancel();
    fetch(++m_ticket, m_orgId);
}

QCoro::Task<> UnreadCounter::fetch(quint64 ticket, QString orgId)
{
    QPointer self(this);
    QJsonObject args;
    args.insert(u"p_org"_s, orgId);
    auto rows = co_await m_account->client()->rpc(u"my_conversations"_s, args).exec();
    if (!self || ticket != m_ticket)
        co_return;
    const int next = unreadTotal(normalizeSummaries(rows ? rows->toArray() : QJsonArray()));
    if (next != m_total) {
        m_total = next;
        emit totalChanged();
    }
    emit fetched();
}

} // namespace korvi::messaging
