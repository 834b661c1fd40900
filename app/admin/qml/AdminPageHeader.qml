import QtQuick
import Korvi.Ui

// A page's title, optional muted text under it and optional actions on the right.
Item {
    id: header
    property string title
    property string text
    default property alias actions: actionRow.data
    width: parent ? parent.width : 600
    implicitHeight: Math.max(texts.implicitHeight, actionRow.implicitHeight) + 8

    Column {
        id: texts
        anchors { left: parent.left; right: actionRow.left; rightMargin: 16 }
        spacing: 4
        Label {
            width: parent.width
            text: header.title
            font.pixelSize: Theme.fontHeading
            font.weight: Font.Bold
            Accessible.role: Accessible.Heading
        }
        Label { width: parent.width; visible: header.text !== ""; text: header.text; muted: true; wrapMode: Text.Wrap }
    }
    Row {
        id: actionRow
        anchors.right: parent.right
        spacing: 8
    }
}
