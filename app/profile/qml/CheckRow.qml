import QtQuick
import Korvi.Ui

// A checkbox with its label; the label is the accessible name.
Item {
    id: row
    property string text
    property bool checked: false
    signal toggled(bool checked)

    implicitWidth: box.width + 8 + label.implicitWidth
    implicitHeight: Math.max(28, label.implicitHeight)
    opacity: enabled ? 1 : 0.5
    activeFocusOnTab: true
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checked: checked
    Accessible.onPressAction: flip()
    Keys.onSpacePressed: flip()

    function flip() {
        if (!enabled)
            return;
        checked = !checked;
        toggled(checked);
    }

    Rectangle {
        id: box
        width: 18
        height: 18
        radius: 5
        anchors.verticalCenter: parent.verticalCenter
        color: row.checked ? Theme.primary : Theme.surface
        border.color: row.checked ? Theme.primary : (row.activeFocus ? Theme.primary : Theme.border)
        border.width: 1.5
        Icon { anchors.centerIn: parent; name: "check"; size: 13; color: Theme.primaryContrast; visible: row.checked }
    }
    Label {
        id: label
        anchors { left: box.right; leftMargin: 8; verticalCenter: parent.verticalCenter }
        text: row.text
    }
    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: row.flip() }
}
