pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Org
import Korvi.Admin

// "Auditoría": filters, the table of entries and "Cargar más".
Column {
    id: page
    spacing: 16
    readonly property var people: [{ id: "", label: "Todas las personas" }, ...(People.roster && People.roster.revision >= 0 ? People.roster.activeChoices() : [])]
    AuditLog { id: log }
    Component.onCompleted: log.reload()

    AdminPageHeader { title: "Auditoría"; text: "Registro inalterable de acciones administrativas y de seguridad de tu empresa." }

    Row {
        width: parent.width
        spacing: 10
        ChoiceList { id: typeFilter; width: 240; label: "Tipo de acción"; model: log.typeLabels; onActivated: log.typeIndex = currentIndex }
        ChoiceList { id: personFilter; width: 220; label: "Persona"; model: page.people; textRole: "label"; onActivated: log.actorId = page.people[currentIndex].id }
        TextInput { width: 150; label: "Desde"; placeholderText: "aaaa-mm-dd"; onEditingFinished: log.from = text.trim() }
        TextInput { width: 150; label: "Hasta"; placeholderText: "aaaa-mm-dd"; onEditingFinished: log.until = text.trim() }
    }

    Rectangle {
        width: parent.width
        height: table.height
        radius: Theme.radiusCard
        color: Theme.surface
        border.color: Theme.border
        clip: true
        Column {
            id: table
            width: parent.width
            readonly property var widths: [0.18, 0.2, 0.3, 0.32]
            Row {
                x: 16
                height: 40
                Repeater {
                    model: ["Fecha", "Persona", "Acción", "Detalle"]
                    delegate: Label {
                        required property string modelData
                        required property int index
                        width: (table.width - 32) * table.widths[index]
                        height: 40
                        verticalAlignment: Text.AlignVCenter
                        text: modelData
                        muted: true
                        font.pixelSize: Theme.fontSmall
                        font.weight: Font.DemiBold
                    }
                }
            }
            Separator { width: parent.width }
            Repeater {
                model: log.rows
                delegate: Item {
                    id: entry
                    required property string date
                    required property string raw
                    required property string person
                    required property string action
                    required property string detail
                    width: table.width
                    height: 44
                    Row {
                        x: 16
                        height: parent.height
                        Label { width: (table.width - 32) * table.widths[0]; anchors.verticalCenter: parent.verticalCenter; text: entry.date; Accessible.description: entry.raw }
                        Label { width: (table.width - 32) * table.widths[1]; anchors.verticalCenter: parent.verticalCenter; text: entry.person; rightPadding: 8 }
                        Label { width: (table.width - 32) * table.widths[2]; anchors.verticalCenter: parent.verticalCenter; text: entry.action; rightPadding: 8 }
                        Label { width: (table.width - 32) * table.widths[3]; anchors.verticalCenter: parent.verticalCenter; text: entry.detail; muted: true; Accessible.description: entry.detail }
                    }
                    Separator { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
                }
            }
            Item {
                visible: log.loading && log.rows.count === 0
                width: parent.width; height: 56
                Spinner { anchors.centerIn: parent }
            }
            Label { visible: !log.loading && log.rows.count === 0; x: 16; height: 48; verticalAlignment: Text.AlignVCenter; text: "Sin registros para estos filtros"; muted: true }
        }
    }
    Button { visible: log.hasMore; anchors.horizontalCenter: parent.horizontalCenter; text: "Cargar más"; variant: "secondary"; busy: log.loading; onClicked: log.loadMore() }
}
