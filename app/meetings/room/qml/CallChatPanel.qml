pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Meetings

// The call's chat: every message of this connection, newest at the bottom, and the input.
ColumnLayout {
    id: panel
    required property CallChat chat
    spacing: 10

    function submit() {
        if (panel.chat.send(input.text))
            input.text = "";
    }

    Label {
        visible: panel.chat.count === 0
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Theme.chromeText
        opacity: 0.75
        text: "Los mensajes son visibles para quienes están en la llamada y no se guardan."
    }
    ListView {
        id: list
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        spacing: 12
        model: panel.chat
        onCountChanged: positionViewAtEnd()
        Component.onCompleted: positionViewAtEnd()
        delegate: Column {
            id: message
            required property string name
            required property string time
            required property string message
            width: list.width
            spacing: 3
            Label {
                width: parent.width
                text: message.name + " · " + message.time
                color: Theme.chromeText
                opacity: 0.7
                font.pixelSize: Theme.fontSmall
                font.weight: Font.DemiBold
            }
            SelectableText {
                width: parent.width
                text: message.message
                color: Theme.chromeText
                wrapMode: TextEdit.Wrap
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        TextInput {
            id: input
            Layout.fillWidth: true
            label: "Mensaje de la reunión"
            placeholderText: "Escribe un mensaje…"
            maximumLength: 1000
            Component.onCompleted: forceActiveFocus()
            onAccepted: panel.submit()
        }
        Button {
            text: "Enviar"
            iconName: "send"
            enabled: input.text.trim() !== ""
            onClicked: panel.submit()
        }
    }
}
