import QtQuick
import Korvi.Ui
import Korvi.Meetings

// The call's "Invitados externos" panel for hosts: the guest-link panel in the call's colours,
// and one "quiere entrar" toast per guest that starts waiting while the call screen lives.
// The call screen loads it with the meeting, the grant's title and `active` = the grant's
// is_host, and shows `waitingCount` as the badge of its "Invitados externos" button.
Item {
    id: root
    property string meetingId: ""
    property string meetingTitle: ""
    property bool active: false
    // The call keeps one instance for the whole call to announce arrivals; the one shown in the
    // side panel stays quiet.
    property bool announce: true
    readonly property int waitingCount: panel.guests.waitingCount

    implicitHeight: panel.implicitHeight

    GuestLinkPanel {
        id: panel
        width: root.width
        dark: true
        active: root.active
        meetingId: root.meetingId
        meetingTitle: root.meetingTitle
    }
    Connections {
        target: panel.guests
        enabled: root.announce
        function onGuestWaiting(guestId, name) {
            Dialogs.toast(name + " (invitado externo) quiere entrar", "info", {
                label: "Admitir",
                run: () => panel.guests.decide(guestId, "admit").then(r => {
                    if (r.error !== "")
                        Dialogs.toast(r.error, "danger");
                })
            });
        }
    }
}
