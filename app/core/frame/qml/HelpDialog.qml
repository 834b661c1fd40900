pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Shell

Modal {
    id: dialog
    signal supportRequested()
    title: "Ayuda y atajos de teclado"
    readonly property string mod: Shell.primaryModifierLabel

    GridLayout {
        width: parent.width
        columns: 2
        columnSpacing: 20
        rowSpacing: 12
        Repeater {
            model: [
                [dialog.mod + " K", "Buscar personas, conversaciones y mensajes"],
                [dialog.mod + " 1 … 6", "Ir a Actividad, Chat, Equipos, Calendario, Reuniones, Archivos"],
                [dialog.mod + " [  /  " + dialog.mod + " ]", "Atrás / adelante"],
                ["Enter", "Enviar mensaje"],
                ["Shift + Enter", "Nueva línea en el mensaje"],
                ["Esc", "Cerrar ventanas y paneles"]
            ]
            delegate: Item {
                id: shortcutKeys
                required property var modelData
                required property int index
                Layout.row: index
                Layout.column: 0
                implicitWidth: keys.implicitWidth + 16
                implicitHeight: 28
                Rectangle {
                    anchors.fill: parent
                    radius: 6
                    color: Theme.surface2
                    border.color: Theme.border
                    Text { id: keys; anchors.centerIn: parent; text: shortcutKeys.modelData[0]; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.fontCaption; font.weight: Font.DemiBold }
                }
            }
        }
        Repeater {
            model: [
                "Buscar personas, conversaciones y mensajes",
                "Ir a Actividad, Chat, Equipos, Calendario, Reuniones, Archivos",
                "Atrás / adelante", "Enviar mensaje", "Nueva línea en el mensaje", "Cerrar ventanas y paneles"
            ]
            delegate: Text {
                required property string modelData
                required property int index
                Layout.row: index
                Layout.column: 1
                Layout.fillWidth: true
                text: modelData
                wrapMode: Text.WordWrap
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontBody
            }
        }
        Text {
            Layout.row: 6
            Layout.columnSpan: 2
            Layout.fillWidth: true
            Layout.topMargin: 8
            wrapMode: Text.WordWrap
            textFormat: Text.StyledText
            text: "¿Necesitas ayuda adicional? Escribe al equipo de KORVI desde <a href=\"soporte\">Soporte</a>."
            linkColor: Theme.primary
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontCaption
            onLinkActivated: { dialog.close(); dialog.supportRequested(); }
        }
    }
    footer: Button { text: "Entendido"; onClicked: dialog.close() }
}
