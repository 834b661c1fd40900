import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// 36-pixel square icon-only button. Its label is both the tooltip and the accessible name;
// `badge` shows a lime dot at the top right.
T.Button {
    id: control
    property string iconName
    property string label
    property bool badge: false
    property bool chrome: false
    property alias onChrome: control.chrome // older spelling
    property bool active: false
    property bool danger: false
    property bool autofocus: false
    property real iconSize: 18
    property int boxSize: 36

    implicitWidth: boxSize
    implicitHeight: boxSize
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1 : 0.45

    Accessible.role: Accessible.Button
    Accessible.name: label

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            control.clicked();
            event.accepted = true;
        }
    }

    readonly property color iconColor: danger ? Theme.danger
                                     : chrome ? Theme.chromeText
                                     : (hovered || active) ? Theme.text : Theme.muted

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: control.iconName
            size: control.iconSize
            color: control.iconColor
        }
    }
    background: Rectangle {
        radius: Theme.radiusControl
        color: {
            const on = control.down || control.hovered || control.active;
            if (!on)
                return "transparent";
            if (control.chrome)
                return Theme.chrome2;
            return control.danger ? Theme.dangerSoft : Theme.surface2;
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -2
            radius: parent.radius + 2
            color: "transparent"
            border.width: 2
            border.color: control.chrome ? Theme.accent : Theme.primary
            opacity: 0.6
            visible: control.visualFocus
        }
    }

    Rectangle {
        visible: control.badge
        width: 10
        height: 10
        radius: 5
        x: control.width - width - 6
        y: 6
        color: Theme.lime
        border.width: 2
        border.color: control.chrome ? (control.hovered ? Theme.chrome2 : Theme.chrome) : Theme.surface
    }

    Loader {
        active: control.hovered && control.label !== ""
        // qmllint disable unqualified
        sourceComponent: ToolTip {
            parent: control
            text: control.label
            visible: true
        }
        // qmllint enable unqualified
    }
}
