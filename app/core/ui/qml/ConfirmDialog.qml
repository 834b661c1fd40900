import QtQuick
import Korvi.Ui

// The app-wide answer to `Dialogs.confirm`: true only through the confirm button.
Modal {
    id: dialog
    property bool accepted: false
    property string shownText
    property string shownLabel
    property bool shownDanger: false
    property int shownId: 0
    preferredWidth: 440

    function showCurrent() {
        // Answered elsewhere (cancelAll) while on screen: close without answering again.
        if (dialog.visible && DialogService.confirmId !== shownId)
            close();
        if (!DialogService.confirmOpen || dialog.visible)
            return;
        shownId = DialogService.confirmId;
        title = DialogService.confirmTitle;
        shownText = DialogService.confirmText;
        shownLabel = DialogService.confirmLabel;
        shownDanger = DialogService.confirmDanger;
        accepted = false;
        open();
    }

    Connections {
        target: DialogService
        function onConfirmChanged() { Qt.callLater(dialog.showCurrent); } // qmllint disable type
    }
    Component.onCompleted: showCurrent()
    onClosed: {
        const answer = accepted;
        accepted = false;
        DialogService.answerRequest(shownId, answer);
        Qt.callLater(dialog.showCurrent);
    }

    Text {
        visible: dialog.shownText !== ""
        width: parent ? parent.width : 0
        text: dialog.shownText
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontBody
        lineHeight: 1.2
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }

    footer: [
        Button {
            text: "Cancelar"
            variant: "secondary"
            onClicked: dialog.close()
        },
        Button {
            text: dialog.shownLabel
            variant: dialog.shownDanger ? "danger" : "primary"
            autofocus: true
            onClicked: {
                dialog.accepted = true;
                dialog.close();
            }
        }
    ]
}
