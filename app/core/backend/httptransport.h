#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <utility>

class QNetworkAccessManager;

namespace korvi::backend {

using RawHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method = "GET";
    QUrl url;
    RawHeaders headers;
    QByteArray body;
    std::chrono::milliseconds timeout{0}; // 0: the client's default
};

struct HttpResponse
{
    int status = 0; // 0 when no answer arrived
    bool networkError = false;
    QString errorString; // transport failure reason
    QByteArray body;
    RawHeaders headers;

    QByteArray header(const QByteArray &name) const;
    bool isSuccess() const { return status >= 200 && status < 300; }
};

// Sends one complete HTTP request and yields status, headers and body, or a
// network failure. The backend client adds every header before this point, so
// a transport knows nothing of keys or sessions.
class HttpTransport
{
public:
    virtual ~HttpTransport() = default;
    virtual QCoro::Task<HttpResponse> exchange(HttpRequest request) = 0;
};

// The real one: Qt's network stack, redirects never followed (an answer from
// elsewhere is not the backend's).
class NetworkTransport : public HttpTransport
{
public:
    NetworkTransport();
    ~NetworkTransport() override;
    QCoro::Task<HttpResponse> exchange(HttpRequest request) override;

private:
    std::unique_ptr<QNetworkAccessManager> m_nam;
};

} // namespace korvi::backend
