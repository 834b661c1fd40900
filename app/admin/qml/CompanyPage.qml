pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Admin

// "Datos de la empresa": logo and the company's identity and contact data.
Column {
    id: page
    spacing: 20
    property string error: ""
    property bool saving: false
    property bool filled: false
    // Filled once per load; a later refresh (the logo's address) keeps what is being typed.
    CompanySettings { id: company; onLoadingChanged: if (!loading && !page.filled) { page.filled = true; page.fill(); } }
    Component.onCompleted: company.reload()

    function fill() {
        const f = company.fields;
        tradeName.text = f.trade_name;
        legalName.text = f.legal_name;
        taxId.text = f.tax_id;
        country.text = f.country;
        contactEmail.text = f.contact_email;
        contactPhone.text = f.contact_phone;
        address.text = f.address;
        timezone.currentIndex = 0; // timezones lists the company's own zone first
    }
    function save() {
        saving = true;
        error = "";
        company.save({ trade_name: tradeName.text, legal_name: legalName.text, tax_id: taxId.text, country: country.text,
                       contact_email: contactEmail.text, contact_phone: contactPhone.text, address: address.text,
                       timezone: company.timezones[timezone.currentIndex] || "" }).then(r => {
            saving = false;
            if (r.error) {
                error = r.error;
                return;
            }
            Dialogs.toast("Datos de la empresa guardados");
        });
    }

    AdminPageHeader { title: "Datos de la empresa"; text: "Información visible para los miembros de tu empresa." }

    Card {
        width: parent.width
        Row {
            width: parent.width
            spacing: 16
            Rectangle {
                width: 64; height: 64
                radius: Theme.radiusControl
                color: Theme.surface2
                clip: true
                Image { anchors.fill: parent; visible: company.logoUrl !== ""; source: company.logoUrl; fillMode: Image.PreserveAspectFit }
                Icon { anchors.centerIn: parent; visible: company.logoUrl === ""; name: "building-2"; size: 28; color: Theme.muted }
            }
            Column {
                id: info
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Label { text: "Logo"; font.weight: Font.DemiBold }
                Label { text: "PNG, JPG, WEBP o SVG · máx. 5 MB"; muted: true; font.pixelSize: Theme.fontSmall }
            }
            Item { width: parent.width - 64 - info.width - logoButton.width - 48; height: 1 }
            Button { id: logoButton; anchors.verticalCenter: parent.verticalCenter; text: "Cambiar logo"; variant: "secondary"; iconName: "upload"; busy: company.uploading; onClicked: chooser.open() }
        }
    }
    FileChooser {
        id: chooser
        multiple: false
        nameFilters: ["Imágenes (*.png *.jpg *.jpeg *.webp *.svg)"]
        onChosen: urls => company.uploadLogo(urls[0]).then(r => {
            if (r.error)
                Dialogs.toast(r.error, "danger");
            else
                Dialogs.toast("Logo actualizado");
        })
    }

    Card {
        width: parent.width
        Column {
        width: parent.width
        spacing: 14
        Grid {
            width: parent.width
            columns: 2
            columnSpacing: 16
            rowSpacing: 14
            readonly property real cell: (width - columnSpacing) / 2
            Field { width: parent.cell; label: "Nombre comercial"; TextInput { id: tradeName; maximumLength: 120 } }
            Field { width: parent.cell; label: "Razón social"; TextInput { id: legalName; maximumLength: 200 } }
            Field { width: parent.cell; label: "Identificador tributario (RUT, NIT, RFC…)"; TextInput { id: taxId; maximumLength: 40 } }
            Field { width: parent.cell; label: "País"; TextInput { id: country; maximumLength: 60 } }
            Field { width: parent.cell; label: "Correo de contacto"; TextInput { id: contactEmail; inputMethodHints: Qt.ImhEmailCharactersOnly } }
            Field { width: parent.cell; label: "Teléfono de contacto"; TextInput { id: contactPhone } }
        }
        Field { width: parent.width; label: "Dirección"; TextInput { id: address } }
        Row {
            width: parent.width
            spacing: 16
            Field { width: (parent.width - 16) / 2; label: "Zona horaria de la empresa"; ChoiceList { id: timezone; model: company.timezones } }
            Field { width: (parent.width - 16) / 2; label: "Identificador (no editable)"; TextInput { enabled: false; text: company.fields.slug } }
        }
        Alert { width: parent.width; text: page.error }
        Item {
            width: parent.width
            height: saveButton.height
            Button { id: saveButton; anchors.right: parent.right; text: page.saving ? "Guardando…" : "Guardar cambios"; enabled: !page.saving; onClicked: page.save() }
        }
        }
    }
}
