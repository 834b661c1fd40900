#pragma once

#include "result.h"

#include <QByteArray>
#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace korvi::backend {

class BackendClient;

struct UploadResult
{
    QString path;
    QString id;
    QString fullPath; // bucket/path
};

// Object storage: upload, remove and signed URLs under /storage/v1.
class StorageClient : public QObject
{
    Q_OBJECT

public:
    explicit StorageClient(BackendClient *client, QObject *parent = nullptr);

    QCoro::Task<Result<UploadResult>> upload(QString bucket, QString path, QByteArray data,
                                             QString contentType, bool upsert = false,
                                             int cacheSeconds = 3600);
    // Answers the rows actually removed; missing or forbidden names are left out.
    QCoro::Task<Result<QJsonArray>> remove(QString bucket, QStringList paths);
    // A full URL. `downloadName`: absent = inline; empty = attachment; else the file name.
    QCoro::Task<Result<QString>> createSignedUrl(QString bucket, QString path, int expiresIn,
                                                 std::optional<QString> downloadName = {});

    // Leading slashes and doubled slashes removed, as the platform stores names.
    static QString normalizePath(const QString &path);
    // Percent-encodes each segment of an object path, keeping the separators.
    static QByteArray encodePath(const QString &path);

private:
    QPointer<BackendClient> m_client;
};

} // namespace korvi::backend
