pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Account
import Korvi.Org

// The person card: profile, reporting line, units and contact actions; for those who may
// manage the person, a footer and an edit form. `userId` picks the person; rows of the
// reporting line switch to another person without closing.
Modal {
    id: dlg
    property string userId
    property StructureData structure: null
    property bool editing: false
    property bool busy: false
    property string error: ""
    property string shownId: userId
    readonly property PersonCard card: card
    readonly property personView person: card.person
    // Contact actions end by leaving for another screen.
    signal navigate(string route)

    title: editing ? "Editar a " + person.full_name : "Perfil"
    preferredWidth: 580
    onUserIdChanged: shownId = userId
    onShownIdChanged: fillForm()
    onAboutToShow: fillForm()

    PersonCard { id: card; userId: dlg.shownId; structure: dlg.structure }

    function fillForm() {
        editing = false;
        error = "";
        busy = false;
        if (card.canManage)
            card.loadRoles();
        syncForm();
    }
    function syncForm() {
        roleBox.currentIndex = card.roleChoices.indexOf(person.role_id);
        titleBox.currentIndex = Math.max(0, card.titleChoices.indexOf(person.job_title_id));
        unitBox.currentIndex = Math.max(0, card.unitChoices.indexOf(person.unit_id));
        managerBox.currentIndex = Math.max(0, card.managerChoices.indexOf(person.manager_user_id));
    }
    function contact(task) {
        task.then(r => {
            if (r.error) {
                Dialogs.toast(r.error, "danger");
                return;
            }
            dlg.close();
            dlg.navigate(r.route);
        });
    }
    function save() {
        busy = true;
        error = "";
        card.save(card.roleChoices.idAt(roleBox.currentIndex), card.titleChoices.idAt(titleBox.currentIndex),
                  card.unitChoices.idAt(unitBox.currentIndex), card.managerChoices.idAt(managerBox.currentIndex)).then(r => {
            busy = false;
            if (r.error) {
                error = r.error;
                return;
            }
            Dialogs.toast("Cambios guardados");
            editing = false;
        });
    }
    function suspend() {
        const name = person.full_name;
        Dialogs.confirm("Suspender acceso", name + " no podrá acceder a " + card.companyName + " hasta que se reactive. Sus datos se conservan.", "Suspender", true).then(ok => {
            if (!ok)
                return;
            card.setStatus("suspended").then(r => {
                if (r.error) {
                    Dialogs.toast(r.error, "danger");
                    return;
                }
                Dialogs.toast("Acceso suspendido");
                dlg.close();
            });
        });
    }
    function reactivate() {
        card.setStatus("active").then(r => {
            if (r.error) {
                Dialogs.toast(r.error, "danger");
                return;
            }
            Dialogs.toast("Acceso reactivado");
            dlg.close();
        });
    }
    function removePerson() {
        const name = person.full_name;
        Dialogs.confirm("Retirar de la empresa", name + " perderá el acceso a " + card.companyName + " y saldrá de sus equipos. Sus mensajes se conservan. Para volver necesitará una nueva invitación.", "Retirar", true).then(ok => {
            if (!ok)
                return;
            card.remove().then(r => {
                if (r.error) {
                    Dialogs.toast(r.error, "danger");
                    return;
                }
                Dialogs.toast("Persona retirada de la empresa");
                dlg.close();
            });
        });
    }

    // View mode.
    Column {
        width: parent.width
        spacing: 16
        visible: !dlg.editing
        Row {
            width: parent.width
            spacing: 16
            PersonAvatar { userId: dlg.person.id; size: 80; showPresence: true }
            Column {
                width: parent.width - 96
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                Label { width: parent.width; text: dlg.person.display_name; font.pixelSize: Theme.fontTitle; font.weight: Font.DemiBold }
                Label { width: parent.width; text: dlg.person.job_title || "Sin cargo asignado"; muted: dlg.person.job_title === "" }
                Label { width: parent.width; text: dlg.person.status_line; muted: true; font.pixelSize: Theme.fontCaption }
                Label { width: parent.width; visible: dlg.person.unit_path !== ""; text: dlg.person.unit_path; muted: true; font.pixelSize: Theme.fontCaption }
            }
        }
        Row {
            spacing: 8
            visible: card.showContact
            Button { text: "Chat"; iconName: "message-circle"; size: "small"; onClicked: dlg.contact(card.chat()) }
            Button { text: "Llamada"; iconName: "phone"; size: "small"; variant: "secondary"; visible: card.canCall; onClicked: dlg.contact(card.call(false)) }
            Button { text: "Videollamada"; iconName: "video"; size: "small"; variant: "secondary"; visible: card.canCall; onClicked: dlg.contact(card.call(true)) }
            Button { text: "Correo"; iconName: "mail"; size: "small"; variant: "secondary"; onClicked: card.openMail() }
        }
        Column {
            width: parent.width
            spacing: 8
            Repeater {
                model: [
                    { label: "Correo", value: dlg.person.email, shown: true },
                    { label: "Teléfono laboral", value: dlg.person.work_phone, shown: dlg.person.work_phone !== "" },
                    { label: "Unidad", value: dlg.person.unit_line, shown: true },
                    { label: "También en", value: dlg.person.also_in, shown: dlg.person.also_in !== "" },
                    { label: "Rol en la app", value: dlg.person.role_name, shown: true },
                    { label: "En la empresa", value: dlg.person.joined_label, shown: true }
                ]
                delegate: Row {
                    id: fact
                    required property var modelData
                    visible: modelData.shown
                    spacing: 12
                    Label { width: 130; text: fact.modelData.label; muted: true }
                    Label { width: 380; text: fact.modelData.value || "—"; elide: Text.ElideRight }
                }
            }
        }
        Label { text: "Organigrama"; font.weight: Font.DemiBold }
        Label {
            width: parent.width
            visible: !card.hasLine
            wrapMode: Text.Wrap
            muted: true
            text: "Sin jefatura ni personas a cargo registradas. Se configura en Organización › Editar persona › «Reporta a»."
        }
        Column {
            width: parent.width
            visible: card.hasLine
            Repeater {
                model: card.line
                delegate: Rectangle {
                    id: lineRow
                    required property string userId
                    required property string fullName
                    required property string jobTitle
                    required property int level
                    required property bool current
                    width: parent.width
                    height: 40
                    radius: Theme.radiusSmall
                    color: current ? Theme.primarySoft : lineMouse.containsMouse ? Theme.surface2 : "transparent"
                    activeFocusOnTab: !current
                    Accessible.role: Accessible.Button
                    Accessible.name: fullName
                    Accessible.onPressAction: if (!current) dlg.shownId = userId
                    Keys.onReturnPressed: if (!current) dlg.shownId = userId
                    Row {
                        x: 8 + 20 * lineRow.level
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        PersonAvatar { userId: lineRow.userId; size: 28; showPresence: true }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            Label { text: lineRow.fullName; font.weight: lineRow.current ? Font.DemiBold : Font.Normal }
                            Label { text: lineRow.jobTitle || "Sin cargo"; muted: true; font.pixelSize: Theme.fontSmall }
                        }
                    }
                    MouseArea {
                        id: lineMouse
                        anchors.fill: parent
                        enabled: !lineRow.current
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dlg.shownId = lineRow.userId
                    }
                }
            }
        }
    }

    // Edit mode.
    Column {
        width: parent.width
        spacing: 12
        visible: dlg.editing
        Alert { width: parent.width; text: dlg.error }
        Field { width: parent.width; label: "Rol"; ChoiceList { id: roleBox; model: card.roleChoices; textRole: "name" } }
        Field { width: parent.width; label: "Cargo"; ChoiceList { id: titleBox; model: card.titleChoices; textRole: "name" } }
        Field { width: parent.width; label: "Unidad principal"; ChoiceList { id: unitBox; model: card.unitChoices; textRole: "name" } }
        Field { width: parent.width; label: "Reporta a"; ChoiceList { id: managerBox; model: card.managerChoices; textRole: "name" } }
    }
    Connections {
        target: card.roleChoices
        function onCountChanged() { if (!dlg.editing) roleBox.currentIndex = card.roleChoices.indexOf(dlg.person.role_id); }
    }

    footer: [
        Button { id: retireButton; visible: card.canManage && !dlg.editing; text: "Retirar"; variant: "ghostDanger"; onClicked: dlg.removePerson() },
        // Pushes "Retirar" to the left edge.
        Item {
            visible: card.canManage && !dlg.editing
            width: Math.max(0, dlg.width - 48 - retireButton.width - statusButton.width - editButton.width - 30)
            height: 1
        },
        Button {
            id: statusButton
            visible: card.canManage && !dlg.editing
            text: dlg.person.status === "active" ? "Suspender" : "Reactivar"
            variant: "secondary"
            onClicked: dlg.person.status === "active" ? dlg.suspend() : dlg.reactivate()
        },
        Button { id: editButton; visible: card.canManage && !dlg.editing; text: "Editar"; onClicked: { dlg.syncForm(); dlg.editing = true; } },
        Button { visible: dlg.editing; text: "Cancelar"; variant: "secondary"; onClicked: { dlg.editing = false; dlg.error = ""; } },
        Button { visible: dlg.editing; text: "Guardar"; busy: dlg.busy; onClicked: dlg.save() }
    ]
}
