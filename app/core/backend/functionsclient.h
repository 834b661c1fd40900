#pragma once

#include "result.h"

#include <QByteArray>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace korvi::backend {

class BackendClient;

struct FunctionResponse
{
    int status = 0;
    QJsonValue data; // parsed JSON, or the text for other content types
};

// Server functions under /functions/v1. A non-2xx answer is an error whose
// message and code come from the body's `error`/`code`; no answer at all is a
// network error.
class FunctionsClient : public QObject
{
    Q_OBJECT

public:
    explicit FunctionsClient(BackendClient *client, QObject *parent = nullptr);

    QCoro::Task<Result<FunctionResponse>> invoke(QString name, QJsonValue body = QJsonValue(),
                                                 QByteArray method = "POST");

private:
    QPointer<BackendClient> m_client;
};

} // namespace korvi::backend
