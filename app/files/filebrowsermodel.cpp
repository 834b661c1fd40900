/*
 * Holds the state behind a file browser: the open space and folder, the rows shown, and the
 * operations on them. A change of route, account or database leads to reload(), whose coroutine
 * load() fetches raw folders and files; relist() then filters, sorts and turns them into rows, and
 * runs alone when only search, sort or permissions change. Creating, renaming, moving and the like
 * go through runRpc(), which answers with finished(ticket, ok) and reloads on success. Coroutines
 * check a QPointer to the model after waiting, and loads also compare a generation number, so late
 * answers to superseded requests are dropped.
 */
#include "filebrowsermodel.h"

#include "backendclient.h"
#include "dialogservice.h"
#include "errormessages.h"
#include "fileaccess.h"
#include "peopleroster.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "router.h"
#include "sessionprovider.h"
#include "shellservices.h"
#include "storageclient.h"
#include "uploader.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QUrlQuery>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvi::files {

namespace {

// The day is the local one: 2026-12-04T23:30:00Z reads "5 dic 2026" one hour east of UTC. A
// missing or unreadable timestamp gives an empty label.
QString dayLabel(const QString &timestamp)
{
    const QDateTime when = QDateTime::fromString(timestamp, Qt::ISODateWithMs);
    if (!when.isValid())
        return {};
    // Spanish month abbreviations without Qt's trailing period ("4 dic 2026").
    QString text = QLocale(QLocale::Spanish).toString(when.toLocalTime().date(), u"d MMM yyyy"_s);
    return text.remove(u'.');
}

QString personName(const QString &userId)
{
    auto *hub = org::PeopleHub::instance();
    auto *roster = hub ? hub->roster() : nullptr;
    return roster ? roster->fullName(userId) : QString();
}

// Inside the model an empty string means "no folder" or "no unit"; the server calls get a JSON
// null for it instead of an empty id.
QJsonValue idOrNull(const QString &id)
{
    return id.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(id);
}

} // namespace

int FileRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FileRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &r = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return r.record.value(u"id"_s).toString();
    case IsFolderRole:
        return r.folder;
    case NameRole:
    case Qt::DisplayRole:
        return r.record.value(u"name"_s).toString();
    case IconRole:
        return r.folder ? u"folder"_s : fileIcon(r.record.value(u"mime_type"_s).toString());
    case OwnerRole:
        return r.owner;
    case DateRole:
        return r.date;
    case SizeRole:
        return r.folder ? u"—"_s : formatBytes(qint64(r.record.value(u"size_bytes"_s).toDouble()));
    case PersonalRole:
        return r.personal;
    case CanChangeRole:
        return r.canChange;
    case CanShareRole:
        return r.canShare;
    case RecordRole:
        return r.record.toVariantMap();
    default:
        break;
    }
    return {};
}

QHash<int, QByteArray> FileRows::roleNames() const
{
    return {{IdRole, "rowId"},          {IsFolderRole, "isFolder"}, {NameRole, "name"},
            {IconRole, "icon"},         {OwnerRole, "owner"},       {DateRole, "date"},
            {SizeRole, "size"},         {PersonalRole, "personal"}, {CanChangeRole, "canChange"},
            {CanShareRole, "canShare"}, {RecordRole, "record"}};
}

void FileRows::setRows(QList<Row> rows)
{
    // Compared before the move replaces the old rows. The signal waits until the reset has ended,
    // so a listener that reads the count sees the new one.
    const bool countChanges = rows.size() != m_rows.size();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges)
        emit countChanged();
}

FileBrowserModel::FileBrowserModel(QObject *parent)
    : QObject(parent), m_account(account::SessionProvider::instance()),
      m_usage(new StorageFigures(this))
{
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &FileBrowserModel::reload);
    // Queued, so the first load starts only when control returns to the event loop. Setters called
    // straight after construction, such as setRouter(), are in effect by then.
    QMetaObject::invokeMethod(this, &FileBrowserModel::init, Qt::QueuedConnection);
}

FileBrowserModel::~FileBrowserModel()
{
    teardownChannel();
    // The flag is shared with the running uploads and outlives the model, so they can still see
    // the cancellation after this object is gone.
    for (const auto &b : std::as_const(m_running))
        *b->cancelled = true;
}

void FileBrowserModel::init()
{
    if (m_account) {
        connect(m_account, &account::SessionProvider::currentChanged, this,
                &FileBrowserModel::follow);
        connect(m_account, &account::SessionProvider::sessionChanged, this,
                &FileBrowserModel::follow);
        // Permissions decide the canChange and canShare flags of rows already loaded, so
        // rebuilding the rows is enough and no listing is fetched.
        connect(m_account, &account::SessionProvider::permsChanged, this,
                &FileBrowserModel::relist);
    }
    follow();
}

// Both account signals arrive here, often for the same change, so an unchanged organisation and
// user return early. The channel is part of the test: as long as none exists, for example because
// there was no client yet, the next signal tries again.
void FileBrowserModel::follow()
{
    const QString o = org(), u = me();
    if (o == m_orgId && u == m_userId && m_channel)
        return;
    m_orgId = o;
    m_userId = u;
    rebuildChannel();
    // Teams have a ticket counter of their own, so reloading the listing does not discard a team
    // query still under way.
    loadTeams(++m_teamsGeneration);
    reload();
}

void FileBrowserModel::setRouter(core::Router *router)
{
    if (router == m_router)
        return;
    // Without this, the former router would go on moving the browser to its own locations.
    if (m_router)
        disconnect(m_router, nullptr, this, nullptr);
    m_router = router;
    if (m_router)
        connect(m_router, &core::Router::locationChanged, this, &FileBrowserModel::readRoute);
    emit routerChanged();
    readRoute();
}

void FileBrowserModel::readRoute()
{
    // Routes of other sections are ignored, so the browser keeps its space and folder while the
    // user is elsewhere.
    if (!m_router || m_router->section() != u"archivos")
        return;
    const FileSpace space = FileSpace::fromQuery(m_router->queryValue(u"espacio"_s));
    // A folder in the query counts only in spaces that have folders; in the others it is dropped,
    // so no stale folder id stays behind.
    const QString folder = space.foldered() ? m_router->queryValue(u"carpeta"_s) : QString();
    if (space == m_space && folder == m_folderId)
        return;
    m_space = space;
    m_folderId = folder;
    emit locationChanged();
    emit titleChanged();
    setSearch({});
    reload();
}

void FileBrowserModel::navigateTo(FileSpace space, const QString &folderId)
{
    setSearch({});
    // With a router, only the address changes here. Its locationChanged signal leads to
    // readRoute(), which sets the members and reloads, so links and clicks share one path. Without
    // a router the same steps are done directly below.
    if (m_router) {
        QUrlQuery query;
        query.addQueryItem(u"espacio"_s, space.queryValue());
        if (!folderId.isEmpty())
            query.addQueryItem(u"carpeta"_s, folderId);
        m_router->navigate(u"/archivos?"_s + query.toString(QUrl::FullyEncoded));
        return;
    }
    m_space = std::move(space);
    m_folderId = folderId;
    emit locationChanged();
    emit titleChanged();
    reload();
}

void FileBrowserModel::openSpace(const QString &espacio)
{
    navigateTo(FileSpace::fromQuery(espacio), {});
}

void FileBrowserModel::openFolder(const QString &folderId)
{
    navigateTo(m_space, folderId);
}

void FileBrowserModel::arrive()
{
    // Acts once per model, so coming back to the screen does not ask for the picker again.
    if (m_arrived)
        return;
    m_arrived = true;
    if (!m_router || m_router->queryValue(u"subir"_s).isNull())
        return;
    // Rewrites the address without the upload parameter before the picker is requested. The timer
    // has this object as its context, so nothing fires if the model is destroyed within the 100
    // ms.
    m_router->navigate(u"/archivos?espacio="_s + m_space.queryValue(), true);
    QTimer::singleShot(100, this, &FileBrowserModel::pickerRequested);
}

// The unit's name stays empty until the teams have arrived, which is why loadTeams() emits
// titleChanged as well.
QString FileBrowserModel::title() const
{
    QString unitName;
    for (const FileTeam &t : m_teams) {
        if (t.id == m_space.unitId)
            unitName = t.name;
    }
    return m_space.title(unitName);
}

// Names the innermost open folder, or the space itself at its root. While a listing loads the
// breadcrumb is empty, so the space's title is given then too.
QString FileBrowserModel::dropTarget() const
{
    if (!m_breadcrumb.isEmpty())
        return m_breadcrumb.last().toObject().value(u"name"_s).toString();
    return title();
}

FolderCrumbs FileBrowserModel::breadcrumb() const
{
    FolderCrumbs out;
    for (const QJsonValue &v : m_breadcrumb) {
        const QJsonObject f = v.toObject();
        out.append({f.value(u"id"_s).toString(), f.value(u"name"_s).toString()});
    }
    return out;
}

TeamSpaces FileBrowserModel::teams() const
{
    TeamSpaces out;
    for (const FileTeam &t : m_teams)
        out.append({t.id, t.name, u"equipo:"_s + t.id});
    return out;
}

void FileBrowserModel::setSearch(const QString &text)
{
    if (text == m_search)
        return;
    m_search = text;
    emit searchChanged();
    // Filters the lists already in memory; typing sends no query.
    relist();
}

QString FileBrowserModel::sortColumn() const
{
    switch (m_sort) {
    case SortColumn::Name:
        return u"name"_s;
    case SortColumn::Date:
        return u"date"_s;
    case SortColumn::Size:
        return u"size"_s;
    case SortColumn::Default:
        break;
    }
    return {};
}

void FileBrowserModel::sortBy(const QString &column)
{
    const SortColumn c = sortColumnFromName(column);
    // Choosing the current column again flips the direction: "date" first sorts newest first, a
    // second "date" oldest first, and a following "name" starts ascending.
    if (c == m_sort)
        m_sortDescending = !m_sortDescending;
    else {
        m_sort = c;
        // Dates read newest first, names and sizes ascending.
        m_sortDescending = c == SortColumn::Date;
    }
    relist();
}

QString FileBrowserModel::uploadText() const
{
    if (m_running.isEmpty())
        return {};
    // Shows the batch started last. The file under way is the one after those done, hence the + 1;
    // the cap keeps a finished batch of 3 at "3 de 3" instead of "4 de 3".
    const auto &b = m_running.last();
    return u"Subiendo %1 de %2…"_s.arg(qMin(b->done + 1, b->total)).arg(b->total);
}

backend::BackendClient *FileBrowserModel::client() const
{
    return m_account ? m_account->client() : nullptr;
}

QString FileBrowserModel::me() const
{
    return m_account ? m_account->userId() : QString();
}

QString FileBrowserModel::org() const
{
    return m_account ? m_account->currentOrgId() : QString();
}

bool FileBrowserModel::manager() const
{
    return m_account && m_account->can(u"files.manage"_s);
}

void FileBrowserModel::toastError(const QString &message)
{
    if (auto *d = ui::DialogService::instance())
        d->toast(account::errorMessage(message), u"danger"_s);
}

void FileBrowserModel::toastSuccess(const QString &message)
{
    if (auto *d = ui::DialogService::instance())
        d->toast(message, u"success"_s);
}

void FileBrowserModel::teardownChannel()
{
    // A reload still waiting was caused by the channel being removed, so it is dropped with it.
    m_debounce.stop();
    backend::RealtimeClient::removeChannel(m_channel);
    m_channel = nullptr;
}

// Works from m_orgId and m_userId, so follow() must set them first. With either one empty, or
// without a client, the model is left with no channel.
void FileBrowserModel::rebuildChannel()
{
    teardownChannel();
    auto *c = client();
    if (m_orgId.isEmpty() || m_userId.isEmpty() || !c)
        return;
    m_channel = c->realtime()->channel(u"files:"_s + m_orgId + u':' + m_userId, {}, this);
    // Bursts collapse into one reload after a quiet period.
    const auto changed = [this](const backend::PostgresChange &) { m_debounce.start(); };
    using backend::ChangeEvent;
    // Files and folders are watched for the whole organisation, shares only for this user, so a
    // file newly shared with them also triggers a reload.
    m_channel->onPostgresChanges(ChangeEvent::All, u"files"_s, u"org_id=eq."_s + m_orgId, changed);
    m_channel->onPostgresChanges(ChangeEvent::All, u"file_folders"_s, u"org_id=eq."_s + m_orgId,
                                 changed);
    m_channel->onPostgresChanges(ChangeEvent::All, u"file_shares"_s, u"user_id=eq."_s + m_userId,
                                 changed);
    // A delete carries only the key, which the filters above never match: taken unfiltered,
    // and only a shown file or folder (or the open folder) counts. A share's key names its file.
    const auto deleted = [this](const backend::PostgresChange &c) {
        const QString id =
            c.oldRecord.value(c.table == u"file_shares" ? u"file_id" : u"id").toString();
        if (shows(id))
            m_debounce.start();
    };
    for (const auto &table : {u"files"_s, u"file_folders"_s, u"file_shares"_s})
        m_channel->onPostgresChanges(ChangeEvent::Delete, table, QString(), deleted);
    // Changes made while the connection was down were not delivered, so the listing is fetched
    // again at once, without the quiet period.
    connect(m_channel, &backend::RealtimeChannel::rejoined, this, &FileBrowserModel::reload);
    m_channel->subscribe();
}

bool FileBrowserModel::shows(const QString &id) const
{
    // At the root of a space m_folderId is empty too, so without this test a change with no id
    // would count as the open folder.
    if (id.isEmpty())
        return false;
    if (id == m_folderId)
        return true;
    const auto &rows = m_rows.rows();
    return std::any_of(rows.cbegin(), rows.cend(), [&](const FileRows::Row &r) {
        return r.record.value(u"id"_s).toString() == id;
    });
}

void FileBrowserModel::reload()
{
    // The load started here covers whatever the pending timer wanted, so a second one right after
    // it is avoided.
    m_debounce.stop();
    load(++m_generation, m_space, m_folderId);
}

QCoro::Task<> FileBrowserModel::loadTeams(quint64 ticket)
{
    QPointer self(this);
    QPointer<backend::BackendClient> c(client());
    const QString o = org(), u = me();
    if (!c || o.isEmpty())
        co_return;
    // QCoro tasks start when called, so both queries are under way before the first is awaited and
    // run side by side. The check below comes after both, since nothing of the model is touched in
    // between.
    auto units = c->from(u"org_units"_s)
                     .select(u"id,name,lead_user_id,is_archived"_s)
                     .eq(u"org_id"_s, o)
                     .order(u"name"_s)
                     .exec();
    auto mine = c->from(u"org_unit_members"_s).select(u"unit_id"_s).eq(u"user_id"_s, u).exec();
    auto unitRows = co_await std::move(units);
    auto memberRows = co_await std::move(mine);
    if (!self || ticket != m_teamsGeneration)
        co_return;
    QStringList memberOf;
    if (memberRows) {
        for (const QJsonValue &v : memberRows->toArray())
            memberOf.append(v.toObject().value(u"unit_id"_s).toString());
    }
    // A failed query counts as an empty list, so the teams are still replaced and announced.
    m_teams = userTeams(unitRows ? unitRows->toArray() : QJsonArray{}, memberOf, u, manager());
    emit teamsChanged();
    emit titleChanged();
}

// Space and folder are copies taken at the start, so navigating during a wait cannot mix two
// places in one query. The part before the first wait runs inside reload(): it empties the lists
// and the rows, so the former folder's files do not stay visible under the new location.
QCoro::Task<> FileBrowserModel::load(quint64 ticket, FileSpace space, QString folderId)
{
    QPointer self(this);
    m_allFolders = {};
    m_files = {};
    m_breadcrumb = {};
    m_loading = true;
    emit loadingChanged();
    relist();
    // Read live: the account may settle after the screen asked for its first listing.
    const QString o = org(), u = me();
    m_usage->setOrgId(o);
    m_usage->setClient(client());
    m_usage->refresh();

    QPointer<backend::BackendClient> c(client());
    QJsonArray files, folders;
    // Without a client or an organisation no query runs, and the code falls through to the end: an
    // empty listing with the loading state switched off.
    if (c && !o.isEmpty()) {
        // The trash comes from one server call as a flat list of files; its folder list stays
        // empty.
        if (space.kind == FileSpace::Kind::Trash) {
            QJsonObject args;
            args.insert(u"p_org"_s, o);
            auto r = co_await c->rpc(u"my_trash"_s, args).exec();
            if (!self || ticket != m_generation)
                co_return;
            if (r)
                files = r->toArray();
        } else {
            QStringList sharedIds;
            // Sharing is kept in its own table, so the ids are fetched first and the files then
            // looked up by id. The client is checked again after the wait because the next query
            // uses it.
            if (space.kind == FileSpace::Kind::Shared) {
                auto ids = co_await c->from(u"file_shares"_s)
                               .select(u"file_id"_s)
                               .eq(u"user_id"_s, u)
                               .eq(u"org_id"_s, o)
                               .exec();
                if (!self || !c || ticket != m_generation)
                    co_return;
                if (ids) {
                    for (const QJsonValue &v : ids->toArray())
                        sharedIds.append(v.toObject().value(u"file_id"_s).toString());
                }
            }
            auto fq = c->from(u"files"_s).select().eq(u"org_id"_s, o).eq(u"status"_s, u"ready"_s);
            if (space.kind == FileSpace::Kind::Shared)
                fq.in(u"id"_s, sharedIds);
            else if (space.kind == FileSpace::Kind::Conversations)
                fq.eq(u"visibility"_s, u"conversation"_s);
            else {
                fq.eq(u"visibility"_s, space.kindName());
                if (space.kind == FileSpace::Kind::Private)
                    fq.eq(u"uploaded_by"_s, u);
                if (space.kind == FileSpace::Kind::Unit)
                    fq.eq(u"unit_id"_s, space.unitId);
                // Files at the root have a null folder, which an equality test would not match, so
                // the root needs the is-null filter.
                if (folderId.isEmpty())
                    fq.is(u"folder_id"_s, nullptr);
                else
                    fq.eq(u"folder_id"_s, folderId);
            }
            // Newest first, so when a place holds more than kLimit files, the oldest are the ones
            // left out.
            fq.order(u"created_at"_s, {.ascending = false}).limit(kLimit);
            auto filesTask = fq.exec();
            // Empty for spaces without folders. When used, the task is started before the files
            // are awaited, so both requests run at the same time.
            std::optional<QCoro::Task<backend::Result<QJsonValue>>> foldersTask;
            if (space.foldered()) {
                // Fetches the folders of the whole space, not just the open level: relist() picks
                // the children of the open folder from them, and the breadcrumb needs the folders
                // above it.
                auto dq = c->from(u"file_folders"_s)
                              .select()
                              .eq(u"org_id"_s, o)
                              .is(u"deleted_at"_s, nullptr)
                              .eq(u"visibility"_s, space.kindName());
                if (space.kind == FileSpace::Kind::Private)
                    dq.eq(u"owner_id"_s, u);
                if (space.kind == FileSpace::Kind::Unit)
                    dq.eq(u"unit_id"_s, space.unitId);
                dq.order(u"name"_s);
                foldersTask.emplace(dq.exec());
            }
            auto fr = co_await std::move(filesTask);
            if (!self || ticket != m_generation)
                co_return;
            if (fr)
                files = fr->toArray();
            if (foldersTask) {
                auto dr = co_await std::move(*foldersTask);
                if (!self || ticket != m_generation)
                    co_return;
                if (dr)
                    folders = dr->toArray();
            }
        }
    }
    if (!self || ticket != m_generation)
        co_return;
    // The results are kept in locals until the last wait is over and then published together, so a
    // superseded load never leaves files of one place beside folders of another.
    m_allFolders = folders;
    m_files = files;
    m_breadcrumb = files::breadcrumb(folders, folderId);
    m_loading = false;
    emit loadingChanged();
    emit titleChanged();
    relist();
    emit reloaded();
}

// Rebuilds the rows from the raw lists, without network access and without altering those lists.
// It can therefore run as often as search, sorting or permissions change, and clearing the search
// brings hidden entries back.
void FileBrowserModel::relist()
{
    const QString u = me();
    const bool isManager = manager();
    const bool trash = m_space.kind == FileSpace::Kind::Trash;
    QJsonArray folders, files;
    if (m_space.foldered()) {
        for (const QJsonValue &v : childFolders(m_allFolders, m_folderId)) {
            if (matchesSearch(v.toObject().value(u"name"_s).toString(), m_search))
                folders.append(v);
        }
    }
    for (const QJsonValue &v : std::as_const(m_files)) {
        if (matchesSearch(v.toObject().value(u"name"_s).toString(), m_search))
            files.append(v);
    }
    sortRows(folders, files, m_sort, m_sortDescending, trash);
    QList<FileRows::Row> rows;
    rows.reserve(folders.size() + files.size());
    for (const QJsonValue &v : std::as_const(folders)) {
        FileRows::Row r;
        r.folder = true;
        r.record = v.toObject();
        r.owner = personName(r.record.value(u"owner_id"_s).toString());
        r.date = dayLabel(r.record.value(u"created_at"_s).toString());
        r.canChange = canChangeFolder(r.record, u, isManager);
        rows.append(std::move(r));
    }
    for (const QJsonValue &v : std::as_const(files)) {
        FileRows::Row r;
        r.record = v.toObject();
        const QString uploader = r.record.value(u"uploaded_by"_s).toString();
        // When nobody is signed in the user id is empty, and a file without an uploader would
        // match it; the first test stops such a file from being labelled as the user's own.
        if (!uploader.isEmpty() && uploader == u)
            r.owner = u"Tú"_s;
        else {
            r.owner = personName(uploader);
            if (r.owner.isEmpty())
                r.owner = u"—"_s;
        }
        // In the trash the date shown is the day of deletion, elsewhere the day of creation.
        r.date = dayLabel(r.record.value(trash ? u"deleted_at"_s : u"created_at"_s).toString());
        r.canChange = canChangeFile(r.record, u, isManager);
        r.canShare = canShareFile(r.record, u, isManager);
        // Marks a private file only where it appears among others, such as the trash or the shared
        // files; inside the private space the mark would be on each row.
        r.personal = r.record.value(u"visibility"_s).toString() == u"private" &&
                     m_space.kind != FileSpace::Kind::Private;
        rows.append(std::move(r));
    }
    m_rows.setRows(std::move(rows));
    emit listingChanged();
}

// Creates the folder inside the open space and folder. The ticket returned is the one later
// carried by finished(), so a dialog can tell its own request from others.
int FileBrowserModel::createFolder(const QString &name)
{
    const int ticket = ++m_nextTicket;
    QJsonObject args{{u"p_org"_s, org()},
                     {u"p_name"_s, name.trimmed()},
                     {u"p_visibility"_s, m_space.kindName()},
                     {u"p_parent"_s, idOrNull(m_folderId)},
                     {u"p_unit"_s, idOrNull(m_space.unitId)}};
    runRpc(ticket, u"create_folder"_s, args, {});
    return ticket;
}

int FileBrowserModel::renameFolder(const QString &folderId, const QString &name)
{
    const int ticket = ++m_nextTicket;
    runRpc(ticket, u"rename_folder"_s, {{u"p_folder"_s, folderId}, {u"p_name"_s, name.trimmed()}},
           {});
    return ticket;
}

int FileBrowserModel::renameFile(const QString &fileId, const QString &name)
{
    const int ticket = ++m_nextTicket;
    runRpc(ticket, u"rename_file"_s, {{u"p_file"_s, fileId}, {u"p_name"_s, name.trimmed()}}, {});
    return ticket;
}

int FileBrowserModel::moveFile(const QString &fileId, const QVariantMap &destination)
{
    const int ticket = ++m_nextTicket;
    const QString folder = destination.value(u"folder"_s).toString();
    QJsonObject args{{u"p_file"_s, fileId}, {u"p_folder"_s, idOrNull(folder)}};
    // A destination folder is sent alone. Only a move to the root of a space names the visibility
    // and unit: with folder "" and unit "u1", p_folder is null and p_unit is "u1".
    if (folder.isEmpty()) {
        args.insert(u"p_visibility"_s, destination.value(u"visibility"_s).toString());
        args.insert(u"p_unit"_s, idOrNull(destination.value(u"unit"_s).toString()));
    }
    runRpc(ticket, u"move_file"_s, args, u"Archivo movido"_s);
    return ticket;
}

int FileBrowserModel::trashFile(const QString &fileId)
{
    const int ticket = ++m_nextTicket;
    runRpc(ticket, u"trash_file"_s, {{u"p_file"_s, fileId}}, u"Enviado a la papelera"_s);
    return ticket;
}

void FileBrowserModel::trashFolder(const QString &folderId, const QString &name)
{
    auto *d = ui::DialogService::instance();
    if (!d)
        return;
    // The answer may come after the model is gone, so the callback holds a QPointer, not a bare
    // this. A ticket is taken only once the user agrees.
    QPointer self(this);
    d->confirm(
        u"Enviar carpeta a la papelera"_s,
        u"«%1» y todo su contenido irán a la papelera. Podrás restaurar los archivos."_s.arg(name),
        u"Enviar a la papelera"_s, true, [self, folderId](bool yes) {
            if (self && yes)
                self->runRpc(++self->m_nextTicket, u"trash_folder"_s, {{u"p_folder"_s, folderId}},
                             {});
        });
}

int FileBrowserModel::restoreFile(const QString &fileId)
{
    const int ticket = ++m_nextTicket;
    runRpc(ticket, u"restore_file"_s, {{u"p_file"_s, fileId}}, u"Archivo restaurado"_s);
    return ticket;
}

// Name and arguments are copies because the caller has returned long before the answer arrives. A
// failure shows its message and leaves the listing alone; a success announces the ticket first and
// then reloads. An empty success text means no toast, as for creating and renaming, where the new
// listing shows the result.
QCoro::Task<> FileBrowserModel::runRpc(int ticket, QString name, QJsonObject args, QString success)
{
    QPointer self(this);
    QPointer<backend::BackendClient> c(client());
    if (!c) {
        emit finished(ticket, false);
        co_return;
    }
    auto r = co_await c->rpc(name, args).exec();
    if (!self)
        co_return;
    if (!r) {
        toastError(r.error().message);
        emit finished(ticket, false);
        co_return;
    }
    if (!success.isEmpty())
        toastSuccess(success);
    emit finished(ticket, true);
    reload();
}

void FileBrowserModel::purgeFile(const QVariantMap &file)
{
    auto *d = ui::DialogService::instance();
    if (!d)
        return;
    QPointer self(this);
    // The record is copied now, so the file purged is the one named in the question, even if the
    // listing changes while the dialog is open.
    const QJsonObject record = QJsonObject::fromVariantMap(file);
    d->confirm(u"Eliminar definitivamente"_s,
               u"«%1» se eliminará para siempre. Esta acción no se puede deshacer."_s.arg(
                   record.value(u"name"_s).toString()),
               u"Eliminar"_s, true, [self, record](bool yes) {
                   if (self && yes)
                       self->runPurge(record);
               });
}

QCoro::Task<> FileBrowserModel::runPurge(QJsonObject file)
{
    QPointer self(this);
    QPointer<backend::BackendClient> c(client());
    if (!c)
        co_return;
    // Object first: the row is dropped only once its bytes are gone, so a failure at either
    // step leaves the file in the trash, where deleting it again finishes the job.
    const QStringList paths{file.value(u"storage_path"_s).toString()};
    auto removed = co_await c->storage()->remove(QString::fromLatin1(kBucket), paths);
    if (!self)
        co_return;
    if (!removed) {
        toastError(removed.error().message);
        co_return;
    }
    // The client may have gone during the first wait. Stopping here keeps the row in the trash, as
    // with a failed step.
    if (!c)
        co_return;
    QJsonObject args;
    args.insert(u"p_file"_s, file.value(u"id"_s).toString());
    auto purged = co_await c->rpc(u"purge_file"_s, args).exec();
    if (!self)
        co_return;
    if (!purged) {
        toastError(purged.error().message);
        co_return;
    }
    toastSuccess(u"Archivo eliminado definitivamente"_s);
    reload();
}

void FileBrowserModel::download(const QVariantMap &file)
{
    runDownload(QJsonObject::fromVariantMap(file));
}

QCoro::Task<> FileBrowserModel::runDownload(QJsonObject file)
{
    QPointer self(this);
    const FileLink link = co_await fileDownloadUrl(client(), file, true);
    if (!self)
        co_return;
    // Unlike the preview's own button, this download tells the user when no link could be made.
    if (!link.error.isEmpty()) {
        if (auto *d = ui::DialogService::instance())
            d->toast(link.error, u"danger"_s);
        co_return;
    }
    if (m_opener)
        m_opener(link.url);
    else if (auto *shell = shell::ShellServices::instance())
        shell->openUrl(link.url);
}

void FileBrowserModel::loadMoveDestinations()
{
    runDestinations();
}

// Asks for the folders of the whole organisation, whatever space is open, since a file can move
// between spaces. If the query fails or cannot run, destinationsReady is still emitted, with an
// empty folder list.
QCoro::Task<> FileBrowserModel::runDestinations()
{
    QPointer self(this);
    QPointer<backend::BackendClient> c(client());
    QJsonArray folders;
    const QString o = org();
    if (c && !o.isEmpty()) {
        auto r = co_await c->from(u"file_folders"_s)
                     .select()
                     .eq(u"org_id"_s, o)
                     .is(u"deleted_at"_s, nullptr)
                     .exec();
        if (!self)
            co_return;
        if (r)
            folders = r->toArray();
    }
    QString company;
    if (m_account) {
        const QJsonObject current = m_account->current();
        const QJsonObject orgRow = current.value(u"org"_s).toObject();
        // The trade name is preferred as the label; the name field stands in when it is empty.
        company = orgRow.value(u"trade_name"_s).toString();
        if (company.isEmpty())
            company = orgRow.value(u"name"_s).toString();
    }
    emit destinationsReady(moveDestinations(company, m_teams, folders).toVariantList());
}

// True means only that a batch was started, not that something was uploaded: files can still be
// left out for their size or fail later. URLs that are not local files are dropped, and an empty
// folderId stands for the open folder.
bool FileBrowserModel::uploadUrls(const QVariantList &urls, const QString &folderId)
{
    if (!m_space.foldered()) {
        if (auto *d = ui::DialogService::instance())
            d->toast(u"Elige Mis archivos, Empresa o un equipo para subir."_s, u"danger"_s);
        return false;
    }
    QList<QUrl> list;
    for (const QVariant &v : urls) {
        const QUrl url = v.toUrl();
        if (url.isLocalFile())
            list.append(url);
    }
    if (list.isEmpty())
        return false;
    auto batch = std::make_shared<Batch>();
    runBatch(std::move(list), m_space, folderId.isEmpty() ? m_folderId : folderId, batch);
    return true;
}

void FileBrowserModel::cancelUploads()
{
    // Only sets the flags. Each batch looks at its own before the next file, and the upload under
    // way has been given the same flag.
    for (const auto &b : std::as_const(m_running))
        *b->cancelled = true;
}

// Works in three stages: flatten the dropped items into a list, sort out files by size, then
// upload one at a time, creating folders on the way. Space, folder and organisation are fixed at
// the start, so browsing elsewhere meanwhile does not redirect the files.
QCoro::Task<> FileBrowserModel::runBatch(QList<QUrl> urls, FileSpace space, QString folderId,
                                         std::shared_ptr<Batch> batch)
{
    QPointer self(this);
    QPointer<backend::BackendClient> c(client());
    const QString orgId = org();
    const auto unit = space.kind == FileSpace::Kind::Unit ? space.unitId : QString();

    // Folders from the desktop come along: each gets a folder here, created as the batch
    // reaches it, with its files (and subfolders) inside.
    struct Entry
    {
        QString path;
        int parent = -1; // index of the directory entry it lies in, -1 for the drop target
        bool dir = false;
    };
    QList<Entry> entries;
    // Depth first, and a directory is appended before its contents, so a parent's index is always
    // lower than its child's. Dropping A with a.txt and B/b.txt gives 0: A (parent -1), 1: a.txt
    // (0), 2: B (0), 3: b.txt (2). The size minus one is the index of the directory just appended.
    const std::function<void(const QString &, int)> walk = [&](const QString &dirPath, int parent) {
        const QFileInfoList children = QDir(dirPath).entryInfoList(
            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::DirsLast | QDir::Name);
        for (const QFileInfo &info : children) {
            entries.append({info.absoluteFilePath(), parent, info.isDir()});
            if (info.isDir())
                walk(info.absoluteFilePath(), int(entries.size()) - 1);
        }
    };
    for (const QUrl &url : std::as_const(urls)) {
        const QFileInfo info(url.toLocalFile());
        if (info.isDir()) {
            entries.append({info.absoluteFilePath(), -1, true});
            walk(info.absoluteFilePath(), int(entries.size()) - 1);
        } else if (info.isFile()) {
            entries.append({info.absoluteFilePath(), -1, false});
        }
    }

    int skipped = 0;
    QList<int> jobs;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i].dir)
            continue;
        const qint64 size = QFileInfo(entries[i].path).size();
        // Empty files are left out as well as those above the limit. Both are counted, so one
        // toast covers them instead of one for each file.
        if (size <= 0 || size > kMaxFileBytes)
            ++skipped;
        else
            jobs.append(i);
    }
    if (skipped > 0) {
        if (auto *d = ui::DialogService::instance())
            d->toast(u"%1 archivo(s) omitido(s): vacíos o de más de %2."_s.arg(skipped).arg(
                         maxFileLabel()),
                     u"danger"_s);
    }
    // Folders are created only on the way to a file, so a drop holding nothing but empty folders
    // ends here and creates none.
    if (jobs.isEmpty())
        co_return;

    batch->total = int(jobs.size());
    m_running.append(batch);
    ++m_batches;
    emit uploadChanged();

    QHash<int, QString> folderIds; // directory entry -> created folder
    int uploaded = 0;
    bool stop = false;
    for (int index : std::as_const(jobs)) {
        if (stop || *batch->cancelled || !c)
            break;
        // Create the chain of folders this file lies in, outermost first.
        QList<int> chain;
        // Climbs from the file until it meets the drop target or a folder already created. In the
        // example above, b.txt yields the chain 0, 2 if nothing exists yet, but only 2 once a.txt
        // has caused A to be created.
        for (int p = entries[index].parent; p >= 0 && !folderIds.contains(p); p = entries[p].parent)
            chain.prepend(p);
        bool placed = true;
        for (int p : std::as_const(chain)) {
            const int up = entries[p].parent;
            // The chain runs from the outside in, so the id of the folder above is already in
            // folderIds when it is needed; top-level folders go into the drop target.
            QJsonObject args{{u"p_org"_s, orgId},
                             {u"p_name"_s, QFileInfo(entries[p].path).fileName()},
                             {u"p_visibility"_s, space.kindName()},
                             {u"p_parent"_s, idOrNull(up >= 0 ? folderIds.value(up) : folderId)},
                             {u"p_unit"_s, idOrNull(unit)}};
            auto made = co_await c->rpc(u"create_folder"_s, args).exec();
            if (!self)
                co_return;
            if (!made) {
                toastError(made.error().message);
                placed = false;
                break;
            }
            folderIds.insert(p, made->toObject().value(u"id"_s).toString());
        }
        // The file counts as handled so the progress still reaches the total. The failed folder
        // was not recorded, so the next file inside it tries to create it again.
        if (!placed) {
            ++batch->done;
            emit uploadChanged();
            continue;
        }
        const int parent = entries[index].parent;
        const QString target = parent >= 0 ? folderIds.value(parent) : folderId;
        UploadOptions options;
        options.cancelled = batch->cancelled;
        const UploadOutcome out =
            co_await uploadFile(c, orgId, LocalFile::fromPath(entries[index].path),
                                UploadTarget::space(space.kindName(), target, unit), options);
        if (!self)
            co_return;
        // Counts files dealt with, whether they succeeded or not; uploaded counts the successes
        // alone.
        ++batch->done;
        emit uploadChanged();
        if (out.ok()) {
            ++uploaded;
            continue;
        }
        // Cancelling was the user's wish, so it ends the batch without an error toast. Other
        // failures are reported and the loop goes on, except when the quota is reached.
        if (out.error.cancelled)
            break;
        if (auto *d = ui::DialogService::instance())
            d->toast(Uploader::userMessage(out.error), u"danger"_s);
        // Past the quota nothing else fits either.
        if (out.error.code == UploadError::Code::Quota)
            stop = true;
    }
    // Reached after a full, cancelled or stopped batch alike. If another batch is still running,
    // uploadText() returns to that one, and files uploaded before a stop are still announced and
    // listed.
    m_running.removeOne(batch);
    --m_batches;
    emit uploadChanged();
    if (uploaded > 0)
        toastSuccess(u"%1 archivo(s) subido(s)"_s.arg(uploaded));
    reload();
}

} // namespace korvi::files
