pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui

// The small choice of scope before editing or deleting an occurrence of a series.
Modal {
    id: dlg
    property var options: [] // { label, scope, danger }
    signal chosen(string scope)
    preferredWidth: 380

    Repeater {
        model: dlg.options
        delegate: Button {
            required property var modelData
            width: parent ? parent.width : 300
            text: modelData.label
            variant: modelData.danger ? "danger" : "secondary"
            onClicked: { dlg.close(); dlg.chosen(modelData.scope); }
        }
    }
}
