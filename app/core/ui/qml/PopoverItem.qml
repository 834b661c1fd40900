import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// A row of a popover menu: optional icon or coloured dot, text, optional trailing text and a
// check mark when `checked`.
T.ItemDelegate {
    id: row
    property string iconName
    property color dotColor: "transparent"
    property string trailing
    property color trailingColor: Theme.muted
    property bool danger: false
    property bool selected: false

    width: parent ? parent.width : implicitWidth
    implicitWidth: Math.max(180, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 36
    leftPadding: 10
    rightPadding: 10
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.MenuItem
    Accessible.name: text
    Accessible.checked: selected

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            row.clicked();
            event.accepted = true;
        }
    }

    contentItem: Item {
        id: content
        implicitWidth: line.implicitWidth + (row.selected ? 26 : 0)
        implicitHeight: line.implicitHeight
        // What the main text must leave free: the dot, the icon, the trailing text, the check.
        readonly property real reserved: (dot.visible ? dot.width + line.spacing : 0)
                                         + (glyph.visible ? glyph.width + line.spacing : 0)
                                         + (trailingText.visible ? trailingText.implicitWidth + line.spacing : 0)
                                         + (check.visible ? check.width + line.spacing : 0)
        Row {
            id: line
            spacing: 10
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                id: dot
                visible: row.dotColor.a > 0
                width: 9
                height: 9
                radius: 4.5
                color: row.dotColor
                anchors.verticalCenter: parent.verticalCenter
            }
            Icon {
                id: glyph
                visible: row.iconName !== ""
                name: row.iconName
                size: 17
                color: row.danger ? Theme.danger : Theme.muted
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                width: Math.max(20, Math.min(implicitWidth, content.width - content.reserved))
                text: row.text
                color: row.danger ? Theme.danger : Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontBody - 0.5
                font.weight: row.selected ? Font.DemiBold : Font.Normal
                elide: Text.ElideRight
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: trailingText
                visible: row.trailing !== ""
                text: row.trailing
                color: row.trailingColor
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSmall
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Icon {
            id: check
            visible: row.selected
            name: "check"
            size: 16
            color: Theme.primary
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: 8
        color: row.down ? Qt.darker(Theme.surface2, Theme.dark ? 0.85 : 1.03)
             : (row.hovered || row.visualFocus) ? (row.danger ? Theme.dangerSoft : Theme.surface2) : "transparent"
    }
}
