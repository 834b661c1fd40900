pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// A time input (HH:MM) that can also be picked from the half hours of the day: the clock
// button at its end opens the list. `edited` reports a typed time when editing ends, or a
// picked one.
TextInput {
    id: input
    property string value
    signal edited(string value)

    text: value
    placeholderText: "HH:MM"
    rightPadding: 40
    onEditingFinished: input.edited(text)

    IconButton {
        id: open
        anchors { right: parent.right; rightMargin: 4; verticalCenter: parent.verticalCenter }
        boxSize: 32
        iconSize: 16
        iconName: "clock"
        label: "Elegir " + (input.label !== "" ? input.label.charAt(0).toLowerCase() + input.label.slice(1) : "hora")
        onClicked: picker.toggle()

        Popover {
            id: picker
            align: "end"
            label: open.label
            onAboutToShow: {
                const typed = /^(\d{1,2}):(\d{2})$/.exec(input.text);
                const index = typed ? Math.min(47, Number(typed[1]) * 2 + (Number(typed[2]) >= 30 ? 1 : 0)) : 18;
                list.positionViewAtIndex(Math.max(0, index - 2), ListView.Beginning);
            }
            ListView {
                id: list
                width: 188 // the popover's narrowest content
                height: 7 * 32
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: 48
                delegate: T.AbstractButton {
                    id: slot
                    required property int index
                    readonly property string time: String(Math.floor(index / 2)).padStart(2, "0") + (index % 2 ? ":30" : ":00")
                    readonly property bool chosen: time === input.text
                    width: ListView.view.width
                    height: 32
                    hoverEnabled: true
                    Accessible.role: Accessible.Button
                    Accessible.name: time
                    onClicked: {
                        picker.close();
                        input.text = time;
                        input.edited(time);
                    }
                    background: Rectangle {
                        radius: Theme.radiusSmall
                        color: slot.chosen ? Theme.primarySoft : slot.hovered ? Theme.surface2 : "transparent"
                    }
                    contentItem: Text {
                        text: slot.time
                        leftPadding: 10
                        verticalAlignment: Text.AlignVCenter
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontBody
                        font.weight: slot.chosen ? Font.DemiBold : Font.Normal
                        color: Theme.text
                    }
                }
            }
        }
    }
}
