import QtQuick
import Korvi.Ui

// A line icon tinted with `color`; names are those listed in KORVI_UI_ICONS.
Image {
    id: root
    property string name
    property real size: 18
    property color color: Theme.text
    width: size
    height: size
    visible: name !== ""
    source: name !== "" ? Icons.url(name, color) : ""
    sourceSize.width: Math.ceil(size * Screen.devicePixelRatio)
    sourceSize.height: Math.ceil(size * Screen.devicePixelRatio)
    smooth: true
    cache: true
    asynchronous: false
    Accessible.ignored: true
}
