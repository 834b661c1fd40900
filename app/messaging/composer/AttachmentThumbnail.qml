import QtQuick
import Korvi.Ui
import Korvi.Messaging

// An image attachment: thumbnail from its signed URL, a placeholder until then.
Item {
    id: thumb
    property var file: ({})
    property AttachmentLinks links: null
    readonly property string url: links && file.path ? (links.thumbnails[file.path] || "") : ""
    readonly property bool ready: picture.status === Image.Ready
    width: ready ? Math.min(420, picture.implicitWidth) : 256
    height: ready ? Math.min(288, picture.implicitHeight) : 160
    function request() {
        if (links && file.path)
            links.requestThumbnail(file.path);
    }
    onLinksChanged: request()
    onFileChanged: request()
    Accessible.role: Accessible.Button
    Accessible.name: file.name || ""

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusControl
        color: Theme.surface2
        visible: !thumb.ready
        Icon { anchors.centerIn: parent; name: "image"; size: 28; color: Theme.muted }
    }
    Image {
        id: picture
        anchors.fill: parent
        source: thumb.url
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        visible: thumb.ready
        clip: true
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: thumb.links.open(thumb.file.path, thumb.file.name) }
    Loader {
        active: hover.hovered && (thumb.file.name || "") !== ""
        sourceComponent: ToolTip { parent: thumb; text: thumb.file.name; visible: true } // qmllint disable unqualified
    }
}
