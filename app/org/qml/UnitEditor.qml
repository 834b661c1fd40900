pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Org

// Create or edit a unit: kind, name, parent, lead, description, colour and icon. `saved(id)`
// reports the unit after a successful save.
Modal {
    id: dlg
    required property StructureData structure
    signal saved(string unitId)
    property string unitId: ""
    property string defaultKind: "team"
    property string defaultParent: ""
    property string kind: "team"
    property string colorKey: "teal"
    property string iconKey: "users"
    property string error: ""
    property bool busy: false
    readonly property var parentChoices: [{ id: "", label: "— Nivel superior —" }].concat(
        structure.revision >= 0 ? structure.activeUnits(unitId).map(u => ({ id: u.id, label: structure.kindLabel(u.kind) + ": " + u.name })) : [])
    readonly property var leadChoices: [{ id: "", label: "Sin responsable" },
        ...(People.roster && People.roster.revision >= 0 ? People.roster.activeChoices() : [])]

    title: unitId === "" ? "Nueva unidad" : "Editar " + structure.kindLabel(kind).toLowerCase()

    function openCreate(kindKey, parentId) {
        unitId = "";
        kind = kindKey || defaultKind;
        nameField.text = "";
        descriptionField.text = "";
        colorKey = "teal";
        iconKey = "users";
        error = "";
        open();
        parentChoice.currentIndex = Math.max(0, parentChoices.findIndex(c => c.id === (parentId || defaultParent)));
        leadChoice.currentIndex = 0;
    }
    function openEdit(unit) {
        unitId = unit.id;
        kind = unit.kind;
        nameField.text = unit.name;
        descriptionField.text = unit.description || "";
        colorKey = structure.colorKey(unit.color);
        iconKey = structure.iconKey(unit.icon);
        error = "";
        open();
        parentChoice.currentIndex = Math.max(0, parentChoices.findIndex(c => c.id === (unit.parent_id || "")));
        leadChoice.currentIndex = Math.max(0, leadChoices.findIndex(c => c.id === (unit.lead_user_id || "")));
    }
    function submit() {
        if (busy)
            return;
        busy = true;
        error = "";
        structure.saveUnit(unitId, {
            kind: kind, name: nameField.text,
            parent_id: parentChoices[parentChoice.currentIndex].id,
            lead_user_id: leadChoices[leadChoice.currentIndex].id,
            description: descriptionField.text, color: colorKey, icon: iconKey
        }).then(result => {
            dlg.busy = false;
            if (result.error) {
                dlg.error = result.error;
                return;
            }
            dlg.close();
            dlg.saved(result.id);
        });
    }

    Row {
        width: parent.width
        spacing: 8
        Repeater {
            model: [{ key: "department", label: "Departamento" }, { key: "area", label: "Área" }, { key: "team", label: "Equipo" }]
            delegate: Button {
                required property var modelData
                width: (parent.width - 16) / 3
                text: modelData.label
                variant: dlg.kind === modelData.key ? "soft" : "secondary"
                Accessible.checkable: true
                Accessible.checked: dlg.kind === modelData.key
                onClicked: dlg.kind = modelData.key
            }
        }
    }
    Field {
        width: parent.width
        label: "Nombre"
        TextInput { id: nameField; maximumLength: 80; autofocus: true; onAccepted: dlg.submit() }
    }
    Field {
        width: parent.width
        label: "Depende de"
        ChoiceList { id: parentChoice; model: dlg.parentChoices; textRole: "label" }
    }
    Field {
        width: parent.width
        label: "Responsable"
        ChoiceList { id: leadChoice; model: dlg.leadChoices; textRole: "label" }
    }
    Field {
        width: parent.width
        label: "Descripción (opcional)"
        TextArea { id: descriptionField; minHeight: 64; onTextChanged: if (length > 500) remove(500, length) }
    }
    Column {
        width: parent.width
        spacing: 8
        Label { text: "Color e icono"; font.pixelSize: Theme.fontCaption; font.weight: Font.DemiBold }
        Flow {
            width: parent.width
            spacing: 8
            Repeater {
                model: dlg.structure.colorKeys()
                delegate: T.AbstractButton {
                    id: swatch
                    required property string modelData
                    width: 28
                    height: 28
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: "Color " + modelData
                    Accessible.checked: dlg.colorKey === modelData
                    focusPolicy: Qt.StrongFocus
                    onClicked: dlg.colorKey = modelData
                    background: Rectangle {
                        radius: width / 2
                        color: UnitStyle.color(swatch.modelData)
                        border.width: dlg.colorKey === swatch.modelData || swatch.activeFocus ? 3 : 0
                        border.color: Theme.text
                    }
                }
            }
        }
        Flow {
            width: parent.width
            spacing: 8
            Repeater {
                model: dlg.structure.iconKeys()
                delegate: T.AbstractButton {
                    id: iconChoice
                    required property string modelData
                    readonly property bool chosen: dlg.iconKey === modelData
                    width: 36
                    height: 36
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: "Icono " + modelData
                    Accessible.checked: chosen
                    focusPolicy: Qt.StrongFocus
                    onClicked: dlg.iconKey = modelData
                    background: Rectangle {
                        radius: Theme.radiusControl
                        color: iconChoice.chosen ? UnitStyle.color(dlg.colorKey) : Theme.surface2
                        border.width: iconChoice.activeFocus ? 2 : 0
                        border.color: Theme.primary
                    }
                    contentItem: Item {
                        Icon { anchors.centerIn: parent; size: 18; name: UnitStyle.iconName(iconChoice.modelData); color: iconChoice.chosen ? UnitStyle.glyphColor() : Theme.muted }
                    }
                }
            }
        }
    }
    Alert { width: parent.width; text: dlg.error }

    footer: [
        Button { text: "Cancelar"; variant: "secondary"; onClicked: dlg.close() },
        Button { text: dlg.unitId === "" ? "Crear" : "Guardar"; busy: dlg.busy; onClicked: dlg.submit() }
    ]
}
