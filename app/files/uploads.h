#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace korvi::backend {
class BackendClient;
}

namespace korvi::files {

inline constexpr qint64 kMaxFileBytes = 52428800;
inline constexpr auto kBucket = "org-files";

// "512 B", "12 KB", "1.5 MB", "12 MB", "2.25 GB": rounded to nearest, point as separator.
QString formatBytes(qint64 bytes);
// The per-file limit as every text writes it.
QString maxFileLabel();

// Where a file goes: a space (private, org or unit, with optional folder and unit) or a
// conversation, whose files get visibility `conversation`.
struct UploadTarget
{
    QString visibility = QStringLiteral("private");
    QString folderId;
    QString unitId;
    QString conversationId;

    static UploadTarget space(QString visibility, QString folderId = {}, QString unitId = {});
    static UploadTarget conversation(QString conversationId);
    // The reserve call's target parameters (`p_visibility`, `p_folder`, `p_unit`,
    // `p_conversation`), absent ids as null.
    QJsonObject reserveArgs() const;
};

// A file as chosen on this device. `data`, when set, holds the bytes (a pasted image);
// otherwise they are read from `path` when the upload stores them.
struct LocalFile
{
    QString name;
    qint64 size = 0;
    QString mime; // as the system reports it; may be empty
    QString path;
    std::optional<QByteArray> data;

    // Name, size and media type of a local file; the generic type counts as none.
    static LocalFile fromPath(const QString &path);
};

// The stored form of an uploaded file, kept as-is in messages.attachments:
// {file_id, name, size, mime, path}.
struct AttachmentDescriptor
{
    QString fileId;
    QString name;
    qint64 size = 0;
    QString mime;
    QString path;

    QJsonObject toJson() const;
};

struct UploadError
{
    enum class Code { Size, Quota, Other };
    QString message; // shown to the user as is (empty for a cancelled upload)
    Code code = Code::Other;
    bool cancelled = false;

    static QString codeName(Code code); // "size", "quota", "other"
};

// The steps as they complete, for progress display (and for tests that need to act
// between them).
enum class UploadStage { Reserved, Stored, Confirmed };

struct UploadOptions
{
    std::function<void(UploadStage, const QString &fileId)> onStage;
    // Checked before each step; once set, what the upload created so far is removed.
    std::shared_ptr<bool> cancelled;
};

// The device-side refusals (too large, empty), before any network call.
std::optional<UploadError> checkLocalFile(const LocalFile &file);
// A refusal of the reserve step: `STORAGE_QUOTA:` / `STORAGE_FILE:` prefixes removed with
// the whitespace after them, code from the prefix.
UploadError reserveError(const QString &serverMessage);

// One upload value or its error; default-constructible so waiting helpers can hold it.
struct UploadOutcome
{
    std::optional<AttachmentDescriptor> descriptor;
    UploadError error;
    bool ok() const { return descriptor.has_value(); }
};

// Reserve, store, confirm. A failed step removes what the earlier ones created (the stored
// object, then the row) before failing; the clean-up's own errors are ignored.
QCoro::Task<UploadOutcome> uploadFile(backend::BackendClient *client, QString orgId, LocalFile file,
                                      UploadTarget target, UploadOptions options = {});

// Removes files a run stored but nobody will use (a message that was never sent): each goes to
// the trash, loses its object, then its row, as a permanent deletion does. Best effort: a step
// that fails leaves that file in its uploader's trash, where it can still be deleted.
QCoro::Task<> discardStored(QPointer<backend::BackendClient> client,
                            QList<AttachmentDescriptor> files);

// The current company's stored bytes (trash and open reservations included) and its quota.
struct StorageUsage
{
    qint64 used = 0;
    qint64 quota = 0;

    static StorageUsage fromJson(const QJsonObject &o);
    double ratio() const;       // 0 without a quota and nothing used, 1 when over a zero quota
    int percent() const;        // rounded
    double fillPercent() const; // capped at 100
    QString tone() const;       // "danger" above 0.9, "warning" above 0.7, else "primary"
    QString caption() const;    // "{used} de {quota} · máx. 50 MB por archivo"
};

struct StorageUsageOutcome
{
    std::optional<StorageUsage> usage;
    QString error;
};
QCoro::Task<StorageUsageOutcome> fetchStorageUsage(backend::BackendClient *client, QString orgId);

} // namespace korvi::files
