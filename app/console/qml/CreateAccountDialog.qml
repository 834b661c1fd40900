import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Console

// Creates an account with a temporary password, shown once here; optionally in a company
// with a role.
Modal {
    id: dialog
    property bool busy: false
    property string error: ""
    // The answer of a successful creation; cleared at every opening and closing.
    property var result: null
    readonly property string orgId: companyChoice.currentIndex > 0 ? creator.companies.idAt(companyChoice.currentIndex) : ""
    signal created(string email)
    title: result ? "Cuenta creada" : "Crear usuario"

    AccountCreator { id: creator }

    onAboutToShow: {
        nameInput.text = "";
        emailInput.text = "";
        error = "";
        result = null;
        copyButton.copied = false;
        creator.open();
        companyChoice.currentIndex = 0;
    }
    onClosed: result = null

    function submit() {
        if (busy || !creator.ready(nameInput.text, emailInput.text, orgId, creator.roleId))
            return;
        busy = true;
        error = "";
        creator.create(nameInput.text, emailInput.text, orgId).then(answer => {
            busy = false;
            if (answer.error !== "") {
                error = answer.error;
                return;
            }
            result = answer;
            created(answer.email);
        });
    }

    Column {
        width: parent.width
        spacing: 16
        visible: !dialog.result
        Field { width: parent.width; label: "Nombre completo"; TextInput { id: nameInput; autofocus: true } }
        Field {
            width: parent.width
            label: "Correo electrónico"
            TextInput { id: emailInput; inputMethodHints: Qt.ImhEmailCharactersOnly; onAccepted: dialog.submit() }
        }
        Field {
            width: parent.width
            label: "Empresa"
            hint: "Opcional. Sin empresa, la persona podrá crear la suya o unirse con una invitación."
            ChoiceList {
                id: companyChoice
                model: creator.companies
                textRole: "trade_name"
                onActivated: creator.chooseCompany(dialog.orgId)
            }
        }
        Field {
            width: parent.width
            visible: dialog.orgId !== ""
            label: "Rol en la empresa"
            ChoiceList {
                id: roleChoice
                model: creator.roles
                textRole: "name"
                currentIndex: creator.roles.indexOf(creator.roleId)
                onActivated: index => creator.roleId = creator.roles.idAt(index)
            }
        }
        Alert { width: parent.width; text: dialog.error }
    }

    Column {
        width: parent.width
        spacing: 14
        visible: !!dialog.result
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: dialog.result ? "La cuenta " + dialog.result.email + " está lista. Comparte esta contraseña temporal por un canal seguro: no se volverá a mostrar y la persona deberá cambiarla al entrar." : ""
        }
        Rectangle {
            width: parent.width
            height: 64
            radius: Theme.radiusControl
            color: Theme.surface2
            border.color: Theme.border
            TextEdit {
                id: passwordText
                anchors.centerIn: parent
                readOnly: true
                selectByMouse: true
                text: dialog.result ? dialog.result.temp_password : ""
                color: Theme.text
                selectionColor: Theme.primarySoft
                selectedTextColor: Theme.text
                font.family: "monospace"
                font.pixelSize: Theme.fontDisplay
                font.weight: Font.Bold
                font.letterSpacing: 1
                Accessible.role: Accessible.StaticText
                Accessible.name: "Contraseña temporal"
                TapHandler { onTapped: passwordText.selectAll() }
            }
        }
        Button {
            id: copyButton
            property bool copied: false
            variant: "secondary"
            iconName: copied ? "check" : "copy"
            text: copied ? "Copiada" : "Copiar"
            onClicked: {
                creator.copy(passwordText.text);
                copied = true;
            }
        }
        Label {
            width: parent.width
            visible: text !== ""
            wrapMode: Text.Wrap
            color: Theme.warning
            font.weight: Font.DemiBold
            text: dialog.result && dialog.result.member_error ? "La cuenta se creó, pero no se pudo añadir a la empresa: " + dialog.result.member_error : ""
        }
    }

    footer: [
        Button { visible: !dialog.result; text: "Cancelar"; variant: "secondary"; onClicked: dialog.close() },
        Button {
            visible: !dialog.result
            text: "Crear cuenta"
            busy: dialog.busy
            enabled: creator.ready(nameInput.text, emailInput.text, dialog.orgId, creator.roleId)
            onClicked: dialog.submit()
        },
        Button { visible: !!dialog.result; text: "Listo"; onClicked: dialog.close() }
    ]
}
