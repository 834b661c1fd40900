/*
 * Holds the people of the current organisation with their live presence and keeps both up to date.
 * When the organisation or user changes, rebuild() drops the old channels and people, loads two
 * tables into one list and opens one channel for row changes and one for presence. Row changes
 * either patch one person or cause a new load; presence syncs and a timer both lead to
 * recomputeLive(). Tickets let a superseded load drop its result. The hub at the end gives QML the
 * roster that registered last.
 */
#include "peopleroster.h"

#include "backendclient.h"
#include "idletime.h"
#include "incallflag.h"
#include "loadguard.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "rosterrules.h"
#include "sessionprovider.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJSEngine>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using korvi::backend::ChangeEvent;
using korvi::backend::PostgresChange;
using korvi::backend::RealtimeChannel;

namespace korvi::org {

PeopleRoster::PeopleRoster(QObject *parent)
    : PeopleRoster(account::SessionProvider::instance(), InCallFlag::instance(), parent)
{
}

PeopleRoster::PeopleRoster(account::SessionProvider *account, InCallFlag *inCall, QObject *parent)
    : QObject(parent), m_account(account), m_inCall(inCall),
      m_clock([] { return QDateTime::currentMSecsSinceEpoch(); }),
      m_idle([] { return InAppInputClock::currentIdleSeconds(); })
{
    InAppInputClock::instance();
    PeopleHub::instance()->setRoster(this);
    m_tickTimer.setInterval(kTickMs);
    connect(&m_tickTimer, &QTimer::timeout, this, &PeopleRoster::tick);
    // Started on the next turn of the loop, so that the creator can still set clock and idle.
    QMetaObject::invokeMethod(this, &PeopleRoster::init, Qt::QueuedConnection);
}

PeopleRoster::~PeopleRoster()
{
    teardown();
    PeopleHub::instance()->release(this);
}

// Both account signals are checked against the ids held here, so one that leaves organisation and
// user as they were does not tear down the channels. Without an account nothing would load, so the
// loading state ends at once. A plain QCoreApplication has no state signal, hence the cast.
void PeopleRoster::init()
{
    if (!m_account) {
        setLoading(false);
        return;
    }
    connect(m_account, &account::SessionProvider::currentChanged, this, [this] {
        if (m_account->currentOrgId() != m_orgId)
            rebuild();
    });
    connect(m_account, &account::SessionProvider::sessionChanged, this, [this] {
        if (m_account->userId() != m_userId)
            rebuild();
    });
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState s) {
                    if (s == Qt::ApplicationActive)
                        onApplicationActive();
                });
    }
    rebuild();
}

// Resetting the tracker turns publish(), tick() and recomputeLive() into no-ops until a presence
// channel is opened again. The in-call connection is cut by hand because its sender stays the same
// across rebuilds; left in place, connections would pile up and one change would publish several
// times.
void PeopleRoster::teardown()
{
    m_tickTimer.stop();
    disconnect(m_inCallConnection);
    backend::RealtimeClient::removeChannel(m_peopleChannel);
    backend::RealtimeClient::removeChannel(m_presenceChannel);
    m_peopleChannel = nullptr;
    m_presenceChannel = nullptr;
    m_presenceSubscribed = false;
    m_tracker.reset();
    if (!m_live.isEmpty()) {
        m_live.clear();
        emit presenceChanged();
    }
}

void PeopleRoster::rebuild()
{
    teardown();
    m_orgId = m_account ? m_account->currentOrgId() : QString();
    m_userId = m_account ? m_account->userId() : QString();
    emit contextChanged();
    // Raised even when nobody is signed in, so that a load still waiting for the previous
    // organisation cannot fill the list emptied below.
    ++m_ticket;
    m_people.clear();
    m_index.clear();
    emit peopleChanged();
    bump();
    if (m_orgId.isEmpty() || m_userId.isEmpty() || !m_account->client()) {
        setLoading(false);
        return;
    }
    m_focusGate.emplace(m_clock());
    setLoading(true);
    load(m_ticket, m_orgId);
    openPeopleChannel();
    openPresenceChannel();
}

// Leaves the loading flag and the current people alone, so the list stays up until the new one
// replaces it. The raised ticket lets the latest of several reloads win: with 7 and 8 under way,
// the result of 7 is dropped whenever it arrives.
void PeopleRoster::reload()
{
    if (m_orgId.isEmpty() || !m_account || !m_account->client())
        return;
    load(++m_ticket, m_orgId);
}

QCoro::Task<> PeopleRoster::load(quint64 ticket, QString orgId)
{
    const LoadGuard guard(this, m_ticket, ticket);
    auto *client = m_account->client();
    // The two calls run side by side.
    auto contactsTask = client->from(u"member_contacts"_s)
                            .select(rosterContactSelect())
                            .eq(u"org_id"_s, orgId)
                            .exec();
    auto membersTask = client->from(u"memberships"_s)
                           .select(rosterMembershipSelect())
                           .eq(u"org_id"_s, orgId)
                           .exec();
    auto members = co_await std::move(membersTask);
    auto contacts = co_await std::move(contactsTask);
    // Checked after the last suspension and before members are touched, as the roster may be gone
    // or a newer load started by then. A stale load also leaves the loading flag to whoever
    // replaced it.
    if (guard.stale())
        co_return;
    const QJsonArray memberRows = members ? members->toArray() : QJsonArray();
    const QJsonArray contactRows = contacts ? contacts->toArray() : QJsonArray();
    setPeople(buildRoster(memberRows, contactRows));
    setLoading(false);
}

int PeopleRoster::activeCount() const
{
    return int(std::count_if(m_people.begin(), m_people.end(), [](const QJsonObject &p) {
        return p.value(u"status"_s).toString() == u"active";
    }));
}

// People of any status count, unlike in activeCount(), and those without a title are left out:
// titles A, A, none and B give {A: 2, B: 1}.
QVariantMap PeopleRoster::jobTitleHolders() const
{
    QHash<QString, int> counts;
    for (const QJsonObject &p : m_people) {
        const QString title = p.value(u"job_title_id"_s).toString();
        if (!title.isEmpty())
            ++counts[title];
    }
    QVariantMap out;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QVariantList PeopleRoster::activeChoices() const
{
    QVariantList out;
    for (const QJsonObject &p : m_people) {
        if (p.value(u"status"_s).toString() != u"active")
            continue;
        const QString name = p.value(u"full_name"_s).toString();
        out.append(
            QVariantMap{{u"id"_s, p.value(u"id"_s).toString()},
                        {u"label"_s, name.isEmpty() ? p.value(u"email"_s).toString() : name}});
    }
    return out;
}

void PeopleRoster::setPeople(QList<QJsonObject> people)
{
    m_people = std::move(people);
    // Rebuilt before peopleChanged, since lookups by id go through it. If an id occurs twice the
    // later row wins: a, b, a puts a at 2 and b at 1.
    m_index.clear();
    for (int i = 0; i < m_people.size(); ++i)
        m_index.insert(m_people.at(i).value(u"id"_s).toString(), i);
    emit peopleChanged();
    bump();
}

void PeopleRoster::openPeopleChannel()
{
    auto *rt = m_account->client()->realtime();
    m_peopleChannel = rt->channel(u"people:"_s + m_orgId, {}, this);
    m_peopleChannel->onPostgresChanges(ChangeEvent::Update, u"profiles"_s, QString(),
                                       [this](const PostgresChange &c) { onProfileUpdate(c); });
    m_peopleChannel->onPostgresChanges(ChangeEvent::All, u"memberships"_s,
                                       u"org_id=eq."_s + m_orgId,
                                       [this](const PostgresChange &) { reload(); });
    // A delete carries only the membership id, which the company filter never matches: taken
    // unfiltered, and only a membership this roster shows counts.
    m_peopleChannel->onPostgresChanges(ChangeEvent::Delete, u"memberships"_s, QString(),
                                       [this](const PostgresChange &c) {
                                           if (holdsMembership(c.oldRecord.value(u"id"_s)))
                                               reload();
                                       });
    // Changes made while the socket was down are not replayed.
    connect(m_peopleChannel, &RealtimeChannel::rejoined, this, &PeopleRoster::reload);
    m_peopleChannel->subscribe();
}

// An empty id is refused up front, because people lacking a membership_id would also read as empty
// and match.
bool PeopleRoster::holdsMembership(const QJsonValue &id) const
{
    const QString key = id.toString();
    return !key.isEmpty() && std::any_of(m_people.cbegin(), m_people.cend(), [&](const auto &p) {
        return p.value(u"membership_id"_s).toString() == key;
    });
}

void PeopleRoster::openPresenceChannel()
{
    auto *rt = m_account->client()->realtime();
    m_tracker = std::make_unique<PresenceTracker>(m_userId, m_clock());
    backend::ChannelOptions options;
    options.presenceKey = m_userId;
    options.isPrivate = true;
    m_presenceChannel = rt->channel(u"org:"_s + m_orgId, options, this);
    connect(m_presenceChannel, &RealtimeChannel::subscribed, this, [this] {
        m_presenceSubscribed = true;
        publish();
    });
    connect(m_presenceChannel, &RealtimeChannel::presenceJoin, this,
            [this](const QString &key, const QList<QJsonObject> &, const QList<QJsonObject> &) {
                if (m_tracker)
                    m_tracker->heard(key, m_clock());
            });
    connect(m_presenceChannel, &RealtimeChannel::presenceSync, this, &PeopleRoster::recomputeLive);
    connect(m_presenceChannel, &RealtimeChannel::closed, this,
            [this] { m_presenceSubscribed = false; });
    if (m_inCall)
        m_inCallConnection =
            connect(m_inCall, &InCallFlag::activeChanged, this, &PeopleRoster::publish);
    m_presenceChannel->subscribe();
    m_tickTimer.start();
}

// A call that starts before the channel is subscribed is skipped here but not lost: the subscribed
// handler publishes with the call state of that moment.
void PeopleRoster::publish()
{
    if (!m_tracker || !m_presenceChannel || !m_presenceSubscribed)
        return;
    m_presenceChannel->track(m_tracker->nextPayload(m_inCall && m_inCall->active()));
}

void PeopleRoster::tick()
{
    if (!m_tracker)
        return;
    if (m_tracker->tick(m_clock(), m_idle()))
        publish();
    // Runs even when no message came, because live() is also given the current time and its result
    // can change with the clock alone.
    recomputeLive();
}

void PeopleRoster::recomputeLive()
{
    if (!m_tracker || !m_presenceChannel)
        return;
    LiveMap next = m_tracker->live(m_presenceChannel->presenceState(), m_clock());
    if (next == m_live)
        return;
    m_live = std::move(next);
    emit presenceChanged();
    bump();
}

// Profile updates arrive unfiltered, so people outside this roster are dropped here. The entry is
// patched where it stands, which keeps the positions in m_index valid.
void PeopleRoster::onProfileUpdate(const PostgresChange &change)
{
    const QString id = change.newRecord.value(u"id"_s).toString();
    const auto it = m_index.constFind(id);
    if (it == m_index.cend())
        return;
    patchFromProfile(m_people[*it], change.newRecord);
    emit peopleChanged();
    bump();
}

// The gate is restarted by each rebuild, which loads anyway, and decides from the clock whether a
// return to the app may reload.
void PeopleRoster::onApplicationActive()
{
    if (m_focusGate && m_focusGate->allow(m_clock()))
        reload();
}

void PeopleRoster::bump()
{
    ++m_revision;
    emit revisionChanged();
}

void PeopleRoster::setLoading(bool on)
{
    if (on == m_loading)
        return;
    m_loading = on;
    emit loadingChanged();
}

// Presence is added to copies on reading and not written back to m_people, so a presence change
// needs no rewrite of the list.
QJsonArray PeopleRoster::people() const
{
    QJsonArray out;
    for (const QJsonObject &p : m_people) {
        QJsonObject withPresence = p;
        withPresence.insert(u"presence"_s, presenceOf(p.value(u"id"_s).toString()));
        out.append(withPresence);
    }
    return out;
}

QJsonObject PeopleRoster::byId(const QString &userId) const
{
    const auto it = m_index.constFind(userId);
    if (it == m_index.cend())
        return {};
    QJsonObject p = m_people.at(*it);
    p.insert(u"presence"_s, presenceOf(userId));
    return p;
}

QString PeopleRoster::fullName(const QString &userId) const
{
    const auto it = m_index.constFind(userId);
    return it == m_index.cend() ? QString() : m_people.at(*it).value(u"full_name"_s).toString();
}

// Also answers for someone outside the roster: the manual state is then empty and a live entry, if
// there is one, is still passed on.
QString PeopleRoster::presenceOf(const QString &userId) const
{
    const auto it = m_index.constFind(userId);
    const QString manual =
        it == m_index.cend() ? QString() : m_people.at(*it).value(u"manual_presence"_s).toString();
    const auto live = m_live.constFind(userId);
    return derivePresence(manual,
                          live == m_live.cend() ? std::nullopt : std::optional<LiveEntry>(*live));
}

QString PeopleRoster::presenceLabel(const QString &state) const
{
    return org::presenceLabel(state);
}

QString PeopleRoster::effectivePresence(const QString &userId, const QString &chosen) const
{
    return contains(userId) ? presenceOf(userId) : chosen;
}

// Returns without waiting: the cached signed link, else the last one fetched here, which is empty
// until a first fetch succeeds. avatarsChanged then tells callers to ask again.
QString PeopleRoster::avatarUrl(const QString &avatarPath)
{
    if (avatarPath.isEmpty() || !m_account)
        return {};
    if (auto hit = m_account->signedUrls().cached(u"avatars"_s, avatarPath))
        return *hit;
    if (!m_avatarFetches.contains(avatarPath)) {
        // Marked before the call, because a QCoro coroutine runs at once and could finish inside
        // it; marking afterwards would then block the path for good. The mark also keeps several
        // users of one picture to a single request.
        m_avatarFetches.insert(avatarPath);
        fetchAvatar(avatarPath);
    }
    return m_avatarUrls.value(avatarPath);
}

QCoro::Task<> PeopleRoster::fetchAvatar(QString path)
{
    const LoadGuard guard(this);
    auto url = co_await m_account->signedUrls().url(u"avatars"_s, path, 3600);
    if (guard.stale())
        co_return;
    // Cleared on failure too, so a later avatarUrl() call tries again. No signal goes out in that
    // case, which avoids an immediate retry loop.
    m_avatarFetches.remove(path);
    if (!url)
        co_return;
    m_avatarUrls.insert(path, *url);
    ++m_avatarRevision;
    emit avatarsChanged();
}

PeopleHub *PeopleHub::instance()
{
    static PeopleHub *hub = new PeopleHub;
    return hub;
}

PeopleHub *PeopleHub::create(QQmlEngine *, QJSEngine *)
{
    // Without this the QML engine could delete the shared instance, which C++ code still uses.
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

void PeopleHub::setRoster(PeopleRoster *roster)
{
    if (m_roster == roster)
        return;
    m_roster = roster;
    emit rosterChanged();
}

// A roster that has been replaced must not clear its successor: if B registers before A is
// destroyed, A's release leaves B in place.
void PeopleHub::release(PeopleRoster *roster)
{
    if (m_roster == roster || !m_roster) {
        m_roster = nullptr;
        emit rosterChanged();
    }
}

} // namespace korvi::org
