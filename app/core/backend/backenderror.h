#pragma once

#include "result.h"

#include <QByteArray>

namespace korvi::backend {

// Turns the error bodies of each hosted service into a BackendError. The
// shapes differ per service, so each has its own reader.
namespace errors {

// Transport failure (no HTTP answer). The message reads like a browser's
// fetch failure so that the app's message table maps it to "no connection".
BackendError network(const QString &reason);

// PostgREST: {"code","message","details","hint"}; non-JSON bodies become the message.
BackendError fromRest(int status, const QByteArray &body);

// GoTrue: new format {"code","message"}, legacy {"code":int,"error_code","msg"},
// OAuth style {"error","error_description"}.
BackendError fromAuth(int status, const QByteArray &body);

// Storage: {"statusCode":"404","error","message","code"}; the wire status is
// mostly 400, so `status` carries the logical statusCode from the body.
BackendError fromStorage(int status, const QByteArray &body);

// Server functions: {"error":"<message>","code":"<reason>"} by convention,
// or the platform gateway's {"code","message"}.
BackendError fromFunctions(int status, const QByteArray &body);

} // namespace errors
} // namespace korvi::backend
