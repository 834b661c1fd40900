import QtQuick
import Korvi.Ui
import Korvi.Admin

// "Configuración": the e-mail domains allowed for invitations and their validity.
Column {
    id: page
    spacing: 20
    property string error: ""
    property bool saving: false
    property bool filled: false
    // Filled once from the company's values; later reloads leave what the user typed.
    CompanySettings {
        id: company
        onLoadingChanged: {
            if (loading || page.filled)
                return;
            domains.text = company.domainsText;
            days.text = String(company.expiryDays);
            page.filled = true;
        }
    }
    Component.onCompleted: company.reload()

    AdminPageHeader { title: "Configuración"; text: "Reglas que el servidor aplica a toda la empresa." }
    Card {
        width: parent.width
        Column {
        width: parent.width
        spacing: 14
        Field {
            width: parent.width
            label: "Dominios de correo permitidos para invitar"
            hint: "Separa los dominios con comas, por ejemplo aurora.cl, aurora.com. Vacío = cualquier dominio."
            TextArea { id: domains; minHeight: 64; placeholderText: "empresa.cl" }
        }
        Field {
            width: 260
            label: "Vigencia de las invitaciones (días)"
            hint: "Entre 1 y 60. Se aplica a las invitaciones nuevas."
            TextInput { id: days; inputMethodHints: Qt.ImhDigitsOnly; validator: IntValidator { bottom: 0; top: 999 } }
        }
        Alert { width: parent.width; text: page.error }
        Item {
            width: parent.width
            height: saveButton.height
            Button {
                id: saveButton
                anchors.right: parent.right
                text: page.saving ? "Guardando…" : "Guardar configuración"
                enabled: !page.saving
                onClicked: {
                    page.saving = true;
                    page.error = "";
                    company.saveSettings(domains.text, days.text).then(r => {
                        page.saving = false;
                        if (r.error) {
                            page.error = r.error;
                            return;
                        }
                        Dialogs.toast("Configuración guardada");
                    });
                }
            }
        }
        }
    }
}
