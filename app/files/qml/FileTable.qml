import QtQuick
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Files

// The listing: sortable column heads, folder and file rows with their menus, the spinner
// and the empty state.
Rectangle {
    id: table
    required property FileBrowserModel model
    readonly property bool trash: model.spaceKind === "trash"
    readonly property alias list: list
    property string hoveredFolderId: ""
    signal openFolder(string id)
    signal preview(var record)
    signal share(var record)
    signal rename(var record, bool isFolder)
    signal move(var record)
    signal folderHovered(string name)

    radius: Theme.radiusCard
    color: Theme.surface
    border.color: Theme.border
    clip: true

    // A drag over a folder row uploads into that folder.
    function trackDrop(x, y) {
        const p = mapToItem(list, x, y);
        const row = list.itemAt(p.x + list.contentX, p.y + list.contentY);
        const id = row && row.isFolder ? row.rowId : "";
        if (id !== hoveredFolderId) {
            hoveredFolderId = id;
            folderHovered(row && row.isFolder ? row.name : "");
        }
    }

    component Head: T.AbstractButton {
        id: head
        property string column
        hoverEnabled: true
        height: parent ? parent.height : 40
        implicitWidth: implicitContentWidth
        implicitHeight: implicitContentHeight
        Accessible.role: Accessible.ColumnHeader
        Accessible.name: text
        onClicked: if (column !== "") table.model.sortBy(column)
        contentItem: Row {
            spacing: 4
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: head.text
                font.pixelSize: Theme.fontSmall
                font.weight: Font.DemiBold
                color: head.hovered && head.column !== "" ? Theme.text : Theme.muted
            }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: head.column !== "" && table.model.sortColumn === head.column
                name: table.model.sortDescending ? "chevron-down" : "chevron-up"
                size: 14
                color: Theme.muted
            }
        }
    }

    readonly property real ownerWidth: Math.max(120, width * 0.18)
    readonly property real dateWidth: 120
    readonly property real sizeWidth: 90
    readonly property real actionsWidth: 84

    Item {
        id: heads
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 40
        readonly property real nameWidth: width - 24 - table.ownerWidth - table.dateWidth - table.sizeWidth - table.actionsWidth
        Head { x: 16; text: "Nombre"; column: "name"; width: heads.nameWidth }
        Head { x: 16 + heads.nameWidth; text: "Propietario"; width: table.ownerWidth }
        Head { x: 16 + heads.nameWidth + table.ownerWidth; text: table.trash ? "Eliminado" : "Fecha"; column: "date"; width: table.dateWidth }
        Head { x: 16 + heads.nameWidth + table.ownerWidth + table.dateWidth; text: "Tamaño"; column: "size"; width: table.sizeWidth }
        Separator { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
    }

    ListView {
        id: list
        anchors { left: parent.left; right: parent.right; top: heads.bottom; bottom: parent.bottom }
        clip: true
        model: table.model.rows
        visible: !table.model.loading && count > 0
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        T.ScrollBar.vertical: ScrollBar {}
        delegate: FileRow {
            width: ListView.view.width
            trash: table.trash
            ownerWidth: table.ownerWidth
            dateWidth: table.dateWidth
            sizeWidth: table.sizeWidth
            actionsWidth: table.actionsWidth
            onOpened: {
                if (isFolder)
                    table.openFolder(rowId);
                else if (!table.trash)
                    table.preview(record);
            }
            onAction: what => {
                switch (what) {
                case "preview": table.preview(record); break;
                case "download": table.model.download(record); break;
                case "share": table.share(record); break;
                case "rename": table.rename(record, isFolder); break;
                case "move": table.move(record); break;
                case "trash":
                    if (isFolder)
                        table.model.trashFolder(rowId, name);
                    else
                        table.model.trashFile(rowId);
                    break;
                case "restore": table.model.restoreFile(rowId); break;
                case "purge": table.model.purgeFile(record); break;
                }
            }
        }
    }

    Spinner { anchors.centerIn: parent; visible: table.model.loading }
    EmptyState {
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 460)
        visible: !table.model.loading && list.count === 0
        iconName: table.trash ? "trash-2" : "folder-open"
        title: table.model.emptyTitle
        text: table.model.emptyText
    }
}
