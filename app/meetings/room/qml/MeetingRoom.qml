import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Meetings

// /reuniones/:id/sala on the dark call background: the meeting's state screens, the lobby,
// connecting, the call and the failure screens, inside a crash guard.
Rectangle {
    id: room
    required property Router router
    required property string meetingId
    property bool audioOnly: false
    property bool crashed: false
    readonly property alias connection: connection
    color: Theme.chrome

    MeetingRoomConnection {
        id: connection
        meetingId: room.meetingId
        onLeaveRequested: path => room.router.navigate(path, true)
        onToast: (text, tone) => Dialogs.toast(text, tone)
    }

    function leaveFailure() {
        crashed = false;
        connection.leave();
    }
    function rejoin() {
        crashed = false;
        connection.retry();
    }

    Loader {
        anchors.fill: parent
        sourceComponent: {
            if (room.crashed)
                return failureScreen;
            switch (connection.screen) {
            case "loading": return spinner;
            case "none": return message;
            case "ended": case "cancelled": return message;
            case "unavailable": return message;
            case "lobby": return lobby;
            case "failure": return failureScreen;
            case "connecting": return connecting;
            case "call": return call;
            }
            return spinner;
        }
    }

    Component { id: spinner; Item { Spinner { anchors.centerIn: parent; color: Theme.chromeText } } }

    Component {
        id: message
        ColumnLayout {
            spacing: 16
            Item { Layout.fillHeight: true }
            Label {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 520
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: Theme.chromeText
                font.pixelSize: Theme.fontTitle
                text: connection.screen === "none" ? "La reunión no existe o no tienes acceso." // qmllint disable unqualified
                      : connection.screen === "ended" ? "Esta reunión ya finalizó"
                      : connection.screen === "cancelled" ? "Esta reunión fue cancelada"
                      : connection.unavailableText
                Accessible.name: text
            }
            Button {
                Layout.alignment: Qt.AlignHCenter
                visible: connection.screen !== "none" // qmllint disable unqualified
                text: "Volver a reuniones"
                variant: "secondary"
                onClicked: room.router.navigate("/reuniones") // qmllint disable unqualified
            }
            Item { Layout.fillHeight: true }
        }
    }

    Component {
        id: lobby
        PreJoinLobby {
            meeting: connection.meeting // qmllint disable unqualified
            meetingId: room.meetingId // qmllint disable unqualified
            busy: connection.busy // qmllint disable unqualified
            joinError: connection.joinError // qmllint disable unqualified
            audioOnly: room.audioOnly // qmllint disable unqualified
            onJoinRequested: prefs => connection.join(prefs)
        }
    }

    Component {
        id: connecting
        ColumnLayout {
            spacing: 14
            Item { Layout.fillHeight: true }
            Spinner { Layout.alignment: Qt.AlignHCenter; color: Theme.chromeText }
            Label {
                Layout.alignment: Qt.AlignHCenter
                color: Theme.chromeText
                text: "Entrando a «" + connection.title + "»…" // qmllint disable unqualified
                Accessible.name: text
            }
            Item { Layout.fillHeight: true }
        }
    }

    Component {
        id: failureScreen
        ColumnLayout {
            spacing: 14
            Item { Layout.fillHeight: true }
            Label {
                Layout.alignment: Qt.AlignHCenter
                color: Theme.chromeText
                font.pixelSize: Theme.fontTitle
                font.weight: Font.Bold
                text: room.crashed ? "Se produjo un problema en la llamada" : connection.failureTitle // qmllint disable unqualified
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 520
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: Theme.chromeText
                opacity: 0.8
                text: room.crashed ? "Puedes volver a entrar; la reunión sigue disponible para los demás." // qmllint disable unqualified
                                   : connection.failureText
                Accessible.name: text
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 10
                Button { text: "Volver a entrar"; busy: connection.busy; onClicked: room.rejoin() } // qmllint disable unqualified
                Button { text: "Salir"; variant: "secondary"; onClicked: room.leaveFailure() } // qmllint disable unqualified
            }
            Item { Layout.fillHeight: true }
        }
    }

    Component {
        id: call
        CallScreen {
            connection: room.connection // qmllint disable unqualified
            onCrashed: error => {
                console.warn("Error en la llamada", error);
                room.crashed = true;
            }
        }
    }
}
