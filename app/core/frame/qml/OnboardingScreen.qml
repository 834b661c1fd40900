pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Account
import Korvi.Frame

// Signed in without a company: pending invitations, create a company or join one.
Rectangle {
    id: screen
    color: Theme.bg
    property var invitations: []
    property string acceptingId: ""
    property bool joining: false
    property string joinError: ""
    // Platform administrators reach their console from here too.
    signal consoleRequested

    Component.onCompleted: {
        FrameActions.pendingInvitations().then(result => screen.invitations = result.rows);
    }

    function accept(id) {
        acceptingId = id;
        FrameActions.acceptInvitation(id).then(result => {
            acceptingId = "";
            if (result.error !== "")
                Dialogs.toast(result.error, "danger");
        });
    }

    function join() {
        if (joining || joinInput.text.trim() === "")
            return;
        joinError = "";
        joining = true;
        FrameActions.acceptInvitationToken(joinInput.text).then(result => {
            joining = false;
            joinError = result.error;
        });
    }

    Rectangle {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 64
        color: Theme.chrome
        DragHandler {
            target: null
            onActiveChanged: if (active && screen.Window.window) screen.Window.window.startSystemMove()
        }
        Logo { light: true; anchors { left: parent.left; leftMargin: 96; verticalCenter: parent.verticalCenter } }
        Row {
            anchors { right: parent.right; rightMargin: 20; verticalCenter: parent.verticalCenter }
            spacing: 10
            Button {
                visible: Account.isPlatformAdmin
                variant: "secondary"
                size: "small"
                text: "Superadmin KORVI"
                iconName: "star"
                onClicked: screen.consoleRequested()
            }
            Button {
                variant: "secondary"
                size: "small"
                text: "Cerrar sesión"
                iconName: "log-out"
                onClicked: Account.signOut()
            }
        }
    }

    Flickable {
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
        contentHeight: content.implicitHeight + 96
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: content
            width: Math.min(1080, screen.width - 64)
            x: (screen.width - width) / 2
            y: 48
            spacing: 24

            ColumnLayout {
                spacing: 6
                Text {
                    readonly property string first: FrameActions.firstName(Account.profile.full_name || "")
                    text: "Hola" + (first !== "" ? ", " + first : "") + " 👋"
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontDisplay
                    font.weight: Font.Bold
                }
                Text {
                    text: "Crea el espacio de trabajo de tu empresa o únete a uno existente."
                    color: Theme.muted
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontLarge
                }
            }

            Card {
                Layout.fillWidth: true
                visible: screen.invitations.length > 0
                title: "Invitaciones pendientes"
                iconName: "mail"
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    Repeater {
                        model: screen.invitations
                        delegate: RowLayout {
                            id: invitation
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 12
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    text: invitation.modelData.org_name
                                    color: Theme.text
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.fontBody
                                    font.weight: Font.DemiBold
                                }
                                Text {
                                    text: "Como " + invitation.modelData.role_name
                                          + (invitation.modelData.invited_by_name ? " · invitado por " + invitation.modelData.invited_by_name : "")
                                    color: Theme.muted
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.fontCaption
                                }
                            }
                            Button {
                                size: "small"
                                text: "Unirme"
                                busy: screen.acceptingId === invitation.modelData.id
                                onClicked: screen.accept(invitation.modelData.id)
                            }
                        }
                    }
                }
            }

            GridLayout {
                Layout.fillWidth: true
                columns: content.width >= 880 ? 2 : 1
                columnSpacing: 24
                rowSpacing: 24

                Card {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    title: "Registrar una empresa"
                    iconName: "building-2"
                    CreateCompanyForm {
                        width: parent.width
                    }
                }
                Card {
                    Layout.preferredWidth: content.width >= 880 ? 260 : -1
                    Layout.fillWidth: content.width < 880
                    Layout.alignment: Qt.AlignTop
                    title: "¿Te invitaron?"
                    iconName: "user-plus"
                    ColumnLayout {
                        width: parent.width
                        spacing: 12
                        Alert {
                            Layout.fillWidth: true
                            visible: screen.joinError !== ""
                            text: screen.joinError
                        }
                        Field {
                            Layout.fillWidth: true
                            label: "Código o enlace de invitación"
                            TextInput {
                                id: joinInput
                                placeholderText: "korvi://invite?token=…"
                                onAccepted: screen.join()
                            }
                        }
                        Button {
                            Layout.fillWidth: true
                            text: "Unirme con invitación"
                            enabled: joinInput.text.trim() !== ""
                            busy: screen.joining
                            onClicked: screen.join()
                        }
                    }
                }
            }
        }
    }
}
