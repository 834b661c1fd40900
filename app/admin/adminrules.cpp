/*
 * Holds the rules and texts of the administration area as free functions: which sections are
 * visible, who may manage what, how raw values become Spanish labels and whether a form is valid.
 * Results depend on the arguments and on constant tables, except that the audit day bounds also
 * use the system time zone. The form checks return an empty string when there is nothing to object
 * to. The label lookups give back an unknown value as it is, so it still shows up on the page.
 */
#include "adminrules.h"

#include "memberrules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

using namespace Qt::Literals::StringLiterals;

namespace korvi::admin {

// The order here is the order of the sidebar, and the first visible entry is where adminRedirect()
// leads. The permissions of a section are alternatives, so one is enough; an empty list opens it
// to everyone.
const QList<AdminSection> &adminSections()
{
    static const QList<AdminSection> sections = {
        {u"resumen"_s,
         u"Resumen"_s,
         u"activity"_s,
         {u"org.manage"_s, u"members.manage"_s, u"roles.manage"_s, u"audit.view"_s,
          u"sessions.manage"_s}},
        {u"empresa"_s, u"Datos de la empresa"_s, u"building-2"_s, {u"org.manage"_s}},
        {u"usuarios"_s, u"Usuarios e invitaciones"_s, u"users"_s, {u"members.manage"_s}},
        {u"roles"_s, u"Roles y permisos"_s, u"shield"_s, {u"roles.manage"_s}},
        {u"configuracion"_s, u"Configuración"_s, u"settings"_s, {u"org.manage"_s}},
        {u"auditoria"_s, u"Auditoría"_s, u"file-text"_s, {u"audit.view"_s}},
        {u"sesiones"_s, u"Sesiones"_s, u"monitor"_s, {u"sessions.manage"_s}},
        {u"soporte"_s, u"Soporte"_s, u"help-circle"_s, {}},
    };
    return sections;
}

// Someone who holds only audit.view gets resumen, auditoria and soporte, in the order of the
// table.
QStringList visibleSections(const QStringList &perms)
{
    QStringList out;
    for (const AdminSection &s : adminSections()) {
        bool shown = s.anyOf.isEmpty();
        for (const QString &key : s.anyOf)
            shown = shown || perms.contains(key);
        if (shown)
            out.append(s.path);
    }
    return out;
}

// Cuts off the query and takes the second part: /admin/roles?x=1 gives roles, while /admin alone
// gives an empty string.
QString adminSectionOf(const QString &path)
{
    const QStringList parts = path.section(u'?', 0, 0).split(u'/', Qt::SkipEmptyParts);
    return parts.size() >= 2 && parts[0] == u"admin" ? parts[1] : QString();
}

QString adminRedirect(const QString &path, const QStringList &visible)
{
    // Paths outside /admin are on their way to another screen: never pull them back.
    const QString first = path.section(u'?', 0, 0).section(u'/', 1, 1);
    if (visible.isEmpty() || first != u"admin")
        return {};
    // A bare /admin has an empty section, which is not in the list, so it is sent on as well. With
    // resumen and soporte visible, both /admin and /admin/roles lead to /admin/resumen.
    const QString section = adminSectionOf(path);
    if (visible.contains(section))
        return {};
    return u"/admin/"_s + visible.constFirst();
}

QString deviceLabel(const QString &ua)
{
    if (ua.trimmed().isEmpty())
        return u"Dispositivo desconocido"_s;
    QString client;
    // The order matters: Edge also names Chrome and Safari, and Chrome also names Safari, so the
    // more specific marks have to be tested first.
    if (ua.contains(u"korvi"_s, Qt::CaseInsensitive))
        client = u"App KORVI"_s;
    else if (ua.contains(u"Edg/"_s))
        client = u"Edge"_s;
    else if (ua.contains(u"Chrome/"_s))
        client = u"Chrome"_s;
    else if (ua.contains(u"Firefox/"_s))
        client = u"Firefox"_s;
    else if (ua.contains(u"Safari/"_s))
        client = u"Safari"_s;
    else if (ua.contains(u"node"_s, Qt::CaseInsensitive) ||
             ua.contains(u"undici"_s, Qt::CaseInsensitive))
        client = u"Script / API"_s;
    else
        client = u"Navegador"_s;
    QString system;
    if (ua.contains(u"Mac OS X"_s) || ua.contains(u"Macintosh"_s))
        system = u"macOS"_s;
    else if (ua.contains(u"Windows"_s))
        system = u"Windows"_s;
    else if (ua.contains(u"iPhone"_s) || ua.contains(u"iPad"_s))
        system = u"iOS"_s;
    else if (ua.contains(u"Android"_s))
        system = u"Android"_s;
    else if (ua.contains(u"Linux"_s))
        system = u"Linux"_s;
    // A system that was not recognised is left out of the label.
    return system.isEmpty() ? client : client + u" · "_s + system;
}

// The user's own sessions are manageable at any rank. A person of unknown rank is taken to have
// the owner's.
bool sessionManageable(const QString &selfId, int selfRank, const QString &userId,
                       std::optional<int> userRank)
{
    if (userId == selfId)
        return true;
    return org::rankManages(selfRank, userRank.value_or(org::kOwnerRank));
}

// Reads session_id from the middle part of a JWT, which is base64url without padding. This only
// decodes and does not verify the signature; SessionsData uses the id to mark the current row. A
// token without a dot, or with a payload that is not a JSON object, gives an empty string.
QString tokenSessionId(const QString &accessToken)
{
    const QStringList parts = accessToken.split(u'.');
    if (parts.size() < 2)
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (!decoded)
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    return doc.isObject() ? doc.object().value(u"session_id"_s).toString() : QString();
}

// The labels start with a verb, so they read on from the person's name in the same row.
QString auditActionLabel(const QString &action)
{
    static const QHash<QString, QString> labels = {
        {u"organization.created"_s, u"creó la empresa"_s},
        {u"organization.updated"_s, u"editó los datos de la empresa"_s},
        {u"settings.updated"_s, u"cambió la configuración"_s},
        {u"member.updated"_s, u"modificó a un miembro"_s},
        {u"member.removed"_s, u"retiró a un miembro"_s},
        {u"role.saved"_s, u"guardó un rol"_s},
        {u"role.deleted"_s, u"eliminó un rol"_s},
        {u"invitation.created"_s, u"envió una invitación"_s},
        {u"invitation.revoked"_s, u"revocó una invitación"_s},
        {u"invitation.accepted"_s, u"aceptó una invitación"_s},
        {u"sessions.revoked"_s, u"cerró todas las sesiones de un usuario"_s},
        {u"session.revoked"_s, u"cerró una sesión"_s},
        {u"conversation.created"_s, u"creó una conversación"_s},
        {u"conversation.members_added"_s, u"agregó miembros a una conversación"_s},
        {u"meeting.created"_s, u"creó una reunión"_s},
        {u"meeting.cancelled"_s, u"canceló una reunión"_s},
        {u"meeting.ended"_s, u"finalizó una reunión"_s},
        {u"file.uploaded"_s, u"subió un archivo"_s},
        {u"file.moved"_s, u"movió un archivo"_s},
        {u"file.shared"_s, u"compartió un archivo"_s},
        {u"file.trashed"_s, u"envió un archivo a la papelera"_s},
        {u"file.purged"_s, u"eliminó definitivamente un archivo"_s},
        {u"folder.trashed"_s, u"envió una carpeta a la papelera"_s},
        {u"support.opened"_s, u"abrió una solicitud de soporte"_s},
        {u"support.status"_s, u"cambió el estado de una solicitud de soporte"_s},
    };
    return labels.value(action, action);
}

// Picks a single detail, the first that fits, so metadata with both a name and a status shows only
// the name.
QString auditDetail(const QJsonObject &m)
{
    // A key counts only when its value is a string; null or a number falls through to the next
    // test.
    for (const QString &key : {u"email"_s, u"name"_s, u"subject"_s}) {
        if (m.value(key).isString())
            return m.value(key).toString();
    }
    // An array of name and logo gives "Campos: name, logo". Elements that are not strings go
    // through QVariant, so a number is written out as well.
    if (m.value(u"fields"_s).isArray()) {
        QStringList items;
        for (const auto &v : m.value(u"fields"_s).toArray())
            items.append(v.isString() ? v.toString() : v.toVariant().toString());
        return u"Campos: "_s + items.join(u", "_s);
    }
    if (m.value(u"status"_s).isString())
        return u"Estado: "_s + m.value(u"status"_s).toString();
    if (m.value(u"count"_s).isDouble())
        return countWith(int(m.value(u"count"_s).toDouble()), u"sesión(es)"_s);
    return {};
}

// AuditLog stores a position in this list, and its default 0 relies on the first entry having no
// patterns. In LIKE, % stands for any text and the dot for itself, so session.% does not match
// sessions.revoked and that type needs both patterns.
const QList<AuditType> &auditTypes()
{
    static const QList<AuditType> types = {
        {u"Todas las acciones"_s, {}},
        {u"Empresa y configuración"_s, {u"organization.%"_s, u"settings.%"_s}},
        {u"Personas e invitaciones"_s, {u"member.%"_s, u"invitation.%"_s}},
        {u"Roles y permisos"_s, {u"role.%"_s}},
        {u"Sesiones"_s, {u"session.%"_s, u"sessions.%"_s}},
        {u"Archivos"_s, {u"file.%"_s, u"folder.%"_s}},
        {u"Mensajería"_s, {u"conversation.%"_s}},
        {u"Reuniones"_s, {u"meeting.%"_s}},
        {u"Soporte"_s, {u"support.%"_s}},
    };
    return types;
}

// Midnight in the local zone: two hours ahead of UTC, the day begins at 22:00 UTC of the day
// before.
QDateTime auditFrom(QDate day)
{
    return QDateTime(day, QTime(0, 0), QTimeZone::systemTimeZone());
}

// Lies 24 hours after auditFrom(). AuditLog compares with "less than", so this instant itself is
// outside.
QDateTime auditUntil(QDate day)
{
    return auditFrom(day).addMSecs(86400000);
}

// Rank 50 may give at most 49; from the owner rank on, the limit is 99.
int roleRankMax(int actorRank)
{
    return actorRank >= org::kOwnerRank ? 99 : actorRank - 1;
}

// Rank 50 gives 40 and rank 30 gives 29. The result can be 0 or negative, so
// RolesData::openEditor() raises it to 1.
int newRoleRank(int actorRank)
{
    return std::min(40, actorRank - 1);
}

// The owner role is closed to everyone, owners included; for the others the two ranks decide.
bool roleEditable(const QString &roleKey, int roleRank, int actorRank)
{
    return roleKey != u"owner" && org::rankManages(actorRank, roleRank);
}

QString categoryHeading(const QString &category)
{
    static const QHash<QString, QString> headings = {
        {u"organizacion"_s, u"Organización"_s}, {u"personas"_s, u"Personas"_s},
        {u"permisos"_s, u"Permisos"_s},         {u"mensajeria"_s, u"Mensajería"_s},
        {u"reuniones"_s, u"Reuniones"_s},       {u"calendario"_s, u"Calendario"_s},
        {u"archivos"_s, u"Archivos"_s},         {u"seguridad"_s, u"Seguridad"_s},
    };
    return headings.value(category, category);
}

// Commas, blanks and line breaks all separate. One leading @ is removed and a lone @ disappears;
// duplicates and upper case are kept.
QStringList parseInviteDomains(const QString &text)
{
    static const QRegularExpression separators(u"[,\\s]+"_s);
    QStringList out;
    for (QString piece : text.split(separators, Qt::SkipEmptyParts)) {
        piece = piece.trimmed();
        if (piece.startsWith(u'@'))
            piece.remove(0, 1);
        if (!piece.isEmpty())
            out.append(piece);
    }
    return out;
}

// Reports the first problem only, names before email. Lengths are taken after trimming, so blanks
// do not count, and the email may be left empty.
QString companyFormError(const QString &tradeName, const QString &legalName,
                         const QString &contactEmail)
{
    if (tradeName.trimmed().size() < 2 || legalName.trimmed().size() < 2)
        return u"Nombre comercial y razón social son obligatorios."_s;
    static const QRegularExpression mail(u"[^@\\s]+@[^@\\s]+\\.[^@\\s]+"_s);
    if (!contactEmail.isEmpty() && !mail.match(contactEmail).hasMatch())
        return u"Correo de contacto no válido."_s;
    return {};
}

// Goes by the extension in upper or lower case, so logo.PNG gives image/png. An extension not
// listed gives an empty string, which logoError() rejects.
QString logoContentType(const QString &fileName)
{
    const QString ext = fileName.section(u'.', -1).toLower();
    // Without a dot, section() returns the whole name, and a file called just "png" would pass for
    // an image.
    if (!fileName.contains(u'.'))
        return {};
    if (ext == u"png")
        return u"image/png"_s;
    if (ext == u"jpg" || ext == u"jpeg")
        return u"image/jpeg"_s;
    if (ext == u"webp")
        return u"image/webp"_s;
    if (ext == u"svg")
        return u"image/svg+xml"_s;
    return {};
}

// The type is checked before the size, and a file of exactly kLogoMaxBytes is accepted. The list
// has to match the types that logoContentType() returns.
QString logoError(const QString &contentType, qint64 size)
{
    static const QStringList types = {u"image/png"_s, u"image/jpeg"_s, u"image/webp"_s,
                                      u"image/svg+xml"_s};
    if (!types.contains(contentType))
        return u"Usa una imagen PNG, JPG, WEBP o SVG."_s;
    if (size > kLogoMaxBytes)
        return u"El logo no puede superar 5 MB."_s;
    return {};
}

// Only the extension of the file name is used: organisation o1, uuid u7 and Foto.JPG give
// o1/logo-u7.jpg. A name without a dot gets png.
QString logoPath(const QString &orgId, const QString &fileName, const QString &uuid)
{
    const QString ext = fileName.contains(u'.') ? fileName.section(u'.', -1).toLower() : u"png"_s;
    return orgId + u"/logo-"_s + uuid + u'.' + ext;
}

QString supportStatusLabel(const QString &status)
{
    static const QHash<QString, QString> labels = {{u"open"_s, u"Abierta"_s},
                                                   {u"in_progress"_s, u"En curso"_s},
                                                   {u"resolved"_s, u"Resuelta"_s},
                                                   {u"closed"_s, u"Cerrada"_s}};
    return labels.value(status, status);
}

QString supportPriorityLabel(const QString &priority)
{
    static const QHash<QString, QString> labels = {{u"low"_s, u"Baja"_s},
                                                   {u"normal"_s, u"Normal"_s},
                                                   {u"high"_s, u"Alta"_s},
                                                   {u"urgent"_s, u"Urgente"_s}};
    return labels.value(priority, priority);
}

// Blanks at the ends do not count, and a short subject is reported before an empty body.
QString newTicketError(const QString &subject, const QString &body)
{
    if (subject.trimmed().size() < 3)
        return u"Escribe un asunto (mínimo 3 caracteres)."_s;
    if (body.trimmed().isEmpty())
        return u"Describe tu solicitud."_s;
    return {};
}

// The word is appended unchanged, so callers pass a form that fits each number, as in "1
// persona(s)" and "3 persona(s)".
QString countWith(int n, const QString &word)
{
    return QString::number(n) + u' ' + word;
}

} // namespace korvi::admin
