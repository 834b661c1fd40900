import QtQuick
import Korvi.Ui
import Korvi.Org
import Korvi.Files

// "Compartir «…»": the current recipients with "Quitar", and a picker of further people.
Modal {
    id: dlg
    readonly property alias shares: state
    property var record: ({})
    property var chosen: []
    preferredWidth: 520
    title: "Compartir «" + (record.name || "") + "»"

    function openFor(file) {
        record = file;
        chosen = [];
        picker.chosen = [];
        state.open(file);
        open();
    }

    FileShares {
        id: state
        onShared: ok => {
            if (ok) {
                dlg.chosen = [];
                picker.chosen = [];
            }
        }
    }

    Label {
        width: parent ? parent.width : 480
        wrapMode: Text.Wrap
        text: "Las personas elegidas podrán ver y descargar el archivo. Recibirán un aviso."
    }
    Column {
        width: parent ? parent.width : 480
        visible: state.recipients.length > 0
        spacing: 6
        Repeater {
            model: state.recipients
            delegate: Item {
                id: recipient
                required property var modelData
                width: parent ? parent.width : 480
                height: 40
                PersonAvatar {
                    id: avatar
                    userId: recipient.modelData.user_id
                    size: 28
                    anchors.verticalCenter: parent.verticalCenter
                }
                Label {
                    anchors { left: avatar.right; leftMargin: 10; right: remove.left; verticalCenter: parent.verticalCenter }
                    text: recipient.modelData.name
                    elide: Text.ElideRight
                }
                Button {
                    id: remove
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    text: "Quitar"
                    variant: "ghost"
                    size: "small"
                    Accessible.name: "Quitar " + recipient.modelData.name
                    onClicked: state.unshare(recipient.modelData.user_id)
                }
            }
        }
    }
    PeoplePicker {
        id: picker
        width: parent ? parent.width : 480
        multiple: true
        excludeSelf: true
        excludeIds: state.excluded
        onChanged: ids => dlg.chosen = ids
    }

    footer: [
        Button { text: "Cerrar"; variant: "secondary"; onClicked: dlg.close() },
        Button {
            text: "Compartir"
            enabled: dlg.chosen.length > 0
            onClicked: state.share(dlg.chosen)
        }
    ]
}
