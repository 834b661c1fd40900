/*
 * Builds and sends the requests of the backend clients and turns REST answers into rows, scalars
 * or errors. executeRest translates a QueryBuilder into an HttpRequest and passes it to send,
 * which adds the bearer token and default headers and hands it to m_transport. The token comes
 * from the AuthClient, whose own requests return through send with their Authorization already
 * set. Changes of the session are forwarded to the realtime client by a signal connection. After
 * each wait on another coroutine, a QPointer tells whether this object still exists.
 */
#include "backendclient.h"

#include "authclient.h"
#include "backenderror.h"
#include "functionsclient.h"
#include "realtimeclient.h"
#include "storageclient.h"

#include <QJsonDocument>
#include <QPointer>
#include <QSysInfo>

#include <memory>

using namespace Qt::Literals::StringLiterals;

#ifndef KORVI_API_URL
#define KORVI_API_URL ""
#endif
#ifndef KORVI_ANON_KEY
#define KORVI_ANON_KEY ""
#endif
#ifndef KORVI_VERSION
// Has to be a string literal, because userAgent and send join it to neighbouring literals at
// compile time.
#define KORVI_VERSION "0.0.0"
#endif

namespace korvi::backend {

BackendClient::BackendClient(shell::SessionStore *store, QObject *parent)
    : BackendClient(QUrl(QString::fromUtf8(KORVI_API_URL)), QString::fromUtf8(KORVI_ANON_KEY),
                    store, parent)
{
}

BackendClient::BackendClient(QUrl baseUrl, QString anonKey, shell::SessionStore *store,
                             QObject *parent)
    : QObject(parent), m_baseUrl(std::move(baseUrl)), m_anonKey(std::move(anonKey)),
      m_transport(std::make_unique<NetworkTransport>())
{
    // The clients are children of this object and are deleted with it, so the raw pointers need no
    // delete.
    m_auth = new AuthClient(this, store, this);
    m_realtime = new RealtimeClient(this, this);
    m_storage = new StorageClient(this, this);
    m_functions = new FunctionsClient(this, this);
    // The realtime client is the context object, so the connection ends with it. SignedOut hands
    // it an empty token. Other events pass the new token on, but an event with a null session,
    // such as InitialSession with nobody signed in, leaves it alone.
    connect(m_auth, &AuthClient::authStateChanged, m_realtime,
            [this](AuthClient::Event event, const AuthSession &session) {
                if (event == AuthClient::Event::SignedOut)
                    m_realtime->setAccessToken({});
                else if (!session.isNull())
                    m_realtime->setAccessToken(session.accessToken);
            });
}

BackendClient::~BackendClient() = default;

QByteArray BackendClient::userAgent()
{
    return "KORVI Workspace/" KORVI_VERSION " (" + QSysInfo::prettyProductName().toUtf8() +
           "; Qt " + QByteArray(qVersion()) + ")";
}

QueryBuilder BackendClient::rpc(const QString &name, const QJsonObject &args)
{
    QueryBuilder q(this, name, true);
    q.args(args);
    return q;
}

// Joins encoded bytes, so escapes already present in the path or query are not encoded a second
// time. The trailing slash of the base is dropped because paths begin with one: a base path /api/
// and /auth/v1/user give /api/auth/v1/user. Strict parsing makes a malformed result an invalid URL
// instead of repairing it.
QUrl BackendClient::endpoint(const QString &path, const QByteArray &encodedQuery) const
{
    QByteArray full = m_baseUrl.toEncoded(QUrl::StripTrailingSlash) + path.toUtf8();
    if (!encodedQuery.isEmpty())
        full += '?' + encodedQuery;
    return QUrl::fromEncoded(full, QUrl::StrictMode);
}

QCoro::Task<QString> BackendClient::bearerToken()
{
    QPointer self(this);
    // May itself send a refresh request through send(). An empty answer means that nobody is
    // signed in or the refresh was refused; the anonymous key then takes its place.
    const QString token = co_await m_auth->validAccessToken();
    if (!self)
        co_return QString();
    co_return token.isEmpty() ? QString(m_anonKey) : token; // a copy: co_return moves lvalues
}

QCoro::Task<HttpResponse> BackendClient::send(HttpRequest request)
{
    QPointer self(this);
    // Header names are compared without regard to case, so a caller's "authorization" counts as
    // well and no second one is added.
    bool hasAuth = false;
    for (const auto &h : request.headers)
        hasAuth = hasAuth || h.first.compare("Authorization", Qt::CaseInsensitive) == 0;
    if (!hasAuth) {
        const QString token = co_await bearerToken();
        if (!self)
            co_return HttpResponse{0, true, u"client gone"_s, {}, {}};
        request.headers.emplaceBack(QByteArray("Authorization"),
                                    QByteArray("Bearer " + token.toUtf8()));
    }

    // Zero or less means that the request sets no timeout of its own.
    if (request.timeout.count() <= 0)
        request.timeout = m_timeout;
    // The caller's own headers come last, so they win over these defaults.
    request.headers.prepend(
        {QByteArray("X-Client-Info"), QByteArray("korvi-workspace/" KORVI_VERSION)});
    // Each prepend goes in front of the one before, so the final order is User-Agent, apikey,
    // X-Client-Info, then the caller's headers.
    request.headers.prepend({QByteArray("apikey"), m_anonKey.toUtf8()});
    request.headers.prepend({QByteArray("User-Agent"), userAgent()});
    HttpResponse resp = co_await m_transport->exchange(std::move(request));
    if (!self)
        co_return HttpResponse{0, true, u"client gone"_s, {}, {}};
    co_return resp;
}

// A null transport is ignored, so m_transport stays usable without a test in send().
void BackendClient::setTransport(std::unique_ptr<HttpTransport> transport)
{
    if (transport)
        m_transport = std::move(transport);
}

namespace {

std::optional<qint64> totalFromContentRange(const QByteArray &range)
{
    const int slash = range.lastIndexOf('/');
    if (slash < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 n = range.mid(slash + 1).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// The head flag turns reads and POST calls into HEAD; PATCH and DELETE ignore it, since they would
// otherwise change nothing.
QByteArray verbOf(const QueryBuilder &q, bool head)
{
    switch (q.method()) {
    case QueryBuilder::Method::Get:
        return head ? "HEAD" : "GET";
    case QueryBuilder::Method::Head:
        return "HEAD";
    case QueryBuilder::Method::Post:
        return head ? "HEAD" : "POST";
    case QueryBuilder::Method::Patch:
        return "PATCH";
    case QueryBuilder::Method::Delete:
        return "DELETE";
    }
    return "GET";
}

} // namespace

// The query is taken by value because it is read again after the wait, to decide how the answer is
// shaped.
QCoro::Task<Result<RestResponse>> BackendClient::executeRest(QueryBuilder query)
{
    QPointer self(this);
    HttpRequest req;
    req.method = verbOf(query, query.isHead());
    // Decided from the final verb, not from the builder's method, so a POST turned into HEAD sends
    // neither body nor content type.
    const bool isRead = req.method == "GET" || req.method == "HEAD";
    req.url = endpoint(query.path(), query.encodedQuery());
    req.headers = query.headers();
    if (!isRead) {
        req.headers.emplaceBack(QByteArray("Content-Type"), QByteArray("application/json"));
        req.body = query.body();
    }
    const HttpResponse resp = co_await send(std::move(req));
    if (!self)
        co_return errors::network(u"client gone"_s);
    if (resp.networkError)
        co_return errors::network(resp.errorString);

    if (!resp.isSuccess()) {
        // Only the message is translated, so code and details can still be tested below. A 406
        // whose details name 0 rows becomes null data with status 200.
        BackendError err = errors::fromRest(resp.status, resp.body);
        // A maybe-single write that matched nothing is an empty answer, not a failure.
        if (query.isMaybeSingle() && resp.status == 406 && err.code == u"PGRST116" &&
            err.details.contains(u"0 rows"))
            co_return RestResponse{QJsonValue::Null, std::nullopt, 200};
        co_return err;
    }

    RestResponse out;
    out.status = resp.status;
    // The count stays unset when it was not asked for or the header holds no number.
    if (query.wantsCount())
        out.count = totalFromContentRange(resp.header("Content-Range"));
    if (!resp.body.trimmed().isEmpty()) {
        QJsonParseError perr{};
        // An array or object parses directly. A scalar such as 42 fails, is parsed again as [42],
        // and its first element becomes the data; if that fails as well, the body is reported as
        // invalid JSON. An empty body is a valid answer and gives null.
        const QJsonDocument doc = QJsonDocument::fromJson(resp.body, &perr);
        if (perr.error != QJsonParseError::NoError) {
            // Scalars (rpc returning text/int) are valid JSON values but not documents in Qt 6.4.
            const QJsonDocument wrapped = QJsonDocument::fromJson("[" + resp.body + "]", &perr);
            if (perr.error != QJsonParseError::NoError || !wrapped.isArray()) {
                BackendError e;
                e.status = resp.status;
                e.message = u"Invalid JSON in response"_s;
                e.details = perr.errorString();
                co_return e;
            }
            out.data = wrapped.array().at(0);
        } else {
            out.data = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
        }
    } else {
        out.data = QJsonValue::Null;
    }

    // Here the row limit is applied on the client: no row gives null, one row is unwrapped from
    // its array, and two or more give an error with the same code and status as above. An answer
    // that is already an object passes unchanged.
    if (query.isMaybeSingle() && out.data.isArray()) {
        const QJsonArray rows = out.data.toArray();
        if (rows.size() > 1) {
            BackendError e;
            e.status = 406;
            e.code = u"PGRST116"_s;
            e.message = u"JSON object requested, multiple (or no) rows returned"_s;
            e.details =
                u"Results contain %1 rows, application/vnd.pgrst.object+json requires 1 row"_s.arg(
                    rows.size());
            co_return e;
        }
        out.data = rows.isEmpty() ? QJsonValue(QJsonValue::Null) : rows.at(0);
    }
    co_return out;
}

} // namespace korvi::backend
