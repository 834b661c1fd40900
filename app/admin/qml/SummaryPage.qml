pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Account
import Korvi.Router
import Korvi.Admin

// "Resumen": four figures and, with `audit.view`, the latest administrative activity.
Column {
    id: page
    required property Router router
    readonly property bool manages: Account.can("members.manage")
    spacing: 20
    AdminSummary { id: summary }
    Component.onCompleted: summary.reload()

    AdminPageHeader { title: "Resumen"; text: "Estado general de tu empresa en KORVI." }

    Grid {
        id: cards
        width: parent.width
        columns: width > 900 ? 4 : 2
        spacing: 16
        readonly property real cardWidth: (width - (columns - 1) * spacing) / columns
        Repeater {
            model: [
                { title: "Personas activas", value: summary.active, line: summary.suspendedLine, link: page.manages ? "/admin/usuarios" : "", icon: "users" },
                { title: "Invitaciones pendientes", value: page.manages ? summary.pending : "—", line: "", link: page.manages ? "/admin/usuarios" : "", icon: "mail" },
                { title: "Almacenamiento", value: summary.storage, line: summary.storageLine, link: "", icon: "folder" },
                { title: "Soporte abierto", value: summary.support, line: "", link: "/admin/soporte", icon: "help-circle" }
            ]
            delegate: Rectangle {
                id: tile
                required property var modelData
                width: cards.cardWidth
                height: 112
                radius: Theme.radiusCard
                color: tileMouse.containsMouse && modelData.link !== "" ? Theme.surface2 : Theme.surface
                border.color: Theme.border
                Accessible.role: modelData.link !== "" ? Accessible.Button : Accessible.Grouping
                Accessible.name: modelData.title
                Accessible.onPressAction: if (modelData.link !== "") page.router.navigate(modelData.link)
                Column {
                    x: 18; y: 16
                    width: parent.width - 36
                    spacing: 4
                    Row {
                        spacing: 8
                        Icon { name: tile.modelData.icon; size: 16; color: Theme.muted }
                        Label { text: tile.modelData.title; muted: true; font.pixelSize: Theme.fontCaption }
                    }
                    Label { text: tile.modelData.value; font.pixelSize: Theme.fontHeading; font.weight: Font.Bold }
                    Label { width: parent.width; text: tile.modelData.line; muted: true; font.pixelSize: Theme.fontSmall }
                }
                MouseArea {
                    id: tileMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: tile.modelData.link !== ""
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.router.navigate(tile.modelData.link)
                }
            }
        }
    }

    Card {
        width: parent.width
        visible: Account.can("audit.view")
        title: "Actividad administrativa reciente"
        iconName: "activity"
        actions: [Button { text: "Ver todo"; size: "small"; variant: "ghost"; onClicked: page.router.navigate("/admin/auditoria") }]
        Label { visible: summary.activity.count === 0; text: "Sin actividad registrada."; muted: true }
        Column {
            width: parent.width
            Repeater {
                model: summary.activity
                delegate: Item {
                    id: act
                    required property string line
                    required property string when
                    width: parent.width
                    height: 36
                    Label { anchors.verticalCenter: parent.verticalCenter; width: parent.width - stamp.width - 12; text: act.line }
                    Label { id: stamp; anchors { right: parent.right; verticalCenter: parent.verticalCenter } text: act.when; muted: true; font.pixelSize: Theme.fontSmall }
                }
            }
        }
    }
}
