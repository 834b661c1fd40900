pragma ComponentBehavior: Bound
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
        const row = list.itemAt(p.x + list.contentX, p.y + list.contentY) as FileRow;
        const id = row && row.isFolder ? row.rowId : "";
        if (id !== hoveredFolderId) {
            hoveredFolderId = id;
            folderHovered(row && row.isFolder ? row.name : "");
        }
    }

    component Head: T.AbstractButton {
        id: head
        property string column
        property string sortColumn
        property bool descending
        signal sortRequested(string column)
        hoverEnabled: true
        height: parent ? parent.height : 40
        implicitWidth: implicitContentWidth
        implicitHeight: implicitContentHeight
        Accessible.role: Accessible.ColumnHeader
        Accessible.name: text
        onClicked: if (column !== "") sortRequested(column)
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
                visible: head.column !== "" && head.sortColumn === head.column
                name: head.descending ? "chevron-down" : "chevron-up"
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
        Head { x: 16; sortColumn: table.model.sortColumn; descending: table.model.sortDescending; onSortRequested: c => table.model.sortBy(c); text: "Nombre"; column: "name"; width: heads.nameWidth }
        Head { x: 16 + heads.nameWidth; sortColumn: table.model.sortColumn; descending: table.model.sortDescending; onSortRequested: c => table.model.sortBy(c); text: "Propietario"; width: table.ownerWidth }
        Head { x: 16 + heads.nameWidth + table.ownerWidth; sortColumn: table.model.sortColumn; descending: table.model.sortDescending; onSortRequested: c => table.model.sortBy(c); text: table.trash ? "Eliminado" : "Fecha"; column: "date"; width: table.dateWidth }
        Head { x: 16 + heads.nameWidth + table.ownerWidth + table.dateWidth; sortColumn: table.model.sortColumn; descending: table.model.sortDescending; onSortRequested: c => table.model.sortBy(c); text: "Tamaño"; column: "size"; width: table.sizeWidth }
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
            id: fileRow
            width: ListView.view.width
            trash: table.trash
            ownerWidth: table.ownerWidth
            dateWidth: table.dateWidth
            sizeWidth: table.sizeWidth
            actionsWidth: table.actionsWidth
            onOpened: {
                if (fileRow.isFolder)
                    table.openFolder(fileRow.rowId);
                else if (!table.trash)
                    table.preview(fileRow.record);
            }
            onAction: what => {
                switch (what) {
                case "preview": table.preview(fileRow.record); break;
                case "download": table.model.download(fileRow.record); break;
                case "share": table.share(fileRow.record); break;
                case "rename": table.rename(fileRow.record, fileRow.isFolder); break;
                case "move": table.move(fileRow.record); break;
                case "trash":
                    if (fileRow.isFolder)
                        table.model.trashFolder(fileRow.rowId, fileRow.name);
                    else
                        table.model.trashFile(fileRow.rowId);
                    break;
                case "restore": table.model.restoreFile(fileRow.rowId); break;
                case "purge": table.model.purgeFile(fileRow.record); break;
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
