/*
 * Turns a file record into a signed link and builds the preview and sharing dialogs on top of it.
 * Both dialog classes start coroutines that hold a QPointer to their object and check it after
 * waiting, because the dialog may be gone by then. Their loads also carry a ticket: a newer load
 * raises the member counter, and an older one that resumes later sees the mismatch and leaves the
 * state alone. A client set from outside is preferred, with the signed-in account's client as the
 * fallback.
 */
#include "fileaccess.h"

#include "backendclient.h"
#include "dialogservice.h"
#include "errormessages.h"
#include "filerules.h"
#include "peopleroster.h"
#include "sessionprovider.h"
#include "shellservices.h"
#include "signedurlcache.h"
#include "uploads.h"

#include <QDir>
#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;

namespace korvi::files {

namespace {

backend::BackendClient *accountClient()
{
    auto *account = account::SessionProvider::instance();
    return account ? account->client() : nullptr;
}

// Takes its arguments by value because nobody waits for it: it may still be running after the
// caller's variables are gone. The result is ignored, so a failed log entry does not hold back the
// link.
QCoro::Task<> logAccess(QPointer<backend::BackendClient> c, QString fileId)
{
    if (!c)
        co_return;
    QJsonObject args;
    args.insert(u"p_file"_s, fileId);
    (void)co_await c->rpc(u"log_file_download"_s, args).exec();
}

// An injected opener replaces the shell completely; its result is returned even when it is false.
bool openExternally(const std::function<bool(const QString &)> &opener, const QString &url)
{
    if (opener)
        return opener(url);
    auto *shell = shell::ShellServices::instance();
    return shell && shell->openUrl(url);
}

} // namespace

QCoro::Task<FileLink> fileDownloadUrl(backend::BackendClient *client, QJsonObject file,
                                      bool download, account::SignedUrlCache *cache)
{
    QPointer<backend::BackendClient> c(client);
    // Without a cache argument the account's shared cache is used. If there is no account either,
    // or the record has no storage path, no URL is requested and the caller gets the error text.
    if (!cache) {
        auto *account = account::SessionProvider::instance();
        cache = account ? &account->signedUrls() : nullptr;
    }
    const QString path = file.value(u"storage_path"_s).toString();
    std::optional<QString> url;
    if (cache && !path.isEmpty())
        url = co_await cache->url(QString::fromLatin1(kBucket), path, kFileLinkSeconds);
    if (!url || url->isEmpty())
        co_return FileLink{{}, u"No tienes acceso a este archivo."_s};
    // Comes after the check above, so a request that produced no link is not logged as an access.
    logAccess(c, file.value(u"id"_s).toString()); // not awaited
    if (download)
        co_return FileLink{downloadUrl(*url, file.value(u"name"_s).toString()), {}};
    co_return FileLink{*url, {}};
}

FilePreview::FilePreview(QObject *parent) : QObject(parent) {}

FilePreview::~FilePreview() = default;

backend::BackendClient *FilePreview::client() const
{
    // The QPointer turns null when the injected client is destroyed, and from then on the
    // account's client is used.
    return m_client ? m_client.data() : accountClient();
}

QUrl FilePreview::localUrl() const
{
    return m_local ? QUrl::fromLocalFile(m_local->fileName()) : QUrl();
}

void FilePreview::clear()
{
    // Makes a load still in flight stale, so it cannot fill the preview again after it was
    // cleared.
    ++m_ticket;
    m_file = {};
    m_kind.clear();
    m_loading = false;
    m_error.clear();
    m_text.clear();
    m_url.clear();
    m_local.reset();
    emit changed();
}

void FilePreview::show(const QVariantMap &file)
{
    // Clearing first removes the former file's content and raises the ticket that load() is given
    // below. If file A was loading with ticket 1, showing B makes it 3 or 2 at the least, and A's
    // answer is dropped.
    clear();
    m_file = QJsonObject::fromVariantMap(file);
    m_kind = previewKind(m_file.value(u"mime_type"_s).toString());
    m_loading = true;
    emit changed();
    load(m_ticket, m_file);
}

QCoro::Task<> FilePreview::load(quint64 ticket, QJsonObject file)
{
    QPointer self(this);
    QPointer<backend::BackendClient> c(client());
    const QString kind = m_kind;
    // Checked before a link is requested, so an oversized text is neither downloaded nor logged as
    // an access. The size is a JSON number, hence the conversion from double.
    if (kind == u"text" && qint64(file.value(u"size_bytes"_s).toDouble()) > kMaxTextPreviewBytes) {
        m_error = u"El archivo es demasiado grande para la vista previa."_s;
        m_loading = false;
        emit changed();
        co_return;
    }
    const FileLink link = co_await fileDownloadUrl(c, file, false);
    if (!self || ticket != m_ticket)
        co_return;
    if (!link.error.isEmpty()) {
        m_error = link.error;
        m_loading = false;
        emit changed();
        co_return;
    }
    // Only text and PDF are fetched here; for other kinds the dialog gets just the URL.
    if (kind == u"text" || kind == u"pdf") {
        backend::HttpRequest request;
        request.url = QUrl(link.url);
        backend::HttpResponse response;
        if (c)
            response = co_await c->send(request);
        if (!self || ticket != m_ticket)
            co_return;
        if (!response.isSuccess()) {
            m_error = account::errorMessage(response.networkError ? u"Failed to fetch"_s
                                                                  : u"Object not found"_s);
        } else if (kind == u"text") {
            m_text = QString::fromUtf8(response.body);
        } else {
            // The PDF view reads local files only.
            auto local =
                std::make_unique<QTemporaryFile>(QDir::tempPath() + u"/korvi-preview-XXXXXX.pdf"_s);
            // A short write counts as a failure, so a truncated PDF is not shown. The flush
            // matters because the view opens the file by name and would miss bytes still buffered.
            // Keeping the object in m_local keeps the file on disk, since QTemporaryFile deletes
            // it on destruction.
            if (local->open() && local->write(response.body) == response.body.size()) {
                local->flush();
                m_local = std::move(local);
            } else {
                m_error = u"No se pudo abrir la vista previa."_s;
            }
        }
    }
    m_url = link.url;
    m_loading = false;
    emit changed();
}

void FilePreview::download()
{
    if (!m_file.isEmpty())
        runDownload(m_file);
}

// Not bound to the ticket: a download already started still opens its link after the preview moved
// on to another file.
QCoro::Task<> FilePreview::runDownload(QJsonObject file)
{
    QPointer self(this);
    const FileLink link = co_await fileDownloadUrl(client(), file, true);
    if (!self || !link.error.isEmpty())
        co_return;
    openExternally(m_opener, link.url);
}

backend::BackendClient *FileShares::client() const
{
    return m_client ? m_client.data() : accountClient();
}

// Ids can repeat: a user who uploaded the file is added both as uploader and as the signed-in
// user.
QStringList FileShares::excluded() const
{
    QStringList out;
    for (const FileRecipient &r : m_recipients)
        out.append(r.user_id);
    const QString uploader = m_file.value(u"uploaded_by"_s).toString();
    if (!uploader.isEmpty())
        out.append(uploader);
    if (auto *account = account::SessionProvider::instance())
        out.append(account->userId());
    return out;
}

void FileShares::open(const QVariantMap &file)
{
    m_file = QJsonObject::fromVariantMap(file);
    // Emptied before the query starts, so the new file is not shown with the former file's
    // recipients.
    m_recipients.clear();
    emit changed();
    reload();
}

void FileShares::reload()
{
    load(++m_ticket, fileId());
}

QCoro::Task<> FileShares::load(quint64 ticket, QString fileId)
{
    QPointer self(this);
    QPointer<backend::BackendClient> c(client());
    if (!c || fileId.isEmpty())
        co_return;
    auto r =
        co_await c->from(u"file_shares"_s).select(u"user_id"_s).eq(u"file_id"_s, fileId).exec();
    if (!self || ticket != m_ticket)
        co_return;
    FileRecipients list;
    auto *hub = org::PeopleHub::instance();
    auto *roster = hub ? hub->roster() : nullptr;
    // A failed query is treated like one with no rows.
    for (const QJsonValue &v : r ? r->toArray() : QJsonArray{}) {
        const QString id = v.toObject().value(u"user_id"_s).toString();
        QString name = roster ? roster->fullName(id) : QString();
        if (name.isEmpty())
            name = u"Usuario"_s;
        list.append({id, name});
    }
    m_recipients = list;
    emit changed();
}

void FileShares::share(const QStringList &userIds)
{
    runShare(fileId(), userIds);
}

// The file id is a copy taken at the call, so opening another file meanwhile does not redirect the
// share. The final reload() reads the file that is open by then.
QCoro::Task<> FileShares::runShare(QString fileId, QStringList userIds)
{
    QPointer self(this);
    QPointer<backend::BackendClient> c(client());
    if (!c)
        co_return;
    QJsonObject args;
    args.insert(u"p_file"_s, fileId);
    args.insert(u"p_users"_s, QJsonArray::fromStringList(userIds));
    auto r = co_await c->rpc(u"share_file"_s, args).exec();
    if (!self)
        co_return;
    auto *d = ui::DialogService::instance();
    if (!r) {
        if (d)
            d->toast(account::errorMessage(r.error().message), u"danger"_s);
        emit shared(false);
        co_return;
    }
    if (d)
        d->toast(u"Compartido con %1 persona(s)"_s.arg(r->toInt()), u"success"_s);
    emit shared(true);
    reload();
}

void FileShares::unshare(const QString &userId)
{
    runUnshare(fileId(), userId);
}

QCoro::Task<> FileShares::runUnshare(QString fileId, QString userId)
{
    QPointer self(this);
    QPointer<backend::BackendClient> c(client());
    if (!c)
        co_return;
    QJsonObject args;
    args.insert(u"p_file"_s, fileId);
    args.insert(u"p_user"_s, userId);
    (void)co_await c->rpc(u"unshare_file"_s, args).exec(); // the reload shows the outcome
    if (self)
        reload();
}

} // namespace korvi::files
