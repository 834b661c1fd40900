pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Account
import Korvi.Profile

// Card 3: the user's own sign-ins; this device is marked, any other may be closed.
Card {
    id: card
    required property ProfilePage page
    title: "Sesiones activas"
    iconName: "monitor"

    function report(promise, done) {
        promise.then(r => {
            if (r.error !== "")
                Dialogs.toast(r.error, "danger");
            else
                Dialogs.toast(done);
        });
    }
    function closeOthers() {
        Dialogs.confirm("Cerrar otras sesiones", "Se cerrará la sesión en todos los demás dispositivos.",
                        "Cerrar sesiones", true).then(ok => {
            if (ok)
                card.report(card.page.closeOthers(), "Sesiones cerradas");
        });
    }
    function closeOne(id, device) {
        Dialogs.confirm("Cerrar sesión", "Deberás iniciar sesión de nuevo en " + device + ".",
                        "Cerrar sesión", true).then(ok => {
            if (ok)
                card.report(card.page.closeSession(id), "Sesión cerrada");
        });
    }

    actions: [
        Button {
            text: "Cerrar las demás"
            size: "small"
            variant: "secondary"
            enabled: card.page.sessions.length >= 2
            onClicked: card.closeOthers()
        },
        Button {
            text: "Cerrar esta sesión"
            size: "small"
            variant: "ghost"
            iconName: "log-out"
            onClicked: Account.signOut()
        }
    ]

    Column {
        width: parent.width
        spacing: 2
        Repeater {
            model: card.page.sessions
            Item {
                id: row
                required property var modelData
                required property int index
                width: parent.width
                height: 56
                Separator { width: parent.width; visible: row.index > 0 }
                RowLayout {
                    anchors { fill: parent; leftMargin: 4; rightMargin: 4 }
                    spacing: 12
                    Icon { name: "monitor"; size: 18; color: Theme.muted }
                    Label {
                        Layout.fillWidth: true
                        text: row.modelData.device
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        visible: row.modelData.current
                        radius: height / 2
                        color: Theme.primarySoft
                        implicitWidth: tag.implicitWidth + 14
                        implicitHeight: tag.implicitHeight + 4
                        Label {
                            id: tag
                            anchors.centerIn: parent
                            text: "Esta sesión"
                            color: Theme.primary
                            font.pixelSize: Theme.fontSmall
                        }
                    }
                    Label { text: row.modelData.activity; muted: true; font.pixelSize: Theme.fontCaption }
                    Button {
                        visible: !row.modelData.current
                        text: "Cerrar"
                        size: "small"
                        variant: "ghost"
                        Accessible.name: "Cerrar " + row.modelData.device
                        onClicked: card.closeOne(row.modelData.id, row.modelData.device)
                    }
                }
            }
        }
    }
}
