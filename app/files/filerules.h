#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace korvi::files {

// What the file browser shows: a foldered space (private, org, unit) or a flat view.
struct FileSpace
{
    enum class Kind { Private, Org, Unit, Shared, Conversations, Trash };
    Kind kind = Kind::Private;
    QString unitId;

    bool operator==(const FileSpace &o) const { return kind == o.kind && unitId == o.unitId; }
    bool foldered() const
    {
        return kind == Kind::Private || kind == Kind::Org || kind == Kind::Unit;
    }
    // `private`, `org`, `unit`, `shared`, `conversations`, `trash`.
    QString kindName() const;
    // The `espacio` query value; an absent or unknown value reads as the personal space.
    QString queryValue() const;
    static FileSpace fromQuery(const QString &value);
    // "Mis archivos", "Empresa", "Equipo · {unit}", "Compartidos conmigo"...
    QString title(const QString &unitName = {}) const;
    QString emptyTitle(bool searching) const;
    // The hint under the empty state; empty where none is shown.
    QString emptyText(bool searching) const;
};

// Folder chain from the root to `openId`, outermost first; empty when the open folder is not
// among `folders` (e.g. its parent was trashed) or at the root.
QJsonArray breadcrumb(const QJsonArray &folders, const QString &openId);
// Folders directly under `openId` (or without a parent at the root), keeping their order.
QJsonArray childFolders(const QJsonArray &folders, const QString &openId);
// Case-insensitive substring match; an empty needle matches everything.
bool matchesSearch(const QString &name, const QString &needle);

// Icon by media type: image, media, spreadsheet, document or generic file.
QString fileIcon(const QString &mime);
// How the preview shows a file: text, image, video, audio, pdf or none.
QString previewKind(const QString &mime);
inline constexpr qint64 kMaxTextPreviewBytes = 300000;

// A signed URL for a download: `&download=` and the name percent-encoded.
QString downloadUrl(const QString &signedUrl, const QString &name);

// Row rights as the menus offer them (the backend decides for real).
bool canChangeFile(const QJsonObject &file, const QString &me, bool manager);
bool canShareFile(const QJsonObject &file, const QString &me, bool manager);
bool canChangeFolder(const QJsonObject &folder, const QString &me, bool manager);

// A unit the user may use for files: live, and they belong to it, lead it or manage files.
struct FileTeam
{
    QString id;
    QString name;
};
QList<FileTeam> userTeams(const QJsonArray &units, const QStringList &memberOf, const QString &me,
                          bool manager);

// Choices of the move dialog, in order: the three kinds of space root, then every folder.
// Each is {label, folder, visibility, unit}.
QJsonArray moveDestinations(const QString &companyName, const QList<FileTeam> &teams,
                            const QJsonArray &folders);

// Sorting of the listing: folders always first; `column` is name, date or size.
enum class SortColumn { Default, Name, Date, Size };
SortColumn sortColumnFromName(const QString &name);
// Default keeps the backend's order (folders by name, files newest first).
void sortRows(QJsonArray &folders, QJsonArray &files, SortColumn column, bool descending,
              bool trash);

} // namespace korvi::files
