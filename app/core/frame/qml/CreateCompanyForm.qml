import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Frame

// The company-creation form; `created(orgId)` fires after the backend accepted it.
ColumnLayout {
    id: form
    property bool embedded: false
    property bool slugEdited: false
    property bool busy: false
    property string error: ""
    signal created(string orgId)

    spacing: 14

    function submit() {
        if (busy)
            return;
        error = "";
        if (tradeName.text.trim().length < 2 || legalName.text.trim().length < 2)
            return;
        if (!FrameActions.isValidSlug(slug.text)) {
            error = FrameActions.slugError();
            return;
        }
        busy = true;
        FrameActions.createOrganization({
            trade_name: tradeName.text,
            legal_name: legalName.text,
            slug: slug.text,
            tax_id: taxId.text,
            contact_email: email.text,
            contact_phone: phone.text,
            country: country.text,
            timezone: zone.currentText
        }).then(result => {
            busy = false;
            if (result.error !== "")
                error = result.error;
            else
                form.created(result.orgId);
        });
    }

    Alert {
        Layout.fillWidth: true
        visible: form.error !== ""
        text: form.error
    }

    GridLayout {
        Layout.fillWidth: true
        columns: form.width >= 520 ? 2 : 1
        columnSpacing: 16
        rowSpacing: 14

        Field {
            Layout.fillWidth: true
            label: "Nombre comercial"
            required: true
            error: tradeName.text.length > 0 && tradeName.text.trim().length < 2 ? "Al menos 2 caracteres." : ""
            TextInput {
                id: tradeName
                autofocus: !form.embedded
                Component.onCompleted: if (!form.embedded) forceActiveFocus()
                onTextChanged: if (!form.slugEdited) slug.text = FrameActions.slugForm(text)
            }
        }
        Field {
            Layout.fillWidth: true
            label: "Razón social"
            required: true
            error: legalName.text.length > 0 && legalName.text.trim().length < 2 ? "Al menos 2 caracteres." : ""
            TextInput { id: legalName }
        }
        Field {
            Layout.fillWidth: true
            label: "Identificación tributaria"
            hint: "RUT, NIF, RFC…"
            TextInput { id: taxId }
        }
        Field {
            Layout.fillWidth: true
            label: "Identificador"
            required: true
            hint: "Único; se usa en enlaces."
            TextInput {
                id: slug
                onTextEdited: {
                    form.slugEdited = true;
                    const cursor = cursorPosition;
                    // The slug form strips a trailing hyphen; keep one while typing, or a
                    // hyphen could never be typed. Submitting still refuses a trailing one.
                    const formed = FrameActions.slugForm(text);
                    const separator = formed !== "" && formed.length < 48
                                      && FrameActions.slugForm(text.slice(-1)) === "";
                    text = separator ? formed + "-" : formed;
                    cursorPosition = Math.min(cursor, text.length);
                }
            }
        }
        Field {
            Layout.fillWidth: true
            label: "Correo de contacto"
            TextInput { id: email; inputMethodHints: Qt.ImhEmailCharactersOnly }
        }
        Field {
            Layout.fillWidth: true
            label: "Teléfono de contacto"
            TextInput { id: phone; inputMethodHints: Qt.ImhDialableCharactersOnly }
        }
        Field {
            Layout.fillWidth: true
            label: "País"
            TextInput { id: country; text: "Chile" }
        }
        Field {
            Layout.fillWidth: true
            label: "Zona horaria"
            ChoiceList {
                id: zone
                model: FrameActions.timeZones()
                Component.onCompleted: currentIndex = Math.max(0, find(FrameActions.systemTimeZone()))
            }
        }
    }

    Button {
        Layout.alignment: Qt.AlignRight
        text: "Crear empresa"
        iconName: "building-2"
        busy: form.busy
        enabled: tradeName.text.trim().length >= 2 && legalName.text.trim().length >= 2 && slug.text !== ""
        onClicked: form.submit()
    }
}
