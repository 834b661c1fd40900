import QtQuick
import QtQuick.Layouts
import Korvi.Ui

// Title and text of a console page, with actions at the right.
RowLayout {
    id: header
    property string title
    property string text
    default property alias actions: actionRow.data
    Layout.fillWidth: true
    spacing: 16
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6
        Text {
            Layout.fillWidth: true
            text: header.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontHeading
            font.weight: Font.Bold
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Label {
            Layout.fillWidth: true
            visible: header.text !== ""
            text: header.text
            muted: true
            wrapMode: Text.Wrap
        }
    }
    Row {
        id: actionRow
        Layout.alignment: Qt.AlignTop
        spacing: 10
    }
}
