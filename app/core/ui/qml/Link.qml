import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// Inline text action in the primary colour.
T.AbstractButton {
    id: control
    property int pixelSize: Theme.fontCaption
    property bool danger: false
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    padding: 0
    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    Accessible.role: Accessible.Link
    Accessible.name: text
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            control.clicked();
            event.accepted = true;
        }
    }
    contentItem: Text {
        id: label
        text: control.text
        color: control.danger ? Theme.danger : (control.hovered ? Theme.primaryHover : Theme.primary)
        font.family: Theme.fontFamily
        font.pixelSize: control.pixelSize
        font.weight: Font.DemiBold
        font.underline: control.hovered || control.visualFocus
        textFormat: Text.PlainText
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
