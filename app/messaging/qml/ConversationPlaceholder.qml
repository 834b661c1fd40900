import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Messaging
import Korvi.Org

// Until the conversation view arrives: the conversation's name with its members and settings
// dialogs, so that membership can be managed from the Chat screen.
Item {
    id: view
    property string conversationId
    property ConversationList list
    property Router router
    property var members: []
    readonly property var summary: list && list.rows ? list.summary(conversationId) : ({})
    readonly property string kind: summary.kind || ""
    readonly property string myRole: {
        const me = People.roster ? People.roster.selfId : "";
        const row = members.find(m => m.user_id === me);
        return row ? row.role : "";
    }
    readonly property bool moderates: ChatActions.canModerate(myRole)

    function loadMembers() {
        if (conversationId === "")
            return;
        const id = conversationId;
        ChatActions.members(id).then(result => {
            if (id === view.conversationId)
                view.members = result.rows || [];
        });
    }
    onConversationIdChanged: loadMembers()
    Component.onCompleted: loadMembers()

    Item {
        id: bar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 64
        Row {
            anchors { left: parent.left; leftMargin: 24; verticalCenter: parent.verticalCenter }
            spacing: 8
            Icon { name: view.kind === "private" ? "lock" : view.kind === "dm" ? "user" : view.kind === "group" ? "users" : "hash"; size: 18; color: Theme.muted; anchors.verticalCenter: parent.verticalCenter }
            Label {
                text: view.list ? view.list.title(view.conversationId) : ""
                font.pixelSize: Theme.fontTitle
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
            }
        }
        Row {
            anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
            spacing: 4
            IconButton { iconName: "users"; label: "Miembros"; visible: view.kind !== ""; onClicked: membersDialog.open() }
            IconButton { iconName: "settings"; label: "Ajustes"; visible: ChatActions.canOpenSettings(view.kind, view.moderates); onClicked: settings.open() }
        }
        Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: Theme.border }
    }

    MembersDialog {
        id: membersDialog
        conversation: view.summary
        members: view.members
        canModerate: view.moderates
        onMembersEdited: view.loadMembers()
    }
    ConversationSettings {
        id: settings
        conversation: view.summary
        onArchived: if (view.router) view.router.navigate("/chat")
    }
}
