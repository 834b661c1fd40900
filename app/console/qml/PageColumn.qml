import QtQuick
import QtQuick.Layouts
import Korvi.Ui

// A console page: a wide centred column that scrolls; `busy` shows the centred spinner
// instead of the content.
Item {
    id: root
    property bool busy: false
    default property alias content: column.data
    Spinner { anchors.centerIn: parent; size: 32; visible: root.busy }
    Flickable {
        id: flick
        anchors.fill: parent
        visible: !root.busy
        contentWidth: width
        contentHeight: column.implicitHeight + 64
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}
        ColumnLayout {
            id: column
            width: Math.min(1120, flick.width - 64)
            x: (flick.width - width) / 2
            y: 32
            spacing: 20
        }
    }
}
