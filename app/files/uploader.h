#pragma once

#include "backendclient.h"
#include "uploads.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace korvi::files {

// Uploads a list of local files one after another for QML. Each file is a map with `name`,
// `size`, `mime` and `path` (or a local `url`). With `continueOnError` off, the first
// failure ends the run; with it on, only a quota refusal does. Messages of `other` errors
// go through the app's error texts.
class Uploader : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(int done READ done NOTIFY progressChanged)
    Q_PROPERTY(int total READ total NOTIFY progressChanged)
    // Empty: the account's current company.
    Q_PROPERTY(QString orgId READ orgId WRITE setOrgId NOTIFY orgIdChanged)
    // On: files of a run still under way when the uploader goes are removed again, since
    // nobody is left to use them (a message composer closed mid-send).
    Q_PROPERTY(bool discardAbandoned MEMBER m_discardAbandoned)

public:
    explicit Uploader(QObject *parent = nullptr);
    ~Uploader() override;

    bool busy() const { return m_busy; }
    int done() const { return m_done; }
    int total() const { return m_total; }
    QString orgId() const { return m_orgId; }
    void setOrgId(const QString &orgId);
    // Tests use their own client; otherwise the account context's.
    void setClient(backend::BackendClient *client) { m_client = client; }

    // `target`: {conversation} or {visibility, folder, unit}. Refused (false) while busy.
    Q_INVOKABLE bool start(const QVariantList &files, const QVariantMap &target,
                           bool continueOnError = false);
    Q_INVOKABLE void cancel();
    // Removes stored files (descriptors as `finished` gives them); runs on after the uploader goes.
    Q_INVOKABLE void discard(const QVariantList &descriptors);

    // {url, name, size, mime, path} of local files; anything else is left out.
    Q_INVOKABLE static QVariantList describeUrls(const QVariantList &urls);
    Q_INVOKABLE static QString formatBytes(qint64 bytes) { return files::formatBytes(bytes); }

    static LocalFile localFile(const QVariantMap &file);
    static UploadTarget target(const QVariantMap &target);
    static QString userMessage(const UploadError &error);
    static QList<AttachmentDescriptor> descriptorsOf(const QVariantList &descriptors);

signals:
    void busyChanged();
    void progressChanged();
    void orgIdChanged();
    void fileUploaded(int index, const QVariantMap &descriptor);
    void fileFailed(int index, const QString &message, const QString &code);
    // The run ended: the descriptors of the stored files in order, and whether all succeeded.
    void finished(const QVariantList &descriptors, bool complete);

private:
    QCoro::Task<> run(QList<LocalFile> files, UploadTarget target, bool continueOnError,
                      std::shared_ptr<bool> cancelled, std::shared_ptr<bool> discardAbandoned);
    backend::BackendClient *client() const;
    QString currentOrg() const;
    void setBusy(bool busy);

    QPointer<backend::BackendClient> m_client;
    QString m_orgId;
    bool m_busy = false;
    int m_done = 0;
    int m_total = 0;
    std::shared_ptr<bool> m_cancelled;
    bool m_discardAbandoned = false;
    // Read by a run that outlives the uploader.
    std::shared_ptr<bool> m_abandonedFlag;
};

// The company's storage figures for QML (file browser sidebar, administration summary):
// empty until `storage_usage` first answers; refresh() asks again, the later answer wins.
class StorageFigures : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(qint64 used READ used NOTIFY changed)
    Q_PROPERTY(qint64 quota READ quota NOTIFY changed)
    Q_PROPERTY(int percent READ percent NOTIFY changed)
    Q_PROPERTY(double fillPercent READ fillPercent NOTIFY changed)
    Q_PROPERTY(QString tone READ tone NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    // Empty: the account's current company.
    Q_PROPERTY(QString orgId READ orgId WRITE setOrgId NOTIFY orgIdChanged)

public:
    explicit StorageFigures(QObject *parent = nullptr) : QObject(parent) {}

    bool loaded() const { return m_usage.has_value(); }
    qint64 used() const { return m_usage ? m_usage->used : 0; }
    qint64 quota() const { return m_usage ? m_usage->quota : 0; }
    int percent() const { return m_usage ? m_usage->percent() : 0; }
    double fillPercent() const { return m_usage ? m_usage->fillPercent() : 0; }
    QString tone() const { return m_usage ? m_usage->tone() : QString(); }
    QString caption() const { return m_usage ? m_usage->caption() : QString(); }
    QString orgId() const { return m_orgId; }
    void setOrgId(const QString &orgId);
    void setClient(backend::BackendClient *client) { m_client = client; }

    Q_INVOKABLE void refresh();

signals:
    void changed();
    void orgIdChanged();

private:
    QCoro::Task<> load(quint64 ticket, QString orgId);

    QPointer<backend::BackendClient> m_client;
    QString m_orgId;
    std::optional<StorageUsage> m_usage;
    quint64 m_ticket = 0;
};

} // namespace korvi::files
