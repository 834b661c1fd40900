import QtQuick
import Korvi.Ui

// A date input (AAAA-MM-DD) that can also be picked from a month grid: the calendar button
// at its end opens it. `edited` reports a typed date when editing ends, or a picked one.
TextInput {
    id: input
    property string value
    signal edited(string value)

    text: value
    placeholderText: "AAAA-MM-DD"
    rightPadding: 40
    onEditingFinished: input.edited(text)

    IconButton {
        id: open
        anchors { right: parent.right; rightMargin: 4; verticalCenter: parent.verticalCenter }
        boxSize: 32
        iconSize: 16
        iconName: "calendar"
        readonly property string name: "Elegir " + (input.label !== "" ? input.label.charAt(0).toLowerCase() + input.label.slice(1) : "fecha")
        // No tooltip over the open month grid.
        label: picker.visible ? "" : name
        Accessible.name: name
        onClicked: picker.toggle()

        Popover {
            id: picker
            align: "end"
            label: open.name
            onAboutToShow: grid.show(input.text !== "" ? input.text : input.value)
            DatePickerGrid {
                id: grid
                onPicked: date => {
                    picker.close();
                    input.text = date;
                    input.edited(date);
                }
            }
        }
    }
}
