/*
 * Obtains a login session by password or one-time code, stores it, renews it before it expires and
 * drops it when the server refuses it. Requests go through call(), which hands them to
 * BackendClient::send with an explicit bearer token. saveSession and clearSession change m_session
 * together with the store and the timers, and authStateChanged follows, so listeners see the new
 * state. Both timers end in checkExpiry, which starts refreshSession; validAccessToken may start
 * it too. The object can be destroyed while a coroutine waits, so members are touched after a wait
 * only once a QPointer to it has been tested.
 */
#include "authclient.h"

#include "backendclient.h"
#include "backenderror.h"
#include "pkce.h"
#include "sessionstore.h"

#include <QDateTime>
#include <QJsonDocument>

#include <qcoro/qcorosignal.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// QCoro 0.8 moves from an lvalue handed to co_return, so members are
// returned as explicit copies throughout.

namespace korvi::backend {

namespace {

// These limits are compared with expiresAt * 1000 - nowMs(), the milliseconds the access token has
// left. With 50 s left, checkExpiry refreshes while validAccessToken still hands the token out.
constexpr qint64 kRefreshAheadMs = 60'000;   // refresh a minute before expiry
constexpr qint64 kStartRefreshMs = 90'000;   // at start, refresh if less than this is left
constexpr qint64 kRequestRefreshMs = 30'000; // a request never leaves with a nearly dead token
constexpr auto kTick = 30s;

// A body that is not a JSON object gives an empty object, not an error. Callers notice it by the
// missing fields, as when AuthSession::fromJson then returns a null session.
QJsonObject parseObject(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// Transient failures keep the session and try again; anything else means the
// refresh token is no longer valid.
bool isTransient(const HttpResponse &r)
{
    // A network error is tested by its flag because its status may be 0, which matches none of the
    // other cases. A 503 therefore keeps the session, while a 400 makes refreshSession sign the
    // user out.
    return r.networkError || r.status >= 500 || r.status == 409 || r.status == 429;
}

// Made here and not passed through errors::fromAuth, so the message stays as written; the code is
// what callers can compare.
BackendError sessionMissing()
{
    BackendError e;
    e.message = u"Auth session missing!"_s;
    e.code = u"session_missing"_s;
    e.status = 400;
    return e;
}

} // namespace

// Writes the same keys that fromJson reads, so a stored session can be loaded again. An empty
// token type is written as bearer.
QJsonObject AuthSession::toJson() const
{
    return QJsonObject{
        {u"access_token"_s, accessToken},
        {u"token_type"_s, tokenType.isEmpty() ? u"bearer"_s : tokenType},
        {u"expires_in"_s, expiresIn},
        {u"expires_at"_s, expiresAt},
        {u"refresh_token"_s, refreshToken},
        {u"user"_s, user},
    };
}

// Reads both the server's token answer and the entry written by toJson. An absolute expires_at
// wins; only without it is the expiry derived, so expires_in 3600 at nowSecs 1000 gives 4600.
AuthSession AuthSession::fromJson(const QJsonObject &o, qint64 nowSecs)
{
    AuthSession s;
    const QString access = o.value(u"access_token").toString();
    const QString refresh = o.value(u"refresh_token").toString();
    qint64 expiresAt = o.value(u"expires_at").toInteger();
    const qint64 expiresIn = o.value(u"expires_in").toInteger();
    if (expiresAt <= 0 && expiresIn > 0)
        expiresAt = nowSecs + expiresIn;
    // Returns the untouched, null session instead of a half-filled one, so a single isNull() test
    // tells callers whether the answer was usable.
    if (access.isEmpty() || refresh.isEmpty() || expiresAt <= 0)
        return s;
    s.accessToken = access;
    s.refreshToken = refresh;
    s.tokenType = o.value(u"token_type").toString(u"bearer"_s);
    s.expiresIn = expiresIn;
    s.expiresAt = expiresAt;
    s.user = o.value(u"user").toObject();
    return s;
}

// Neither timer runs yet: armTimers starts them once there is a session. The client and the store
// are held by QPointer and not owned, so both are tested before use.
AuthClient::AuthClient(BackendClient *client, shell::SessionStore *store, QObject *parent)
    : QObject(parent), m_client(client), m_store(store),
      m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &AuthClient::checkExpiry);
    m_ticker.setInterval(kTick);
    connect(&m_ticker, &QTimer::timeout, this, &AuthClient::checkExpiry);
}

void AuthClient::setClock(std::function<qint64()> nowMs)
{
    // The pending timer was aimed with the old clock, so it has to be aimed again with the new
    // one.
    m_clock = std::move(nowMs);
    armTimers();
}

QCoro::Task<> AuthClient::initialize()
{
    QPointer self(this);
    if (m_store) {
        const QJsonValue raw = m_store->get(QString::fromLatin1(kStorageKey));
        // A missing entry turns into an empty object here and so into a null session. The
        // isUndefined test below separates that case from an entry that exists but cannot be used.
        const AuthSession stored = AuthSession::fromJson(raw.toObject(), nowMs() / 1000);
        if (stored.isNull()) {
            if (!raw.isUndefined())
                m_store->remove(QString::fromLatin1(kStorageKey)); // unusable entry
        } else {
            // Set directly, not through saveSession, since the store already holds this value. It
            // must be in place before refreshSession, which reads the refresh token from it.
            m_session = stored;
            // With 80 s left the session is refreshed now, rather than by the timer 20 s after the
            // start.
            if (stored.expiresAt * 1000 - nowMs() < kStartRefreshMs) {
                auto r = co_await refreshSession();
                if (!self)
                    co_return;
            }
        }
    }
    armTimers();
    // Set before the signal so that a listener already sees isInitialized() as true. The session
    // sent may be the stored one, a renewed one, the old one after a transient failure, or a null
    // one. A refresh above that renewed or ended the session has by then sent its own event.
    m_initialized = true;
    emit authStateChanged(Event::InitialSession, m_session);
}

// The arguments are taken by value because the coroutine may be suspended after the caller's
// temporaries are gone. The Authorization header is set here on purpose: without it
// BackendClient::send would ask validAccessToken for a token, and a refresh request could end up
// waiting for its own refreshSettled signal.
QCoro::Task<HttpResponse> AuthClient::call(QByteArray method, QString path, QByteArray query,
                                           std::optional<QJsonObject> body, QString bearer)
{
    if (!m_client)
        co_return HttpResponse{0, true, u"client gone"_s, {}, {}};
    HttpRequest req;
    req.method = method;
    req.url = m_client->endpoint(path, query);
    req.headers.emplaceBack(QByteArray("Authorization"), QByteArray("Bearer " + bearer.toUtf8()));
    req.headers.emplaceBack(QByteArray("X-Supabase-Api-Version"), QByteArray("2024-01-01"));
    if (body) {
        req.headers.emplaceBack(QByteArray("Content-Type"),
                                QByteArray("application/json;charset=UTF-8"));
        req.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    co_return co_await m_client->send(std::move(req));
}

QCoro::Task<Result<AuthSession>> AuthClient::signInWithPassword(QString email, QString password)
{
    QPointer self(this);
    if (!m_client)
        co_return errors::network(u"client gone"_s);
    const QJsonObject body = QJsonObject{
        {u"email"_s, email}, {u"password"_s, password}, {u"gotrue_meta_security"_s, QJsonObject{}}};
    // Nobody is signed in through this call yet, so the anonymous key serves as bearer.
    const HttpResponse r =
        co_await call(QByteArray("POST"), u"/auth/v1/token"_s, QByteArray("grant_type=password"),
                      body, m_client->anonKey());
    if (!self)
        co_return errors::network(u"client gone"_s);
    if (r.networkError)
        co_return errors::network(r.errorString);
    if (!r.isSuccess())
        co_return errors::fromAuth(r.status, r.body);
    // A success status does not prove a usable session. An answer lacking a token or expiry
    // becomes a 500 error, and m_session stays as it was.
    const AuthSession s = AuthSession::fromJson(parseObject(r.body), nowMs() / 1000);
    if (s.isNull())
        co_return errors::fromAuth(500, QByteArray(R"({"message":"Invalid token response"})"));
    saveSession(s);
    emit authStateChanged(Event::SignedIn, m_session);
    co_return AuthSession(m_session);
}

QCoro::Task<Result<void>> AuthClient::signOut(SignOutScope scope)
{
    QPointer self(this);
    // With no session or no client there is no request to make. Local data is still cleared unless
    // the scope is Others, which also removes a leftover code verifier.
    if (m_session.isNull() || !m_client) {
        if (scope != SignOutScope::Others)
            clearSession();
        co_return Result<void>{};
    }
    const char *scopeName = scope == SignOutScope::Global  ? "global"
                            : scope == SignOutScope::Local ? "local"
                                                           : "others";
    // The token is sent as it is, with no refresh first. If it has expired, a 401 answer counts as
    // gone below and is not reported as a failure.
    const HttpResponse r =
        co_await call(QByteArray("POST"), u"/auth/v1/logout"_s, QByteArray("scope=") + scopeName,
                      std::nullopt, m_session.accessToken);
    if (!self)
        co_return Result<void>{};
    // An already invalid token means the session is gone at the server too.
    const bool gone = r.status == 401 || r.status == 403 || r.status == 404;
    std::optional<BackendError> failure;
    if (r.networkError)
        failure = errors::network(r.errorString);
    else if (!r.isSuccess() && !gone)
        failure = errors::fromAuth(r.status, r.body);

    // Signing out other devices leaves this one signed in, so the local session stays and no event
    // is sent.
    if (scope == SignOutScope::Others)
        co_return failure ? Result<void>(*failure) : Result<void>{};
    // Local state is cleared even when the server could not be told: the person
    // asked to leave this device, and a failure is still reported to the caller.
    if (!m_session.isNull()) {
        // The session is tested again after the wait because a refused refresh may have cleared it
        // meanwhile; SignedOut would otherwise be sent twice.
        clearSession();
        emit authStateChanged(Event::SignedOut, m_session);
    }
    co_return failure ? Result<void>(*failure) : Result<void>{};
}

QCoro::Task<Result<QJsonObject>> AuthClient::getUser()
{
    QPointer self(this);
    // Empty when signed out, and also when the refresh made on the way was refused and cleared the
    // session.
    const QString token = co_await validAccessToken();
    if (!self)
        co_return errors::network(u"client gone"_s);
    if (token.isEmpty())
        co_return sessionMissing();
    const HttpResponse r =
        co_await call(QByteArray("GET"), u"/auth/v1/user"_s, QByteArray(), std::nullopt, token);
    if (!self)
        co_return errors::network(u"client gone"_s);
    if (r.networkError)
        co_return errors::network(r.errorString);
    if (!r.isSuccess()) {
        BackendError e = errors::fromAuth(r.status, r.body);
        // The codes can be compared because the errors functions translate only the message. These
        // two mean that the session or its user no longer exists, so it is dropped here; other
        // failures, such as a 500, keep it.
        if (e.code == u"session_not_found" || e.code == u"user_not_found") {
            clearSession();
            emit authStateChanged(Event::SignedOut, m_session);
        }
        co_return e;
    }
    co_return parseObject(r.body);
}

QCoro::Task<Result<QJsonObject>> AuthClient::updateUser(UserAttributes attributes)
{
    QPointer self(this);
    const QString token = co_await validAccessToken();
    if (!self)
        co_return errors::network(u"client gone"_s);
    if (token.isEmpty())
        co_return sessionMissing();
    QJsonObject body;
    // Only the attributes that hold a value enter the body, so an unset one is not sent as an
    // empty string or null.
    if (attributes.password)
        body.insert(u"password"_s, *attributes.password);
    if (attributes.email)
        body.insert(u"email"_s, *attributes.email);
    if (attributes.data)
        body.insert(u"data"_s, *attributes.data);
    const HttpResponse r =
        co_await call(QByteArray("PUT"), u"/auth/v1/user"_s, QByteArray(), body, token);
    if (!self)
        co_return errors::network(u"client gone"_s);
    if (r.networkError)
        co_return errors::network(r.errorString);
    if (!r.isSuccess())
        co_return errors::fromAuth(r.status, r.body);
    const QJsonObject user = parseObject(r.body);
    if (!m_session.isNull()) {
        // Starts from the session as it is now, not from one read before the request, so tokens
        // renewed during the wait are kept and only the user is replaced.
        AuthSession s = m_session;
        s.user = user;
        saveSession(s);
    }
    emit authStateChanged(Event::UserUpdated, m_session);
    co_return user;
}

QCoro::Task<Result<void>> AuthClient::resetPasswordForEmail(QString email)
{
    QPointer self(this);
    if (!m_client)
        co_return errors::network(u"client gone"_s);
    // The verifier stays in the store and only its challenge is sent. It is saved before the
    // request so that it is there whenever the code comes back, even after a restart. There is one
    // key for it, so a second reset request replaces the first verifier.
    const QString verifier = pkce::generateVerifier();
    // The suffix tells the later code exchange that this is a recovery.
    if (m_store)
        m_store->set(QString::fromLatin1(kVerifierKey), verifier + u"/recovery"_s);
    const QJsonObject body{{u"email"_s, email},
                           {u"code_challenge"_s, pkce::challengeFor(verifier)},
                           {u"code_challenge_method"_s, u"s256"_s},
                           {u"gotrue_meta_security"_s, QJsonObject{}}};
    const HttpResponse r =
        co_await call(QByteArray("POST"), u"/auth/v1/recover"_s,
                      QByteArray("redirect_to=") + encode::form(QString::fromLatin1(kRedirectTo)),
                      body, m_client->anonKey());
    if (!self)
        co_return errors::network(u"client gone"_s);
    if (r.networkError)
        co_return errors::network(r.errorString);
    if (!r.isSuccess())
        co_return errors::fromAuth(r.status, r.body);
    co_return Result<void>{};
}

QCoro::Task<Result<AuthSession>> AuthClient::exchangeCodeForSession(QString authCode)
{
    QPointer self(this);
    if (!m_client)
        co_return errors::network(u"client gone"_s);
    const QString stored =
        m_store ? m_store->get(QString::fromLatin1(kVerifierKey)).toString() : QString();
    if (stored.isEmpty()) {
        BackendError e;
        e.message = u"PKCE code verifier not found in storage. This can happen if the auth flow "
                    "was initiated in a different browser or device, or if the storage was "
                    "cleared."_s;
        e.code = u"pkce_code_verifier_not_found"_s;
        e.status = 400;
        co_return e;
    }
    const bool recovery = stored.endsWith(u"/recovery");
    // The suffix is 9 characters long: a stored "abc/recovery" gives back "abc", the value the
    // challenge was made from.
    const QString verifier = recovery ? stored.chopped(9) : stored;
    // The store needs no null test here, since a non-empty verifier can only have come from it.
    // Removal comes before the request, so a network failure uses the verifier up too, and a
    // second call ends in pkce_code_verifier_not_found.
    m_store->remove(QString::fromLatin1(kVerifierKey)); // one attempt per verifier
    const QJsonObject body =
        QJsonObject{{u"auth_code"_s, authCode}, {u"code_verifier"_s, verifier}};
    const HttpResponse r = co_await call(QByteArray("POST"), u"/auth/v1/token"_s,
                                         QByteArray("grant_type=pkce"), body, m_client->anonKey());
    if (!self)
        co_return errors::network(u"client gone"_s);
    if (r.networkError)
        co_return errors::network(r.errorString);
    if (!r.isSuccess())
        co_return errors::fromAuth(r.status, r.body);
    const AuthSession s = AuthSession::fromJson(parseObject(r.body), nowMs() / 1000);
    if (s.isNull())
        co_return errors::fromAuth(500, QByteArray(R"({"message":"Invalid token response"})"));
    saveSession(s);
    // Both kinds of code give a full session; only the event lets listeners tell a password
    // recovery from a plain sign-in.
    emit authStateChanged(recovery ? Event::PasswordRecovery : Event::SignedIn, m_session);
    co_return AuthSession(m_session);
}

QCoro::Task<Result<AuthSession>> AuthClient::refreshSession()
{
    QPointer self(this);
    if (m_refreshing) {
        // One refresh at a time: a refresh token is single-use.
        co_await qCoro(this, &AuthClient::refreshSettled);
        if (!self)
            co_return errors::network(u"client gone"_s);
        // The first caller stores its outcome before it emits refreshSettled, so those who waited
        // return the same result without a request of their own.
        if (m_lastRefresh)
            co_return Result<AuthSession>(*m_lastRefresh);
        co_return sessionMissing();
    }
    if (m_session.isNull() || !m_client)
        co_return sessionMissing();

    // Raised before the first wait, so that a call arriving while the request runs takes the
    // waiting branch above.
    m_refreshing = true;
    // Kept to recognise a replaced session after the wait. If token A was sent and a sign-in has
    // brought token B, the answer for A must not overwrite B.
    const QString usedToken = m_session.refreshToken;
    const QJsonObject body = QJsonObject{{u"refresh_token"_s, usedToken}};
    const HttpResponse r =
        co_await call(QByteArray("POST"), u"/auth/v1/token"_s,
                      QByteArray("grant_type=refresh_token"), body, m_client->anonKey());
    if (!self)
        co_return errors::network(u"client gone"_s);
    // Lowered before any event is emitted: a listener that calls refreshSession directly from the
    // signal would otherwise wait in the branch above.
    m_refreshing = false;

    std::optional<Result<AuthSession>> outcome;
    if (m_session.isNull() || m_session.refreshToken != usedToken) {
        // Signed out (or in as someone else) meanwhile: this answer is stale.
        outcome = Result<AuthSession>(sessionMissing());
    } else if (r.isSuccess()) {
        const AuthSession s = AuthSession::fromJson(parseObject(r.body), nowMs() / 1000);
        if (s.isNull()) {
            outcome = Result<AuthSession>(
                errors::fromAuth(500, QByteArray(R"({"message":"Invalid token response"})")));
        } else {
            // Must be zero before saveSession, because armTimers leaves an active timer alone
            // while m_retry is above zero and the new expiry would not be scheduled.
            m_retry = 0;
            saveSession(s);
            outcome = Result<AuthSession>(m_session);
            emit authStateChanged(Event::TokenRefreshed, m_session);
        }
    } else if (isTransient(r)) {
        outcome = Result<AuthSession>(r.networkError ? errors::network(r.errorString)
                                                     : errors::fromAuth(r.status, r.body));
        // Keep the session; try again soon (1, 2, 4 ... 30 s).
        const qint64 delay = std::min<qint64>(30'000, 1000LL << std::min(m_retry, 5));
        ++m_retry;
        m_refreshTimer.start(int(delay));
    } else {
        outcome = Result<AuthSession>(errors::fromAuth(r.status, r.body));
        // The next session starts its retries at 1 s again.
        m_retry = 0;
        clearSession();
        emit authStateChanged(Event::SignedOut, m_session);
    }
    // Stored before the signal, since the waiting callers read it as soon as they resume.
    m_lastRefresh = outcome;
    emit refreshSettled();
    co_return *outcome;
}

// Lets the timer slot start a refresh without waiting for it. The result can be dropped because
// refreshSession itself updates the session, plans retries and emits the events.
QCoro::Task<> AuthClient::refreshInBackground()
{
    auto r = co_await refreshSession();
    Q_UNUSED(r);
}

QCoro::Task<QString> AuthClient::validAccessToken()
{
    QPointer self(this);
    if (m_session.isNull())
        co_return QString();
    // Normally checkExpiry has renewed the token a minute before its end, so a caller has to wait
    // here mainly after a sleep or after failed refreshes.
    if (m_session.expiresAt * 1000 - nowMs() < kRequestRefreshMs) {
        auto r = co_await refreshSession();
        if (!self)
            co_return QString();
    }
    // After a transient failure this is still the old token; after a refusal it is empty, because
    // the session was cleared.
    co_return QString(m_session.accessToken);
}

void AuthClient::checkExpiry()
{
    if (m_session.isNull() || m_refreshing)
        return;
    // The comparison includes equality because the timer is aimed at exactly 60 s before expiry.
    // If it fires slightly early, armTimers below plans the short rest.
    if (m_session.expiresAt * 1000 - nowMs() <= kRefreshAheadMs) {
        refreshInBackground();
        return;
    }
    armTimers(); // re-aim after a clock jump or a resume
}

qint64 AuthClient::msUntilScheduledRefresh() const
{
    // Retries use the same timer, so after a failed refresh this is the time until the next retry.
    return m_refreshTimer.isActive() ? m_refreshTimer.remainingTime() : -1;
}

// Emits nothing itself: callers send the event that fits, after the session is stored and the
// timers are set. Without a store the session lives in memory only.
void AuthClient::saveSession(const AuthSession &session)
{
    m_session = session;
    if (m_store)
        m_store->set(QString::fromLatin1(kStorageKey), session.toJson());
    armTimers();
}

// The verifier goes too, so a recovery begun before the sign-out can no longer be completed. The
// session is emptied before armTimers, which takes a null session as the order to stop both
// timers.
void AuthClient::clearSession()
{
    m_session = {};
    if (m_store) {
        m_store->remove(QString::fromLatin1(kStorageKey));
        m_store->remove(QString::fromLatin1(kVerifierKey));
    }
    armTimers();
}

void AuthClient::armTimers()
{
    if (m_session.isNull()) {
        m_refreshTimer.stop();
        m_ticker.stop();
        return;
    }
    if (!m_ticker.isActive())
        m_ticker.start();
    // Aiming by expiry would undo the growing delay: with 50 s left the due time is negative,
    // becomes 0, and the refresh would be repeated at once.
    if (m_retry > 0 && m_refreshTimer.isActive())
        return; // a retry is already scheduled
    const qint64 due = m_session.expiresAt * 1000 - kRefreshAheadMs - nowMs();
    // An overdue refresh fires at once instead of getting a negative interval, and a far expiry is
    // cut to the largest int, about 24.8 days; checkExpiry then aims again.
    m_refreshTimer.start(int(std::clamp<qint64>(due, 0, std::numeric_limits<int>::max())));
}

} // namespace korvi::backend
