pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Account
import Korvi.Router
import Korvi.Org

// The Equipos section: the list of units at /equipos (with `nuevo=1` opening the create
// dialog) and one unit's page at /equipos/{id}.
Item {
    id: screen
    required property Router router
    readonly property alias structure: structureData
    readonly property string unitId: {
        const parts = router.path.split("/");
        return parts.length > 2 ? parts[2] : "";
    }
    readonly property bool manages: Account.can("structure.manage")
    property string tab: "mis"
    property bool tabSettled: false
    readonly property var tabs: [
        { key: "mis", label: "Mis equipos" }, { key: "todos", label: "Todos" },
        { key: "departamentos", label: "Departamentos" }, { key: "areas", label: "Áreas" },
        { key: "equipos", label: "Equipos" }, ...(manages ? [{ key: "archivados", label: "Archivados" }] : [])
    ]
    readonly property var shown: structureData.revision >= 0 ? structureData.filteredUnits(tab, search.text) : []

    StructureData {
        id: structureData
        // "Mis equipos" gives way to "Todos" for someone in no unit's member list.
        onChanged: if (screen.tab === "mis" && !belongsToAny(Account.userId)) screen.tab = "todos"
    }

    UnitEditor {
        id: editor
        structure: structureData
        onClosed: if (screen.router.queryValue("nuevo") !== "") screen.router.setQueryValue("nuevo", null)
        onSaved: id => { if (screen.unitId === "") screen.router.navigate("/equipos/" + id); }
    }
    // The create dialog follows the query. `visible` (not `opened`, which waits for the enter
    // transition) so a location change during the transition does not open it again.
    Connections {
        target: screen.router
        function onLocationChanged() { screen.syncDialog(); }
    }
    Component.onCompleted: syncDialog()
    function syncDialog() {
        if (unitId === "" && router.queryValue("nuevo") === "1" && manages && !editor.visible)
            editor.openCreate("team", "");
    }

    UnitPage {
        anchors.fill: parent
        visible: screen.unitId !== ""
        router: screen.router
        structure: structureData
        unitId: screen.unitId
        editor: editor
    }

    Flickable {
        id: list
        anchors.fill: parent
        visible: screen.unitId === ""
        contentHeight: body.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: body
            x: 24
            y: 24
            width: list.width - 48
            spacing: 18

            Item {
                width: parent.width
                height: heading.implicitHeight
                Column {
                    id: heading
                    spacing: 4
                    Label { text: "Equipos"; font.pixelSize: Theme.fontDisplay; font.weight: Font.Bold }
                    Label { text: "Departamentos, áreas y equipos de trabajo de la empresa."; muted: true }
                }
                Button {
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    visible: screen.manages
                    text: "Crear equipo"
                    iconName: "plus"
                    onClicked: screen.router.setQueryValue("nuevo", "1")
                }
            }

            Item {
                width: parent.width
                height: Theme.controlMedium
                Row {
                    spacing: 6
                    anchors.verticalCenter: parent.verticalCenter
                    Repeater {
                        model: screen.tabs
                        delegate: Button {
                            required property var modelData
                            text: modelData.label
                            size: "small"
                            variant: screen.tab === modelData.key ? "soft" : "ghost"
                            Accessible.role: Accessible.PageTab
                            Accessible.checked: screen.tab === modelData.key
                            onClicked: screen.tab = modelData.key
                        }
                    }
                }
                TextInput {
                    id: search
                    anchors.right: parent.right
                    width: Math.min(260, parent.width * 0.3)
                    iconName: "search"
                    placeholderText: "Buscar"
                    label: "Buscar"
                }
            }

            Grid {
                id: placeholders
                visible: !structureData.loaded
                width: parent.width
                columns: 3
                spacing: 16
                Repeater {
                    model: 3
                    delegate: Rectangle { width: (placeholders.width - 32) / 3; height: 150; radius: Theme.radiusCard; color: Theme.surface2 }
                }
            }

            EmptyState {
                width: parent.width
                visible: structureData.loaded && screen.shown.length === 0
                iconName: "users"
                title: screen.tab === "mis" ? "Aún no perteneces a ningún equipo" : "No hay unidades aquí"
                text: screen.manages ? "Crea departamentos, áreas y equipos para organizar a las personas y sus canales."
                                     : "Un administrador puede añadirte a un equipo."
                actionText: screen.manages ? "Crear equipo" : ""
                onAction: screen.router.setQueryValue("nuevo", "1")
            }

            Grid {
                id: grid
                visible: structureData.loaded && screen.shown.length > 0
                width: parent.width
                columns: 3
                spacing: 16
                Repeater {
                    model: screen.shown
                    delegate: UnitCard {
                        required property var modelData
                        width: (grid.width - 32) / 3
                        unit: modelData
                        structure: structureData
                        onClicked: screen.router.navigate("/equipos/" + modelData.id)
                    }
                }
            }
        }
    }
}
