import QtQuick
import Korvi.Ui
import Korvi.Messaging

// "Explorar canales": public and department channels not joined yet. The search text stays
// while the Chat screen is open.
Modal {
    id: dlg
    required property ConversationList list
    signal joined(string conversationId)
    readonly property var channels: list.rows && dlg.visible ? list.browsable(search.text) : []

    title: "Explorar canales"

    TextInput {
        id: search
        width: parent.width
        iconName: "search"
        placeholderText: "Buscar canales"
        label: "Buscar canales"
    }
    Column {
        width: parent.width
        spacing: 4
        Repeater {
            model: dlg.channels
            delegate: Rectangle {
                id: row
                required property var modelData
                width: parent.width
                height: 56
                radius: Theme.radiusControl
                color: Theme.surface
                border.color: Theme.border
                Icon { id: hash; x: 12; anchors.verticalCenter: parent.verticalCenter; name: "hash"; size: 16; color: Theme.muted }
                Column {
                    anchors { left: hash.right; leftMargin: 10; right: joinButton.left; rightMargin: 10; verticalCenter: parent.verticalCenter }
                    Label { width: parent.width; text: row.modelData.name || ""; font.weight: Font.DemiBold }
                    Label { width: parent.width; visible: !!row.modelData.topic; text: row.modelData.topic || ""; muted: true; font.pixelSize: Theme.fontSmall }
                }
                Button {
                    id: joinButton
                    anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
                    text: "Unirme"
                    size: "small"
                    variant: "soft"
                    Accessible.description: row.modelData.name || ""
                    onClicked: {
                        busy = true;
                        ChatActions.join(row.modelData.id).then(result => {
                            busy = false;
                            if (result.error) {
                                Dialogs.toast(result.error, "danger");
                                return;
                            }
                            dlg.returnFocusTo = null; // the channel it opens takes the focus
                            dlg.close();
                            dlg.joined(row.modelData.id);
                        });
                    }
                }
            }
        }
    }
    EmptyState {
        width: parent.width
        visible: dlg.channels.length === 0
        iconName: "hash"
        title: "No hay más canales disponibles"
    }
}
