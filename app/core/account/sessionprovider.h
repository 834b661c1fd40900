#pragma once

#include "accountvalues.h"
#include "signedurlcache.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <memory>

class QQmlEngine;
class QJSEngine;

namespace korvi::backend {
class BackendClient;
class RealtimeChannel;
struct AuthSession;
} // namespace korvi::backend

namespace korvi::account {

// The app-wide account context: who is signed in, their profile, companies
// (each with company, role and membership), the current company and the
// permission set of the user's role there.
class SessionProvider : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Account)
    QML_SINGLETON
    Q_PROPERTY(korvi::account::AccountSession session READ sessionValue NOTIFY sessionChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY sessionChanged)
    Q_PROPERTY(korvi::account::Profile profile READ profileValue NOTIFY profileChanged)
    Q_PROPERTY(korvi::account::OrgEntries orgs READ orgEntries NOTIFY orgsChanged)
    Q_PROPERTY(korvi::account::OrgEntry current READ currentEntry NOTIFY currentChanged)
    Q_PROPERTY(QString currentOrgId READ currentOrgId NOTIFY currentChanged)
    Q_PROPERTY(QStringList perms READ perms NOTIFY permsChanged)
    Q_PROPERTY(bool permsReady READ permsReady NOTIFY permsChanged)
    Q_PROPERTY(bool isPlatformAdmin READ isPlatformAdmin NOTIFY orgsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString loadingStatus READ loadingStatus NOTIFY loadingChanged)
    Q_PROPERTY(bool recoveryMode READ recoveryMode WRITE setRecoveryMode NOTIFY recoveryModeChanged)

public:
    explicit SessionProvider(backend::BackendClient *client, QObject *parent = nullptr);
    ~SessionProvider() override;

    // The process's account context, handed to QML as the singleton `Account`.
    static void setInstance(SessionProvider *provider);
    static SessionProvider *instance();
    static SessionProvider *create(QQmlEngine *, QJSEngine *);

    // Reads the stored session and follows the auth events from then on.
    void start();

    // The records as the backend returned them, for C++; QML reads the typed values below.
    QJsonObject session() const { return m_session; }
    QString userId() const;
    QJsonObject profile() const { return m_profile; }
    QJsonArray orgs() const { return m_orgs; }
    QJsonObject current() const;
    QString currentOrgId() const { return m_currentOrgId; }
    QStringList perms() const { return QStringList(m_perms.begin(), m_perms.end()); }
    bool permsReady() const;
    bool isPlatformAdmin() const { return m_isPlatformAdmin; }
    bool loading() const { return !m_sessionRead || !m_accountLoaded; }
    // What the loading screen says is happening.
    QString loadingStatus() const;
    bool recoveryMode() const { return m_recoveryMode; }
    void setRecoveryMode(bool on);

    AccountSession sessionValue() const { return AccountSession::fromJson(m_session); }
    Profile profileValue() const { return Profile::fromJson(m_profile); }
    OrgEntries orgEntries() const;
    OrgEntry currentEntry() const { return OrgEntry::fromJson(current()); }

    Q_INVOKABLE bool can(const QString &permissionKey) const
    {
        return m_perms.contains(permissionKey);
    }
    Q_INVOKABLE void switchOrg(const QString &orgId);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void refreshProfile();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE QString errorMessage(const QString &errorText) const;

    SignedUrlCache &signedUrls() { return *m_signedUrls; }
    backend::BackendClient *client() const;

    // Entries kept from a memberships answer: company and role both readable,
    // sorted by trade name with locale-aware comparison.
    static QJsonArray entriesFromMemberships(const QJsonArray &rows);
    // The current company rule: keep, else last used, else the first, else none.
    static QString chooseCurrent(const QString &keep, const QString &lastOrgId,
                                 const QJsonArray &entries);

signals:
    void sessionChanged();
    void profileChanged();
    void orgsChanged();
    void currentChanged();
    void permsChanged();
    void loadingChanged();
    void recoveryModeChanged();
    // The signed-in user changed (including to nobody).
    void userChanged();

private:
    QCoro::Task<> runStart();
    QCoro::Task<> runRefresh(quint64 ticket, QString userId);
    QCoro::Task<> runProfile(QString userId);
    QCoro::Task<> loadPerms(quint64 ticket, QJsonObject role);
    QCoro::Task<> storeLastOrg(QString userId, QString orgId);
    QCoro::Task<> runSignOut();
    void applySession(const backend::AuthSession &session);
    void setAccountLoaded(bool loaded);
    void setCurrent(const QString &orgId);
    void resubscribeMe();
    // After a failed read: again in 1 s, 2 s, 4 s... at most every 30 s.
    void scheduleRetry();

    QPointer<backend::BackendClient> m_client;
    std::unique_ptr<SignedUrlCache> m_signedUrls;
    QJsonObject m_session;
    QJsonObject m_profile;
    QJsonArray m_orgs;
    QString m_currentOrgId;
    QString m_currentRoleId; // role of the current entry when it was chosen
    QSet<QString> m_perms;
    QString m_permsRoleId;
    bool m_isPlatformAdmin = false;
    bool m_sessionRead = false;
    bool m_accountLoaded = true;
    bool m_recoveryMode = false;
    QString m_loadedUser;
    quint64 m_refreshTicket = 0;
    quint64 m_permsTicket = 0;
    QPointer<backend::RealtimeChannel> m_me;
    static constexpr int kRetryFirstMs = 1000;
    static constexpr int kRetryMostMs = 30000;
    QTimer m_retry;
    int m_retries = 0;
};

} // namespace korvi::account
