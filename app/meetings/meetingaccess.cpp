/*
 * Asks the token function for access to a call and turns each outcome into a TokenAnswer, so a
 * caller only has to test whether `error` is empty before it passes the data to grantFrom.
 */
#include "meetingaccess.h"

#include "backendclient.h"
#include "functionsclient.h"

#include <QJsonDocument>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace korvi::meetings {

QString accessErrorText(const backend::BackendError &e)
{
    if (e.network)
        return QString::fromUtf16(kNoVideoService);
    // Details that are not JSON give a null document and so end at the fallback text.
    const QJsonDocument doc = QJsonDocument::fromJson(e.details.toUtf8());
    if (doc.isObject()) {
        const QJsonValue v = doc.object().value(u"error");
        if (v.isString() && !v.toString().isEmpty())
            return v.toString();
    }
    return QString::fromUtf16(kNoAccess);
}

QCoro::Task<TokenAnswer> callTokenFunction(backend::BackendClient *client, QJsonObject body)
{
    if (!client)
        co_return TokenAnswer{{}, QString::fromUtf16(kNoVideoService)};
    // The client may be destroyed while the call is awaited; the guard notices that and the answer
    // becomes the no-connection text.
    QPointer<backend::BackendClient> guard(client);
    auto r = co_await client->functions()->invoke(u"livekit-token"_s, body);
    if (!guard)
        co_return TokenAnswer{{}, QString::fromUtf16(kNoVideoService)};
    if (!r)
        co_return TokenAnswer{{}, accessErrorText(r.error())};
    co_return TokenAnswer{r->data.toObject(), {}};
}

MeetingGrant grantFrom(const QJsonObject &data)
{
    return {data.value(u"url").toString(), data.value(u"token").toString(),
            data.value(u"title").toString(), data.value(u"is_host").toBool()};
}

} // namespace korvi::meetings
