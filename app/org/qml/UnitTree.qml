pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Org

// The unit tree: top-level units, each followed by its dependent units indented under a left
// rule (archived units and what hangs from them left out, 10 levels below the top at most).
Column {
    id: tree
    required property StructureData structure
    required property Router router
    readonly property var rows: structure.revision >= 0 ? structure.treeRows() : []

    spacing: 2
    Repeater {
        model: tree.rows
        delegate: Item {
            id: row
            required property var modelData
            width: tree.width
            height: 44
            // One rule per level above this row, so nested branches read as nested.
            Repeater {
                model: row.modelData.depth
                delegate: Rectangle {
                    required property int index
                    x: 13 + index * 22
                    width: 1
                    height: row.height
                    color: Theme.border
                }
            }
            Rectangle {
                id: hit
                x: row.modelData.depth * 22
                width: parent.width - x
                height: parent.height
                radius: Theme.radiusControl
                color: mouse.containsMouse || row.activeFocus ? Theme.surface2 : "transparent"
            }
            Row {
                x: hit.x + 6
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                UnitBadge { size: 28; colorKey: row.modelData.color; iconKey: row.modelData.icon; anchors.verticalCenter: parent.verticalCenter }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    Label { text: row.modelData.name; font.weight: Font.DemiBold; elide: Text.ElideRight; width: Math.min(implicitWidth, hit.width - 90) }
                    Label { text: tree.structure.kindLabel(row.modelData.kind); muted: true; font.pixelSize: Theme.fontSmall }
                }
            }
            Icon { name: "chevron-right"; size: 16; color: Theme.muted; anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter } }
            activeFocusOnTab: true
            Accessible.role: Accessible.Link
            Accessible.name: row.modelData.name
            Accessible.onPressAction: open()
            Keys.onReturnPressed: open()
            Keys.onSpacePressed: open()
            function open() { tree.router.navigate("/equipos/" + row.modelData.id); }
            MouseArea { id: mouse; anchors.fill: hit; hoverEnabled: true; cursorShape: Qt.PointingHandCursor; onClicked: row.open() }
        }
    }
}
