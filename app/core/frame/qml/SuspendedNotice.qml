import QtQuick
import Korvi.Ui
import Korvi.Account

Item {
    Column {
        anchors.centerIn: parent
        width: Math.min(520, parent.width - 48)
        spacing: 10
        Icon { name: "lock"; size: 36; color: Theme.muted; anchors.horizontalCenter: parent.horizontalCenter }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Esta empresa está suspendida"
            color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.fontHeading; font.weight: Font.Bold
            Accessible.role: Accessible.Heading
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: Account.current.org.suspended_reason
                  || "Contacta con el soporte de KORVI para más información."
            color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.fontLarge
        }
    }
}
