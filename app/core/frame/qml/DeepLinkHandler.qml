import QtQuick
import Korvi.Ui
import Korvi.Shell
import Korvi.Account
import Korvi.Router
import Korvi.Frame

// Processes the links the app was opened with, then every later batch, in order.
Item {
    id: handler
    required property Router router

    function process(link) {
        const parsed = FrameActions.parseDeepLink(link);
        switch (parsed.kind) {
        case "error":
            Dialogs.toast(parsed.value, "danger");
            break;
        case "auth":
            // A code works once: the restart after the user change must not try it again.
            Shell.deepLinks.markHandled(link);
            FrameActions.exchangeAuthCode(parsed.value).then(result => {
                if (result.error !== "")
                    Dialogs.toast(result.error, "danger");
                else if (parsed.recovery)
                    Account.recoveryMode = true;
            });
            break;
        case "invite":
            FrameActions.acceptInvitationToken(parsed.value).then(result => {
                if (result.error !== "") {
                    Dialogs.toast(result.error, "danger");
                    return;
                }
                Shell.deepLinks.markHandled(link);
                handler.router.navigate("/");
                Dialogs.toast("Te uniste a la empresa");
            });
            break;
        case "meeting":
            FrameActions.joinMeetingByCode(parsed.value).then(result => {
                if (result.error !== "")
                    Dialogs.toast(result.error, "danger");
                else {
                    Shell.deepLinks.markHandled(link);
                    handler.router.navigate("/reuniones/" + result.meetingId + "/sala");
                }
            });
            break;
        }
    }

    Connections {
        target: Shell.deepLinks
        function onLinksReceived(links) {
            for (const link of links)
                handler.process(link);
        }
    }

    Component.onCompleted: {
        for (const link of Shell.deepLinks.current())
            process(link);
    }
}
