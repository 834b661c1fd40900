pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Console

// Planes: each plan's name and maximum of active people.
PageColumn {
    id: page
    required property Router router
    property string ticketId
    busy: plans.loading

    PlanCatalogue { id: plans }

    PageHeader {
        title: "Planes"
        text: "El máximo de personas se aplica en el servidor al aceptar invitaciones y al reactivar miembros. KORVI no cobra: los planes sólo fijan límites."
    }

    Card {
        Layout.fillWidth: true
        padding: 8
        Column {
            width: parent.width
            Repeater {
                model: plans.rows
                delegate: Item {
                    id: planRow
                    required property string id
                    required property string name
                    required property string title
                    required property string limitText
                    required property string maxText
                    width: parent.width
                    height: 60
                    Accessible.role: Accessible.Row
                    Accessible.name: title
                    Separator { anchors.bottom: parent.bottom; visible: planRow.id !== "" }
                    Column {
                        anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                        spacing: 2
                        Label { text: planRow.title; font.weight: Font.DemiBold }
                        Label { text: planRow.limitText; muted: true; font.pixelSize: Theme.fontCaption }
                    }
                    Button {
                        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                        size: "small"
                        variant: "secondary"
                        iconName: "pencil"
                        text: "Editar"
                        Accessible.name: "Editar " + planRow.title
                        onClicked: planDialog.openFor(planRow.id, planRow.name, planRow.maxText)
                    }
                }
            }
        }
    }

    PlanDialog { id: planDialog; catalogue: plans }
}
