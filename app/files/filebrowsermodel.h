#pragma once

#include "filerules.h"
#include "router.h"
#include "sessionprovider.h"
#include "uploader.h"
#include "uploads.h"

#include <QAbstractListModel>
#include <QJsonArray>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqml.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace korvi::backend {
class BackendClient;
class RealtimeChannel;
} // namespace korvi::backend
namespace korvi::files {

// The listing as rows: folders first, then files.
class FileRows : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        IsFolderRole,
        NameRole,
        IconRole,
        OwnerRole,
        DateRole,
        SizeRole,
        PersonalRole,
        CanChangeRole,
        CanShareRole,
        RecordRole,
    };
    struct Row
    {
        bool folder = false;
        QJsonObject record;
        QString owner;
        QString date;
        bool canChange = false;
        bool canShare = false;
        bool personal = false;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setRows(QList<Row> rows);
    const QList<Row> &rows() const { return m_rows; }

signals:
    void countChanged();

private:
    QList<Row> m_rows;
};

// A folder of the path above the listing.
struct FolderCrumb
{
    Q_GADGET
    QML_VALUE_TYPE(folderCrumb)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)

public:
    QString id, name;
    bool operator==(const FolderCrumb &) const = default;
};

using FolderCrumbs = QList<FolderCrumb>;

struct FolderCrumbsForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::files::FolderCrumbs)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::files::FolderCrumb)
};

// A team space of the sidebar and its `espacio` route value.
struct TeamSpace
{
    Q_GADGET
    QML_VALUE_TYPE(teamSpace)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString espacio MEMBER espacio)

public:
    QString id, name, espacio;
    bool operator==(const TeamSpace &) const = default;
};

using TeamSpaces = QList<TeamSpace>;

struct TeamSpacesForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::files::TeamSpaces)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::files::TeamSpace)
};

// State and operations of the Files screen: which space and folder the route names, the
// listing with breadcrumb, search and sorting, the live reload, folder and file operations,
// and batch uploads (the picker or a drop, files and folders) through uploadFile.
class FileBrowserModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvi::core::Router *router READ router WRITE setRouter NOTIFY routerChanged)
    Q_PROPERTY(QString spaceKind READ spaceKind NOTIFY locationChanged)
    Q_PROPERTY(QString spaceValue READ spaceValue NOTIFY locationChanged)
    Q_PROPERTY(QString unitId READ unitId NOTIFY locationChanged)
    Q_PROPERTY(QString folderId READ folderId NOTIFY locationChanged)
    Q_PROPERTY(bool foldered READ foldered NOTIFY locationChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    // Where a drop at this level lands: the open folder's name, or the space title.
    Q_PROPERTY(QString dropTarget READ dropTarget NOTIFY titleChanged)
    Q_PROPERTY(korvi::files::FolderCrumbs breadcrumb READ breadcrumb NOTIFY listingChanged)
    Q_PROPERTY(korvi::files::TeamSpaces teams READ teams NOTIFY teamsChanged)
    Q_PROPERTY(korvi::files::FileRows *rows READ rows CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY listingChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY listingChanged)
    Q_PROPERTY(QString sortColumn READ sortColumn NOTIFY listingChanged)
    Q_PROPERTY(bool sortDescending READ sortDescending NOTIFY listingChanged)
    Q_PROPERTY(korvi::files::StorageFigures *usage READ usage CONSTANT)
    Q_PROPERTY(bool uploading READ uploading NOTIFY uploadChanged)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY uploadChanged)

public:
    using Opener = std::function<bool(const QString &)>;
    static constexpr int kDebounceMs = 400;
    static constexpr int kLimit = 500;

    explicit FileBrowserModel(QObject *parent = nullptr);
    ~FileBrowserModel() override;

    core::Router *router() const { return m_router; }
    void setRouter(core::Router *router);
    QString spaceKind() const { return m_space.kindName(); }
    QString spaceValue() const { return m_space.queryValue(); }
    QString unitId() const { return m_space.unitId; }
    QString folderId() const { return m_folderId; }
    bool foldered() const { return m_space.foldered(); }
    QString title() const;
    QString dropTarget() const;
    FolderCrumbs breadcrumb() const;
    TeamSpaces teams() const;
    FileRows *rows() { return &m_rows; }
    bool loading() const { return m_loading; }
    QString search() const { return m_search; }
    void setSearch(const QString &text);
    QString emptyTitle() const { return m_space.emptyTitle(!m_search.isEmpty()); }
    QString emptyText() const { return m_space.emptyText(!m_search.isEmpty()); }
    QString sortColumn() const;
    bool sortDescending() const { return m_sortDescending; }
    StorageFigures *usage() const { return m_usage; }
    bool uploading() const { return m_batches > 0; }
    QString uploadText() const;

    void setAccount(account::SessionProvider *account) { m_account = account; }
    void setOpener(Opener opener) { m_opener = std::move(opener); }

    // Route changes: a new history entry with `espacio` (and `carpeta`); the search clears.
    Q_INVOKABLE void openSpace(const QString &espacio);
    Q_INVOKABLE void openFolder(const QString &folderId);
    Q_INVOKABLE void reload();
    // Name, date or size; the same column again flips the direction.
    Q_INVOKABLE void sortBy(const QString &column);

    // Operations answer through `finished(ticket, ok)`; failures also show a danger toast.
    Q_INVOKABLE int createFolder(const QString &name);
    Q_INVOKABLE int renameFolder(const QString &folderId, const QString &name);
    Q_INVOKABLE int renameFile(const QString &fileId, const QString &name);
    // `destination` is one entry of moveDestinations.
    Q_INVOKABLE int moveFile(const QString &fileId, const QVariantMap &destination);
    Q_INVOKABLE int trashFile(const QString &fileId);
    // Asks first.
    Q_INVOKABLE void trashFolder(const QString &folderId, const QString &name);
    Q_INVOKABLE int restoreFile(const QString &fileId);
    // Asks first; removes the stored object, then the row.
    Q_INVOKABLE void purgeFile(const QVariantMap &file);
    Q_INVOKABLE void download(const QVariantMap &file);
    // Fetches the folders and answers with `destinationsReady`.
    Q_INVOKABLE void loadMoveDestinations();

    // Uploads into the open folder, or into `folderId` of this space when given. Folders
    // among the URLs are created here with their content. Answers false outside a foldered
    // space (with its toast).
    Q_INVOKABLE bool uploadUrls(const QVariantList &urls, const QString &folderId = {});
    Q_INVOKABLE void cancelUploads();
    // The first time the screen shows with `subir`: the query becomes the space alone and
    // `pickerRequested` follows 100 ms later.
    Q_INVOKABLE void arrive();

signals:
    void routerChanged();
    void locationChanged();
    void titleChanged();
    void listingChanged();
    void teamsChanged();
    void loadingChanged();
    void searchChanged();
    void uploadChanged();
    void finished(int ticket, bool ok);
    void destinationsReady(const QVariantList &destinations);
    void pickerRequested();
    void reloaded();

private:
    struct Job
    {
        QString name;
        qint64 size = 0;
        QString mime;
        QString path;
        QString folderId;
    };
    struct Batch
    {
        int done = 0;
        int total = 0;
        std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
    };

    void init();
    void follow();
    void readRoute();
    void navigateTo(FileSpace space, const QString &folderId);
    void rebuildChannel();
    void teardownChannel();
    bool shows(const QString &id) const;
    void relist();
    backend::BackendClient *client() const;
    QString me() const;
    QString org() const;
    bool manager() const;
    void toastError(const QString &message);
    void toastSuccess(const QString &message);

    QCoro::Task<> load(quint64 ticket, FileSpace space, QString folderId);
    QCoro::Task<> loadTeams(quint64 ticket);
    QCoro::Task<> runRpc(int ticket, QString name, QJsonObject args, QString success);
    QCoro::Task<> runPurge(QJsonObject file);
    QCoro::Task<> runDownload(QJsonObject file);
    QCoro::Task<> runDestinations();
    QCoro::Task<> runBatch(QList<QUrl> urls, FileSpace space, QString folderId,
                           std::shared_ptr<Batch> batch);

    QPointer<core::Router> m_router;
    QPointer<account::SessionProvider> m_account;
    Opener m_opener;
    FileSpace m_space;
    QString m_folderId;
    QString m_orgId, m_userId;
    QString m_search;
    SortColumn m_sort = SortColumn::Default;
    bool m_sortDescending = false;
    bool m_loading = false;
    bool m_arrived = false;
    quint64 m_generation = 0;
    quint64 m_teamsGeneration = 0;
    int m_nextTicket = 0;
    QJsonArray m_allFolders, m_files, m_breadcrumb;
    QList<FileTeam> m_teams;
    FileRows m_rows;
    StorageFigures *m_usage = nullptr;
    backend::RealtimeChannel *m_channel = nullptr;
    QTimer m_debounce;
    int m_batches = 0;
    QList<std::shared_ptr<Batch>> m_running;
};

} // namespace korvi::files
