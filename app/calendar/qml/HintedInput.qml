import QtQuick
import Korvi.Ui

// A text input that shows its placeholder while empty.
TextInput {
    id: input
    Label {
        x: input.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        visible: input.text === "" && input.preeditText === ""
        text: input.placeholderText
        muted: true
    }
}
