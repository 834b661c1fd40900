pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// A control-bar button on the call's dark background: icon, accessible label, its own tooltip
// text (the label with its shortcut), red when `danger`, an optional count badge.
T.Button {
    id: control
    property string iconName
    property string label
    property string tip: label
    property bool danger: false
    property bool active: false
    property bool busy: false
    property int badgeCount: 0
    property bool wide: false
    property string caption: ""

    implicitWidth: wide ? Math.max(Theme.controlLarge, captionText.implicitWidth + 52) : Theme.controlLarge
    implicitHeight: Theme.controlLarge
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

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 8
            Spinner {
                visible: control.busy
                anchors.verticalCenter: parent.verticalCenter
                color: Theme.chromeText
                size: 18
            }
            Icon {
                visible: !control.busy
                anchors.verticalCenter: parent.verticalCenter
                name: control.iconName
                size: 20
                color: control.danger ? Theme.dangerContrast : Theme.chromeText
            }
            Text {
                id: captionText
                visible: control.wide && control.caption !== ""
                anchors.verticalCenter: parent.verticalCenter
                text: control.caption
                color: control.danger ? Theme.dangerContrast : Theme.chromeText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontCaption
                font.weight: Font.DemiBold
                Accessible.ignored: true
            }
        }
    }
    background: Rectangle {
        radius: control.wide ? Theme.radiusControl : width / 2
        color: control.danger ? Theme.danger
             : (control.active || control.down || control.hovered) ? Theme.chrome2
             : Qt.lighter(Theme.chrome, 1.35)
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
    Badge {
        count: control.badgeCount
        x: control.width - width + 4
        y: -4
    }
    ToolTip {
        y: -height - 8
        text: control.tip
        visible: control.hovered && control.tip !== ""
    }
}
