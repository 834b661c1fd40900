import QtQuick
import Korvi.Ui

// A person's picture in a circle, or their initials on their colour; optional presence dot
// (0.3 × size, bottom right).
Item {
    id: root
    property string name
    property string source
    property string presence
    property real size: 36
    // Colour of the ring that separates the dot from what is behind the avatar.
    property color ringColor: Theme.surface
    readonly property string dotToken: Format.presenceToken(presence)
    readonly property bool showingImage: source !== "" && picture.ready

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    Accessible.role: Accessible.Graphic
    Accessible.name: name

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Format.avatarColor(root.name)
        visible: !root.showingImage
        Text {
            anchors.centerIn: parent
            text: Format.initials(root.name)
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: Math.max(8, root.size * 0.38)
            font.weight: Font.DemiBold
            textFormat: Text.PlainText
        }
    }

    // Canvas clips the picture to a circle without shader effects.
    Canvas {
        id: picture
        property bool ready: false
        property string loaded: ""
        anchors.fill: parent
        visible: root.showingImage
        renderStrategy: Canvas.Cooperative
        function sync() {
            if (loaded !== "" && loaded !== root.source)
                unloadImage(loaded);
            loaded = root.source;
            ready = loaded !== "" && isImageLoaded(loaded);
            if (loaded !== "" && !ready)
                loadImage(loaded);
            requestPaint();
        }
        onImageLoaded: {
            ready = loaded !== "" && isImageLoaded(loaded);
            requestPaint();
        }
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            if (!ready)
                return;
            ctx.save();
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, width / 2, 0, Math.PI * 2);
            ctx.closePath();
            ctx.clip();
            ctx.drawImage(loaded, 0, 0, width, height);
            ctx.restore();
        }
        Component.onCompleted: sync()
        Connections {
            target: root
            function onSourceChanged() { picture.sync(); }
        }
    }

    Rectangle {
        visible: root.dotToken !== ""
        readonly property real ring: Math.max(1.5, root.size * 0.055)
        width: root.size * 0.3 + ring
        height: width
        radius: width / 2
        x: root.size - width + ring / 2
        y: root.size - height + ring / 2
        color: root.dotToken !== "" ? Theme[root.dotToken] : "transparent"
        border.width: ring
        border.color: root.ringColor
    }
}
