pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Account
import Korvi.Router
import Korvi.Org

// "Estructura y cargos": the unit tree beside the job titles.
Flickable {
    id: tab
    required property StructureData structure
    required property Router router
    required property UnitEditor editor
    readonly property bool manages: Account.can("structure.manage")
    readonly property var titles: structure.titles
    readonly property var holders: People.roster && People.roster.revision >= 0 ? People.roster.jobTitleHolders() : ({})
    readonly property var superiorChoices: structure.revision >= 0 ? structure.titleChoices("Sin cargo superior", "Reporta a: ") : []

    contentHeight: Math.max(unitsCard.height, titlesCard.height) + 8
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    function addTitle() {
        if (titleField.text.trim().length < 2)
            return;
        const superior = superiorChoices[superior_.currentIndex].id;
        structure.addTitle(titleField.text, superior).then(result => {
            if (result.error) {
                Dialogs.toast(result.error, "danger");
                return;
            }
            titleField.text = "";
            superior_.currentIndex = 0;
        });
    }
    function deleteTitle(t) {
        const n = holders[t.id] || 0;
        Dialogs.confirm("Eliminar cargo", n > 0 ? n + " persona(s) tienen este cargo y quedarán sin cargo asignado."
                                                : "Se eliminará el cargo «" + t.name + "».", "Eliminar", true)
            .then(ok => {
                if (!ok)
                    return;
                structure.deleteTitle(t.id).then(result => { if (result.error) Dialogs.toast(result.error, "danger"); });
            });
    }

    Card {
        id: unitsCard
        width: tab.width - titlesCard.width - 16
        title: "Departamentos, áreas y equipos"
        iconName: "network"
        actions: [
            Button { visible: tab.manages; text: "Nueva unidad"; iconName: "plus"; size: "small"; onClicked: tab.editor.openCreate("department", "") }
        ]
        Column {
            width: parent.width
            EmptyState {
                width: parent.width
                visible: tab.structure.loaded && tab.structure.activeUnitCount === 0
                iconName: "network"
                title: "Aún no hay unidades"
                text: tab.manages ? "Crea el primer departamento para empezar a ordenar la empresa." : ""
            }
            UnitTree { width: parent.width; structure: tab.structure; router: tab.router; visible: tab.structure.activeUnitCount > 0 }
        }
    }

    Card {
        id: titlesCard
        x: unitsCard.width + 16
        width: 420
        title: "Cargos"
        iconName: "briefcase"
        Column {
            width: parent.width
            spacing: 10
            Column {
                width: parent.width
                spacing: 8
                visible: tab.manages
                TextInput {
                    id: titleField
                    width: parent.width
                    maximumLength: 80
                    placeholderText: "Nuevo cargo, p. ej. Jefa de Operaciones"
                    label: "Nuevo cargo, p. ej. Jefa de Operaciones"
                    onAccepted: tab.addTitle()
                }
                Row {
                    width: parent.width
                    spacing: 8
                    ChoiceList { id: superior_; width: parent.width - add.width - 8; label: "Cargo superior"; model: tab.superiorChoices; textRole: "name" }
                    Button { id: add; text: "Añadir"; enabled: titleField.text.trim().length >= 2; onClicked: tab.addTitle() }
                }
            }
            Label { visible: tab.titles.length === 0; text: "No hay cargos definidos."; muted: true }
            Repeater {
                model: tab.titles
                delegate: Item {
                    id: row
                    required property var modelData
                    readonly property string superior: modelData.reports_to_id ? tab.structure.titleName(modelData.reports_to_id) : ""
                    width: parent.width
                    height: 44
                    Column {
                        anchors { left: parent.left; right: del.left; verticalCenter: parent.verticalCenter }
                        Label { width: parent.width; elide: Text.ElideRight; font.weight: Font.DemiBold
                                text: row.modelData.name + (row.superior !== "" ? " · reporta a " + row.superior : "") }
                        Label { muted: true; font.pixelSize: Theme.fontSmall
                                text: tab.structure.countLabel(tab.holders[row.modelData.id] || 0, "persona", "personas") }
                    }
                    IconButton {
                        id: del
                        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                        visible: tab.manages
                        iconName: "trash-2"
                        danger: true
                        label: "Eliminar cargo " + row.modelData.name
                        onClicked: tab.deleteTitle(row.modelData)
                    }
                }
            }
        }
    }
}
