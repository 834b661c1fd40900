pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Calendar

// Repetition: frequency, "cada" interval, "hasta" date and the weekday toggles; for one
// occurrence of a series only a note.
Column {
    id: root
    required property EventEditorForm form
    readonly property var freqs: [
        { value: "none", text: "No se repite" }, { value: "daily", text: "Diariamente" },
        { value: "weekly", text: "Semanalmente" }, { value: "monthly", text: "Mensualmente" },
        { value: "yearly", text: "Anualmente" }
    ]
    spacing: 8

    Label { visible: root.form.detached; text: "Sólo se modificará esta ocurrencia."; muted: true }

    Row {
        visible: !root.form.detached
        spacing: 8
        Field {
            width: 200; label: "Repetición"
            ChoiceList {
                model: root.freqs
                textRole: "text"
                valueRole: "value"
                currentIndex: Math.max(0, root.freqs.findIndex(f => f.value === root.form.freq))
                onActivated: index => root.form.freq = root.freqs[index].value
            }
        }
        Label { visible: root.form.freq !== "none"; text: "cada"; anchors.bottom: parent.bottom; bottomPadding: 10 }
        Field {
            visible: root.form.freq !== "none"
            width: 80; label: "Intervalo"
            TextInput {
                text: root.form.intervalText
                validator: IntValidator { bottom: 1; top: 30 }
                onTextEdited: root.form.intervalText = text
            }
        }
        Label { visible: root.form.freq !== "none"; text: "hasta"; anchors.bottom: parent.bottom; bottomPadding: 10 }
        Field {
            visible: root.form.freq !== "none"
            width: 160; label: "Repetir hasta"
            DateField { value: root.form.until; onEdited: date => root.form.until = date }
        }
    }

    Row {
        visible: !root.form.detached && root.form.freq === "weekly"
        spacing: 6
        Repeater {
            model: ["L", "M", "X", "J", "V", "S", "D"]
            delegate: Rectangle {
                id: dayToggle
                required property string modelData
                required property int index
                readonly property bool on: root.form.weekdaysOn[index] === true
                width: 32; height: 32; radius: 16
                color: on ? Theme.primary : Theme.surface2
                border.color: on ? Theme.primary : Theme.border
                Accessible.role: Accessible.CheckBox
                Accessible.name: modelData
                Accessible.checked: on
                Label { anchors.centerIn: parent; text: dayToggle.modelData; color: dayToggle.on ? Theme.primaryContrast : Theme.text; font.weight: Font.DemiBold }
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.form.toggleWeekday(dayToggle.index) }
            }
        }
    }
}
