pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Org
import Korvi.Messaging

// "Miembros": the list with "Quitar" per the gating rules, and the add mode.
// `conversation` needs id and kind; `members` holds {user_id, role} rows.
Modal {
    id: dlg
    property var conversation: ({})
    property var members: []
    property bool canModerate: false
    // After a successful add or removal; the host reloads the members and tells the others.
    signal membersEdited()
    property bool adding: false
    readonly property var chosen: picker.chosen
    property bool busy: false
    readonly property PeopleRoster roster: People.roster
    readonly property string kind: conversation.kind || ""
    readonly property var memberIds: members.map(m => m.user_id)

    title: adding ? "Añadir personas" : "Miembros (" + members.length + ")"
    onAboutToShow: {
        adding = false;
        picker.chosen = [];
    }

    function nameOf(userId, fallback) {
        return roster && roster.revision >= 0 && roster.contains(userId) ? roster.fullName(userId) : fallback;
    }

    function remove(userId) {
        const name = nameOf(userId, "Esta persona");
        Dialogs.confirm("Quitar de la conversación", name + " dejará de ver la conversación.", "Quitar", true).then(ok => {
            if (!ok)
                return;
            ChatActions.removeMember(dlg.conversation.id, userId).then(result => {
                if (result.error) {
                    Dialogs.toast(result.error, "danger");
                    return;
                }
                dlg.membersEdited();
            });
        });
    }

    function add() {
        busy = true;
        ChatActions.addMembers(conversation.id, chosen).then(result => {
            dlg.busy = false;
            if (result.error) {
                Dialogs.toast(result.error, "danger");
                return;
            }
            Dialogs.toast("Personas añadidas");
            dlg.adding = false;
            picker.chosen = [];
            dlg.membersEdited();
        });
    }

    Column {
        width: parent.width
        visible: !dlg.adding
        spacing: 4
        Repeater {
            model: dlg.adding ? [] : dlg.members
            delegate: Item {
                id: member
                required property var modelData
                readonly property bool self: dlg.roster && modelData.user_id === dlg.roster.selfId
                readonly property var person: dlg.roster && dlg.roster.revision >= 0 ? dlg.roster.byId(modelData.user_id) : ({})
                width: parent.width
                height: 48
                PersonAvatar { id: avatar; userId: member.modelData.user_id; size: 32; showPresence: true; anchors.verticalCenter: parent.verticalCenter }
                Column {
                    anchors { left: avatar.right; leftMargin: 10; right: removeButton.left; rightMargin: 10; verticalCenter: parent.verticalCenter }
                    Label {
                        width: parent.width
                        text: dlg.nameOf(member.modelData.user_id, "Usuario") + (member.self ? " (tú)" : "")
                        font.weight: Font.DemiBold
                    }
                    Label {
                        width: parent.width
                        visible: text !== ""
                        text: ChatActions.memberRoleLine(member.modelData.role || "", member.person.job_title || "")
                        muted: true
                        font.pixelSize: Theme.fontSmall
                    }
                }
                Button {
                    id: removeButton
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    visible: ChatActions.canRemoveMember(dlg.kind, dlg.canModerate, member.modelData.user_id)
                    text: "Quitar"
                    size: "small"
                    variant: "ghostDanger"
                    Accessible.description: dlg.nameOf(member.modelData.user_id, "Usuario")
                    onClicked: dlg.remove(member.modelData.user_id)
                }
            }
        }
    }
    PeoplePicker {
        id: picker
        visible: dlg.adding
        width: parent.width
        excludeIds: dlg.memberIds
    }

    footer: [
        Button {
            visible: !dlg.adding && ChatActions.canAddMembers(dlg.kind, dlg.canModerate)
            text: "Añadir personas"
            iconName: "user-plus"
            onClicked: { picker.chosen = []; dlg.adding = true; }
        },
        Button { visible: dlg.adding; text: "Volver"; variant: "secondary"; onClicked: dlg.adding = false },
        Button { visible: dlg.adding; text: "Añadir"; enabled: dlg.chosen.length > 0; busy: dlg.busy; onClicked: dlg.add() }
    ]
}
