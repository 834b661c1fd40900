import QtQuick
import QtQuick.Layouts
import Korvi.Ui

// Every primitive on one page, for screenshots and behaviour tests.
Rectangle {
    id: gallery
    color: Theme.bg
    property string lastAnswer: ""
    property int primaryClicks: 0
    property int busyClicks: 0

    component SectionTitle: Text {
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSmall
        font.weight: Font.Bold
        font.letterSpacing: 0.8
        font.capitalization: Font.AllUppercase
    }

    // Top bar on chrome, as the frame will use it.
    Rectangle {
        id: bar
        width: parent.width
        height: 72
        color: Theme.chrome
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            spacing: 8
            Logo { light: true; Layout.preferredWidth: 170 }
            IconButton { chrome: true; iconName: "arrow-left"; label: "Atrás" }
            IconButton { chrome: true; iconName: "arrow-right"; label: "Adelante"; enabled: false }
            Item { Layout.fillWidth: true; Layout.preferredHeight: 1 }
            Rectangle {
                Layout.preferredWidth: 520
                Layout.preferredHeight: 44
                radius: 12
                color: Theme.chrome2
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 16
                    spacing: 10
                    Icon { name: "search"; color: Theme.chromeText; size: 17; anchors.verticalCenter: parent.verticalCenter }
                    Label { text: "Buscar (Ctrl K)"; color: Theme.chromeText; opacity: 0.85 }
                }
            }
            Item { Layout.fillWidth: true; Layout.preferredHeight: 1 }
            IconButton { chrome: true; iconName: "bell"; label: "Notificaciones"; badge: true }
            IconButton { chrome: true; iconName: "help-circle"; label: "Ayuda" }
            Avatar { name: "María José Pérez"; presence: "available"; ringColor: Theme.chrome }
        }
    }

    // Left navigation strip with a badge.
    Rectangle {
        id: nav
        y: bar.height
        width: 104
        height: parent.height - bar.height
        color: Theme.chrome
        Column {
            y: 8
            width: parent.width
            spacing: 4
            Repeater {
                model: [["home", "Actividad", 0], ["message-circle", "Chat", 128], ["users", "Equipos", 0],
                        ["calendar", "Calendario", 0], ["video", "Reuniones", 0], ["folder", "Archivos", 0]]
                delegate: Item {
                    required property var modelData
                    required property int index
                    width: 104
                    height: 64
                    Rectangle {
                        visible: index === 1
                        x: 0; width: 3; height: 36; radius: 2
                        anchors.verticalCenter: parent.verticalCenter
                        color: Theme.accent
                    }
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 6
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        radius: 12
                        color: index === 1 ? Theme.chrome2 : "transparent"
                    }
                    Column {
                        anchors.centerIn: parent
                        spacing: 4
                        Icon { name: modelData[0]; size: 21; color: index === 1 ? Theme.accent : Theme.chromeText; anchors.horizontalCenter: parent.horizontalCenter }
                        Text {
                            text: modelData[1]; color: Theme.chromeText
                            font.family: Theme.fontFamily; font.pixelSize: Theme.fontSmall
                            font.weight: index === 1 ? Font.DemiBold : Font.Medium
                            anchors.horizontalCenter: parent.horizontalCenter
                        }
                    }
                    Badge { count: modelData[2]; x: 58; y: 6 }
                }
            }
        }
    }

    // Main area with its rounded top-left corner.
    Rectangle {
        x: nav.width
        y: bar.height
        width: parent.width - nav.width
        height: parent.height - bar.height
        color: Theme.chrome
        Rectangle {
            anchors.fill: parent
            color: Theme.bg
            radius: Theme.radiusLarge
            Rectangle { width: parent.width; height: parent.radius; y: parent.height - height; color: Theme.bg }
            Rectangle { width: parent.radius; height: parent.height; x: parent.width - width; color: Theme.bg }
        }

        Flickable {
            anchors.fill: parent
            anchors.margins: 32
            contentHeight: page.implicitHeight
            clip: true
            ColumnLayout {
                id: page
                width: parent.width
                spacing: 22

                RowLayout {
                    Layout.fillWidth: true
                    Column {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            text: "Componentes"; color: Theme.text
                            font.family: Theme.fontFamily; font.pixelSize: Theme.fontHeading; font.weight: Font.Bold
                        }
                        Label { muted: true; text: "Botones, campos, tarjetas, diálogos y avisos de KORVI Workspace." }
                    }
                    Button { text: "Abrir diálogo"; variant: "secondary"; iconName: "plus"; onClicked: modal.open() }
                    Button {
                        text: "Eliminar canal"; variant: "ghostDanger"; iconName: "trash-2"
                        onClicked: Dialogs.confirm("Eliminar canal", "Se borrarán el canal y todos sus mensajes. Esta acción no se puede deshacer.", "Eliminar", true)
                                     .then(ok => gallery.lastAnswer = String(ok))
                    }
                    Button { text: "Mostrar aviso"; variant: "soft"; onClicked: Dialogs.toast("Cambios guardados") }
                    Button {
                        text: "Aviso con acción"; variant: "soft"
                        onClicked: Dialogs.toast("Mensaje eliminado", "info", { label: "Deshacer", run: () => Dialogs.toast("Mensaje restaurado") })
                    }
                    Button { text: "Aviso de error"; variant: "soft"; onClicked: Dialogs.toast("No se pudo guardar el evento.", "danger") }
                    IconButton {
                        id: menuButton
                        iconName: "more-horizontal"; label: "Más opciones"
                        onClicked: menu.toggle()
                        Popover {
                            id: menu
                            align: "end"
                            label: "Menú de opciones"
                            width: 240
                            PopoverItem { text: "Disponible"; dotColor: Theme.emerald; selected: true }
                            PopoverItem { text: "Ocupado"; dotColor: Theme.danger }
                            PopoverItem { text: "Ausente"; dotColor: Theme.warning }
                            Separator { width: parent.width; opacity: 0.8 }
                            PopoverItem { text: "Mi perfil y seguridad"; iconName: "user" }
                            PopoverItem { text: "Empresa suspendida"; iconName: "building-2"; trailing: "(suspendida)"; trailingColor: Theme.danger }
                            PopoverItem { text: "Cerrar sesión"; iconName: "log-out"; danger: true }
                        }
                    }
                }

                SectionTitle { text: "Botones" }
                GridLayout {
                    columns: 6
                    columnSpacing: 12
                    rowSpacing: 12
                    Button { text: "Guardar"; onClicked: gallery.primaryClicks++ }
                    Button { text: "Cancelar"; variant: "secondary" }
                    Button { text: "Invitar"; variant: "soft"; iconName: "user-plus" }
                    Button { text: "Más tarde"; variant: "ghost" }
                    Button { text: "Quitar"; variant: "ghostDanger"; iconName: "x" }
                    Button { text: "Eliminar"; variant: "danger"; iconName: "trash-2" }
                    Button { text: "Pequeño"; size: "small"; iconName: "check" }
                    Button { text: "Mediano"; iconName: "send" }
                    Button { text: "Grande"; size: "large"; iconName: "calendar" }
                    Button { text: "Guardando"; busy: true; onClicked: gallery.busyClicks++ }
                    Button { text: "Desactivado"; enabled: false }
                    Button { text: "Opciones"; variant: "secondary"; trailingIconName: "chevron-down" }
                }

                SectionTitle { text: "Campos" }
                GridLayout {
                    Layout.fillWidth: true
                    columns: 3
                    columnSpacing: 20
                    rowSpacing: 16
                    Field {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        label: "Correo electrónico"
                        TextInput { placeholderText: "nombre@empresa.com"; text: "ana@korvi.app" }
                    }
                    Field {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        label: "Contraseña"
                        hint: "Mínimo 10 caracteres, con mayúsculas, minúsculas y números."
                        TextInput { password: true; text: "secreto" }
                    }
                    Field {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        label: "Identificador"
                        error: "El identificador debe tener entre 3 y 48 caracteres: letras minúsculas, números y guiones."
                        TextInput { text: "a-" }
                    }
                    Field {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        label: "Zona horaria"
                        ChoiceList { model: ["America/Santiago", "America/Bogota", "Europe/Madrid"] }
                    }
                    Field {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        label: "Descripción"
                        hint: "Opcional"
                        TextArea { placeholderText: "¿De qué trata este canal?"; minHeight: 40 }
                    }
                    Field {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        label: "Buscar"
                        TextInput { iconName: "search"; placeholderText: "Buscar personas" }
                    }
                }

                SectionTitle { text: "Avisos" }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 14
                    Alert { Layout.fillWidth: true; text: "Correo o contraseña incorrectos." }
                    Alert { Layout.fillWidth: true; tone: "info"; text: "Si existe una cuenta con ana@korvi.app, recibirás un correo en unos minutos." }
                    Alert { Layout.fillWidth: true; tone: "success"; text: "Contraseña actualizada." }
                }

                SectionTitle { text: "Tarjetas, avatares y estados" }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 20
                    Card {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        title: "Próximos eventos"
                        iconName: "calendar"
                        actions: [Link { text: "Ver calendario" }]
                        Column {
                            width: parent.width
                            spacing: 14
                            Repeater {
                                model: [["María José Pérez", "available", "Revisión de diseño", "10:30"],
                                        ["Ana", "busy", "Planificación trimestral", "Ayer"],
                                        ["Pedro Soto", "away", "Entrevista de candidatos", "3 sep"],
                                        ["Lucía Fernández", "dnd", "Cierre contable", "Hace 5 minutos"]]
                                delegate: RowLayout {
                                    required property var modelData
                                    width: parent.width
                                    spacing: 12
                                    Avatar { name: modelData[0]; presence: modelData[1] }
                                    Column {
                                        Layout.fillWidth: true
                                        Label { text: modelData[2]; font.weight: Font.DemiBold }
                                        Label { text: modelData[0]; muted: true; font.pixelSize: Theme.fontCaption }
                                    }
                                    Label { text: modelData[3]; muted: true; font.pixelSize: Theme.fontSmall }
                                }
                            }
                        }
                    }
                    Card {
                        Layout.preferredWidth: 300
                        Layout.alignment: Qt.AlignTop
                        title: "Personas"
                        iconName: "users"
                        Flow {
                            width: parent.width
                            spacing: 10
                            Avatar { size: 48; name: "maría josé pérez"; presence: "available" }
                            Avatar { size: 48; name: "Ana"; presence: "call" }
                            Avatar { size: 48; name: "Pedro Soto"; presence: "away" }
                            Avatar { size: 48; name: "Lucía Fernández"; presence: "offline" }
                            Avatar { size: 48; name: "Tomás Ruiz" }
                            Avatar { size: 48; name: "KORVI"; source: "qrc:/qt/qml/Korvi/Ui/korvi-mark.svg"; presence: "dnd" }
                            Avatar { size: 28; name: "Sofía Díaz"; presence: "available" }
                            Avatar { size: 28; name: "" }
                            Badge { count: 7; chrome: false }
                            Badge { count: 99; chrome: false }
                            Badge { count: 100; chrome: false }
                        }
                    }
                    Card {
                        Layout.preferredWidth: 300
                        Layout.alignment: Qt.AlignTop
                        EmptyState {
                            width: parent.width
                            iconName: "folder"
                            title: "Aún no hay archivos"
                            text: "Sube documentos para compartirlos con tu equipo."
                            actionText: "Subir archivo"
                            actionIconName: "upload"
                        }
                    }
                }

                RowLayout {
                    spacing: 24
                    Spinner {}
                    Spinner { size: 18 }
                    Logo {}
                    Link { text: "¿Olvidaste tu contraseña?" }
                    SelectableText { text: "Código: 7F3K-92QD"; font.family: "monospace" }
                }
            }
        }
    }

    Modal {
        id: modal
        title: "Nuevo canal"
        Label { muted: true; text: "Los canales reúnen las conversaciones de un tema o equipo."; width: parent.width; wrapMode: Text.Wrap }
        Field { width: parent.width; label: "Nombre del canal"; TextInput { placeholderText: "p. ej. diseño" } }
        Field { width: parent.width; label: "Visibilidad"; ChoiceList { model: ["Público", "Privado"] } }
        Field { width: parent.width; label: "Descripción"; hint: "Opcional"; TextArea { minHeight: 80 } }
        footer: [
            Button { text: "Cancelar"; variant: "secondary"; onClicked: modal.close() },
            Button { text: "Crear canal"; iconName: "hash"; onClicked: modal.close() }
        ]
    }

    DialogHost {}
}
