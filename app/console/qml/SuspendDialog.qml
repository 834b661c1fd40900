import QtQuick
import Korvi.Ui
import Korvi.Console

// Suspends a company with the reason its members will read.
Modal {
    id: dialog
    property CompanyDirectory directory
    property string orgId
    property string tradeName
    property int members: 0
    property bool busy: false
    title: "Suspender «" + tradeName + "»"

    function openFor(id, name, count) {
        orgId = id;
        tradeName = name;
        members = count;
        open();
    }

    Label {
        width: parent.width
        wrapMode: Text.Wrap
        text: dialog.directory ? dialog.directory.suspendText(dialog.members) : ""
    }
    Field {
        width: parent.width
        label: "Motivo (lo verán los miembros)"
        hint: reason.length + " / 500"
        TextArea {
            id: reason
            autofocus: true
            minHeight: 3 * 22 + 20
            // At most 500 characters.
            onTextChanged: if (length > 500) remove(500, length)
        }
    }
    footer: [
        Button { text: "Cancelar"; variant: "secondary"; onClicked: dialog.close() },
        Button {
            text: "Suspender"
            variant: "danger"
            busy: dialog.busy
            enabled: dialog.directory !== null && dialog.directory.reasonReady(reason.text)
            onClicked: {
                dialog.busy = true;
                dialog.directory.suspend(dialog.orgId, reason.text).then(result => {
                    dialog.busy = false;
                    if (result.error === "") {
                        reason.text = "";
                        dialog.close();
                    }
                });
            }
        }
    ]
}
