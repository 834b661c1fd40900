import QtQuick
import Korvi.Ui
import Korvi.Messaging

// A file attachment: icon, name, size and a download mark.
Rectangle {
    id: fileCard
    property var file: ({})
    property AttachmentLinks links: null
    width: 320
    height: 56
    radius: Theme.radiusControl
    color: hover.hovered ? Theme.surface2 : Theme.surface
    border.width: 1
    border.color: Theme.border
    Accessible.role: Accessible.Button
    Accessible.name: file.name || ""

    Rectangle {
        id: badge
        anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
        width: 36
        height: 36
        radius: Theme.radiusSmall
        color: Theme.primarySoft
        Icon { anchors.centerIn: parent; name: "file-text"; size: 18; color: Theme.primary }
    }
    Column {
        anchors { left: badge.right; leftMargin: 10; right: download.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
        spacing: 2
        Text {
            width: parent.width
            text: fileCard.file.name || ""
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontCaption
            font.weight: Font.Medium
        }
        Text {
            text: Format.formatAttachmentSize(fileCard.file.size || 0)
            textFormat: Text.PlainText
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSmall
        }
    }
    Icon {
        id: download
        anchors { right: parent.right; rightMargin: 14; verticalCenter: parent.verticalCenter }
        name: "download"
        size: 18
        color: Theme.muted
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: fileCard.links.open(fileCard.file.path, fileCard.file.name) }
}
