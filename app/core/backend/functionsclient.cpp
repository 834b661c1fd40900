/*
 * Calls a named server function over HTTP and hands back its answer as parsed JSON or text.
 * invoke() picks the content type from the JSON type of the body, sends the request through the
 * backend client, then sorts the outcome in a fixed order: no answer, relay failure, non-2xx
 * status, success.
 */
#include "functionsclient.h"

#include "backendclient.h"
#include "backenderror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace korvi::backend {

FunctionsClient::FunctionsClient(BackendClient *client, QObject *parent)
    : QObject(parent), m_client(client)
{
}

QCoro::Task<Result<FunctionResponse>> FunctionsClient::invoke(QString name, QJsonValue body,
                                                              QByteArray method)
{
    // Taken before the first suspension: this object may be destroyed while the request is under
    // way, and the check after the send relies on it.
    QPointer self(this);
    if (!m_client)
        co_return errors::network(u"client gone"_s);
    HttpRequest req;
    req.method = method;
    req.url = m_client->endpoint(u"/functions/v1/"_s +
                                 QString::fromLatin1(QUrl::toPercentEncoding(name)));
    // Null, boolean and number bodies match neither branch and go out empty, without a content
    // type.
    if (body.isObject() || body.isArray()) {
        req.headers.emplaceBack(QByteArray("Content-Type"), QByteArray("application/json"));
        req.body = body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                                   : QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    } else if (body.isString()) {
        req.headers.emplaceBack(QByteArray("Content-Type"), QByteArray("text/plain"));
        req.body = body.toString().toUtf8();
    }
    const HttpResponse r = co_await m_client->send(std::move(req));
    if (!self)
        co_return errors::network(u"client gone"_s);
    if (r.networkError)
        co_return errors::network(r.errorString);
    // Tested before the status, so a relay failure is reported as one whatever status comes with
    // it.
    if (r.header("x-relay-error") == "true") {
        BackendError e;
        e.status = r.status;
        e.message = u"Relay Error invoking the Edge Function"_s;
        e.code = u"relay_error"_s;
        co_return e;
    }
    if (!r.isSuccess())
        co_return errors::fromFunctions(r.status, r.body);

    FunctionResponse out;
    out.status = r.status;
    // Parameters and case are dropped: `Application/JSON; charset=utf-8` compares as
    // `application/json`.
    const QByteArray type = r.header("Content-Type").split(';').first().trimmed().toLower();
    if (type == "application/json") {
        // A body that does not parse ends as Null, not as an error.
        const QJsonDocument doc = QJsonDocument::fromJson(r.body);
        out.data = doc.isObject()  ? QJsonValue(doc.object())
                   : doc.isArray() ? QJsonValue(doc.array())
                                   : QJsonValue(QJsonValue::Null);
    } else if (!r.body.isEmpty()) {
        out.data = QString::fromUtf8(r.body);
    }
    co_return out;
}

} // namespace korvi::backend
