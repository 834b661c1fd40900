pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Account
import Korvi.Router
import Korvi.Org

// One unit's page at /equipos/{id}: header with its actions, members, lead and dependent units.
Flickable {
    id: page
    required property Router router
    required property StructureData structure
    required property string unitId
    required property UnitEditor editor
    readonly property var unit: structure.revision >= 0 ? structure.unit(unitId) : ({})
    readonly property bool found: unit.id !== undefined
    readonly property PeopleRoster roster: People.roster
    readonly property string selfId: Account.userId
    readonly property bool manages: Account.can("structure.manage")
    readonly property bool isMember: structure.revision >= 0 && structure.isMember(unitId, selfId)
    readonly property bool mayEditMembers: manages || (found && unit.lead_user_id === selfId)
    readonly property var memberRows: {
        if (!found || !roster || roster.revision < 0 || structure.revision < 0)
            return [];
        const rows = structure.memberIds(unitId).map(id => ({ id: id, person: roster.byId(id) }));
        rows.sort((a, b) => (a.person.full_name || "Usuario").localeCompare(b.person.full_name || "Usuario", "es"));
        return rows;
    }

    contentHeight: column.implicitHeight + 48
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    function subtitle(p) { return p.job_title || p.role_name || ""; }
    function openChannel() {
        structure.openUnitChannel(unitId).then(result => {
            if (result.error || !result.id) {
                Dialogs.toast(result.error || "No se pudo abrir el canal", "danger");
                return;
            }
            page.router.navigate("/chat/" + result.id);
        });
    }
    function toggleArchive() {
        const restoring = !!unit.is_archived;
        const run = () => structure.setArchived(unitId, !restoring).then(result => {
            if (result.error)
                Dialogs.toast(result.error, "danger");
            else
                Dialogs.toast(restoring ? "Unidad restaurada" : "Unidad archivada");
        });
        if (restoring)
            run();
        else
            Dialogs.confirm("Archivar unidad", "Dejará de mostrarse en los listados. Sus miembros y su historial se conservan y puedes restaurarla.",
                            "Archivar", true).then(ok => { if (ok) run(); });
    }
    function removeMember(userId, name) {
        Dialogs.confirm("Quitar del equipo", (name || "Esta persona") + " dejará de pertenecer a " + unit.name + ".", "Quitar", true)
            .then(ok => {
                if (!ok)
                    return;
                structure.removeMember(unitId, userId).then(result => {
                    if (result.error)
                        Dialogs.toast(result.error, "danger");
                });
            });
    }

    Spinner { anchors.centerIn: parent; visible: !page.structure.loaded }
    EmptyState {
        anchors.centerIn: parent
        visible: page.structure.loaded && !page.found
        iconName: "users"
        title: "Unidad no encontrada"
        actionText: "Volver"
        onAction: page.router.navigate("/equipos")
    }

    Column {
        id: column
        visible: page.found
        x: 24
        y: 24
        width: page.width - 48
        spacing: 16

        Link { text: "Equipos"; onClicked: page.router.navigate("/equipos") }

        Card {
            width: parent.width
            Item {
                width: parent.width
                height: Math.max(64, info.implicitHeight)
                UnitBadge { id: badge; size: 64; colorKey: page.structure.colorKey(page.unit.color); iconKey: page.structure.iconKey(page.unit.icon) }
                Column {
                    id: info
                    anchors { left: badge.right; leftMargin: 16; right: actions.left; rightMargin: 12 }
                    spacing: 4
                    Label {
                        muted: true
                        font.pixelSize: Theme.fontSmall
                        text: page.structure.kindLabel(page.unit.kind)
                              + (page.unit.parent_id ? " · " + page.structure.unitName(page.unit.parent_id) : "")
                              + (page.unit.is_archived ? " · archivado" : "")
                    }
                    Label { width: parent.width; text: page.unit.name || ""; font.pixelSize: Theme.fontHeading; font.weight: Font.Bold; elide: Text.ElideRight }
                    Label { width: parent.width; visible: !!page.unit.description; text: page.unit.description || ""; muted: true; wrapMode: Text.Wrap }
                }
                Row {
                    id: actions
                    anchors.right: parent.right
                    spacing: 8
                    Button {
                        text: "Canal"; iconName: "hash"; variant: "secondary"
                        visible: !page.unit.is_archived && (page.isMember || page.manages || Account.can("departments.view_all"))
                        onClicked: page.openChannel()
                    }
                    Button { text: "Editar"; iconName: "pencil"; variant: "secondary"; visible: page.manages; onClicked: page.editor.openEdit(page.unit) }
                    Button {
                        text: page.unit.is_archived ? "Restaurar" : "Archivar"
                        variant: page.unit.is_archived ? "secondary" : "ghostDanger"
                        visible: page.manages
                        onClicked: page.toggleArchive()
                    }
                }
            }
        }

        Row {
            width: parent.width
            spacing: 16
            Card {
                id: membersCard
                width: parent.width - side.width - 16
                title: "Miembros (" + page.memberRows.length + ")"
                actions: [
                    Button {
                        text: "Añadir"; iconName: "user-plus"; size: "small"
                        visible: page.mayEditMembers && !page.unit.is_archived
                        onClicked: addDialog.openFor(page.unit)
                    }
                ]
                Column {
                    width: parent.width
                    spacing: 4
                    Label { visible: page.memberRows.length === 0; text: "Esta unidad aún no tiene miembros."; muted: true }
                    Repeater {
                        model: page.memberRows
                        delegate: Item {
                            id: memberRow
                            required property var modelData
                            width: parent.width
                            height: 52
                            PersonAvatar { id: av; userId: memberRow.modelData.id; size: 36; showPresence: true; anchors.verticalCenter: parent.verticalCenter }
                            Column {
                                anchors { left: av.right; leftMargin: 12; right: remove.left; verticalCenter: parent.verticalCenter }
                                Row {
                                    spacing: 8
                                    Label { text: memberRow.modelData.person.full_name || "Usuario"; font.weight: Font.DemiBold }
                                    Rectangle {
                                        visible: memberRow.modelData.id === page.unit.lead_user_id
                                        width: leadLabel.implicitWidth + 12; height: 20; radius: 10
                                        color: Theme.primarySoft
                                        Label { id: leadLabel; anchors.centerIn: parent; text: "Responsable"; color: Theme.primary; font.pixelSize: Theme.fontTiny; font.weight: Font.DemiBold }
                                    }
                                }
                                Label { text: page.subtitle(memberRow.modelData.person); muted: true; font.pixelSize: Theme.fontSmall }
                            }
                            IconButton {
                                id: remove
                                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                                iconName: "x"
                                label: "Quitar del equipo"
                                visible: page.mayEditMembers && memberRow.modelData.id !== page.selfId
                                onClicked: page.removeMember(memberRow.modelData.id, memberRow.modelData.person.full_name)
                            }
                        }
                    }
                }
            }
            Column {
                id: side
                width: Math.min(340, parent.width * 0.36)
                spacing: 16
                Card {
                    width: parent.width
                    title: "Responsable"
                    Item {
                        width: parent.width
                        height: page.unit.lead_user_id ? 44 : noLead.implicitHeight
                        Label { id: noLead; visible: !page.unit.lead_user_id; text: "Sin responsable asignado."; muted: true }
                        PersonAvatar { id: leadAvatar; visible: !!page.unit.lead_user_id; userId: page.unit.lead_user_id || ""; size: 40; showPresence: true }
                        Column {
                            visible: !!page.unit.lead_user_id
                            anchors { left: leadAvatar.right; leftMargin: 12; verticalCenter: leadAvatar.verticalCenter }
                            readonly property var lead: page.roster && page.roster.revision >= 0 ? page.roster.byId(page.unit.lead_user_id || "") : ({})
                            Label { text: parent.lead.full_name || "Usuario"; font.weight: Font.DemiBold }
                            Label { text: parent.lead.job_title || ""; muted: true; font.pixelSize: Theme.fontSmall }
                        }
                    }
                }
                Card {
                    width: parent.width
                    title: "Unidades dependientes"
                    Column {
                        width: parent.width
                        spacing: 4
                        readonly property var children_: page.found && page.structure.revision >= 0 ? page.structure.childUnits(page.unitId) : []
                        Label { visible: parent.children_.length === 0; text: "No tiene unidades dependientes."; muted: true }
                        Repeater {
                            model: parent.children_
                            delegate: Link {
                                id: childLink
                                required property var modelData
                                width: parent.width
                                text: modelData.name
                                onClicked: page.router.navigate("/equipos/" + modelData.id)
                                contentItem: Row {
                                    spacing: 10
                                    UnitBadge { size: 24; colorKey: page.structure.colorKey(childLink.modelData.color); iconKey: page.structure.iconKey(childLink.modelData.icon) }
                                    Column {
                                        Label { text: childLink.modelData.name; font.weight: Font.DemiBold }
                                        Label { text: page.structure.kindLabel(childLink.modelData.kind); muted: true; font.pixelSize: Theme.fontSmall }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    UnitMembersDialog { id: addDialog; structure: page.structure }
}
