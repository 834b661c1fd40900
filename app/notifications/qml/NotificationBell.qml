pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Notifications

// The top bar's bell: a dot while anything is unread, and the panel of the centre's items.
IconButton {
    id: bell
    required property NotificationCentre centre
    // Called with the route of an activated item.
    signal navigate(string route)

    iconName: "bell"
    label: "Notificaciones"
    badge: centre.unread > 0
    active: panel.visible
    onClicked: panel.toggle()

    Popover {
        id: panel
        label: "Notificaciones"
        align: "end"
        width: Theme.panelWidth
        padding: 0
        // Keeps a tinted last row clear of the rounded bottom corners.
        bottomPadding: Theme.radiusPopup

        Item {
            width: panel.availableWidth
            height: Theme.controlLarge
            Text {
                text: "Notificaciones"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontLarge
                font.weight: Font.DemiBold
                anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
            }
            Link {
                visible: bell.centre.unread > 0
                text: "Marcar todo como leído"
                anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                onClicked: bell.centre.markRead()
            }
        }
        Separator { width: panel.availableWidth }
        Text {
            visible: list.count === 0
            width: panel.availableWidth
            padding: 24
            horizontalAlignment: Text.AlignHCenter
            text: "No tienes notificaciones."
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontBody
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        ListView {
            id: list
            visible: count > 0
            width: panel.availableWidth
            height: Math.min(contentHeight, Theme.panelListHeight)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: bell.centre.items
            Accessible.role: Accessible.List
            Accessible.name: "Notificaciones"
            T.ScrollBar.vertical: ScrollBar {}
            delegate: NotificationRow {
                width: ListView.view.width
                onActivated: {
                    bell.centre.markRead(notificationId);
                    panel.close();
                    bell.navigate(route);
                }
                onRemoveRequested: bell.centre.remove(notificationId)
            }
        }
    }
}
