/*
 * Runs uploads one after another for QML and keeps the storage figures it shows. start() turns QML
 * maps into LocalFile and UploadTarget values and launches run(), a coroutine that awaits
 * uploadFile for one file at a time and reports through signals. The uploader and its run share
 * two heap flags, one for cancelling and one for discarding, because the run can outlive the
 * object. StorageFigures numbers its requests and takes only the answer to the newest. Both use
 * the client and company set on them, or else those of the current session.
 */
#include "uploader.h"

#include "backendclient.h"
#include "errormessages.h"
#include "sessionprovider.h"

#include <QFileInfo>
#include <QVariantMap>

using namespace Qt::Literals::StringLiterals;

namespace korvi::files {

Uploader::Uploader(QObject *parent) : QObject(parent) {}

Uploader::~Uploader()
{
    // A run still under way stops at its next step and cleans up after itself.
    if (m_cancelled)
        *m_cancelled = true;
    // The run can't read m_discardAbandoned once the object is gone, so its value at this moment
    // is left in the shared flag.
    if (m_abandonedFlag)
        *m_abandonedFlag = m_discardAbandoned;
}

void Uploader::setOrgId(const QString &orgId)
{
    if (orgId == m_orgId)
        return;
    m_orgId = orgId;
    emit orgIdChanged();
}

// A client that was set wins. m_client is a QPointer, so once that client is deleted the session's
// is used. The result may be null, which uploadFile and discardStored accept.
backend::BackendClient *Uploader::client() const
{
    if (m_client)
        return m_client;
    auto *account = account::SessionProvider::instance();
    return account ? account->client() : nullptr;
}

QString Uploader::currentOrg() const
{
    if (!m_orgId.isEmpty())
        return m_orgId;
    auto *account = account::SessionProvider::instance();
    return account ? account->currentOrgId() : QString();
}

void Uploader::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

// Missing keys give empty text or size 0, and checkLocalFile later refuses size 0 as an empty
// file. The `url` is read only when there is no `path`. The size is taken from the map, not read
// from disk again.
LocalFile Uploader::localFile(const QVariantMap &file)
{
    LocalFile f;
    f.name = file.value(u"name"_s).toString();
    f.size = file.value(u"size"_s).toLongLong();
    f.mime = file.value(u"mime"_s).toString();
    f.path = file.value(u"path"_s).toString();
    if (f.path.isEmpty())
        f.path = file.value(u"url"_s).toUrl().toLocalFile();
    return f;
}

// A conversation wins over the other keys. Without one, a missing visibility means "private", the
// narrower choice.
UploadTarget Uploader::target(const QVariantMap &target)
{
    const QString conversation = target.value(u"conversation"_s).toString();
    if (!conversation.isEmpty())
        return UploadTarget::conversation(conversation);
    return UploadTarget::space(target.value(u"visibility"_s, u"private"_s).toString(),
                               target.value(u"folder"_s).toString(),
                               target.value(u"unit"_s).toString());
}

QString Uploader::userMessage(const UploadError &error)
{
    // Size and quota texts are the backend's own Spanish; other failures may be raw.
    return error.code == UploadError::Code::Other ? account::errorMessage(error.message)
                                                  : error.message;
}

// Folders, missing files and remote URLs are dropped, so the result can be shorter than the input.
// The indexes in the signals count the list passed to start(), not the URLs given here.
QVariantList Uploader::describeUrls(const QVariantList &urls)
{
    QVariantList out;
    for (const QVariant &v : urls) {
        const QUrl url = v.toUrl();
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        if (!info.isFile())
            continue;
        const LocalFile f = LocalFile::fromPath(info.absoluteFilePath());
        out.append(QVariantMap{{u"url"_s, url},
                               {u"name"_s, f.name},
                               {u"size"_s, f.size},
                               {u"mime"_s, f.mime},
                               {u"path"_s, f.path}});
    }
    return out;
}

bool Uploader::start(const QVariantList &files, const QVariantMap &target, bool continueOnError)
{
    if (m_busy)
        return false;
    QList<LocalFile> list;
    for (const QVariant &v : files)
        list.append(localFile(v.toMap()));
    // Fresh flags for each run: a late cancel or destruction can't reach into a run that holds an
    // older pair.
    m_cancelled = std::make_shared<bool>(false);
    m_abandonedFlag = std::make_shared<bool>(false);
    m_done = 0;
    m_total = int(list.size());
    emit progressChanged();
    setBusy(true);
    // The task isn't awaited; it begins at once and runs until its first real wait. With an empty
    // list, `finished` is therefore emitted, with `complete` true, before start() returns.
    run(std::move(list), Uploader::target(target), continueOnError, m_cancelled, m_abandonedFlag);
    return true;
}

// Only raises the flag; the run stops at its next check. A cancel during the confirmation comes
// too late for that file, which still counts as stored. If it was the last one, the run even ends
// as complete.
void Uploader::cancel()
{
    if (m_cancelled)
        *m_cancelled = true;
}

// Entries without a file id or path are dropped, since discarding needs both. Size and type stay
// unset.
QList<AttachmentDescriptor> Uploader::descriptorsOf(const QVariantList &descriptors)
{
    QList<AttachmentDescriptor> out;
    for (const QVariant &v : descriptors) {
        const QVariantMap m = v.toMap();
        AttachmentDescriptor d;
        d.fileId = m.value(u"file_id"_s).toString();
        d.path = m.value(u"path"_s).toString();
        d.name = m.value(u"name"_s).toString();
        if (!d.fileId.isEmpty() && !d.path.isEmpty())
            out.append(d);
    }
    return out;
}

void Uploader::discard(const QVariantList &descriptors)
{
    discardStored(client(), descriptorsOf(descriptors));
}

QCoro::Task<> Uploader::run(QList<LocalFile> files, UploadTarget target, bool continueOnError,
                            std::shared_ptr<bool> cancelled, std::shared_ptr<bool> discardAbandoned)
{
    // The object may be destroyed during an await, so `self` is checked before members are touched
    // again. Company and client are fixed here, so changing orgId midway doesn't split the batch.
    QPointer self(this);
    const QString org = currentOrg();
    QPointer<backend::BackendClient> c(client());
    QVariantList descriptors;
    bool complete = true;
    for (int i = 0; i < files.size(); ++i) {
        if (*cancelled) {
            complete = false;
            break;
        }
        UploadOptions options;
        options.cancelled = cancelled;
        const UploadOutcome out = co_await uploadFile(c, org, files.at(i), target, options);
        if (!self) {
            if (*discardAbandoned) {
                // The file that just finished isn't in `descriptors` yet and would be left behind
                // otherwise.
                if (out.ok())
                    descriptors.append(out.descriptor->toJson().toVariantMap());
                co_await discardStored(c, descriptorsOf(descriptors));
            }
            co_return;
        }
        if (out.ok()) {
            const QVariantMap d = out.descriptor->toJson().toVariantMap();
            descriptors.append(d);
            ++m_done;
            emit progressChanged();
            emit fileUploaded(i, d);
            continue;
        }
        complete = false;
        // A cancelled file has been undone by uploadFile and is no failure to show, so fileFailed
        // isn't emitted.
        if (out.error.cancelled)
            break;
        emit fileFailed(i, userMessage(out.error), UploadError::codeName(out.error.code));
        // A slot connected to fileFailed may have deleted the uploader, for example by closing its
        // view.
        if (!self) {
            if (*discardAbandoned)
                co_await discardStored(c, descriptorsOf(descriptors));
            co_return;
        }
        if (!continueOnError || out.error.code == UploadError::Code::Quota)
            break;
    }
    // Compares the pointers, not their values: only the run the uploader currently holds may clear
    // `busy`. That happens before `finished`, so a slot on that signal can call start() again.
    if (cancelled == m_cancelled)
        setBusy(false);
    emit finished(descriptors, complete);
}

// Doesn't ask for new figures; those shown stay until refresh() is called.
void StorageFigures::setOrgId(const QString &orgId)
{
    if (orgId == m_orgId)
        return;
    m_orgId = orgId;
    emit orgIdChanged();
}

void StorageFigures::refresh()
{
    auto *account = account::SessionProvider::instance();
    const QString org = !m_orgId.isEmpty() ? m_orgId
                        : account          ? account->currentOrgId()
                                           : QString();
    // Raising the ticket first makes every earlier request stale.
    load(++m_ticket, org);
}

QCoro::Task<> StorageFigures::load(quint64 ticket, QString orgId)
{
    QPointer self(this);
    backend::BackendClient *c = m_client;
    if (!c) {
        auto *account = account::SessionProvider::instance();
        c = account ? account->client() : nullptr;
    }
    const StorageUsageOutcome out = co_await fetchStorageUsage(c, orgId);
    // With requests 1 and 2 under way, the answer to 1 is dropped whether it comes first or last,
    // because m_ticket is already 2.
    if (!self || ticket != m_ticket || !out.usage)
        co_return; // a failed load keeps what is shown
    m_usage = out.usage;
    emit changed();
}

} // namespace korvi::files
