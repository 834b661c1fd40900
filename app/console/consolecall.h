#pragma once

#include "result.h"

#include <QJsonValue>
#include <QString>
#include <QVariantMap>

namespace korvi::backend {
class BackendClient;
}

// What every console page does with the backend: reach the run's client, turn a failure
// into the shared Spanish message, and say so in a toast.
namespace korvi::console {

backend::BackendClient *consoleClient();
QString failureText(const backend::BackendError &error);
void toast(const QString &text, const QString &tone = {});
// {error: ""} or {error: the message}; a failure is also a danger toast when `withToast`.
QVariantMap outcome(const backend::BackendError *error, bool withToast);
QJsonValue textOrNull(const QString &text);

} // namespace korvi::console
