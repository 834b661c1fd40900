import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// Dark label under its control, after a short hover.
T.ToolTip {
    id: tip
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? parent.height + 6 : 0
    margins: 6
    padding: 0
    leftPadding: 9
    rightPadding: 9
    topPadding: 5
    bottomPadding: 5
    delay: 500
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontSmall
    font.weight: Font.Medium

    contentItem: Text {
        text: tip.text
        font: tip.font
        color: Theme.chromeText
        textFormat: Text.PlainText
    }
    background: Rectangle {
        radius: Theme.radiusSmall
        color: Theme.dark ? Theme.chrome2 : Theme.chrome
    }
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 90 }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 70 }
    }
}
