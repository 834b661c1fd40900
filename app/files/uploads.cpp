/*
 * Uploads one file in three steps: reserve a row, store the bytes, confirm the row. uploadFile
 * goes through them in that order and, when a step is refused or a cancel is seen, undoes what was
 * made so far: the row alone before the store, the object and then the row after it. Parameters
 * are taken by value because the coroutines outlive their callers' arguments, and the client is
 * held in a QPointer since it may vanish during an await. The rest removes stored files and
 * fetches, computes and words the storage usage.
 */
#include "uploads.h"

#include "backendclient.h"
#include "storageclient.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QMimeDatabase>
#include <QPointer>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace korvi::files {

namespace {

QString fixed(double value, int decimals)
{
    // Half away from zero, like the backend's round(); QString::number alone rounds half-even.
    const double scale = std::pow(10.0, decimals);
    // For 2560 bytes the value is 2.5 KB, shown as "3"; rounding half to even would show "2".
    return QString::number(std::round(value * scale) / scale, 'f', decimals);
}

// An empty id means there is none, and the backend gets null for it instead of empty text.
QJsonValue idOrNull(const QString &id)
{
    return id.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(id);
}

UploadError failure(QString message, UploadError::Code code = UploadError::Code::Other)
{
    return UploadError{std::move(message), code, false};
}

UploadOutcome failed(UploadError error)
{
    UploadOutcome out;
    out.error = std::move(error);
    return out;
}

// Carries no message and the code Other, so callers have to look at `cancelled` before they treat
// it as a failure.
UploadOutcome cancelledOutcome()
{
    return failed(UploadError{{}, UploadError::Code::Other, true});
}

// Clean-up calls: awaited, their own failures ignored.
QCoro::Task<> purgeRow(QPointer<backend::BackendClient> c, QString fileId)
{
    // Without a client there is nobody to ask, so the clean-up ends quietly.
    if (!c)
        co_return;
    // Arguments built before the await: brace lists inside co_await trip GCC 12.
    QJsonObject args;
    args.insert(QStringLiteral("p_file"), fileId);
    (void)co_await c->rpc(QStringLiteral("purge_file"), args).exec();
}

QCoro::Task<> removeObject(QPointer<backend::BackendClient> c, QString path)
{
    if (!c)
        co_return;
    const QStringList paths{path};
    (void)co_await c->storage()->remove(QString::fromLatin1(kBucket), paths);
}

} // namespace

// The unit is chosen from the raw count before rounding, so 1048575 bytes read "1024 KB" and not
// "1.0 MB".
QString formatBytes(qint64 n)
{
    if (n < 1024)
        return QString::number(n) + u" B"_s;
    if (n < 1048576)
        return fixed(double(n) / 1024.0, 0) + u" KB"_s;
    // Below 10 MB one decimal is kept: 5242880 gives "5.0 MB", while 52428800 gives "50 MB".
    if (n < 1073741824)
        return fixed(double(n) / 1048576.0, n < 10485760 ? 1 : 0) + u" MB"_s;
    return fixed(double(n) / 1073741824.0, 2) + u" GB"_s;
}

// Fixed text that isn't derived from kMaxFileBytes; whoever changes the limit must change it here
// too.
QString maxFileLabel()
{
    return u"50 MB"_s;
}

UploadTarget UploadTarget::space(QString visibility, QString folderId, QString unitId)
{
    UploadTarget t;
    t.visibility = std::move(visibility);
    t.folderId = std::move(folderId);
    t.unitId = std::move(unitId);
    return t;
}

UploadTarget UploadTarget::conversation(QString conversationId)
{
    UploadTarget t;
    t.visibility = u"conversation"_s;
    t.conversationId = std::move(conversationId);
    return t;
}

// All four keys are sent each time. In a conversation, folder and unit are null even if set;
// elsewhere the conversation is null.
QJsonObject UploadTarget::reserveArgs() const
{
    const bool conv = visibility == u"conversation";
    return {
        {u"p_visibility"_s, visibility},
        {u"p_folder"_s, conv ? QJsonValue(QJsonValue::Null) : idOrNull(folderId)},
        {u"p_unit"_s, conv ? QJsonValue(QJsonValue::Null) : idOrNull(unitId)},
        {u"p_conversation"_s, conv ? idOrNull(conversationId) : QJsonValue(QJsonValue::Null)},
    };
}

LocalFile LocalFile::fromPath(const QString &path)
{
    const QFileInfo info(path);
    LocalFile f;
    f.name = info.fileName();
    f.size = info.size();
    f.path = info.absoluteFilePath();
    // Goes by the extension and doesn't open the file. The database answers an unknown extension
    // with its default type, which is turned into an empty `mime` below. A missing file gets size
    // 0.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault())
        f.mime = type.name();
    return f;
}

// JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far above any file size
// accepted here.
QJsonObject AttachmentDescriptor::toJson() const
{
    return {{u"file_id"_s, fileId},
            {u"name"_s, name},
            {u"size"_s, double(size)},
            {u"mime"_s, mime},
            {u"path"_s, path}};
}

QString UploadError::codeName(Code code)
{
    switch (code) {
    case Code::Size:
        return u"size"_s;
    case Code::Quota:
        return u"quota"_s;
    case Code::Other:
        break;
    }
    // Placed after the switch so that a value outside the enum also gets a name.
    return u"other"_s;
}

// A file of exactly kMaxFileBytes passes. An empty file is refused with the code Other, as only
// the upper limit has the code Size.
std::optional<UploadError> checkLocalFile(const LocalFile &file)
{
    if (file.size > kMaxFileBytes)
        return failure(u"«%1» supera el máximo de %2 por archivo."_s.arg(file.name, maxFileLabel()),
                       UploadError::Code::Size);
    if (file.size <= 0)
        return failure(u"«%1» está vacío."_s.arg(file.name));
    return std::nullopt;
}

// The marker sets the code wherever it stands, but is cut off only at the start: "STORAGE_QUOTA:
// No queda espacio" becomes "No queda espacio" with the code Quota. Text with the marker further
// in keeps its wording.
UploadError reserveError(const QString &serverMessage)
{
    UploadError e = failure(serverMessage);
    if (serverMessage.contains(u"STORAGE_QUOTA"))
        e.code = UploadError::Code::Quota;
    else if (serverMessage.contains(u"STORAGE_FILE"))
        e.code = UploadError::Code::Size;
    for (const QString &prefix : {u"STORAGE_QUOTA:"_s, u"STORAGE_FILE:"_s}) {
        if (serverMessage.startsWith(prefix)) {
            e.message = serverMessage.mid(prefix.size()).trimmed();
            break;
        }
    }
    return e;
}

QCoro::Task<UploadOutcome> uploadFile(backend::BackendClient *client, QString orgId, LocalFile file,
                                      UploadTarget target, UploadOptions options)
{
    // Refused before the backend is asked, so there is nothing to undo.
    if (auto refused = checkLocalFile(file))
        co_return failed(*refused);
    QPointer<backend::BackendClient> c(client);
    // Capturing `options` by reference works because it is a by-value parameter and lives in the
    // coroutine's frame across the awaits.
    const auto isCancelled = [&options] { return options.cancelled && *options.cancelled; };
    const auto stage = [&options](UploadStage s, const QString &id) {
        if (options.onStage)
            options.onStage(s, id);
    };
    if (!c)
        co_return failed(failure(u"Failed to fetch"_s));
    if (isCancelled())
        co_return cancelledOutcome();

    // Backend and storage need some type, so an unknown one travels as the generic type; the
    // descriptor keeps file.mime and thus stays empty.
    const QString wireMime = file.mime.isEmpty() ? u"application/octet-stream"_s : file.mime;
    QJsonObject args = target.reserveArgs();
    args.insert(u"p_org"_s, orgId);
    args.insert(u"p_name"_s, file.name);
    args.insert(u"p_size"_s, double(file.size));
    args.insert(u"p_mime"_s, wireMime);
    auto reserved = co_await c->rpc(u"reserve_file_upload"_s, args).exec();
    if (!c)
        co_return failed(failure(u"Failed to fetch"_s));
    if (!reserved)
        co_return failed(reserveError(reserved.error().message));
    const QJsonObject row = reserved->toObject();
    const QString fileId = row.value(u"file_id"_s).toString();
    const QString path = row.value(u"path"_s).toString();
    // Without both values the file can be neither stored nor confirmed, so an incomplete answer
    // counts as a failure.
    if (fileId.isEmpty() || path.isEmpty())
        co_return failed(failure(u"No se pudo subir «%1». Inténtalo de nuevo."_s.arg(file.name)));
    stage(UploadStage::Reserved, fileId);

    // Only the row exists at this point, so there is no object to remove.
    if (isCancelled()) {
        co_await purgeRow(c, fileId);
        co_return cancelledOutcome();
    }

    QByteArray bytes;
    bool readable = true;
    // Kept open until the bytes are stored: a mapped file is sent from the page cache
    // instead of being copied onto the heap first.
    QFile f;
    // Bytes held in memory win over the path, which is then not opened.
    if (file.data) {
        bytes = *file.data;
    } else {
        f.setFileName(file.path);
        readable = f.open(QIODevice::ReadOnly);
        // A zero-length file can't be mapped, so one emptied since the size check goes on with no
        // bytes. If mapping fails for another reason, the file is read whole.
        if (readable && f.size() > 0) {
            if (uchar *mapped = f.map(0, f.size()))
                bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped),
                                                qsizetype(f.size()));
            else
                bytes = f.readAll();
        }
    }
    // Stays false for an unreadable file, a vanished client or a refused upload; all three share
    // the clean-up and the message below.
    bool stored = false;
    if (readable && c) {
        auto put = co_await c->storage()->upload(QString::fromLatin1(kBucket), path,
                                                 std::move(bytes), wireMime);
        stored = put.ok();
    }
    if (!stored) {
        co_await purgeRow(c, fileId);
        co_return failed(failure(u"No se pudo subir «%1». Inténtalo de nuevo."_s.arg(file.name)));
    }
    stage(UploadStage::Stored, fileId);

    // The last look at the flag: a cancel that arrives after this no longer stops the upload.
    if (isCancelled()) {
        co_await removeObject(c, path);
        co_await purgeRow(c, fileId);
        co_return cancelledOutcome();
    }

    if (!c)
        co_return failed(failure(u"Failed to fetch"_s));
    QJsonObject confirmArgs;
    confirmArgs.insert(u"p_file"_s, fileId);
    auto confirmed = co_await c->rpc(u"confirm_file_upload"_s, confirmArgs).exec();
    if (!confirmed) {
        // The backend's text is passed on unchanged with the code Other; it doesn't go through
        // reserveError, so no marker is looked for.
        const QString message = confirmed.error().message;
        co_await removeObject(c, path);
        co_await purgeRow(c, fileId);
        co_return failed(failure(message));
    }
    stage(UploadStage::Confirmed, fileId);

    UploadOutcome out;
    // Name, size and type are those of the local file; only the id and the path come from the
    // backend.
    out.descriptor = AttachmentDescriptor{fileId, file.name, file.size, file.mime, path};
    co_return out;
}

StorageUsage StorageUsage::fromJson(const QJsonObject &o)
{
    return {qint64(o.value(u"used"_s).toDouble()), qint64(o.value(u"quota"_s).toDouble())};
}

// Guards the division. Without a quota, any use counts as full (1.0) and no use as empty (0.0).
double StorageUsage::ratio() const
{
    if (quota <= 0)
        return used > 0 ? 1.0 : 0.0;
    return double(used) / double(quota);
}

// Can exceed 100: with 120 used of 100 this gives 120, while fillPercent() stops at 100 so a bar
// doesn't overflow.
int StorageUsage::percent() const
{
    return int(std::lround(ratio() * 100.0));
}

double StorageUsage::fillPercent() const
{
    return std::min(100.0, ratio() * 100.0);
}

// The limits are exclusive: exactly 90 % is still "warning" and exactly 70 % still "primary".
QString StorageUsage::tone() const
{
    const double r = ratio();
    if (r > 0.9)
        return u"danger"_s;
    if (r > 0.7)
        return u"warning"_s;
    return u"primary"_s;
}

QString StorageUsage::caption() const
{
    return u"%1 de %2 · máx. %3 por archivo"_s.arg(formatBytes(used), formatBytes(quota),
                                                   maxFileLabel());
}

QCoro::Task<> discardStored(QPointer<backend::BackendClient> c, QList<AttachmentDescriptor> files)
{
    for (const AttachmentDescriptor &f : files) {
        if (!c)
            co_return;
        QJsonObject args;
        args.insert(QStringLiteral("p_file"), f.fileId);
        // Trashing comes first and acts as the test: if the backend refuses it, object and row are
        // both left alone and the next file is tried. So one refusal neither half-removes a file
        // nor stops the list.
        auto trashed = co_await c->rpc(QStringLiteral("trash_file"), args).exec();
        if (!trashed)
            continue;
        co_await removeObject(c, f.path);
        co_await purgeRow(c, f.fileId);
    }
}

QCoro::Task<StorageUsageOutcome> fetchStorageUsage(backend::BackendClient *client, QString orgId)
{
    QPointer<backend::BackendClient> c(client);
    if (!c)
        co_return StorageUsageOutcome{std::nullopt, u"Failed to fetch"_s};
    QJsonObject args;
    args.insert(u"p_org"_s, orgId);
    auto r = co_await c->rpc(u"storage_usage"_s, args).exec();
    if (!r)
        co_return StorageUsageOutcome{std::nullopt, r.error().message};
    // Missing or non-numeric fields read as 0, so an answer without figures shows as empty storage
    // and not as an error.
    co_return StorageUsageOutcome{StorageUsage::fromJson(r->toObject()), {}};
}

} // namespace korvi::files
