import QtQuick
import Korvi.Ui

// A hairline; horizontal ones span their parent unless sized otherwise.
Rectangle {
    id: line
    property bool vertical: false
    property bool chrome: false
    property alias onChrome: line.chrome // older spelling
    implicitWidth: vertical ? 1 : 100
    implicitHeight: vertical ? 100 : 1
    width: vertical ? 1 : (parent ? parent.width : implicitWidth)
    color: chrome ? Theme.chrome2 : Theme.border
}
