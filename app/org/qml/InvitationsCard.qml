pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Org

// "Invitaciones pendientes (n)": e-mail, role, expiry and "Revocar" per invitation.
Card {
    id: card
    required property OrganizationData data_
    title: "Invitaciones pendientes (" + data_.invitations.length + ")"
    iconName: "mail"

    function revoke(invitation) {
        Dialogs.confirm("Revocar invitación", "El enlace enviado a " + invitation.email + " dejará de funcionar.", "Revocar", true)
            .then(ok => {
                if (!ok)
                    return;
                card.data_.revokeInvitation(invitation.id).then(result => {
                    if (result.error)
                        Dialogs.toast(result.error, "danger");
                    card.data_.loadInvitations();
                });
            });
    }

    Column {
        width: parent.width
        Repeater {
            model: card.data_.invitations
            delegate: Item {
                id: row
                required property var modelData
                width: parent.width
                height: 52
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Label { text: row.modelData.email; font.weight: Font.DemiBold }
                    Row {
                        Label { text: card.data_.invitationSent(row.modelData); muted: true; font.pixelSize: Theme.fontSmall }
                        Label {
                            readonly property bool expired: card.data_.invitationExpired(row.modelData)
                            text: expired ? "expirada" : card.data_.invitationDue(row.modelData)
                            color: expired ? Theme.danger : Theme.muted
                            font.pixelSize: Theme.fontSmall
                        }
                    }
                }
                Button {
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    text: "Revocar"
                    size: "small"
                    variant: "ghostDanger"
                    onClicked: card.revoke(row.modelData)
                }
            }
        }
    }
}
