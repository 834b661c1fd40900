import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Org
import Korvi.Meetings

// "Invitar a la reunión": people of the company who are not in the meeting yet.
Modal {
    id: dialog
    title: "Invitar a la reunión"
    required property string meetingId
    property var exclude: []
    property var chosen: []
    property bool busy: false
    signal invited()

    onAboutToShow: { picker.chosen = []; chosen = []; }

    PeoplePicker {
        id: picker
        width: parent ? parent.width : 440
        multiple: true
        excludeIds: dialog.exclude
        onChanged: ids => dialog.chosen = ids
    }
    footer: [
        Button { text: "Cancelar"; variant: "secondary"; onClicked: dialog.close() },
        Button {
            text: "Invitar"
            enabled: dialog.chosen.length > 0
            busy: dialog.busy
            onClicked: {
                dialog.busy = true;
                MeetingActions.invite(dialog.meetingId, dialog.chosen).then(r => {
                    dialog.busy = false;
                    if (r.error !== "") {
                        Dialogs.toast(r.error, "danger");
                        return;
                    }
                    Dialogs.toast("Invitaciones enviadas");
                    dialog.close();
                    dialog.invited();
                });
            }
        }
    ]
}
