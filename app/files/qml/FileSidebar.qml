pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Files

// Spaces and views, the upload button and the company's storage card.
Rectangle {
    id: bar
    required property FileBrowserModel model
    signal uploadRequested()
    width: 240
    color: Theme.surface
    border.color: Theme.border

    Column {
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 4
        Button {
            width: parent.width
            text: "Subir archivos"
            iconName: "upload"
            enabled: bar.model.foldered && !bar.model.uploading
            onClicked: bar.uploadRequested()
        }
        Item { width: 1; height: 10 }
        SpaceEntry { model: bar.model; label: "Mis archivos"; espacio: "mios"; iconName: "folder" }
        SpaceEntry { model: bar.model; label: "Empresa"; espacio: "empresa"; iconName: "building-2" }
        SpaceEntry { model: bar.model; label: "Compartidos conmigo"; espacio: "compartidos"; iconName: "users" }
        SpaceEntry { model: bar.model; label: "De conversaciones"; espacio: "conversaciones"; iconName: "message-square" }
        Label {
            visible: bar.model.teams.length > 0
            topPadding: 12
            bottomPadding: 4
            leftPadding: 10
            text: "Equipos"
            muted: true
            font.pixelSize: Theme.fontSmall
        }
        Repeater {
            model: bar.model.teams
            delegate: SpaceEntry {
                id: teamEntry
                required property var modelData
                model: bar.model
                label: teamEntry.modelData.name
                espacio: teamEntry.modelData.espacio
                iconName: "users"
            }
        }
        Item { width: 1; height: 14 }
        SpaceEntry { model: bar.model; label: "Papelera"; espacio: "papelera"; iconName: "trash-2" }
    }

    UsageCard {
        figures: bar.model.usage
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 16 }
    }
}
