import QtQuick
import Korvi.Ui
import Korvi.Org
import Korvi.Messaging

// The 64-pixel bar over the timeline: avatar or kind icon, name, subtitle and the actions
// the user may take here.
Item {
    id: header
    required property ConversationTimeline timeline
    property bool muted: false
    signal membersRequested()
    signal settingsRequested()

    readonly property string kind: timeline.kind
    readonly property PeopleRoster roster: People.roster
    readonly property var partner: kind === "dm" && roster && roster.revision >= 0 ? roster.byId(timeline.otherUserId) : ({})
    readonly property string subtitle: {
        if (kind === "dm")
            return partner.status_text || partner.job_title || "";
        return timeline.conversation.topic || timeline.memberCountLabel;
    }

    height: 64

    Row {
        anchors { left: parent.left; leftMargin: 24; right: actions.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
        spacing: 12
        PersonAvatar {
            visible: header.kind === "dm"
            anchors.verticalCenter: parent.verticalCenter
            size: 34
            userId: header.timeline.otherUserId
            showPresence: true
        }
        Icon {
            visible: header.kind !== "dm"
            anchors.verticalCenter: parent.verticalCenter
            name: header.kind === "private" ? "lock" : header.kind === "group" ? "users" : "hash"
            size: 20
            color: Theme.muted
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 50
            Label {
                width: parent.width
                text: header.timeline.displayName
                font.pixelSize: Theme.fontTitle
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
            }
            Label {
                visible: text !== ""
                width: parent.width
                text: header.subtitle
                muted: true
                font.pixelSize: Theme.fontSmall
            }
        }
    }

    Row {
        id: actions
        anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
        spacing: 4
        IconButton {
            iconName: "video"
            label: "Iniciar videollamada"
            visible: header.timeline.canStartCall
            onClicked: header.timeline.startCall()
        }
        IconButton {
            iconName: header.muted ? "bell-off" : "bell"
            label: header.muted ? "Activar notificaciones" : "Silenciar"
            visible: header.timeline.amMember
            onClicked: header.timeline.toggleMute(header.muted)
        }
        IconButton {
            iconName: "users"
            label: "Miembros"
            visible: header.kind !== "dm"
            onClicked: header.membersRequested()
        }
        IconButton {
            iconName: "settings"
            label: "Ajustes"
            visible: header.kind !== "dm" && header.timeline.canModerate
            onClicked: header.settingsRequested()
        }
        IconButton {
            iconName: "log-out"
            label: "Salir de la conversación"
            visible: header.timeline.amMember && header.kind !== "dm"
            onClicked: header.timeline.requestLeave()
        }
    }

    Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: Theme.border }
}
