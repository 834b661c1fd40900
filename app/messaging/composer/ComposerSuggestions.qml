pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Org

// The mention suggestion list above the box. Pressing a row picks it without taking the focus
// from the text box.
Rectangle {
    id: list
    property var people: []
    property int highlighted: 0
    signal picked(int index)

    implicitHeight: rows.implicitHeight + 8
    height: implicitHeight
    radius: Theme.radiusPopup
    color: Theme.surface
    border.width: 1
    border.color: Theme.border
    z: 10
    Accessible.role: Accessible.List
    Accessible.name: "Sugerencias"

    Column {
        id: rows
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 4 }
        Repeater {
            model: list.people
            Rectangle {
                id: row
                required property var modelData
                required property int index
                width: rows.width
                height: 36
                radius: Theme.radiusSmall
                color: index === list.highlighted ? Theme.surface2 : "transparent"
                Accessible.role: Accessible.ListItem
                Accessible.name: modelData.full_name

                PersonAvatar {
                    id: avatar
                    anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                    userId: row.modelData.id
                    size: 24
                }
                Text {
                    anchors { left: avatar.right; leftMargin: 8; right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                    text: row.modelData.full_name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontBody
                }
                MouseArea {
                    anchors.fill: parent
                    onPressed: list.picked(row.index)
                }
            }
        }
    }
}
