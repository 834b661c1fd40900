pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Console

// Auditoría de plataforma: what staff did from the console, newest first.
PageColumn {
    id: page
    required property Router router
    property string ticketId
    busy: audit.loading

    PlatformAuditLog { id: audit }

    PageHeader {
        title: "Auditoría de plataforma"
        text: "Acciones de superadministradores. Las empresas no ven este registro."
    }

    Card {
        Layout.fillWidth: true
        padding: 8
        Column {
            width: parent.width
            spacing: 0
            Label {
                visible: audit.rows.count === 0
                width: parent.width
                topPadding: 20
                bottomPadding: 20
                horizontalAlignment: Text.AlignHCenter
                text: "Sin registros."
                muted: true
            }
            Column {
                width: parent.width
                Repeater {
                    model: audit.rows
                    delegate: Item {
                        id: entry
                        required property string line
                        required property string when
                        width: parent.width
                        height: Math.max(44, text.implicitHeight + 20)
                        Accessible.role: Accessible.Row
                        Accessible.name: line
                        Separator { anchors.bottom: parent.bottom }
                        Label {
                            id: text
                            anchors { left: parent.left; right: time.left; leftMargin: 12; rightMargin: 16; verticalCenter: parent.verticalCenter }
                            text: entry.line
                            wrapMode: Text.Wrap
                        }
                        Label {
                            id: time
                            anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                            text: entry.when
                            muted: true
                            font.pixelSize: Theme.fontCaption
                        }
                    }
                }
            }
        }
    }
}
