pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Org
import Korvi.Calendar

// Busy blocks of me and the attendees between 07:00 and 21:00 of the start day, with the
// chosen interval outlined.
Column {
    id: strip
    required property EventEditorForm form
    spacing: 6

    Item {
        width: parent.width
        height: 20
        Label { text: "Disponibilidad (07:00–21:00)"; font.pixelSize: Theme.fontSmall; font.weight: Font.DemiBold }
        Label {
            anchors.right: parent.right
            text: strip.form.availabilitySummary
            font.pixelSize: Theme.fontSmall
            color: strip.form.hasConflicts ? Theme.warning : Theme.emerald
        }
    }
    Repeater {
        model: strip.form.availabilityRows
        delegate: Row {
            id: personRow
            required property var modelData
            width: strip.width
            spacing: 8
            PersonAvatar { userId: personRow.modelData.userId; size: 22 }
            Rectangle {
                id: bar
                width: parent.width - 30
                height: 22
                radius: 4
                color: Theme.surface2
                Repeater {
                    model: personRow.modelData.blocks
                    delegate: Rectangle {
                        required property var modelData
                        x: modelData.left * bar.width
                        width: Math.max(2, modelData.width * bar.width)
                        height: bar.height
                        radius: 3
                        color: Theme.muted
                        opacity: 0.55
                    }
                }
                Rectangle {
                    x: strip.form.selectionLeft * bar.width
                    width: Math.max(2, strip.form.selectionWidth * bar.width)
                    height: bar.height
                    color: "transparent"
                    border.color: Theme.primary
                    border.width: 2
                    radius: 3
                }
            }
        }
    }
}
