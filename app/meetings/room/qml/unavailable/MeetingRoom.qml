import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router

// Built where the meeting service's core is not shipped: the room says so instead of calling.
Rectangle {
    id: room
    required property Router router
    required property string meetingId
    property bool audioOnly: false
    color: Theme.chrome

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16
        Label {
            Layout.maximumWidth: 520
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: Theme.chromeText
            font.pixelSize: Theme.fontTitle
            text: "Las videollamadas no están disponibles en este equipo: falta el componente de llamadas de KORVI. Reinstala la aplicación o únete desde otro equipo."
            Accessible.name: text
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            text: "Volver a reuniones"
            variant: "secondary"
            onClicked: room.router.navigate("/reuniones")
        }
    }
}
