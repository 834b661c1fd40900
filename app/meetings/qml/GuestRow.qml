import QtQuick
import QtQuick.Layouts
import Korvi.Ui

// One guest of the panel: a dot, the name (as the guest typed it, shown as plain text), a
// detail line, and the actions the row offers.
RowLayout {
    id: row
    required property var guest
    property bool dark: false
    property bool showDot: true
    default property alias actions: actionRow.data

    spacing: 10
    Accessible.role: Accessible.ListItem
    Accessible.name: guest.display_name

    Rectangle {
        visible: row.showDot
        Layout.preferredWidth: 8
        Layout.preferredHeight: 8
        radius: 4
        color: row.guest.inCall ? Theme.emerald : Theme.muted
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0
        Label {
            Layout.fillWidth: true
            text: row.guest.display_name
            color: row.dark ? Theme.chromeText : Theme.text
        }
        Label {
            Layout.fillWidth: true
            visible: text !== ""
            text: row.guest.detail
            color: row.dark ? Theme.chromeText : Theme.muted
            opacity: row.dark ? 0.7 : 1
            font.pixelSize: Theme.fontCaption
        }
    }
    RowLayout {
        id: actionRow
        spacing: 6
    }
}
