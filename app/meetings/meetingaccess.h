#pragma once
// Calls of the meeting token function as the room and the details screen make them.

#include "result.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace korvi::backend {
class BackendClient;
}

namespace korvi::meetings {

inline const char16_t *kNoVideoService =
    u"Sin conexión con el servicio de video. Revisa tu red e inténtalo de nuevo.";
inline const char16_t *kNoAccess = u"No se pudo acceder a la reunión";

struct MeetingGrant
{
    QString url;
    QString token;
    QString title;
    bool isHost = false;
};

// The function's answer, or the MeetingAccessError text: the body's `error`, the fallback
// text when it has none, or the no-connection text when nothing answered.
struct TokenAnswer
{
    QJsonObject data;
    QString error; // empty on success
};
QString accessErrorText(const backend::BackendError &e);
QCoro::Task<TokenAnswer> callTokenFunction(backend::BackendClient *client, QJsonObject body);
MeetingGrant grantFrom(const QJsonObject &data);

} // namespace korvi::meetings
