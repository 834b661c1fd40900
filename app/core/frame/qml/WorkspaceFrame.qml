import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Shell
import Korvi.Account
import Korvi.Router
import Korvi.Frame
import Korvi.Org
import Korvi.Messaging
import Korvi.Calendar
import Korvi.Meetings
import Korvi.Files

// The workspace: top bar, left navigation and the routed main area.
Rectangle {
    id: frame
    required property Router router
    // App-wide holders that live while the frame exists (a company switch rebuilds them).
    PeopleRoster { id: roster }
    UnreadCounter { id: unread }
    ReminderEngine { id: reminders }
    readonly property int unreadTotal: unread.total
    readonly property string location: FrameActions.resolveWorkspaceLocation(router.location)
    readonly property bool suspended: !!Account.current.org && Account.current.org.status === "suspended"
    readonly property bool canAdmin: Account.permsReady && ["org.manage", "members.manage", "roles.manage",
                                     "structure.manage", "audit.view", "sessions.manage"].some(k => Account.can(k))

    color: Theme.chrome

    // Routes outside the table silently become "/".
    onLocationChanged: if (location !== router.location) router.navigate(location, true)

    function go(path) { router.navigate(path); }

    // Window-wide shortcuts with the primary modifier (Qt maps Ctrl to Command on a Mac).
    Shortcut { sequence: "Ctrl+K"; onActivated: {} } // global search arrives with its own dialog
    Shortcut { sequence: "Ctrl+["; onActivated: router.back() }
    Shortcut { sequence: "Ctrl+]"; onActivated: router.forward() }
    Shortcut { sequence: "Ctrl+1"; onActivated: frame.go(FrameActions.navigationShortcutRoute(1)) }
    Shortcut { sequence: "Ctrl+2"; onActivated: frame.go(FrameActions.navigationShortcutRoute(2)) }
    Shortcut { sequence: "Ctrl+3"; onActivated: frame.go(FrameActions.navigationShortcutRoute(3)) }
    Shortcut { sequence: "Ctrl+4"; onActivated: frame.go(FrameActions.navigationShortcutRoute(4)) }
    Shortcut { sequence: "Ctrl+5"; onActivated: frame.go(FrameActions.navigationShortcutRoute(5)) }
    Shortcut { sequence: "Ctrl+6"; onActivated: frame.go(FrameActions.navigationShortcutRoute(6)) }

    // Top bar.
    Item {
        id: topBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 72
        DragHandler {
            target: null
            onActiveChanged: if (active && frame.Window.window) frame.Window.window.startSystemMove()
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: Shell.isMac ? 92 : 20
            anchors.rightMargin: 20
            spacing: 8
            Item {
                Layout.preferredWidth: 170
                Layout.fillHeight: true
                Logo { light: true; anchors.verticalCenter: parent.verticalCenter }
            }
            IconButton { iconName: "chevron-left"; label: "Atrás"; chrome: true; enabled: router.canGoBack; onClicked: router.back() }
            IconButton { iconName: "chevron-right"; label: "Adelante"; chrome: true; enabled: router.canGoForward; onClicked: router.forward() }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Rectangle {
                    id: searchButton
                    anchors.centerIn: parent
                    width: Math.min(720, parent.width - 32)
                    height: 44
                    radius: 12
                    color: searchArea.containsMouse ? Theme.chrome2 : Qt.rgba(1, 1, 1, 0.06)
                    border.color: Qt.rgba(1, 1, 1, 0.08)
                    Accessible.role: Accessible.Button
                    Accessible.name: searchLabel.text
                    Row {
                        anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
                        spacing: 10
                        Icon { name: "search"; size: 17; color: Theme.chromeText; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            id: searchLabel
                            text: "Buscar (" + Shell.primaryModifierLabel + " K)"
                            color: Theme.chromeText
                            opacity: 0.85
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontBody
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    MouseArea { id: searchArea; anchors.fill: parent; hoverEnabled: true; cursorShape: Qt.PointingHandCursor }
                }
            }
            IconButton { iconName: "bell"; label: "Notificaciones"; chrome: true }
            IconButton { iconName: "help-circle"; label: "Ayuda"; chrome: true; onClicked: help.open() }
            UserMenuButton { router: frame.router }
        }
    }

    // Left navigation.
    Column {
        id: nav
        anchors { left: parent.left; top: topBar.bottom; bottom: parent.bottom }
        width: 104
        topPadding: 4
        spacing: 2
        Accessible.role: Accessible.List
        Accessible.name: "Navegación principal"
        Repeater {
            model: [
                { label: "Actividad", route: "/", icon: "activity" },
                { label: "Chat", route: "/chat", icon: "message-circle" },
                { label: "Equipos", route: "/equipos", icon: "users" },
                { label: "Calendario", route: "/calendario", icon: "calendar" },
                { label: "Reuniones", route: "/reuniones", icon: "video" },
                { label: "Archivos", route: "/archivos", icon: "folder" }
            ]
            delegate: NavItem {
                required property var modelData
                label: modelData.label
                iconName: modelData.icon
                active: modelData.route === "/" ? router.path === "/"
                        : (router.path === modelData.route || router.path.startsWith(modelData.route + "/"))
                badge: modelData.route === "/chat" ? Format.badgeText(frame.unreadTotal) : ""
                onClicked: frame.go(modelData.route)
            }
        }
        Rectangle { width: 56; height: 1; color: Qt.rgba(1, 1, 1, 0.1); anchors.horizontalCenter: parent.horizontalCenter }
        NavItem {
            id: moreButton
            label: "Más"
            iconName: "more-horizontal"
            onClicked: more.toggle()
            Popover {
                id: more
                label: "Más"
                placement: "right"
                PopoverItem { text: "Organización"; iconName: "network"; onClicked: { more.close(); frame.go("/organizacion"); } }
                PopoverItem { visible: frame.canAdmin; text: "Administración"; iconName: "shield"; onClicked: { more.close(); frame.go("/admin"); } }
                PopoverItem { text: "Mi perfil"; iconName: "user"; onClicked: { more.close(); frame.go("/perfil"); } }
                PopoverItem { visible: Account.isPlatformAdmin; text: "Superadmin KORVI"; iconName: "star"; onClicked: { more.close(); frame.go("/superadmin"); } }
            }
        }
    }

    // Main area: rounded top-left corner on the page background.
    Rectangle {
        id: main
        anchors { left: nav.right; right: parent.right; top: topBar.bottom; bottom: parent.bottom }
        color: Theme.bg
        radius: 20
        clip: true
        Rectangle { anchors { right: parent.right; top: parent.top } width: 20; height: 20; color: Theme.bg }
        Rectangle { anchors { left: parent.left; bottom: parent.bottom } width: 20; height: 20; color: Theme.bg }
        Rectangle { anchors { right: parent.right; bottom: parent.bottom } width: 20; height: 20; color: Theme.bg }

        SuspendedNotice { anchors.fill: parent; visible: frame.suspended }

        // Rebuilt whenever the first path segment changes.
        Loader {
            id: section
            anchors.fill: parent
            visible: !frame.suspended
            property string key: router.section
            onKeyChanged: { sourceComponent = undefined; sourceComponent = sectionComponent; }
            sourceComponent: sectionComponent
        }
    }

    Component {
        id: sectionComponent
        Loader {
            sourceComponent: frame.router.section === "chat" ? chatScreen
                             : frame.router.section === "calendario" ? calendarPage
                             : frame.router.section === "reuniones" ? meetingsScreen
                             : frame.router.section === "equipos" ? teamsScreen
                             : frame.router.section === "organizacion" ? organizationScreen
                             : frame.router.section === "archivos" ? fileBrowser : placeholder
            Component { id: chatScreen; ChatScreen { router: frame.router } }
            Component { id: meetingsScreen; MeetingsScreen { router: frame.router } }
            Component { id: calendarPage; CalendarPage { router: frame.router } }
            Component { id: teamsScreen; TeamsScreen { router: frame.router } }
            Component { id: organizationScreen; OrganizationScreen { router: frame.router } }
            Component { id: fileBrowser; FileBrowser { router: frame.router } }
            Component { id: placeholder; SectionPlaceholder { router: frame.router } }
        }
    }

    HelpDialog { id: help; onSupportRequested: frame.go("/admin/soporte") }
}
