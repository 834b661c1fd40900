#pragma once

#include "result.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace korvi::shell {
class SessionStore;
}

namespace korvi::backend {

class BackendClient;
struct HttpResponse;

// The token answer of the auth service, as persisted under `korvi-auth`.
struct AuthSession
{
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    qint64 expiresIn = 0;
    qint64 expiresAt = 0; // unix seconds
    QJsonObject user;

    bool isNull() const { return accessToken.isEmpty(); }
    QString userId() const { return user.value(u"id").toString(); }
    QString email() const { return user.value(u"email").toString(); }
    QJsonObject userMetadata() const { return user.value(u"user_metadata").toObject(); }

    QJsonObject toJson() const;
    // Null unless access token, refresh token and expiry are all present.
    static AuthSession fromJson(const QJsonObject &o, qint64 nowSecs);
};

struct UserAttributes
{
    std::optional<QString> password;
    std::optional<QString> email;
    std::optional<QJsonObject> data; // merged shallowly into user metadata; null values remove keys
};

// Password sign-in, PKCE recovery, refresh and sign-out against /auth/v1, with
// the session kept in the shell's session store and refreshed before expiry.
class AuthClient : public QObject
{
    Q_OBJECT

public:
    enum class Event {
        InitialSession,
        SignedIn,
        SignedOut,
        TokenRefreshed,
        UserUpdated,
        PasswordRecovery,
    };
    Q_ENUM(Event)
    enum class SignOutScope { Global, Local, Others };
    Q_ENUM(SignOutScope)

    static constexpr auto kStorageKey = "korvi-auth";
    static constexpr auto kVerifierKey = "korvi-auth-code-verifier";
    static constexpr auto kRedirectTo = "korvi://auth-callback";

    AuthClient(BackendClient *client, shell::SessionStore *store, QObject *parent = nullptr);

    // Reads the stored session (refreshing it first when it is about to
    // expire) and emits InitialSession. Connect to authStateChanged before.
    QCoro::Task<> initialize();
    bool isInitialized() const { return m_initialized; }
    const AuthSession &session() const { return m_session; }

    QCoro::Task<Result<AuthSession>> signInWithPassword(QString email, QString password);
    QCoro::Task<Result<void>> signOut(SignOutScope scope = SignOutScope::Global);
    QCoro::Task<Result<QJsonObject>> getUser();
    QCoro::Task<Result<QJsonObject>> updateUser(UserAttributes attributes);
    QCoro::Task<Result<void>> resetPasswordForEmail(QString email);
    QCoro::Task<Result<AuthSession>> exchangeCodeForSession(QString authCode);
    QCoro::Task<Result<AuthSession>> refreshSession();

    // The access token to send, refreshed first when it expires within 30 s;
    // empty when signed out.
    QCoro::Task<QString> validAccessToken();

    // Wall clock in ms; tests replace it to simulate sleep and clock jumps.
    void setClock(std::function<qint64()> nowMs);
    // The periodic check: refresh when less than a minute is left. Runs every
    // 30 s of awake time, so a resume from sleep is caught on the next tick.
    void checkExpiry();
    // Milliseconds until the scheduled refresh (-1 when none); for tests.
    qint64 msUntilScheduledRefresh() const;

signals:
    void authStateChanged(korvi::backend::AuthClient::Event event,
                          const korvi::backend::AuthSession &session);
    void refreshSettled();

private:
    QCoro::Task<HttpResponse> call(QByteArray method, QString path, QByteArray query,
                                   std::optional<QJsonObject> body, QString bearer);
    QCoro::Task<> refreshInBackground();
    void saveSession(const AuthSession &session);
    void clearSession();
    void armTimers();
    qint64 nowMs() const { return m_clock(); }

    QPointer<BackendClient> m_client;
    QPointer<shell::SessionStore> m_store;
    AuthSession m_session;
    bool m_initialized = false;
    bool m_refreshing = false;
    std::optional<Result<AuthSession>> m_lastRefresh;
    int m_retry = 0;
    QTimer m_refreshTimer;
    QTimer m_ticker;
    std::function<qint64()> m_clock;
};

} // namespace korvi::backend

Q_DECLARE_METATYPE(korvi::backend::AuthSession)
