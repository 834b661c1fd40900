import QtQuick
import Korvi.Ui
import Korvi.Account
import Korvi.Router
import Korvi.Org
import Korvi.Admin

// /admin: the sidebar of the sections the user may see and the current section's page.
// Any other path under /admin is replaced by the first visible section.
Item {
    id: screen
    required property Router router
    readonly property string section: nav.visible.length >= 0 ? nav.sectionOf(router.path) : ""
    readonly property string ticketId: {
        const parts = router.path.split("/");
        return section === "soporte" && parts.length > 3 ? parts[3] : "";
    }

    AdminNav { id: nav }
    StructureData { id: structureData }

    onSectionChanged: page.contentY = 0
    onTicketIdChanged: page.contentY = 0
    function fix() {
        if (!Account.permsReady)
            return;
        const target = nav.redirect(router.path);
        if (target !== "")
            router.navigate(target, true);
    }
    Connections {
        target: screen.router
        function onLocationChanged() { screen.fix(); }
    }
    Connections {
        target: nav
        function onVisibleChanged() { screen.fix(); }
    }
    Connections {
        target: Account
        function onPermsReadyChanged() { screen.fix(); }
    }
    Component.onCompleted: fix()

    Spinner { anchors.centerIn: parent; visible: !Account.permsReady; size: 32 }

    Rectangle {
        id: sidebar
        visible: Account.permsReady
        width: 240
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        color: Theme.surface
        border.color: Theme.border
        Column {
            x: 16
            y: 24
            width: parent.width - 32
            spacing: 4
            Label { text: "Administración"; font.pixelSize: Theme.fontTitle; font.weight: Font.Bold }
            Label { width: parent.width; text: Account.current.org.trade_name || ""; muted: true; font.pixelSize: Theme.fontCaption }
            Item { width: 1; height: 12 }
            Column {
                width: parent.width
                spacing: 2
                Accessible.role: Accessible.List
                Accessible.name: "Secciones de administración"
                Repeater {
                    model: nav.sections
                    delegate: Rectangle {
                        id: entry
                        required property string path
                        required property string label
                        required property string iconKey
                        readonly property bool current: screen.section === path // qmllint disable unqualified
                        width: parent.width
                        height: Theme.controlMedium
                        radius: Theme.radiusControl
                        color: current ? Theme.primarySoft : entryMouse.containsMouse ? Theme.surface2 : "transparent"
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Button
                        Accessible.name: label
                        Accessible.checked: current
                        Accessible.onPressAction: screen.router.navigate("/admin/" + path) // qmllint disable unqualified
                        Keys.onReturnPressed: screen.router.navigate("/admin/" + path) // qmllint disable unqualified
                        Row {
                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 10
                            Icon { name: entry.iconKey; size: 17; color: entry.current ? Theme.primary : Theme.muted; anchors.verticalCenter: parent.verticalCenter }
                            Label { text: entry.label; color: entry.current ? Theme.primary : Theme.text; font.weight: entry.current ? Font.DemiBold : Font.Normal }
                        }
                        MouseArea { id: entryMouse; anchors.fill: parent; hoverEnabled: true; cursorShape: Qt.PointingHandCursor; onClicked: screen.router.navigate("/admin/" + entry.path) } // qmllint disable unqualified
                    }
                }
            }
        }
    }

    Flickable {
        id: page
        visible: Account.permsReady
        anchors { left: sidebar.right; right: parent.right; top: parent.top; bottom: parent.bottom }
        contentWidth: width
        contentHeight: pageLoader.height + 64
        // A short page does not scroll, so nothing holds back the clicks on it.
        interactive: contentHeight > height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        Loader {
            id: pageLoader
            x: Math.max(24, (page.width - width) / 2)
            y: 32
            width: Math.min(1040, page.width - 48)
            sourceComponent: {
                switch (screen.section) {
                case "resumen": return summaryPage;
                case "empresa": return companyPage;
                case "usuarios": return usersPage;
                case "roles": return rolesPage;
                case "configuracion": return settingsPage;
                case "auditoria": return auditPage;
                case "sesiones": return sessionsPage;
                case "soporte": return screen.ticketId !== "" ? ticketPage : supportPage;
                }
                return null;
            }
        }
    }

    Component { id: summaryPage; SummaryPage { router: screen.router } } // qmllint disable unqualified
    Component { id: companyPage; CompanyPage {} }
    Component { id: usersPage; UsersPage { router: screen.router; structure: structureData; onPersonRequested: id => personHost.show(id) } } // qmllint disable unqualified
    Component { id: rolesPage; RolesPage {} }
    Component { id: settingsPage; SettingsPage {} }
    Component { id: auditPage; AuditPage {} }
    Component { id: sessionsPage; SessionsPage {} }
    Component { id: supportPage; SupportPage { router: screen.router } } // qmllint disable unqualified
    Component {
        id: ticketPage
        TicketPage {
            router: screen.router // qmllint disable unqualified
            ticketId: screen.ticketId // qmllint disable unqualified
            onScrollToEnd: page.contentY = Math.max(0, page.contentHeight - page.height) // qmllint disable unqualified
        }
    }

    PersonDialog {
        id: personHost
        structure: structureData
        function show(id) { userId = id; open(); }
        onNavigate: route => screen.router.navigate(route)
    }
}
