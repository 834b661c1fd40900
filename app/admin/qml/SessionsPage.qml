pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Org
import Korvi.Admin

// "Sesiones": sign-ins grouped by person, with "Cerrar" and "Cerrar todas" where allowed.
Column {
    id: page
    spacing: 16
    SessionsData { id: sessions }
    Component.onCompleted: sessions.reload()

    function closeOne(sessionId, name, device) {
        Dialogs.confirm("Cerrar sesión", (name || "El usuario") + " deberá iniciar sesión de nuevo en " + device + ".", "Cerrar sesión", true).then(ok => {
            if (!ok)
                return;
            sessions.closeOne(sessionId).then(r => {
                if (r.error)
                    Dialogs.toast(r.error, "danger");
                else
                    Dialogs.toast("Sesión cerrada");
            });
        });
    }
    function closeAll(userId, name) {
        Dialogs.confirm("Cerrar todas las sesiones", (name || "este usuario") + " deberá iniciar sesión de nuevo en todos sus dispositivos.", "Cerrar todas", true).then(ok => {
            if (!ok)
                return;
            sessions.closeAll(userId).then(r => {
                if (r.error)
                    Dialogs.toast(r.error, "danger");
                else
                    Dialogs.toast(r.value + " sesión(es) cerrada(s)");
            });
        });
    }

    AdminPageHeader {
        title: "Sesiones"
        text: "Dispositivos con sesión iniciada en KORVI por los miembros de tu empresa. Cerrar una sesión invalida su acceso al renovar el token (máx. 1 hora)."
        Button { text: "Actualizar"; iconName: "refresh-cw"; variant: "secondary"; onClicked: sessions.reload() }
    }
    Spinner { visible: sessions.loading; anchors.horizontalCenter: parent.horizontalCenter }
    Label { visible: !sessions.loading && sessions.error !== ""; text: sessions.error; color: Theme.danger }
    Label { visible: !sessions.loading && sessions.error === "" && sessions.sessionCount === 0; text: "No hay sesiones activas."; muted: true }

    Column {
        width: parent.width
        visible: !sessions.loading && sessions.error === ""
        spacing: 0
        Repeater {
            model: sessions.rows
            delegate: Rectangle {
                id: row
                required property string kind
                required property string userId
                required property string name
                required property string subtitle
                required property bool canCloseAll
                required property string sessionId
                required property string device
                required property bool current
                required property string line
                required property bool canClose
                required property string moreLabel
                width: parent.width
                height: kind === "group" ? 68 : kind === "more" ? 40 : 58
                color: Theme.surface
                border.color: Theme.border
                // Group header
                Item {
                    visible: row.kind === "group"
                    anchors.fill: parent
                    PersonAvatar { id: av; x: 16; userId: row.userId; size: 36; anchors.verticalCenter: parent.verticalCenter }
                    Column {
                        anchors { left: av.right; leftMargin: 12; verticalCenter: parent.verticalCenter }
                        Label { text: row.name; font.weight: Font.DemiBold }
                        Label { text: row.subtitle; muted: true; font.pixelSize: Theme.fontSmall }
                    }
                    Button {
                        visible: row.canCloseAll
                        anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                        text: "Cerrar todas"
                        size: "small"
                        variant: "ghostDanger"
                        Accessible.name: "Cerrar todas las sesiones de " + row.name
                        onClicked: page.closeAll(row.userId, row.name)
                    }
                }
                // One sign-in
                Item {
                    visible: row.kind === "session"
                    anchors.fill: parent
                    Icon { id: dev; x: 28; name: "monitor"; size: 18; color: Theme.muted; anchors.verticalCenter: parent.verticalCenter }
                    Column {
                        anchors { left: dev.right; leftMargin: 12; right: closeButton.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
                        Row {
                            spacing: 8
                            Label { text: row.device }
                            Rectangle {
                                visible: row.current
                                width: tag.implicitWidth + 12; height: 18; radius: 9
                                color: Theme.primarySoft
                                Label { id: tag; anchors.centerIn: parent; text: "Esta sesión"; color: Theme.primary; font.pixelSize: Theme.fontTiny }
                            }
                        }
                        Label { width: parent.width; text: row.line; muted: true; font.pixelSize: Theme.fontSmall }
                    }
                    Button {
                        id: closeButton
                        visible: row.canClose
                        anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                        text: "Cerrar"
                        size: "small"
                        variant: "secondary"
                        Accessible.name: "Cerrar " + row.device + " de " + row.name
                        onClicked: page.closeOne(row.sessionId, row.name, row.device)
                    }
                }
                Link {
                    visible: row.kind === "more"
                    x: 58
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.moreLabel
                    onClicked: sessions.expand(row.userId)
                }
            }
        }
    }
}
