import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Profile

// Card 1: the photo, what colleagues see, the private phone and the time zone.
Card {
    id: card
    required property ProfilePage page

    function save() {
        card.page.save().then(r => {
            if (r.error !== "")
                Dialogs.toast(r.error, "danger");
            else
                Dialogs.toast("Perfil actualizado");
        });
    }
    function changePhoto(url) {
        card.page.changePhoto(url).then(r => {
            if (r.error !== "")
                Dialogs.toast(r.error, "danger");
            else
                Dialogs.toast("Fotografía actualizada");
        });
    }

    FileChooser {
        id: chooser
        multiple: false
        title: "Elegir fotografía"
        nameFilters: ["Imágenes (*.png *.jpg *.jpeg *.webp *.gif *.bmp)", "Todos los archivos (*)"]
        onChosen: urls => { if (urls.length > 0) card.changePhoto(urls[0]); }
    }

    Column {
        width: parent.width
        spacing: 20

        Row {
            spacing: 20
            Avatar {
                size: 80
                name: card.page.fullName
                source: card.page.avatarUrl
                anchors.verticalCenter: parent.verticalCenter
            }
            Column {
                spacing: 8
                anchors.verticalCenter: parent.verticalCenter
                Button {
                    text: "Cambiar fotografía"
                    variant: "secondary"
                    iconName: "camera"
                    busy: card.page.photoBusy
                    onClicked: chooser.open()
                }
                Label { text: card.page.email; muted: true }
            }
        }

        GridLayout {
            width: parent.width
            columns: width >= 560 ? 2 : 1
            columnSpacing: 16
            rowSpacing: 16
            Field {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                label: "Nombre completo"
                required: true
                error: card.page.nameError
                TextInput {
                    text: card.page.fullName
                    onTextEdited: card.page.fullName = text
                }
            }
            Field {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                label: "Estado"
                hint: "Visible para tus compañeros"
                error: card.page.statusError
                TextInput {
                    text: card.page.status
                    placeholderText: "En terreno hasta las 15:00"
                    maximumLength: 120
                    onTextEdited: card.page.status = text
                }
            }
            Field {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                label: "Teléfono personal"
                hint: "Sólo visible para ti"
                TextInput {
                    text: card.page.phone
                    inputMethodHints: Qt.ImhDialableCharactersOnly
                    onTextEdited: card.page.phone = text
                }
            }
            Field {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                label: "Zona horaria"
                ChoiceList {
                    model: card.page.timeZones
                    currentIndex: card.page.timezoneIndex
                    onActivated: index => card.page.timezone = card.page.timeZones[index]
                }
            }
            Field {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                label: "Teléfono laboral en " + card.page.tradeName
                TextInput {
                    text: card.page.workPhone
                    inputMethodHints: Qt.ImhDialableCharactersOnly
                    onTextEdited: card.page.workPhone = text
                }
            }
            CheckRow {
                Layout.fillWidth: true
                // Level with the input beside it, below that field's label.
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 32
                text: "Mostrar teléfono laboral en el directorio"
                checked: card.page.showPhone
                onToggled: on => card.page.showPhone = on
            }
        }

        Button {
            text: "Guardar cambios"
            busy: card.page.saving
            enabled: card.page.nameError === "" && card.page.statusError === ""
            onClicked: card.save()
        }
    }
}
