pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Korvi.Ui
import Korvi.Shell
import Korvi.Account
import Korvi.Router
import Korvi.Frame
import Korvi.Org
import Korvi.Messaging
import Korvi.Calendar
import Korvi.Notifications
import Korvi.Admin

// The workspace: top bar, left navigation and the routed main area.
Rectangle {
    id: frame
    required property Router router
    // App-wide holders that live while the frame exists (a company switch rebuilds them).
    PeopleRoster { id: roster }
    UnreadCounter { id: unread }
    ReminderEngine { id: reminders }
    NotificationCentre { id: notifications }
    readonly property int unreadTotal: unread.total
    readonly property string location: FrameActions.resolveWorkspaceLocation(router.location)
    readonly property bool suspended: Account.current.org.status === "suspended"

    color: Theme.chrome

    // Routes outside the table silently become "/".
    onLocationChanged: if (location !== router.location) router.navigate(location, true)

    function go(path) { router.navigate(path); }

    // Window-wide shortcuts with the primary modifier (Qt maps Ctrl to Command on a Mac).
    Shortcut { sequence: "Ctrl+K"; onActivated: globalSearch.open() }
    Shortcut { sequence: "Ctrl+["; onActivated: frame.router.back() }
    Shortcut { sequence: "Ctrl+]"; onActivated: frame.router.forward() }
    Repeater {
        model: SectionModel { place: SectionModel.Navigation }
        Item {
            id: sectionShortcut
            required property int shortcut
            required property string route
            Shortcut {
                enabled: sectionShortcut.shortcut > 0
                sequence: "Ctrl+" + sectionShortcut.shortcut
                onActivated: frame.go(sectionShortcut.route)
            }
        }
    }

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
            IconButton { iconName: "chevron-left"; label: "Atrás"; chrome: true; enabled: frame.router.canGoBack; onClicked: frame.router.back() }
            IconButton { iconName: "chevron-right"; label: "Adelante"; chrome: true; enabled: frame.router.canGoForward; onClicked: frame.router.forward() }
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
                    MouseArea { id: searchArea; anchors.fill: parent; hoverEnabled: true; cursorShape: Qt.PointingHandCursor; onClicked: globalSearch.open() }
                }
            }
            NotificationBell { centre: notifications; chrome: true; onNavigate: route => frame.go(route) }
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
            model: SectionModel { place: SectionModel.Navigation }
            delegate: NavItem {
                required property string key
                required property string route
                required label
                required iconName
                active: key === "" ? frame.router.path === "/"
                        : (frame.router.path === route || frame.router.path.startsWith(route + "/"))
                badge: key === "chat" ? Format.badgeText(frame.unreadTotal) : ""
                onClicked: frame.go(route)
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
                Repeater {
                    model: SectionModel { place: SectionModel.More }
                    delegate: PopoverItem {
                        required property string route
                        required property string label
                        required iconName
                        text: label
                        onClicked: { more.close(); frame.go(route); }
                    }
                }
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

        // Rebuilt whenever the first path segment changes; screens take the router when created.
        Loader {
            id: section
            anchors.fill: parent
            visible: !frame.suspended
            property string key: frame.router.section
            function rebuild() {
                setSource("");
                // Home's "Actividad reciente" reads the frame's notifications centre.
                const props = key === "" ? { router: frame.router, notifications: notifications }
                                         : { router: frame.router };
                setSource(FrameActions.sectionScreen(key), props);
            }
            onKeyChanged: rebuild()
            Component.onCompleted: rebuild()
        }

        // `clip` cuts square: screens that paint their panes edge to edge would hide the
        // rounded corner, so the chrome outside the arc is drawn over them.
        Shape {
            id: corner
            width: main.radius
            height: main.radius
            layer.enabled: true
            layer.samples: 4
            ShapePath {
                strokeColor: "transparent"
                fillColor: frame.color
                startX: 0; startY: 0
                PathLine { x: corner.width; y: 0 }
                PathArc {
                    x: 0; y: corner.height
                    radiusX: corner.width; radiusY: corner.height
                    direction: PathArc.Counterclockwise
                }
                PathLine { x: 0; y: 0 }
            }
        }
    }

    GlobalSearch { id: globalSearch; onNavigate: route => frame.go(route) }
    // `korvi:person` from anywhere opens the one person card.
    PersonDialogHost { id: personHost; onNavigate: route => frame.go(route) }
    Connections {
        target: ChatEvents
        function onPerson(userId) { personHost.show(userId); }
    }
    HelpDialog { id: help; onSupportRequested: frame.go("/admin/soporte") }
}
