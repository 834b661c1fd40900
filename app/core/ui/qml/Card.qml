import QtQuick
import Korvi.Ui

// Surface with border, 16-pixel corners and a light shadow. Optional header: icon, 17-pixel
// title and actions at the right. Content goes below, top to bottom (give it the card's width).
//   Card { title: "Próximos eventos"; iconName: "calendar"; actions: [Link { text: "Ver todo" }]
//          Column { width: parent.width; ... } }
Item {
    id: card
    property string title
    property string iconName
    property int padding: 20
    property alias actions: actionRow.data
    default property alias content: body.data
    readonly property real contentWidth: width - 2 * padding

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 2 * padding

    Accessible.role: Accessible.Grouping
    Accessible.name: title

    Shadow {
        anchors.fill: parent
        radius: Theme.radiusCard
        depth: 1
    }
    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusCard
        color: Theme.surface
        border.color: Theme.border
    }

    Column {
        id: column
        x: card.padding
        y: card.padding
        width: card.contentWidth
        spacing: 16

        Item {
            id: header
            visible: card.title !== "" || actionRow.children.length > 0
            width: parent.width
            height: Math.max(28, actionRow.implicitHeight)
            Row {
                spacing: 10
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                Rectangle {
                    visible: card.iconName !== ""
                    width: 30
                    height: 30
                    radius: 9
                    color: Theme.primarySoft
                    anchors.verticalCenter: parent.verticalCenter
                    Icon {
                        anchors.centerIn: parent
                        name: card.iconName
                        size: 17
                        color: Theme.primary
                    }
                }
                Text {
                    text: card.title
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontTitle
                    font.weight: Font.DemiBold
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }
            Row {
                id: actionRow
                spacing: 6
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        Item {
            id: body
            width: parent.width
            implicitHeight: childrenRect.height
            height: implicitHeight
        }
    }
}
