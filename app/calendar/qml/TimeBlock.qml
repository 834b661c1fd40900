import QtQuick
import Korvi.Ui

// One occurrence in the hour grid: 18 % tint, video and repeat icons, title, and the time line
// when the block is tall enough.
Rectangle {
    id: root
    required property var entry
    readonly property color tone: entry.color !== "" ? entry.color : Theme.primary
    signal activated(string key)

    radius: Theme.radiusSmall
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.18)
    border.color: entry.pending ? "transparent" : tone
    border.width: 1
    opacity: entry.declined ? 0.5 : 1
    clip: true
    Accessible.role: Accessible.Button
    Accessible.name: entry.title
    Accessible.onPressAction: root.activated(root.entry.key)

    // Created only where needed: a month holds many chips.
    Loader {
        anchors.fill: parent
        active: root.entry.pending
        sourceComponent: DashedFrame { color: root.tone; radius: root.radius }
    }

    Column {
        anchors { fill: parent; margins: 4; leftMargin: 6 }
        spacing: 1
        Row {
            width: parent.width
            spacing: 3
            Icon { visible: root.entry.video; name: "video"; size: 12; color: root.tone; anchors.verticalCenter: parent.verticalCenter }
            Icon { visible: root.entry.recurring; name: "refresh-cw"; size: 11; color: root.tone; anchors.verticalCenter: parent.verticalCenter }
            Label {
                width: parent.width - x
                text: root.entry.title
                elide: Text.ElideRight
                font.pixelSize: Theme.fontSmall
                font.weight: Font.DemiBold
                font.strikeout: root.entry.declined
            }
        }
        Label {
            visible: root.entry.showTimes
            width: parent.width
            text: root.entry.timeText
            elide: Text.ElideRight
            muted: true
            font.pixelSize: Theme.fontTiny
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.activated(root.entry.key)
    }
    Loader {
        active: area.containsMouse
        sourceComponent: ToolTip { visible: true; text: root.entry.title }
    }
}
