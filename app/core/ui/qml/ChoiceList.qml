pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// A choice among options, 40 pixels high. `model` is a list of strings or of objects
// (then set textRole / valueRole).
T.ComboBox {
    id: control
    property string label
    property bool invalid: false
    property bool autofocus: false
    readonly property bool autofocusCandidate: true
    readonly property bool popupOpen: popup.visible

    implicitWidth: 240
    implicitHeight: Theme.controlMedium
    leftPadding: 12
    rightPadding: 36
    hoverEnabled: true
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    opacity: enabled ? 1 : 0.6

    Accessible.role: Accessible.ComboBox
    Accessible.name: label

    delegate: T.ItemDelegate {
        id: option
        required property int index
        required property var model
        readonly property string optionText: control.textRole
            ? (Array.isArray(control.model) ? model.modelData[control.textRole] : model[control.textRole])
            : model.modelData
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 36
        leftPadding: 10
        rightPadding: 32
        text: optionText
        highlighted: control.highlightedIndex === index
        hoverEnabled: true
        Accessible.role: Accessible.ListItem
        Accessible.name: optionText
        contentItem: Text {
            text: option.text
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontBody
            font.weight: control.currentIndex === option.index ? Font.DemiBold : Font.Normal
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
        }
        background: Rectangle {
            radius: 8
            color: option.highlighted || option.hovered ? Theme.surface2 : "transparent"
            Icon {
                visible: control.currentIndex === option.index
                name: "check"
                size: 16
                color: Theme.primary
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    indicator: Icon {
        x: control.width - width - 12
        anchors.verticalCenter: control.verticalCenter
        name: "chevron-down"
        size: 16
        color: Theme.muted
        rotation: control.popup.visible ? 180 : 0
        Behavior on rotation { NumberAnimation { duration: 120 } }
    }

    contentItem: Text {
        text: control.displayText
        color: Theme.text
        font: control.font
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
    }

    background: FieldFrame {
        control: control
    }

    popup: T.Popup {
        y: control.height + 6
        width: control.width
        implicitHeight: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, 320)
        padding: 6
        margins: 8
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            highlightMoveDuration: 0
            boundsBehavior: Flickable.StopAtBounds
            T.ScrollBar.vertical: ScrollBar {}
        }
        background: Item {
            Shadow {
                anchors.fill: parent
                radius: Theme.radiusPopup
                depth: 2
            }
            Rectangle {
                anchors.fill: parent
                radius: Theme.radiusPopup
                color: Theme.surface
                border.color: Theme.border
            }
        }
        enter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 90 }
        }
    }
}
