/*
 * Sends a request through Qt's network stack, suspends until the reply has finished and copies the
 * result into a plain struct. Any HTTP status, 404 and 500 included, counts as an answer; a reply
 * without one becomes a network error.
 */
#include "httptransport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace korvi::backend {

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

NetworkTransport::NetworkTransport() : m_nam(std::make_unique<QNetworkAccessManager>())
{
    // A 302 thus comes back as an ordinary answer that isSuccess() rejects.
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

NetworkTransport::~NetworkTransport() = default;

QCoro::Task<HttpResponse> NetworkTransport::exchange(HttpRequest request)
{
    QNetworkRequest req(request.url);
    req.setTransferTimeout(int(request.timeout.count()));
    for (const auto &[k, v] : request.headers)
        req.setRawHeader(k, v);

    // deleteLater() rather than delete, since the coroutine may resume from inside a signal of
    // this very reply.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        m_nam->sendCustomRequest(req, request.method, request.body),
        [](QNetworkReply *r) { r->deleteLater(); });
    co_await reply.get();

    HttpResponse resp;
    resp.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an answer the attribute is an invalid QVariant, which toInt() turns into 0.
    if (resp.status == 0) {
        resp.networkError = true;
        resp.errorString = reply->errorString();
        co_return resp;
    }
    resp.body = reply->readAll();
    for (const auto &pair : reply->rawHeaderPairs())
        resp.headers.append({pair.first, pair.second});
    co_return resp;
}

} // namespace korvi::backend
