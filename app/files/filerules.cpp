/*
 * Decides what the file listing shows, using plain functions over already fetched JSON rows and
 * strings, with no state kept between calls. A route value enters through fromQuery and becomes a
 * FileSpace, which then supplies the titles, the empty-state texts and the route value again.
 * Folder rows point at each other through id and parent_id, which the breadcrumb and the child
 * listing follow. The rights checks compare the current user's id with the one stored in the row
 * unless the user is a manager. A missing JSON key reads as an empty string, false or zero, and
 * several rules rely on that.
 */
#include "filerules.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvi::files {

QString FileSpace::kindName() const
{
    // There is no default label, so a compiler can warn when a new Kind lacks a case. Trash breaks
    // out to the final return, which keeps a return on the path after the switch.
    switch (kind) {
    case Kind::Private:
        return u"private"_s;
    case Kind::Org:
        return u"org"_s;
    case Kind::Unit:
        return u"unit"_s;
    case Kind::Shared:
        return u"shared"_s;
    case Kind::Conversations:
        return u"conversations"_s;
    case Kind::Trash:
        break;
    }
    return u"trash"_s;
}

QString FileSpace::queryValue() const
{
    switch (kind) {
    case Kind::Private:
        return u"mios"_s;
    case Kind::Org:
        return u"empresa"_s;
    case Kind::Unit:
        // The only kind that carries data: unitId "u1" becomes "equipo:u1". With an empty unitId
        // the result would read back as the personal space.
        return u"equipo:"_s + unitId;
    case Kind::Shared:
        return u"compartidos"_s;
    case Kind::Conversations:
        return u"conversaciones"_s;
    case Kind::Trash:
        break;
    }
    return u"papelera"_s;
}

// Starts from the default, Private, and changes it only on a recognised value. "mios" therefore
// needs no branch of its own.
FileSpace FileSpace::fromQuery(const QString &value)
{
    FileSpace s;
    if (value == u"empresa")
        s.kind = Kind::Org;
    else if (value == u"compartidos")
        s.kind = Kind::Shared;
    else if (value == u"conversaciones")
        s.kind = Kind::Conversations;
    else if (value == u"papelera")
        s.kind = Kind::Trash;
    else if (value.startsWith(u"equipo:") && value.size() > 7) {
        // The prefix is 7 characters long, so the size test asks for at least one character of id:
        // "equipo:u1" gives "u1", while a bare "equipo:" stays Private. Whether the unit exists is
        // not checked.
        s.kind = Kind::Unit;
        s.unitId = value.mid(7);
    }
    return s;
}

// The space holds only the unit's id, so the caller looks up the name. Other kinds ignore the
// argument.
QString FileSpace::title(const QString &unitName) const
{
    switch (kind) {
    case Kind::Private:
        return u"Mis archivos"_s;
    case Kind::Org:
        return u"Empresa"_s;
    case Kind::Unit:
        return u"Equipo · "_s + unitName;
    case Kind::Shared:
        return u"Compartidos conmigo"_s;
    case Kind::Conversations:
        return u"De conversaciones"_s;
    case Kind::Trash:
        break;
    }
    return u"Papelera"_s;
}

QString FileSpace::emptyTitle(bool searching) const
{
    // Tested before the kind, so a search without hits in the trash does not claim that the trash
    // is empty.
    if (searching)
        return u"Sin resultados"_s;
    switch (kind) {
    case Kind::Trash:
        return u"La papelera está vacía"_s;
    case Kind::Shared:
        return u"Nadie ha compartido archivos contigo"_s;
    case Kind::Conversations:
        return u"No hay adjuntos en tus conversaciones"_s;
    default:
        break;
    }
    return u"Aún no hay archivos aquí"_s;
}

QString FileSpace::emptyText(bool searching) const
{
    // The hint invites uploading, so it is limited to the foldered spaces and withheld while a
    // search is what emptied the list.
    if (searching || !foldered())
        return {};
    return u"Arrastra archivos o usa «Subir archivos» (máx. 50 MB cada uno)."_s;
}

QJsonArray breadcrumb(const QJsonArray &folders, const QString &openId)
{
    // The root and a broken chain both give an empty array; a caller that must tell them apart has
    // to look at openId.
    if (openId.isEmpty())
        return {};
    // Indexed once so that each step up is a lookup instead of a scan. If an id is repeated, the
    // later row wins.
    QHash<QString, QJsonObject> byId;
    for (const QJsonValue &v : folders) {
        const QJsonObject f = v.toObject();
        byId.insert(f.value(u"id"_s).toString(), f);
    }
    QJsonArray chain;
    QSet<QString> seen; // a cycle in bad data must not hang the screen
    QString id = openId;
    // Climbs from the open folder to the root, prepending on the way: with c in b and b in a,
    // opening c visits c, b, a and yields a, b, c.
    while (!id.isEmpty()) {
        const auto it = byId.constFind(id);
        // A gap or a repeated id discards what was collected so far, so a partial path is not
        // shown as if it began at the root.
        if (it == byId.constEnd() || seen.contains(id))
            return {};
        seen.insert(id);
        chain.prepend(*it);
        // A null or missing parent_id reads as an empty string, which ends the loop at a top-level
        // folder.
        id = it->value(u"parent_id"_s).toString();
    }
    return chain;
}

QJsonArray childFolders(const QJsonArray &folders, const QString &openId)
{
    QJsonArray out;
    for (const QJsonValue &v : folders) {
        // A null parent also reads as empty and so equals the empty openId of the root; one
        // comparison serves both levels. A folder whose parent is not in the list does not surface
        // at the root.
        const QString parent = v.toObject().value(u"parent_id"_s).toString();
        if (parent == openId)
            out.append(v);
    }
    return out;
}

bool matchesSearch(const QString &name, const QString &needle)
{
    return needle.isEmpty() || name.contains(needle, Qt::CaseInsensitive);
}

// The order decides. "text/csv" also contains "text", and the xlsx type contains "document", so
// the spreadsheet test must come before the document test.
QString fileIcon(const QString &mime)
{
    if (mime.startsWith(u"image/"))
        return u"image"_s;
    if (mime.startsWith(u"video/") || mime.startsWith(u"audio/"))
        return u"media"_s;
    if (mime.contains(u"sheet") || mime.contains(u"excel") || mime.contains(u"csv"))
        return u"spreadsheet"_s;
    if (mime.contains(u"pdf") || mime.contains(u"word") || mime.contains(u"text") ||
        mime.contains(u"document"))
        return u"document"_s;
    return u"file"_s;
}

QString previewKind(const QString &mime)
{
    // XML means an XML document (`…/xml`, `…+xml`): Office files are zip archives whose
    // type merely mentions "openxmlformats".
    const QString essence = mime.section(u';', 0, 0).trimmed();
    // Comes before the image test so that "image/svg+xml" is shown as its source text. The XML
    // endings are checked on the type without parameters, so "application/xml; charset=utf-8"
    // still counts.
    if (mime.startsWith(u"text/") || mime.contains(u"json") || mime.contains(u"csv") ||
        essence.endsWith(u"/xml") || essence.endsWith(u"+xml"))
        return u"text"_s;
    if (mime.startsWith(u"image/"))
        return u"image"_s;
    if (mime.startsWith(u"video/"))
        return u"video"_s;
    if (mime.startsWith(u"audio/"))
        return u"audio"_s;
    if (mime == u"application/pdf")
        return u"pdf"_s;
    return u"none"_s;
}

QString downloadUrl(const QString &signedUrl, const QString &name)
{
    // Joined with "&", so signedUrl must already have a query string. The name is encoded as UTF-8
    // bytes, "ñ" becoming %C3%B1; the second argument lists characters left as they are.
    return signedUrl + u"&download="_s +
           QString::fromLatin1(QUrl::toPercentEncoding(name, "-_.!~*'()"));
}

bool canChangeFile(const QJsonObject &file, const QString &me, bool manager)
{
    // Without the isEmpty test, a row lacking uploaded_by would match an empty user id and grant
    // the right.
    return manager || (!me.isEmpty() && file.value(u"uploaded_by"_s).toString() == me);
}

bool canShareFile(const QJsonObject &file, const QString &me, bool manager)
{
    const QString v = file.value(u"visibility"_s).toString();
    // Wider than the right to change: org and unit files may be shared by non-uploaders too. Other
    // visibilities need the uploader or a manager.
    return canChangeFile(file, me, manager) || v == u"org" || v == u"unit";
}

bool canChangeFolder(const QJsonObject &folder, const QString &me, bool manager)
{
    return manager || (!me.isEmpty() && folder.value(u"owner_id"_s).toString() == me);
}

QList<FileTeam> userTeams(const QJsonArray &units, const QStringList &memberOf, const QString &me,
                          bool manager)
{
    QList<FileTeam> out;
    for (const QJsonValue &v : units) {
        const QJsonObject u = v.toObject();
        // Skipped before the role tests, so an archived unit is not offered even to a manager.
        if (u.value(u"is_archived"_s).toBool())
            continue;
        const QString id = u.value(u"id"_s).toString();
        if (manager || memberOf.contains(id) ||
            (!me.isEmpty() && u.value(u"lead_user_id"_s).toString() == me))
            out.append({id, u.value(u"name"_s).toString()});
    }
    // Stable, so teams whose names compare equal keep the order of `units`.
    std::stable_sort(out.begin(), out.end(), [](const FileTeam &a, const FileTeam &b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    return out;
}

QJsonArray moveDestinations(const QString &companyName, const QList<FileTeam> &teams,
                            const QJsonArray &folders)
{
    // An empty folder stands for the root of the space, and an empty unit for a destination
    // outside the teams.
    const auto entry = [](const QString &label, const QString &folder, const QString &visibility,
                          const QString &unit) {
        return QJsonObject{{u"label"_s, label},
                           {u"folder"_s, folder},
                           {u"visibility"_s, visibility},
                           {u"unit"_s, unit}};
    };
    QJsonArray out;
    out.append(entry(u"Mis archivos"_s, {}, u"private"_s, {}));
    out.append(entry(u"Empresa (%1)"_s.arg(companyName), {}, u"org"_s, {}));
    QHash<QString, QString> teamNames;
    for (const FileTeam &t : teams) {
        out.append(entry(u"Equipo · "_s + t.name, {}, u"unit"_s, t.id));
        teamNames.insert(t.id, t.name);
    }
    for (const QJsonValue &v : folders) {
        const QJsonObject f = v.toObject();
        const QString visibility = f.value(u"visibility"_s).toString();
        const QString unit = f.value(u"unit_id"_s).toString();
        // Whatever is neither private nor org is labelled as a team folder; a unit id not among
        // `teams` falls back to the plain word "Equipo".
        const QString where = visibility == u"private" ? u"Mis archivos"_s
                              : visibility == u"org"   ? u"Empresa"_s
                                                       : teamNames.value(unit, u"Equipo"_s);
        // Both arguments go into one arg call, so a folder name that itself contains "%2" is not
        // substituted again.
        out.append(entry(u"   📁 %1 (%2)"_s.arg(f.value(u"name"_s).toString(), where),
                         f.value(u"id"_s).toString(), visibility, unit));
    }
    return out;
}

SortColumn sortColumnFromName(const QString &name)
{
    if (name == u"name")
        return SortColumn::Name;
    if (name == u"date")
        return SortColumn::Date;
    if (name == u"size")
        return SortColumn::Size;
    return SortColumn::Default;
}

void sortRows(QJsonArray &folders, QJsonArray &files, SortColumn column, bool descending,
              bool trash)
{
    if (column == SortColumn::Default)
        return;
    // Applies to files only: in the trash they are dated by deletion, while folders keep
    // created_at.
    const QString dateKey = trash ? u"deleted_at"_s : u"created_at"_s;
    const auto less = [&](const QJsonValue &va, const QJsonValue &vb, bool isFolder) {
        const QJsonObject a = va.toObject(), b = vb.toObject();
        int c = 0;
        switch (column) {
        case SortColumn::Name:
            c = QString::compare(a.value(u"name"_s).toString(), b.value(u"name"_s).toString(),
                                 Qt::CaseInsensitive);
            break;
        case SortColumn::Date: {
            const QString key = isFolder ? u"created_at"_s : dateKey;
            // Parsed instead of compared as text, because the fraction of a second is optional and
            // offsets may differ.
            const QDateTime ta = QDateTime::fromString(a.value(key).toString(), Qt::ISODateWithMs);
            const QDateTime tb = QDateTime::fromString(b.value(key).toString(), Qt::ISODateWithMs);
            c = ta < tb ? -1 : tb < ta ? 1 : 0;
            break;
        }
        case SortColumn::Size: {
            const double sa = a.value(u"size_bytes"_s).toDouble(),
                         sb = b.value(u"size_bytes"_s).toDouble();
            c = sa < sb ? -1 : sa > sb ? 1 : 0;
            break;
        }
        case SortColumn::Default:
            break;
        }
        // Descending turns the test round instead of reversing the list, so equal rows keep their
        // incoming order both ways. Equal rows give false in either direction, as std::stable_sort
        // requires.
        return descending ? c > 0 : c < 0;
    };
    const auto sortArray = [&](QJsonArray &array, bool isFolder) {
        // Sorted as a list of plain values and written back, since the iterators of a QJsonArray
        // yield reference proxies instead of real elements.
        QList<QJsonValue> list(array.begin(), array.end());
        std::stable_sort(list.begin(), list.end(), [&](const QJsonValue &a, const QJsonValue &b) {
            return less(a, b, isFolder);
        });
        array = QJsonArray();
        for (const QJsonValue &v : list)
            array.append(v);
    };
    // Folders have no size: they keep their name order then.
    if (column != SortColumn::Size)
        sortArray(folders, true);
    sortArray(files, false);
}

} // namespace korvi::files
