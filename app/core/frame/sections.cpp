/*
 * Holds the table of workspace sections and answers who may see which entry. The table is built on
 * the first call to workspaceSections and stays unchanged afterwards; lookup and filtering walk it
 * in order, so the order of its rows is the order on screen. visibleSectionKeys combines the
 * placement with sectionAllowed, which checks one section's gate against the grants passed in.
 */
#include "sections.h"

using namespace Qt::Literals::StringLiterals;

namespace korvi::frame {

// The extern declaration in the header gives this constant external linkage; a namespace-level
// const would otherwise be local to this source.
const char kPlaceholderScreen[] = "qrc:/qt/qml/Korvi/Frame/qml/SectionPlaceholder.qml";

namespace {

QUrl screen(const char *url)
{
    return QUrl(QString::fromLatin1(url));
}

// The rows are filled by position, so their values must follow the field order of Section: key,
// label, icon, route, nested, screen, placement, shortcut, gate. Moving a field there means
// changing each row here.
QList<Section> buildSections()
{
    using P = Placement;
    const Gate none;
    const Gate admin{Gate::Kind::AnyPermission,
                     {u"org.manage"_s, u"members.manage"_s, u"roles.manage"_s,
                      u"structure.manage"_s, u"audit.view"_s, u"sessions.manage"_s}};
    const Gate staff{Gate::Kind::PlatformAdmin, {}};
    const QUrl placeholder = screen(kPlaceholderScreen);
    // A new screen is one row here (or its URL in place of the placeholder).
    return {
        {u""_s, u"Actividad"_s, u"activity"_s, u"/"_s, false,
         screen("qrc:/qt/qml/Korvi/Home/qml/HomeScreen.qml"), P::Main, 1, none},
        {u"chat"_s, u"Chat"_s, u"message-circle"_s, u"/chat"_s, true,
         screen("qrc:/qt/qml/Korvi/Messaging/qml/ChatScreen.qml"), P::Main, 2, none},
        {u"equipos"_s, u"Equipos"_s, u"users"_s, u"/equipos"_s, true,
         screen("qrc:/qt/qml/Korvi/Org/qml/TeamsScreen.qml"), P::Main, 3, none},
        {u"calendario"_s, u"Calendario"_s, u"calendar"_s, u"/calendario"_s, false,
         screen("qrc:/qt/qml/Korvi/Calendar/qml/CalendarPage.qml"), P::Main, 4, none},
        {u"reuniones"_s, u"Reuniones"_s, u"video"_s, u"/reuniones"_s, true,
         screen("qrc:/qt/qml/Korvi/Meetings/qml/MeetingsScreen.qml"), P::Main, 5, none},
        {u"archivos"_s, u"Archivos"_s, u"folder"_s, u"/archivos"_s, false,
         screen("qrc:/qt/qml/Korvi/Files/qml/FileBrowser.qml"), P::Main, 6, none},
        {u"organizacion"_s, u"Organización"_s, u"network"_s, u"/organizacion"_s, false,
         screen("qrc:/qt/qml/Korvi/Org/qml/OrganizationScreen.qml"), P::More, 0, none},
        {u"admin"_s, u"Administración"_s, u"shield"_s, u"/admin"_s, true,
         screen("qrc:/qt/qml/Korvi/Admin/qml/AdminScreen.qml"), P::More, 0, admin},
        {u"perfil"_s, u"Mi perfil"_s, u"user"_s, u"/perfil"_s, false,
         screen("qrc:/qt/qml/Korvi/Profile/qml/ProfileScreen.qml"), P::More, 0, none},
        {u"superadmin"_s, u"Superadmin KORVI"_s, u"star"_s, u"/superadmin"_s, true,
         screen("qrc:/qt/qml/Korvi/Console/qml/PlatformConsole.qml"), P::More, 0, staff},
        {u"empresas"_s, u"Registrar una empresa"_s, u"plus"_s, u"/empresas/nueva"_s, false,
         placeholder, P::Hidden, 0, none},
    };
}

} // namespace

const QList<Section> &workspaceSections()
{
    // Initialised once, on first use, even when threads race for it. The list is const and does
    // not reallocate, so callers may keep pointers to its elements.
    static const QList<Section> sections = buildSections();
    return sections;
}

// The match is exact and case-sensitive. The empty key finds the "Actividad" row; an unknown key
// gives nullptr, which the caller has to check.
const Section *sectionByKey(const QString &key)
{
    for (const Section &s : workspaceSections()) {
        if (s.key == key)
            return &s;
    }
    return nullptr;
}

bool sectionAllowed(const Section &section, const Grants &grants)
{
    switch (section.gate.kind) {
    case Gate::Kind::None:
        return true;
    case Gate::Kind::PlatformAdmin:
        return grants.platformAdmin;
    case Gate::Kind::AnyPermission:
        // Until the role's keys have arrived nothing gated shows, not even briefly.
        if (!grants.permissionsReady)
            return false;
        // One matching key is enough: "audit.view" alone opens the "admin" entry. A gate with an
        // empty list admits nobody.
        for (const QString &key : section.gate.permissions) {
            if (grants.permissions.contains(key))
                return true;
        }
        return false;
    }
    // Reached for a kind outside the enum, which is denied.
    return false;
}

// With default grants, Placement::More gives "organizacion" and "perfil". Once the permissions are
// ready and include "audit.view", "admin" appears between them.
QStringList visibleSectionKeys(Placement placement, const Grants &grants)
{
    QStringList keys;
    for (const Section &s : workspaceSections()) {
        if (s.placement == placement && sectionAllowed(s, grants))
            keys.append(s.key);
    }
    return keys;
}

} // namespace korvi::frame
