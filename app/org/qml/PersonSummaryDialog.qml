pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Org

// A read-only summary of a person for the organisation page: who they are, where they sit
// and whom they report to.
Modal {
    id: dlg
    required property StructureData structure
    property string userId
    readonly property var person: People.roster && People.roster.revision >= 0 ? People.roster.byId(userId) : ({})
    readonly property string managerName: person.manager_user_id && People.roster ? People.roster.fullName(person.manager_user_id) : ""

    title: person.full_name || "Usuario"
    preferredWidth: 440

    Row {
        spacing: 14
        PersonAvatar { userId: dlg.userId; size: 56; showPresence: true }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Label { text: dlg.person.full_name || "Usuario"; font.pixelSize: Theme.fontTitle; font.weight: Font.DemiBold }
            Label { text: dlg.person.email || ""; muted: true }
        }
    }
    Repeater {
        model: [
            { label: "Cargo", value: dlg.person.job_title || "—" },
            { label: "Unidad", value: dlg.structure.revision >= 0 && dlg.person.id ? (dlg.structure.personUnitNames(dlg.person).join(", ") || "—") : "—" },
            { label: "Rol", value: dlg.person.role_name || "—" },
            { label: "Reporta a", value: dlg.managerName || "—" }
        ]
        delegate: Row {
            id: factRow
            required property var modelData
            spacing: 12
            Label { width: 110; text: factRow.modelData.label; muted: true }
            Label { text: factRow.modelData.value }
        }
    }
}
