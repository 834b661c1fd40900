import QtQuick
import Korvi.Ui
import Korvi.Org

// "Respondiendo a {name}: {body}" above the composer's box, with its cancel button.
Rectangle {
    id: banner
    property var message: null
    signal cancel()
    readonly property string senderName: {
        const roster = People.roster;
        const id = message ? message.sender_id || "" : "";
        const name = roster && roster.revision >= 0 ? roster.fullName(id) : "";
        return name !== "" ? name : "Usuario";
    }
    readonly property string bodyText: message && message.body ? message.body : "archivo"

    implicitHeight: 34
    radius: Theme.radiusSmall
    color: Theme.surface2

    Row {
        anchors { left: parent.left; leftMargin: 10; right: cancelButton.left; rightMargin: 6; verticalCenter: parent.verticalCenter }
        spacing: 0
        clip: true
        Text {
            id: lead
            text: "Respondiendo a "
            textFormat: Text.PlainText
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontCaption
        }
        Text {
            id: who
            text: banner.senderName
            textFormat: Text.PlainText
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontCaption
            font.weight: Font.DemiBold
        }
        Text {
            width: Math.max(0, parent.width - lead.width - who.width)
            text: ": " + banner.bodyText.replace(/\s+/g, " ")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontCaption
        }
    }
    IconButton {
        id: cancelButton
        anchors { right: parent.right; rightMargin: 2; verticalCenter: parent.verticalCenter }
        boxSize: 28
        iconSize: 16
        iconName: "x"
        label: "Cancelar respuesta"
        onClicked: banner.cancel()
    }
}
