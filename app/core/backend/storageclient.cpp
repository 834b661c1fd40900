/*
 * Uploads, removes and signs stored objects through BackendClient's HTTP calls. Each operation is
 * a coroutine that builds a request, suspends in send(), and turns the answer into a Result.
 * Failures follow one order: a vanished client or transport failure becomes a network error, and
 * an error status is translated by errors::fromStorage(). Names are normalized first, then
 * percent-encoded where they go into a URL but left plain in a JSON body.
 */
#include "storageclient.h"

#include "backendclient.h"
#include "backenderror.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace korvi::backend {

StorageClient::StorageClient(BackendClient *client, QObject *parent)
    : QObject(parent), m_client(client)
{
}

QString StorageClient::normalizePath(const QString &path)
{
    // Skipping empty parts turns "/a//b/" into "a/b".
    QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    return parts.join(u'/');
}

QByteArray StorageClient::encodePath(const QString &path)
{
    QByteArrayList out;
    // Encoding the whole path at once would escape its slashes too. By segment, "a b/c#1" becomes
    // "a%20b/c%231".
    for (const auto &seg : normalizePath(path).split(u'/'))
        out << QUrl::toPercentEncoding(seg);
    return out.join('/');
}

QCoro::Task<Result<UploadResult>> StorageClient::upload(QString bucket, QString path,
                                                        QByteArray data, QString contentType,
                                                        bool upsert, int cacheSeconds)
{
    // This object can be deleted while the coroutine is suspended, so it is watched through a
    // QPointer. The arguments are taken by value for the same reason: they must outlive the
    // caller's own copies.
    QPointer self(this);
    if (!m_client)
        co_return errors::network(u"client gone"_s);
    const QString name = normalizePath(path);
    HttpRequest req;
    req.method = "POST";
    req.url =
        m_client->endpoint(u"/storage/v1/object/"_s + QString::fromLatin1(encodePath(bucket)) +
                           u'/' + QString::fromLatin1(encodePath(name)));
    req.headers.emplaceBack(QByteArray("Content-Type"),
                            QByteArray(contentType.isEmpty()
                                           ? QByteArray("application/octet-stream")
                                           : contentType.toUtf8()));
    req.headers.emplaceBack(QByteArray("Cache-Control"),
                            QByteArray("max-age=" + QByteArray::number(cacheSeconds)));
    req.headers.emplaceBack(QByteArray("x-upsert"), QByteArray(upsert ? "true" : "false"));
    req.body = std::move(data);
    // Large files take their time: the timeout covers stalls, not total duration.
    const HttpResponse r = co_await m_client->send(std::move(req));
    // Test self first: m_client is a member and can't be read once this object is gone.
    if (!self || !m_client)
        co_return errors::network(u"client gone"_s);
    if (r.networkError)
        co_return errors::network(r.errorString);
    if (!r.isSuccess())
        co_return errors::fromStorage(r.status, r.body);
    // A body that doesn't parse as a JSON object still counts as success, with id and fullPath
    // left empty.
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    co_return UploadResult{name, o.value(u"Id").toString(), o.value(u"Key").toString()};
}

QCoro::Task<Result<QJsonArray>> StorageClient::remove(QString bucket, QStringList paths)
{
    QPointer self(this);
    if (!m_client)
        co_return errors::network(u"client gone"_s);
    QJsonArray prefixes;
    // These names travel in the JSON body, so they are normalized but not percent-encoded.
    for (const auto &p : paths)
        prefixes.append(normalizePath(p));
    HttpRequest req;
    req.method = "DELETE";
    req.url =
        m_client->endpoint(u"/storage/v1/object/"_s + QString::fromLatin1(encodePath(bucket)));
    req.headers.emplaceBack(QByteArray("Content-Type"), QByteArray("application/json"));
    req.body = QJsonDocument(QJsonObject{{u"prefixes"_s, prefixes}}).toJson(QJsonDocument::Compact);
    const HttpResponse r = co_await m_client->send(std::move(req));
    // Nothing below uses m_client, so only this object's survival is checked.
    if (!self)
        co_return errors::network(u"client gone"_s);
    if (r.networkError)
        co_return errors::network(r.errorString);
    if (!r.isSuccess())
        co_return errors::fromStorage(r.status, r.body);
    co_return QJsonDocument::fromJson(r.body).array();
}

QCoro::Task<Result<QString>> StorageClient::createSignedUrl(QString bucket, QString path,
                                                            int expiresIn,
                                                            std::optional<QString> downloadName)
{
    QPointer self(this);
    if (!m_client)
        co_return errors::network(u"client gone"_s);
    // Kept in encoded form because both the signing request and the final URL use it.
    const QString objectPath =
        QString::fromLatin1(encodePath(bucket)) + u'/' + QString::fromLatin1(encodePath(path));
    HttpRequest req;
    req.method = "POST";
    req.url = m_client->endpoint(u"/storage/v1/object/sign/"_s + objectPath);
    req.headers.emplaceBack(QByteArray("Content-Type"), QByteArray("application/json"));
    req.body =
        QJsonDocument(QJsonObject{{u"expiresIn"_s, expiresIn}}).toJson(QJsonDocument::Compact);
    const HttpResponse r = co_await m_client->send(std::move(req));
    if (!self || !m_client)
        co_return errors::network(u"client gone"_s);
    if (r.networkError)
        co_return errors::network(r.errorString);
    if (!r.isSuccess())
        co_return errors::fromStorage(r.status, r.body);
    const QString signedPath =
        QJsonDocument::fromJson(r.body).object().value(u"signedURL").toString();
    // The answer carries the name unencoded; rebuild the path and keep only the token query.
    const qsizetype q = signedPath.lastIndexOf(u"?token=");
    // The last match is taken, so a file name that itself contains "?token=" doesn't cut the path
    // too early.
    if (q < 0) {
        BackendError e;
        // The request did succeed, so the error carries the answer's own status and its network
        // flag stays false.
        e.status = r.status;
        e.message = u"Signed URL missing in response"_s;
        co_return e;
    }
    // Starting at q + 1 drops the question mark: "...?token=abc" leaves "token=abc".
    QByteArray query = signedPath.mid(q + 1).toUtf8();
    // An empty name still adds the parameter, with no value; an absent one adds nothing.
    if (downloadName)
        query += "&download=" + encode::form(*downloadName);
    co_return QString::fromUtf8(
        m_client->endpoint(u"/storage/v1/object/sign/"_s + objectPath, query).toEncoded());
}

} // namespace korvi::backend
