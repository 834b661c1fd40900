import QtQuick
import Korvi.Ui
import Korvi.Meetings

// Slot of the "Invitados externos" panel: the meetings module's GuestsCallPanel (the guest-link
// panel in its dark style) when the module has one; until then this marked empty panel.
Item {
    id: slot
    required property MeetingRoomConnection connection

    Loader {
        id: loader
        anchors.fill: parent
        source: slot.connection.guestsPanelUrl()
        onLoaded: {
            if ("meetingId" in item)
                item.meetingId = slot.connection.meetingId;
            if ("title" in item)
                item.title = slot.connection.title;
            if ("dark" in item)
                item.dark = true;
        }
    }
    Label {
        visible: loader.status !== Loader.Ready
        anchors { left: parent.left; right: parent.right; top: parent.top }
        wrapMode: Text.WordWrap
        color: Theme.chromeText
        opacity: 0.75
        text: "Los enlaces para invitados externos aparecerán aquí."
    }
}
