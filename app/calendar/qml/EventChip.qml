import QtQuick
import Korvi.Ui

// One occurrence as a chip: colour border and 16 % tint, dot and start time for timed events
// (not in compact chips), the title; struck through at half opacity when I declined, dashed
// border while my answer is pending. Kept lean: a month can hold over a hundred of them.
Rectangle {
    id: root
    required property var entry
    property bool compact: false
    readonly property color tone: entry.color !== "" ? entry.color : Theme.primary
    readonly property bool timed: entry.timed
    signal activated(string key)

    implicitHeight: 22
    radius: Theme.radiusSmall
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.16)
    border.color: entry.pending ? "transparent" : tone
    border.width: 1
    opacity: entry.declined ? 0.5 : 1
    Accessible.role: Accessible.Button
    Accessible.name: entry.title
    Accessible.onPressAction: root.activated(root.entry.key)

    Loader {
        anchors.fill: parent
        active: root.entry.pending
        sourceComponent: DashedFrame { color: root.tone; radius: root.radius } // qmllint disable unqualified
    }
    Rectangle {
        id: dot
        visible: root.timed
        x: 6
        width: root.timed ? 6 : 0
        height: 6
        radius: 3
        color: root.tone
        anchors.verticalCenter: parent.verticalCenter
    }
    // One text item for time and title: months hold many chips.
    Text {
        anchors { left: dot.right; leftMargin: 4; right: parent.right; rightMargin: 4; verticalCenter: parent.verticalCenter }
        textFormat: Text.StyledText
        text: (root.timed && !root.compact ? "<b>" + root.entry.time + "</b> " : "") + root.entry.titleHtml
        elide: Text.ElideRight
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontTiny
        font.strikeout: root.entry.declined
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
        sourceComponent: ToolTip { visible: true; text: root.entry.title } // qmllint disable unqualified
    }
}
