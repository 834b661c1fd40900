#pragma once

// Canned backend answers for domain objects whose behaviour does not need the live backend:
// each rule answers requests of one method and path (and optional query text), at once or
// when the test releases it, so answers can be made to arrive in any order.
#include "httptransport.h"

#include <QJsonDocument>
#include <QObject>
#include <QUrlQuery>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace korvi::testing {

class CannedHold : public QObject
{
    Q_OBJECT
public:
    void release()
    {
        m_released = true;
        emit released();
    }
    bool isReleased() const { return m_released; }
signals:
    void released();

private:
    bool m_released = false;
};

class CannedTransport : public backend::HttpTransport
{
public:
    struct Rule
    {
        QByteArray method;
        QString path;
        QString queryContains;
        int status = 200;
        QByteArray body;
        std::shared_ptr<CannedHold> hold;
    };

    // The first matching rule answers; unmatched requests get a 404 so a test sees them.
    void answer(QByteArray method, QString path, QString queryContains, int status,
                QJsonDocument body)
    {
        m_rules.append({std::move(method), std::move(path), std::move(queryContains), status,
                        body.isNull() ? QByteArray() : body.toJson(QJsonDocument::Compact),
                        nullptr});
    }
    std::shared_ptr<CannedHold> hold(QByteArray method, QString path, QString queryContains,
                                     int status, QJsonDocument body)
    {
        answer(std::move(method), std::move(path), std::move(queryContains), status,
               std::move(body));
        m_rules.last().hold = std::make_shared<CannedHold>();
        return m_rules.last().hold;
    }

    // "METHOD path?query" of every request, in arrival order.
    QStringList requests() const { return m_requests; }
    // The requests themselves, headers included.
    QList<backend::HttpRequest> seen() const { return m_seen; }

    QCoro::Task<backend::HttpResponse> exchange(backend::HttpRequest request) override
    {
        const QString query =
            QUrl::fromPercentEncoding(request.url.query(QUrl::FullyEncoded).toUtf8());
        m_seen.append(request);
        m_requests.append(QString::fromLatin1(request.method) + u' ' + request.url.path() +
                          (query.isEmpty() ? QString() : u'?' + query));
        for (const Rule &rule : std::as_const(m_rules)) {
            if (rule.method != request.method || rule.path != request.url.path() ||
                !query.contains(rule.queryContains))
                continue;
            const Rule found = rule; // the list may grow while this request waits
            if (found.hold && !found.hold->isReleased())
                co_await qCoro(found.hold.get(), &CannedHold::released);
            backend::HttpResponse resp;
            resp.status = found.status;
            resp.body = found.body;
            resp.headers.emplaceBack(QByteArray("Content-Type"), QByteArray("application/json"));
            co_return resp;
        }
        backend::HttpResponse missing;
        missing.status = 404;
        missing.body = R"({"message":"no canned answer"})";
        co_return missing;
    }

private:
    QList<Rule> m_rules;
    QStringList m_requests;
    QList<backend::HttpRequest> m_seen;
};

} // namespace korvi::testing
