pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as C
import Korvi.Ui
import Korvi.Meetings

// The meeting's guest link: generate, share, configure, renew or disable it, and decide on the
// guests who ask to enter. In `dark` style inside the call.
ColumnLayout {
    id: panel
    property string meetingId: ""
    property string meetingTitle: ""
    property bool dark: false
    // Watches the meeting only while active (hidden panels hold no channel or timer).
    property bool active: true
    readonly property alias guests: guests
    readonly property color ink: dark ? Theme.chromeText : Theme.text

    spacing: 12
    visible: panel.active && guests.loaded

    GuestLinks { id: guests; meetingId: panel.meetingId; enabled: panel.active }

    // Creation settings, kept while the panel is open.
    property bool newApproval: true
    property bool newEmail: false
    property int newExpiry: 0
    property bool generating: false
    property bool copied: false

    function generate() {
        const run = () => {
            panel.generating = true;
            guests.generate(panel.newApproval, panel.newEmail, panel.newExpiry).then(r => {
                panel.generating = false;
                if (r.error !== "")
                    Dialogs.toast(r.error, "danger");
                else
                    Dialogs.toast("Enlace para invitados listo");
            });
        };
        if (!guests.hasLink) {
            run();
            return;
        }
        Dialogs.confirm("Generar un enlace nuevo",
                        "El enlace actual dejará de funcionar y quienes esperan en la sala de espera tendrán que volver a pedir entrar.",
                        "Generar nuevo", false).then(ok => { if (ok) run(); });
    }
    function setting(key, value) {
        guests.setSetting(key, value).then(r => { if (r.error !== "") Dialogs.toast(r.error, "danger"); });
    }
    function disable() {
        Dialogs.confirm("Desactivar el enlace",
                        "Nadie más podrá entrar con este enlace. Los invitados que ya están en la llamada siguen dentro hasta que los expulses.",
                        "Desactivar", true).then(ok => {
            if (!ok)
                return;
            guests.revoke().then(r => {
                if (r.error !== "")
                    Dialogs.toast(r.error, "danger");
                else
                    Dialogs.toast("Enlace desactivado");
            });
        });
    }
    function decide(guest, action) {
        const name = guest.display_name;
        const run = () => guests.decide(guest.id, action).then(r => {
            if (r.error !== "") {
                Dialogs.toast(r.error, "danger");
                return;
            }
            Dialogs.toast(action === "admit" ? name + " puede entrar"
                        : action === "reject" ? "Solicitud de " + name + " rechazada"
                        : name + " fue expulsado");
        });
        if (action !== "remove") {
            run();
            return;
        }
        Dialogs.confirm("Expulsar invitado", name + " saldrá de la llamada y no podrá volver a entrar con esta invitación.",
                        "Expulsar", true).then(ok => { if (ok) run(); });
    }
    function share() {
        // No system share sheet here: the invitation goes to the clipboard.
        guests.copy(guests.invitation(panel.meetingTitle));
        Dialogs.toast("Invitación copiada");
    }

    Timer { id: copiedTimer; interval: 1500; onTriggered: panel.copied = false }

    // ---- without a link ----
    Label {
        visible: !guests.hasLink
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: panel.ink
        text: "Genera un enlace para que personas de fuera de la empresa entren desde su navegador, sin cuenta ni instalar nada."
    }
    C.CheckBox {
        visible: !guests.hasLink
        text: "Admitir a cada invitado (sala de espera)"
        checked: panel.newApproval
        palette.windowText: panel.ink
        Accessible.name: text
        onToggled: panel.newApproval = checked
    }
    C.CheckBox {
        visible: !guests.hasLink
        text: "Pedir correo electrónico"
        checked: panel.newEmail
        palette.windowText: panel.ink
        Accessible.name: text
        onToggled: panel.newEmail = checked
    }
    RowLayout {
        visible: !guests.hasLink
        spacing: 10
        Label { text: "El enlace caduca"; color: panel.ink }
        ChoiceList {
            label: "El enlace caduca"
            model: guests.expiryChoices
            currentIndex: panel.newExpiry
            onActivated: index => panel.newExpiry = index
        }
    }
    Button {
        visible: !guests.hasLink
        text: "Generar enlace para invitados"
        iconName: "link"
        busy: panel.generating
        onClicked: panel.generate()
    }

    // ---- with a link ----
    RowLayout {
        visible: guests.hasLink
        Layout.fillWidth: true
        spacing: 8
        SelectableText {
            Layout.fillWidth: true
            text: guests.webLink
            color: panel.ink
            wrapMode: Text.WrapAnywhere
        }
        Button {
            text: panel.copied ? "Copiado" : "Copiar"
            iconName: panel.copied ? "check" : "copy"
            variant: "secondary"
            size: "small"
            onClicked: {
                guests.copy(guests.webLink);
                panel.copied = true;
                copiedTimer.restart();
            }
        }
    }
    RowLayout {
        visible: guests.hasLink
        spacing: 8
        Button {
            text: "WhatsApp"; iconName: "message-circle"; variant: "secondary"; size: "small"
            onClicked: guests.openExternally(guests.whatsappUrl(panel.meetingTitle))
        }
        Button {
            text: "Correo"; iconName: "mail"; variant: "secondary"; size: "small"
            onClicked: guests.openExternally(guests.mailUrl(panel.meetingTitle))
        }
        Button {
            text: "Compartir"; iconName: "send"; variant: "secondary"; size: "small"
            onClicked: panel.share()
        }
    }
    Repeater {
        model: guests.hasLink ? [
            { key: "require_approval", label: "Sala de espera: admitir a cada invitado" },
            { key: "require_email", label: "Pedir correo electrónico" },
            { key: "locked", label: "Bloquear nuevos ingresos" }
        ] : []
        delegate: C.CheckBox {
            id: box
            required property var modelData
            text: modelData.label
            // The backend's state, as the reload brings it; a click only asks for the change.
            checked: guests.link[modelData.key] === true
            palette.windowText: panel.ink
            Accessible.name: text
            onToggled: {
                const wanted = checked;
                checked = Qt.binding(() => guests.link[box.modelData.key] === true);
                panel.setting(modelData.key, wanted);
            }
        }
    }
    Label {
        visible: guests.hasLink
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: guests.expiryLine
        color: panel.ink
        opacity: 0.75
        font.pixelSize: Theme.fontCaption
    }
    RowLayout {
        visible: guests.hasLink
        spacing: 8
        Button {
            text: "Enlace nuevo"; iconName: "refresh-cw"; variant: "secondary"; size: "small"
            busy: panel.generating
            onClicked: panel.generate()
        }
        Button {
            text: "Desactivar enlace"; variant: "danger"; size: "small"
            onClicked: panel.disable()
        }
    }

    // ---- the waiting room and the guests ----
    Label {
        visible: guests.waiting.length > 0
        Layout.topMargin: 6
        text: "Sala de espera (" + guests.waiting.length + ")"
        color: panel.ink
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Repeater {
        model: guests.waiting
        delegate: GuestRow {
            id: waitingRow
            required property var modelData
            Layout.fillWidth: true
            guest: modelData
            dark: panel.dark
            showDot: false
            Button { text: "Admitir"; size: "small"; onClicked: panel.decide(waitingRow.modelData, "admit") }
            Button { text: "Rechazar"; size: "small"; variant: "danger"; onClicked: panel.decide(waitingRow.modelData, "reject") }
        }
    }
    Label {
        visible: guests.others.length > 0
        Layout.topMargin: 6
        text: "Invitados externos"
        color: panel.ink
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Repeater {
        model: guests.others
        delegate: GuestRow {
            id: guestRow
            required property var modelData
            Layout.fillWidth: true
            guest: modelData
            dark: panel.dark
            IconButton {
                visible: guestRow.modelData.status === "admitted"
                iconName: "x"
                label: "Expulsar"
                chrome: panel.dark
                Accessible.name: "Expulsar a " + guestRow.modelData.display_name
                onClicked: panel.decide(guestRow.modelData, "remove")
            }
        }
    }
}
