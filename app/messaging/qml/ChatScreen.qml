import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Messaging

// The Chat section: the conversation list on the left, the open conversation (or an empty
// state) on the right, and the creation and browse dialogs.
Item {
    id: screen
    required property Router router
    // The conversation view for /chat/<id>; it receives `conversationId` and `list`.
    property Component conversationView: defaultView
    readonly property string openId: router.path.startsWith("/chat/") ? router.path.slice(6).split("/")[0] : ""

    function open(conversationId) {
        router.navigate("/chat/" + conversationId);
    }

    ConversationList { id: list }

    Rectangle {
        id: pane
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        width: 300
        color: Theme.surface
        Rectangle { anchors { right: parent.right; top: parent.top; bottom: parent.bottom } width: 1; color: Theme.border }

        Item {
            id: header
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 64
            Text {
                anchors { left: parent.left; leftMargin: 20; verticalCenter: parent.verticalCenter }
                text: "Chat"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontHeading
                font.weight: Font.Bold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Row {
                anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                spacing: 2
                IconButton { iconName: "message-square"; label: "Nuevo mensaje"; onClicked: newMessage.open() }
                IconButton { iconName: "plus"; label: "Nuevo canal"; onClicked: newChannel.open() }
            }
        }

        Flickable {
            anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
            contentHeight: sections.implicitHeight + 24
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: sections
                x: 10
                width: parent.width - 20
                spacing: 14

                Column {
                    visible: list.loading
                    width: parent.width
                    spacing: 10
                    topPadding: 6
                    Accessible.role: Accessible.Indicator
                    Accessible.name: "Cargando"
                    Repeater {
                        model: 5
                        delegate: Rectangle {
                            required property int index
                            x: 10
                            width: (parent.width - 20) * (index % 2 === 0 ? 0.9 : 0.65)
                            height: 14
                            radius: 7
                            color: Theme.surface2
                        }
                    }
                }
                ConversationSection {
                    visible: !list.loading
                    width: parent.width
                    title: "Canales"
                    actionText: list.browsableCount > 0 ? "Explorar (" + list.browsableCount + ")" : ""
                    rows: list.channels
                    currentId: screen.openId
                    onAction: browser.open()
                    onActivated: id => screen.open(id)
                }
                ConversationSection {
                    visible: !list.loading
                    width: parent.width
                    title: "Mensajes directos y grupos"
                    actionText: "Nuevo"
                    rows: list.direct
                    currentId: screen.openId
                    onAction: newMessage.open()
                    onActivated: id => screen.open(id)
                }
            }
        }
    }

    Item {
        anchors { left: pane.right; right: parent.right; top: parent.top; bottom: parent.bottom }
        EmptyState {
            anchors.fill: parent
            visible: screen.openId === ""
            iconName: "message-circle"
            title: "Elige una conversación"
            text: "O empieza una nueva con un compañero, un grupo o un canal."
        }
        Loader {
            anchors.fill: parent
            active: screen.openId !== ""
            sourceComponent: screen.conversationView
            onLoaded: {
                item.list = list;
                item.conversationId = Qt.binding(() => screen.openId);
            }
        }
    }

    Component {
        id: defaultView
        ConversationView { router: screen.router } // qmllint disable unqualified
    }

    NewChannelDialog {
        id: newChannel
        onCreated: id => { list.reload(); screen.open(id); }
    }
    NewMessageDialog {
        id: newMessage
        onConversationOpened: id => { list.reload(); screen.open(id); }
    }
    ChannelBrowser {
        id: browser
        list: list
        onJoined: id => { list.reload(); screen.open(id); }
    }
}
