pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Account
import Korvi.Router
import Korvi.Console

// The platform console: its sidebar and the page the path names. Without the platform
// administrator flag only the restricted notice shows.
Item {
    id: console
    required property Router router
    readonly property bool allowed: ConsoleRoutes.allowed(Account.isPlatformAdmin)
    readonly property string section: ConsoleRoutes.section(router.path)
    readonly property string ticketId: ConsoleRoutes.ticketId(router.path)

    function go(path) { router.navigate(path); }
    function settle() {
        // Any other path under /superadmin becomes the overview.
        if (allowed && router.path.startsWith("/superadmin") && section === "")
            router.navigate(ConsoleRoutes.resolve(router.path), true);
    }
    Connections {
        target: console.router
        function onLocationChanged() { console.settle(); }
    }
    Component.onCompleted: settle()

    EmptyState {
        anchors.centerIn: parent
        visible: !console.allowed
        iconName: "lock"
        title: "Acceso restringido"
        text: "Esta sección es sólo para el equipo de KORVI."
    }

    Rectangle {
        id: sidebar
        visible: console.allowed
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        width: console.width < 1100 ? 224 : 240
        color: Theme.surface
        Rectangle { anchors { right: parent.right; top: parent.top; bottom: parent.bottom } width: 1; color: Theme.border }
        Column {
            anchors { fill: parent; margins: 16; topMargin: 22 }
            spacing: 2
            Label { text: "Superadmin"; font.pixelSize: Theme.fontTitle; font.weight: Font.Bold; leftPadding: 10 }
            Label { text: "Plataforma KORVI"; muted: true; font.pixelSize: Theme.fontCaption; leftPadding: 10 }
            Item { width: 1; height: 14 }
            Column {
                width: parent.width
                spacing: 2
                Accessible.role: Accessible.List
                Accessible.name: "Secciones de plataforma"
                Repeater {
                    model: ConsoleRoutes.sections()
                    delegate: ConsoleNavItem {
                        required property var modelData
                        width: parent.width
                        text: modelData.label
                        iconName: modelData.icon
                        active: console.section === modelData.key
                        onClicked: console.go(modelData.route)
                    }
                }
            }
        }
    }

    // A page is rebuilt when the section or the ticket changes.
    Loader {
        id: page
        visible: console.allowed
        anchors { left: sidebar.right; right: parent.right; top: parent.top; bottom: parent.bottom }
        readonly property string key: console.allowed ? console.section + "/" + console.ticketId : ""
        onKeyChanged: {
            setSource("");
            const file = {
                resumen: "OverviewPage.qml", empresas: "CompaniesPage.qml", planes: "PlansPage.qml",
                usuarios: "UsersPage.qml", solicitudes: "RequestsPage.qml",
                consumo: "LimitsPage.qml", superadmins: "AdminsPage.qml", auditoria: "AuditPage.qml",
                soporte: console.ticketId !== "" ? "TicketPage.qml" : "SupportPage.qml"
            }[console.section];
            if (file)
                setSource(Qt.resolvedUrl(file), { router: console.router, ticketId: console.ticketId });
        }
    }
}
