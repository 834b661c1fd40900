import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Meetings

// "Unirse con código": a code or a whole app link; only meetings of the user's companies.
Modal {
    id: dialog
    title: "Unirse con código"
    preferredWidth: 460
    property bool busy: false
    property string error: ""
    signal joined(string meetingId)

    function submit() {
        if (busy)
            return;
        busy = true;
        error = "";
        MeetingActions.joinByCode(codeField.text).then(r => {
            busy = false;
            if (r.error !== "") {
                error = r.error;
                return;
            }
            dialog.close();
            dialog.joined(r.meetingId);
        });
    }
    onAboutToShow: { codeField.text = ""; error = ""; }
    onOpened: codeField.forceActiveFocus()

    ColumnLayout {
        width: parent ? parent.width : 400
        spacing: 12
        TextInput {
            id: codeField
            Layout.fillWidth: true
            placeholderText: "Código o enlace korvi://reunion?codigo=…"
            onAccepted: dialog.submit()
        }
        Label {
            Layout.fillWidth: true
            text: "Sólo puedes unirte a reuniones de empresas a las que perteneces."
            muted: true
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.fontCaption
        }
        Alert { Layout.fillWidth: true; visible: dialog.error !== ""; text: dialog.error }
    }
    footer: [
        Button { text: "Cancelar"; variant: "secondary"; onClicked: dialog.close() },
        Button { text: "Unirme"; busy: dialog.busy; onClicked: dialog.submit() }
    ]
}
