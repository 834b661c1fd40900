pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Console

// Superadministradores: name one by e-mail, remove one while another remains.
PageColumn {
    id: page
    required property Router router
    property string ticketId

    AdminRoster {
        id: admins
        onAdded: ok => { if (ok) emailInput.text = ""; }
    }

    PageHeader {
        title: "Superadministradores"
        text: "Acceso total a la plataforma. Sólo se puede nombrar a cuentas con correo verificado; siempre debe quedar al menos uno."
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        TextInput {
            id: emailInput
            Layout.fillWidth: true
            Layout.maximumWidth: 420
            label: "Correo"
            placeholderText: "persona@korvi.app"
            iconName: "mail"
            onAccepted: if (admins.ready(text)) admins.add(text)
        }
        Button {
            text: "Nombrar"
            iconName: "crown"
            enabled: admins.ready(emailInput.text)
            onClicked: admins.add(emailInput.text)
        }
        Item { Layout.fillWidth: true }
    }

    Card {
        Layout.fillWidth: true
        padding: 8
        Column {
            width: parent.width
            spacing: 0
            Spinner { anchors.horizontalCenter: parent.horizontalCenter; visible: admins.loading }
            Column {
                width: parent.width
                Repeater {
                    model: admins.rows
                    delegate: Item {
                        id: adminRow
                        required property string id
                        required property string full_name
                        required property string email
                        required property string line
                        required property bool self
                        width: parent.width
                        height: 60
                        Accessible.role: Accessible.Row
                        Accessible.name: email
                        Separator { anchors.bottom: parent.bottom }
                        Column {
                            anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                            spacing: 2
                            Label { text: adminRow.full_name + (adminRow.self ? " (tú)" : ""); font.weight: Font.DemiBold }
                            Label { text: adminRow.line; muted: true; font.pixelSize: Theme.fontCaption }
                        }
                        Button {
                            anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                            size: "small"
                            variant: "ghostDanger"
                            text: "Quitar"
                            Accessible.name: "Quitar " + adminRow.email
                            enabled: admins.rows.count > 1
                            onClicked: admins.remove(adminRow.id, adminRow.email)
                        }
                    }
                }
            }
        }
    }
}
