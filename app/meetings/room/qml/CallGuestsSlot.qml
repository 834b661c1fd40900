import QtQuick
import Korvi.Ui
import Korvi.Meetings

// Slot of the "Invitados externos" panel: the meetings module's GuestsCallPanel (the guest-link
// panel in its dark style), or this marked empty panel where the module has none.
Item {
    id: slot
    required property MeetingRoomConnection connection

    Loader {
        id: loader
        anchors.fill: parent
        source: slot.connection.guestsPanelUrl()
        onLoaded: {
            item.meetingId = slot.connection.meetingId;
            item.meetingTitle = slot.connection.title;
            item.active = slot.connection.isHost;
            item.announce = false; // the call screen's own instance announces arrivals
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
