pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Meetings

// Red dot, title, "{n} en la llamada", who is presenting; my connection and "Copiar enlace".
RowLayout {
    id: header
    required property MeetingRoomConnection connection
    required property CallStage stage
    // The meeting row
    readonly property var meeting: connection.meeting
    spacing: 12

    Rectangle {
        width: 10
        height: 10
        radius: 5
        color: Theme.danger
    }
    Label {
        Layout.maximumWidth: header.width * 0.4
        text: header.connection.title
        color: Theme.chromeText
        font.pixelSize: Theme.fontTitle
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
    }
    Label {
        text: header.connection.participants.count + " en la llamada"
        color: Theme.chromeText
        opacity: 0.7
    }
    Label {
        visible: header.stage.presenterName !== ""
        Layout.fillWidth: true
        text: header.stage.presenterName + " está presentando"
        color: Theme.lime
        font.weight: Font.Medium
    }
    Item { Layout.fillWidth: header.stage.presenterName === "" }
    Row {
        spacing: 8
        ConnectionQualityBars {
            anchors.verticalCenter: parent.verticalCenter
            quality: header.connection.participants.localQuality
        }
        Label {
            id: mine
            anchors.verticalCenter: parent.verticalCenter
            text: "Tu conexión"
            color: Theme.chromeText
            opacity: 0.75
            font.pixelSize: Theme.fontCaption
            HoverHandler { id: mineHover }
            ToolTip { text: "Calidad de tu conexión"; visible: mineHover.hovered }
        }
    }
    Button {
        text: "Copiar enlace"
        variant: "secondary"
        size: "small"
        iconName: "link"
        onClicked: MeetingActions.copyInviteLink(header.connection.meetingId, header.meeting.invite_code ?? "")
    }
}
