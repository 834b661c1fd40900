#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTemporaryFile>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace korvi::account {
class SignedUrlCache;
}
namespace korvi::backend {
class BackendClient;
}

namespace korvi::files {

inline constexpr int kFileLinkSeconds = 300;

struct FileLink
{
    QString url;
    QString error; // "No tienes acceso a este archivo." when no link could be signed
};

// A signed link to a file's object, reused from the cache while it has more than a minute
// left; every call logs one access (not awaited). Downloads carry `&download=` and the name.
QCoro::Task<FileLink> fileDownloadUrl(backend::BackendClient *client, QJsonObject file,
                                      bool download, account::SignedUrlCache *cache = nullptr);

// The preview dialog's content for one file: text (bounded), or a URL for the media views,
// or, for PDF, a local copy the PDF view can open.
class FilePreview : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString url READ url NOTIFY changed)
    Q_PROPERTY(QUrl localUrl READ localUrl NOTIFY changed)

public:
    using Opener = std::function<bool(const QString &)>;
    explicit FilePreview(QObject *parent = nullptr);
    ~FilePreview() override;

    QVariantMap file() const { return m_file.toVariantMap(); }
    QString name() const { return m_file.value(QStringLiteral("name")).toString(); }
    QString kind() const { return m_kind; }
    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    QString text() const { return m_text; }
    QString url() const { return m_url; }
    QUrl localUrl() const;

    void setClient(backend::BackendClient *client) { m_client = client; }
    void setOpener(Opener opener) { m_opener = std::move(opener); }

    Q_INVOKABLE void show(const QVariantMap &file);
    Q_INVOKABLE void clear();
    // The preview's own button reports nothing when the link cannot be signed.
    Q_INVOKABLE void download();

signals:
    void changed();

private:
    QCoro::Task<> load(quint64 ticket, QJsonObject file);
    QCoro::Task<> runDownload(QJsonObject file);
    backend::BackendClient *client() const;

    QPointer<backend::BackendClient> m_client;
    Opener m_opener;
    QJsonObject m_file;
    QString m_kind;
    bool m_loading = false;
    QString m_error, m_text, m_url;
    std::unique_ptr<QTemporaryFile> m_local;
    quint64 m_ticket = 0;
};

// One person a file is shared with (a `file_shares` row and the name from the roster).
struct FileRecipient
{
    Q_GADGET
    QML_VALUE_TYPE(fileRecipient)
    Q_PROPERTY(QString user_id MEMBER user_id)
    Q_PROPERTY(QString name MEMBER name)

public:
    QString user_id, name;
    bool operator==(const FileRecipient &) const = default;
};

using FileRecipients = QList<FileRecipient>;

struct FileRecipientsForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::files::FileRecipients)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::files::FileRecipient)
};

// The sharing dialog's state: who has the file, and share / unshare.
class FileShares : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString fileId READ fileId NOTIFY changed)
    Q_PROPERTY(korvi::files::FileRecipients recipients READ recipients NOTIFY changed)
    // Left out of the picker: recipients, the uploader and the user.
    Q_PROPERTY(QStringList excluded READ excluded NOTIFY changed)

public:
    explicit FileShares(QObject *parent = nullptr) : QObject(parent) {}

    QString fileId() const { return m_file.value(QStringLiteral("id")).toString(); }
    FileRecipients recipients() const { return m_recipients; }
    QStringList excluded() const;
    void setClient(backend::BackendClient *client) { m_client = client; }

    Q_INVOKABLE void open(const QVariantMap &file);
    Q_INVOKABLE void reload();
    // Answers with `shared(ok)`; success shows "Compartido con {n} persona(s)".
    Q_INVOKABLE void share(const QStringList &userIds);
    Q_INVOKABLE void unshare(const QString &userId);

signals:
    void changed();
    void shared(bool ok);

private:
    QCoro::Task<> load(quint64 ticket, QString fileId);
    QCoro::Task<> runShare(QString fileId, QStringList userIds);
    QCoro::Task<> runUnshare(QString fileId, QString userId);
    backend::BackendClient *client() const;

    QPointer<backend::BackendClient> m_client;
    QJsonObject m_file;
    FileRecipients m_recipients;
    quint64 m_ticket = 0;
};

} // namespace korvi::files
