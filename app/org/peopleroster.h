#pragma once

#include "presence.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace korvi::account {
class SessionProvider;
}
namespace korvi::backend {
class RealtimeChannel;
struct PostgresChange;
} // namespace korvi::backend

namespace korvi::org {

class InCallFlag;

// The current company's people (Spanish name order, map by id) with their live presence.
// It follows the account context: a change of company or user tears down both channels and
// loads again; with neither it holds nobody. The frame creates one; it registers itself as
// the `People.roster` that avatars and pickers read.
class PeopleRoster : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY peopleChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // Bumped on every change of people or presence: QML bindings read it to re-evaluate.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(int avatarRevision READ avatarRevision NOTIFY avatarsChanged)
    Q_PROPERTY(QString selfId READ selfId NOTIFY contextChanged)

public:
    using Clock = std::function<qint64()>;
    using IdleSource = std::function<double()>;

    static constexpr int kTickMs = int(PresenceTracker::kTickMs);

    explicit PeopleRoster(QObject *parent = nullptr);
    // Tests pass their own account context, in-call flag, clock and idle reading.
    PeopleRoster(account::SessionProvider *account, InCallFlag *inCall, QObject *parent = nullptr);
    ~PeopleRoster() override;

    QJsonArray people() const;
    const QList<QJsonObject> &entries() const { return m_people; }
    int count() const { return int(m_people.size()); }
    bool loading() const { return m_loading; }
    int revision() const { return m_revision; }
    int avatarRevision() const { return m_avatarRevision; }
    QString selfId() const { return m_userId; }
    QString orgId() const { return m_orgId; }

    // The entry with its displayed `presence`; empty when the id is not in the roster.
    Q_INVOKABLE QJsonObject byId(const QString &userId) const;
    Q_INVOKABLE bool contains(const QString &userId) const { return m_index.contains(userId); }
    Q_INVOKABLE QString fullName(const QString &userId) const;
    Q_INVOKABLE QString presenceOf(const QString &userId) const;
    Q_INVOKABLE QString presenceLabel(const QString &state) const;
    // The user menu's presence: the roster's value for the user, else the chosen one.
    Q_INVOKABLE QString effectivePresence(const QString &userId, const QString &chosen) const;
    // A signed URL for an avatar path when one is at hand; otherwise empty, and one is fetched
    // (avatarRevision changes when it arrives).
    Q_INVOKABLE QString avatarUrl(const QString &avatarPath);
    Q_INVOKABLE void reload();
    // Summaries for screens, without handing every entry to QML.
    Q_INVOKABLE int activeCount() const;
    // job title id -> number of people holding it.
    Q_INVOKABLE QVariantMap jobTitleHolders() const;
    // [{id, label}] of active people in roster order, label = full name (else e-mail).
    Q_INVOKABLE QVariantList activeChoices() const;

    // Replaces the list (a completed load; tests fill it directly).
    void setPeople(QList<QJsonObject> people);
    LiveMap live() const { return m_live; }
    bool presenceSubscribed() const { return m_presenceSubscribed; }

    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setIdleSource(IdleSource idle) { m_idle = std::move(idle); }
    // One presence tick (the 15 s timer calls it).
    void tick();

signals:
    void peopleChanged();
    void loadingChanged();
    void revisionChanged();
    void avatarsChanged();
    void contextChanged();
    void presenceChanged();

private:
    void init();
    void rebuild();
    void teardown();
    void openPeopleChannel();
    void openPresenceChannel();
    void publish();
    void recomputeLive();
    void onProfileUpdate(const backend::PostgresChange &change);
    bool holdsMembership(const QJsonValue &id) const;
    void onApplicationActive();
    void bump();
    void setLoading(bool on);
    QCoro::Task<> load(quint64 ticket, QString orgId);
    QCoro::Task<> fetchAvatar(QString path);

    QPointer<account::SessionProvider> m_account;
    QPointer<InCallFlag> m_inCall;
    Clock m_clock;
    IdleSource m_idle;
    QString m_orgId;
    QString m_userId;
    QList<QJsonObject> m_people;
    QHash<QString, int> m_index;
    bool m_loading = true;
    int m_revision = 0;
    int m_avatarRevision = 0;
    quint64 m_ticket = 0;
    QPointer<backend::RealtimeChannel> m_peopleChannel;
    QPointer<backend::RealtimeChannel> m_presenceChannel;
    std::unique_ptr<PresenceTracker> m_tracker;
    std::optional<FocusReloadGate> m_focusGate;
    LiveMap m_live;
    bool m_presenceSubscribed = false;
    QTimer m_tickTimer;
    QMetaObject::Connection m_inCallConnection;
    QSet<QString> m_avatarFetches;
    QHash<QString, QString> m_avatarUrls;
};

// Where every avatar and picker finds the roster of the frame on screen (QML `People`).
class PeopleHub : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(People)
    QML_SINGLETON
    Q_PROPERTY(korvi::org::PeopleRoster *roster READ roster NOTIFY rosterChanged)

public:
    static PeopleHub *instance();
    static PeopleHub *create(QQmlEngine *, QJSEngine *);
    PeopleRoster *roster() const { return m_roster; }
    void setRoster(PeopleRoster *roster);
    void release(PeopleRoster *roster);

signals:
    void rosterChanged();

private:
    PeopleHub() = default;
    QPointer<PeopleRoster> m_roster;
};

} // namespace korvi::org
