pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Account
import Korvi.Org

// "Invitar a una persona": e-mail, role, optional job title and unit; after creation the
// link is shown once, with "Copiar".
Modal {
    id: dlg
    required property OrganizationData data_
    property StructureData structure: null
    property string error: ""
    property bool busy: false
    property string link: ""
    property string sentTo: ""
    readonly property var titleChoices: structure && structure.revision >= 0 ? structure.titleChoices("Sin cargo") : [{ id: "", name: "Sin cargo" }]
    readonly property var unitChoices: [{ id: "", name: "Sin unidad" }].concat(structure && structure.revision >= 0 ? structure.activeUnits() : [])
    signal invited

    title: "Invitar a una persona"
    onAboutToShow: reset()
    Connections {
        target: dlg.data_
        function onRolesChanged() { if (dlg.link === "") role.currentIndex = dlg.data_.defaultInviteRole; }
    }
    function reset() {
        email.text = "";
        role.currentIndex = data_.defaultInviteRole;
        jobTitle.currentIndex = 0;
        unit.currentIndex = 0;
        link = "";
        sentTo = "";
        error = "";
        busy = false;
        copied.stop();
    }
    function openForm() { open(); }
    function create() {
        busy = true;
        error = "";
        const address = email.text.trim();
        data_.invite(address, data_.inviteRoles.idAt(role.currentIndex),
                     titleChoices[jobTitle.currentIndex].id, unitChoices[unit.currentIndex].id).then(r => {
            busy = false;
            if (r.error) {
                error = r.error;
                return;
            }
            sentTo = address;
            link = r.link;
            dlg.invited();
        });
    }

    Column {
        width: parent.width
        spacing: 14
        visible: dlg.link === ""
        Field {
            width: parent.width
            label: "Correo"
            TextInput { id: email; autofocus: true; placeholderText: "nombre@empresa.com"; inputMethodHints: Qt.ImhEmailCharactersOnly }
        }
        Row {
            width: parent.width
            spacing: 12
            Field { width: (parent.width - 12) / 2; label: "Rol"; ChoiceList { id: role; model: dlg.data_.inviteRoles; textRole: "name" } }
            Field { width: (parent.width - 12) / 2; label: "Cargo (opcional)"; ChoiceList { id: jobTitle; model: dlg.titleChoices; textRole: "name" } }
        }
        Field { width: parent.width; label: "Unidad (opcional)"; ChoiceList { id: unit; model: dlg.unitChoices; textRole: "name" } }
        Alert { width: parent.width; text: dlg.error }
    }
    Column {
        width: parent.width
        spacing: 14
        visible: dlg.link !== ""
        Alert { width: parent.width; tone: "success"; text: "Invitación creada para " + dlg.sentTo + ". Vence en 14 días." }
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: "Comparte este enlace con la persona. Al abrirlo con KORVI Workspace instalado (o pegarlo en «Unirme con invitación») y entrar con ese mismo correo, se unirá a "
                  + (Account.current.org.trade_name || "") + ". Por seguridad, el enlace sólo se muestra ahora."
        }
        Row {
            width: parent.width
            spacing: 8
            TextInput {
                id: linkField
                width: parent.width - copyButton.width - 8
                label: "Enlace de invitación"
                text: dlg.link
                readOnly: true
                font.family: Theme.monoFamily
                onActiveFocusChanged: if (activeFocus) selectAll()
            }
            Button {
                id: copyButton
                text: copied.running ? "Copiado" : "Copiar"
                iconName: copied.running ? "check" : "copy"
                variant: "secondary"
                onClicked: { dlg.data_.copyText(dlg.link); copied.restart(); }
            }
        }
        Timer { id: copied; interval: 2000 }
    }

    footer: [
        Button { visible: dlg.link === ""; text: "Cancelar"; variant: "secondary"; onClicked: dlg.close() },
        Button {
            visible: dlg.link === ""
            text: "Crear invitación"
            busy: dlg.busy
            enabled: email.text.indexOf("@") >= 0 && role.currentIndex >= 0
            onClicked: dlg.create()
        },
        Button { visible: dlg.link !== ""; text: "Listo"; onClicked: dlg.close() }
    ]
}
