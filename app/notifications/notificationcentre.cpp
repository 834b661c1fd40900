#include "notificationcentre.h"

#include "backendclient.h"
#include "format.h"
#include "nativenotifications.h"
#include "notificationroute.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "sessionprovider.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;
using korvi::backend::ChangeEvent;
using korvi::backend::PostgresChange;

namespace korvi::notifications {

namespace {
QDateTime timestamp(const QJsonValue &v)
{
    return v.isString() ? ui::Format::toDateTime(v.toString()) : QDateTime();
}

QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}
} // namespace

Notification Notification::fromJson(const QJsonObject &row)
{
    Notification n;
    n.id = row.value("id"_L1).toString();
    n.orgId = row.value("org_id"_L1).toString();
    n.userId = row.value("user_id"_L1).toString();
    n.kind = row.value("kind"_L1).toString();
    n.title = row.value("title"_L1).toString();
    n.body = row.value("body"_L1).toString();
    n.link = row.value("link"_L1).toObject();
    n.readAt = timestamp(row.value("read_at"_L1));
    n.createdAt = timestamp(row.value("created_at"_L1));
    return n;
}

int NotificationItems::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant NotificationItems::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Notification &n = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return n.id;
    case KindRole:
        return n.kind;
    case TitleRole:
        return n.title;
    case BodyRole:
        return n.body;
    case UnreadRole:
        return n.unread();
    case CreatedAtRole:
        return n.createdAt;
    case RouteRole:
        return notificationRoute(n.link);
    default:
        return {};
    }
}

QHash<int, QByteArray> NotificationItems::roleNames() const
{
    return {{IdRole, "notificationId"}, {KindRole, "kind"},     {TitleRole, "title"},
            {BodyRole, "body"},         {UnreadRole, "unread"}, {CreatedAtRole, "createdAt"},
            {RouteRole, "route"}};
}

int NotificationItems::indexOf(const QString &id) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).id == id)
            return int(i);
    return -1;
}

void NotificationItems::reset(QList<Notification> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    emit countChanged();
}

void NotificationItems::prepend(const Notification &n)
{
    beginInsertRows({}, 0, 0);
    m_rows.prepend(n);
    endInsertRows();
    emit countChanged();
}

void NotificationItems::replace(int row, const Notification &n)
{
    m_rows[row] = n;
    emit dataChanged(index(row), index(row));
}

void NotificationItems::removeAt(int row)
{
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    emit countChanged();
}

NotificationCentre::NotificationCentre(QObject *parent)
    : NotificationCentre(account::SessionProvider::instance(), parent)
{
}

NotificationCentre::NotificationCentre(account::SessionProvider *account, QObject *parent)
    : QObject(parent), m_account(account), m_post(shell::postNativeNotification)
{
    QMetaObject::invokeMethod(this, &NotificationCentre::init, Qt::QueuedConnection);
}

NotificationCentre::~NotificationCentre()
{
    teardown();
}

void NotificationCentre::init()
{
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

QString NotificationCentre::channelName() const
{
    return m_channel ? m_channel->name() : QString();
}

void NotificationCentre::teardown()
{
    backend::RealtimeClient::removeChannel(m_channel);
    m_channel = nullptr;
}

void NotificationCentre::rebuild()
{
    teardown();
    m_orgId = m_account->currentOrgId();
    m_userId = m_account->userId();
    ++m_ticket; // a load for the previous pair is dropped
    m_items.reset({});
    recount();
    if (m_orgId.isEmpty() || m_userId.isEmpty() || !m_account->client())
        return;
    auto *rt = m_account->client()->realtime();
    m_channel = rt->channel(u"notif:"_s + m_userId + u':' + m_orgId, {}, this);
    const QString mine = u"user_id=eq."_s + m_userId;
    m_channel->onPostgresChanges(ChangeEvent::Insert, u"notifications"_s, mine,
                                 [this](const PostgresChange &c) { onInsert(c.newRecord); });
    m_channel->onPostgresChanges(ChangeEvent::Update, u"notifications"_s, mine,
                                 [this](const PostgresChange &c) { onUpdate(c.newRecord); });
    connect(m_channel, &backend::RealtimeChannel::subscribed, this,
            &NotificationCentre::subscribed);
    // What arrived between the first load and the join is only seen by loading again.
    connect(m_channel, &backend::RealtimeChannel::subscribed, this, &NotificationCentre::reload);
    // Arrivals while the channel was down are only seen by a fresh load.
    connect(m_channel, &backend::RealtimeChannel::rejoined, this, &NotificationCentre::reload);
    m_channel->subscribe();
    reload();
}

bool NotificationCentre::isLive() const
{
    return m_channel && m_channel->state() == backend::RealtimeChannel::State::Joined;
}

void NotificationCentre::reload()
{
    if (m_orgId.isEmpty() || !m_account || !m_account->client()) {
        m_items.reset({});
        recount();
        return;
    }
    load(++m_ticket, m_orgId);
}

QCoro::Task<> NotificationCentre::load(quint64 ticket, QString orgId)
{
    QPointer self(this);
    backend::OrderOptions newest;
    newest.ascending = false;
    auto rows = co_await m_account->client()
                    ->from(u"notifications"_s)
                    .select(u"*"_s)
                    .eq(u"org_id"_s, orgId)
                    .order(u"created_at"_s, newest)
                    .limit(kLimit)
                    .exec();
    if (!self || ticket != m_ticket)
        co_return;
    QList<Notification> list;
    // A failed load shows an empty list.
    if (rows) {
        const QJsonArray array = rows->toArray();
        for (const QJsonValue &v : array) {
            Notification n = Notification::fromJson(v.toObject());
            if (n.orgId == orgId)
                list.append(std::move(n));
        }
    }
    m_items.reset(std::move(list));
    recount();
    emit loaded();
}

void NotificationCentre::onInsert(const QJsonObject &row)
{
    const Notification n = Notification::fromJson(row);
    if (n.orgId != m_orgId || n.userId != m_userId || n.id.isEmpty())
        return;
    if (const int at = m_items.indexOf(n.id); at >= 0)
        m_items.removeAt(at);
    m_items.prepend(n);
    recount();
    // Presence is read as the row arrives.
    if (m_post && m_account && m_account->profileValue().presence != "dnd"_L1)
        m_post(n.title, n.body);
}

void NotificationCentre::onUpdate(const QJsonObject &row)
{
    const Notification n = Notification::fromJson(row);
    if (const int at = m_items.indexOf(n.id); at >= 0 && n.orgId == m_orgId) {
        m_items.replace(at, n);
        recount();
    }
}

void NotificationCentre::markRead(const QString &id)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto &rows = m_items.rows();
    if (id.isEmpty()) {
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i).unread()) {
                Notification n = rows.at(i);
                n.readAt = now;
                m_items.replace(i, n);
            }
        }
    } else if (const int at = m_items.indexOf(id); at >= 0 && rows.at(at).unread()) {
        Notification n = rows.at(at);
        n.readAt = now;
        m_items.replace(at, n);
    }
    recount();
    if (!m_orgId.isEmpty() && m_account && m_account->client())
        sendMarkRead(m_orgId, id);
}

QCoro::Task<> NotificationCentre::sendMarkRead(QString orgId, QString id)
{
    auto q = m_account->client()->from(u"notifications"_s).update({{u"read_at"_s, nowText()}});
    if (id.isEmpty())
        q.eq(u"org_id"_s, orgId);
    else
        q.eq(u"id"_s, id);
    q.is(u"read_at"_s, nullptr);
    // Failures are not reported; the local change stays until the next load.
    co_await q.exec();
}

void NotificationCentre::remove(const QString &id)
{
    if (const int at = m_items.indexOf(id); at >= 0) {
        m_items.removeAt(at);
        recount();
    }
    if (!id.isEmpty() && m_account && m_account->client())
        sendRemove(id);
}

QCoro::Task<> NotificationCentre::sendRemove(QString id)
{
    co_await m_account->client()->from(u"notifications"_s).delete_().eq(u"id"_s, id).exec();
}

QString NotificationCentre::routeFor(const QVariant &link)
{
    return notificationRoute(QJsonObject::fromVariantMap(link.toMap()));
}

void NotificationCentre::recount()
{
    int n = 0;
    for (const Notification &item : m_items.rows())
        n += item.unread() ? 1 : 0;
    if (n != m_unread) {
        m_unread = n;
        emit unreadChanged();
    }
}

} // namespace korvi::notifications
