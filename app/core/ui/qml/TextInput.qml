import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// Single-line input, 40 pixels high, primary focus ring. `password` hides the text,
// `iconName` adds a leading icon (a search field, say).
T.TextField {
    id: control
    property string label
    property bool invalid: false
    property bool autofocus: false
    property bool password: false
    property string iconName: ""
    readonly property bool autofocusCandidate: true

    implicitWidth: 240
    implicitHeight: Theme.controlMedium
    leftPadding: iconName !== "" ? 38 : 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: Qt.AlignVCenter
    echoMode: password ? T.TextField.Password : T.TextField.Normal
    selectByMouse: true
    passwordCharacter: "\u2022"
    hoverEnabled: true
    color: Theme.text
    placeholderTextColor: Theme.muted
    selectionColor: Theme.primarySoft
    selectedTextColor: Theme.text
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    opacity: enabled ? 1 : 0.6

    Accessible.role: Accessible.EditableText
    Accessible.name: label !== "" ? label : placeholderText
    // Qt 6.4 drops the accessible name of a password edit; the echo mode already hides it.
    Accessible.passwordEdit: false

    // The template draws no placeholder of its own.
    Text {
        x: control.leftPadding
        width: control.width - control.leftPadding - control.rightPadding
        anchors.verticalCenter: parent.verticalCenter
        visible: control.text === "" && control.preeditText === ""
        text: control.placeholderText
        color: control.placeholderTextColor
        font: control.font
        elide: Text.ElideRight
        textFormat: Text.PlainText
        Accessible.ignored: true
    }

    background: FieldFrame {
        control: control
        Icon {
            visible: control.iconName !== ""
            name: control.iconName
            size: 17
            color: Theme.muted
            x: 12
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
