import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// Multi-line input: starts at 40 pixels and grows with its text.
T.TextArea {
    id: control
    property string label
    property bool invalid: false
    property bool autofocus: false
    property real minHeight: Theme.controlMedium
    readonly property bool autofocusCandidate: true

    implicitWidth: 240
    implicitHeight: Math.max(minHeight, contentHeight + topPadding + bottomPadding)
    padding: 10
    leftPadding: 12
    rightPadding: 12
    wrapMode: T.TextArea.Wrap
    selectByMouse: true
    hoverEnabled: true
    color: Theme.text
    placeholderTextColor: Theme.muted
    selectionColor: Theme.primarySoft
    selectedTextColor: Theme.text
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    opacity: enabled ? 1 : 0.6

    Accessible.role: Accessible.EditableText
    Accessible.multiLine: true
    Accessible.name: label !== "" ? label : placeholderText

    // The template draws no placeholder of its own.
    Text {
        x: control.leftPadding
        y: control.topPadding
        width: control.width - control.leftPadding - control.rightPadding
        visible: control.text === "" && control.preeditText === ""
        text: control.placeholderText
        color: control.placeholderTextColor
        font: control.font
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        Accessible.ignored: true
    }

    background: FieldFrame {
        control: control
    }
}
