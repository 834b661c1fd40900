pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Console

// Empresas: search, plan per company, suspend with a reason and reactivate. Up to 500
// companies: the rows are a list view, so only those on screen are built.
Item {
    id: page
    required property Router router
    property string ticketId
    property alias directory: directory
    readonly property bool wide: list.width >= 1000

    CompanyDirectory { id: directory }

    Column {
        id: top
        width: list.width
        x: list.x
        topPadding: 32
        PageHeader {
            width: parent.width
            title: "Empresas"
            text: "Suspender bloquea en el servidor el acceso de todos sus miembros a los datos de la empresa; ven el motivo al entrar."
        }
        Item { width: 1; height: 20 }
        TextInput {
            width: Math.min(480, parent.width)
            iconName: "search"
            label: "Buscar empresas"
            placeholderText: "Buscar por nombre o identificador"
            text: directory.search
            onTextEdited: directory.search = text
        }
        Item { width: 1; height: 20 }
        Rectangle {
            width: parent.width
            height: 44
            radius: Theme.radiusCard
            color: Theme.surface
            border.color: Theme.border
            // Square bottom corners: the rows continue below.
            Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom; leftMargin: 1; rightMargin: 1 } height: Theme.radiusCard; color: Theme.surface }
            RowLayout {
                visible: page.wide
                anchors { fill: parent; leftMargin: 20; rightMargin: 20 }
                spacing: 12
                Repeater {
                    model: [["Empresa", -1], ["Personas", 80], ["Espacio", 90], ["Actividad", 140], ["Plan", 190], ["Estado", 100], ["", 110]]
                    delegate: Label {
                        required property var modelData
                        Layout.fillWidth: modelData[1] < 0
                        Layout.preferredWidth: modelData[1] < 0 ? 100 : modelData[1]
                        text: modelData[0]
                        muted: true
                        font.pixelSize: Theme.fontSmall
                        font.weight: Font.DemiBold
                    }
                }
            }
        }
        Rectangle {
            width: parent.width
            height: directory.loading || directory.rows.count === 0 ? 72 : 0
            visible: height > 0
            color: Theme.surface
            Rectangle { anchors { left: parent.left; top: parent.top; bottom: parent.bottom } width: 1; color: Theme.border }
            Rectangle { anchors { right: parent.right; top: parent.top; bottom: parent.bottom } width: 1; color: Theme.border }
            Spinner { anchors.centerIn: parent; visible: directory.loading }
            Label {
                anchors.centerIn: parent
                visible: !directory.loading && directory.rows.count === 0
                text: "Sin empresas"
                muted: true
            }
        }
    }

    ListView {
        id: list
        width: Math.min(1120, page.width - 64)
        x: (page.width - width) / 2
        anchors { top: top.bottom; bottom: parent.bottom }
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        bottomMargin: 48
        model: directory.rows
        ScrollBar.vertical: ScrollBar { parent: page; anchors { right: parent.right; top: list.top; bottom: list.bottom } }

        delegate: Rectangle {
            id: cell
            required property int index
            required property var model
            readonly property bool last: index === list.count - 1
            width: list.width
            implicitHeight: row.implicitHeight + (last ? Theme.radiusCard : 0)
            height: implicitHeight
            color: last ? "transparent" : Theme.surface
            // The last row closes the card with its rounded edge.
            Rectangle {
                visible: cell.last
                anchors.fill: parent
                radius: Theme.radiusCard
                color: Theme.surface
                border.color: Theme.border
                Rectangle { anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 1; rightMargin: 1 } height: Theme.radiusCard; color: Theme.surface }
            }
            Rectangle { anchors { left: parent.left; top: parent.top; bottom: parent.bottom } width: 1; color: Theme.border }
            Rectangle { anchors { right: parent.right; top: parent.top; bottom: parent.bottom } width: 1; color: Theme.border }
            CompanyRow {
                id: row
                anchors { left: parent.left; right: parent.right; leftMargin: 8; rightMargin: 8 }
                orgId: cell.model.id
                trade_name: cell.model.trade_name
                ownerLine: cell.model.ownerLine
                membersText: cell.model.membersText
                members: cell.model.members
                storageText: cell.model.storageText
                activityText: cell.model.activityText
                planIndex: cell.model.planIndex
                status: cell.model.status
                statusText: cell.model.statusText
                suspended_reason: cell.model.suspended_reason
                wide: page.wide
                plans: directory.plans
                onPlanChosen: planId => directory.setPlan(cell.model.id, planId)
                onReactivate: directory.reactivate(cell.model.id)
                onSuspend: suspendDialog.openFor(cell.model.id, cell.model.trade_name, cell.model.members)
            }
        }

    }

    SuspendDialog { id: suspendDialog; directory: directory }
}
