pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Console

// Usuarios: accounts across every company, account creation and closing all sign-ins.
PageColumn {
    id: page
    required property Router router
    property string ticketId

    AccountSearch { id: accounts }
    function run() {
        if (accounts.ready(searchInput.text))
            accounts.search(searchInput.text);
    }

    PageHeader {
        title: "Usuarios"
        text: "Las cuentas sólo se crean desde aquí (no hay registro público). Roles y datos dentro de una empresa los gestiona su administrador."
        Button { text: "Crear usuario"; iconName: "user-plus"; onClicked: createDialog.open() }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        TextInput {
            id: searchInput
            Layout.fillWidth: true
            Layout.maximumWidth: 480
            iconName: "search"
            label: "Buscar usuarios"
            placeholderText: "Correo o nombre (mín. 3 caracteres)"
            onAccepted: page.run()
        }
        Button {
            text: "Buscar"
            variant: "secondary"
            enabled: accounts.ready(searchInput.text)
            busy: accounts.loading
            onClicked: page.run()
        }
        Item { Layout.fillWidth: true }
    }

    Card {
        visible: accounts.searched
        Layout.fillWidth: true
        padding: 8
        Column {
            width: parent.width
            spacing: 0
            Label {
                visible: accounts.rows.count === 0
                width: parent.width
                topPadding: 20
                bottomPadding: 20
                horizontalAlignment: Text.AlignHCenter
                text: "Sin resultados."
                muted: true
            }
            Column {
                width: parent.width
                Repeater {
                    model: accounts.rows
                    delegate: Item {
                        id: accountRow
                        required property string id
                        required property string nameText
                        required property string email
                        required property bool email_confirmed
                        required property string line
                        required property int sessions
                        required property string sessionsText
                        width: parent.width
                        height: info.implicitHeight + 24
                        Accessible.role: Accessible.Row
                        Accessible.name: email
                        Separator { anchors.bottom: parent.bottom }
                        Column {
                            id: info
                            anchors { left: parent.left; right: side.left; leftMargin: 12; rightMargin: 12; verticalCenter: parent.verticalCenter }
                            spacing: 3
                            Row {
                                spacing: 8
                                Label { text: accountRow.nameText; font.weight: Font.DemiBold }
                                Label { text: accountRow.email; muted: true }
                                Label { visible: !accountRow.email_confirmed; text: "correo sin verificar"; color: Theme.warning; font.pixelSize: Theme.fontCaption }
                            }
                            Label { width: parent.width; text: accountRow.line; muted: true; font.pixelSize: Theme.fontSmall; wrapMode: Text.Wrap }
                        }
                        Row {
                            id: side
                            anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                            spacing: 12
                            Label { text: accountRow.sessionsText; muted: true; anchors.verticalCenter: parent.verticalCenter }
                            Button {
                                visible: accountRow.sessions > 0
                                size: "small"
                                variant: "danger"
                                text: "Cerrar sesiones"
                                onClicked: accounts.closeSessions(accountRow.id, accountRow.email)
                            }
                        }
                    }
                }
            }
        }
    }

    CreateAccountDialog {
        id: createDialog
        onCreated: email => {
            searchInput.text = email;
            page.run();
        }
    }
}
