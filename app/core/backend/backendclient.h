#pragma once

#include "httptransport.h"
#include "querybuilder.h"
#include "result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <utility>

namespace korvi::shell {
class SessionStore;
}

namespace korvi::backend {

class AuthClient;
class RealtimeClient;
class StorageClient;
class FunctionsClient;

// The one backend client of the run: base URL and anonymous key fixed at
// build time (tests pass their own), one HTTP transport (the network unless a
// test hands canned answers), and the auth, realtime, storage and
// server-function clients built on it.
class BackendClient : public QObject
{
    Q_OBJECT

public:
    explicit BackendClient(shell::SessionStore *store, QObject *parent = nullptr);
    BackendClient(QUrl baseUrl, QString anonKey, shell::SessionStore *store,
                  QObject *parent = nullptr);
    ~BackendClient() override;

    QUrl baseUrl() const { return m_baseUrl; }
    QString anonKey() const { return m_anonKey; }
    static QByteArray userAgent();

    AuthClient *auth() const { return m_auth; }
    RealtimeClient *realtime() const { return m_realtime; }
    StorageClient *storage() const { return m_storage; }
    FunctionsClient *functions() const { return m_functions; }

    QueryBuilder from(const QString &relation) { return QueryBuilder(this, relation); }
    QueryBuilder rpc(const QString &name, const QJsonObject &args = {});

    void setRequestTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds requestTimeout() const { return m_timeout; }

    // `base` + `path` (already percent-encoded) + optional encoded query.
    QUrl endpoint(const QString &path, const QByteArray &encodedQuery = {}) const;

    // One HTTP exchange. Adds apikey, user agent and client info; adds the
    // caller's bearer token unless the request already carries Authorization.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    // The user's access token (refreshed first when about to expire) or the anon key.
    QCoro::Task<QString> bearerToken();

    QCoro::Task<Result<RestResponse>> executeRest(QueryBuilder query);

    // Replaces the transport for every later exchange (tests; never while requests run).
    void setTransport(std::unique_ptr<HttpTransport> transport);

private:
    QUrl m_baseUrl;
    QString m_anonKey;
    std::unique_ptr<HttpTransport> m_transport;
    std::chrono::milliseconds m_timeout{30000};
    AuthClient *m_auth = nullptr;
    RealtimeClient *m_realtime = nullptr;
    StorageClient *m_storage = nullptr;
    FunctionsClient *m_functions = nullptr;
};

} // namespace korvi::backend
