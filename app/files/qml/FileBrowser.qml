import QtQuick
import QtQuick.Dialogs
import Korvi.Ui
import Korvi.Router
import Korvi.Files

// The Files screen at /archivos: spaces in the sidebar, the listing of the open space or
// folder, uploads by picker or drop, and the name, move, preview and sharing dialogs.
Item {
    id: screen
    required property Router router
    readonly property alias model: browser
    readonly property alias previewDialog: previewDialog
    readonly property alias shareDialog: shareDialog
    readonly property alias nameDialog: nameDialog
    readonly property alias moveDialog: moveDialog
    property bool dropping: false
    property string dropFolderName: ""

    FileBrowserModel {
        id: browser
        router: screen.router
        onPickerRequested: picker.open()
    }
    Component.onCompleted: browser.arrive()

    FileSidebar {
        id: sidebar
        model: browser
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        onUploadRequested: picker.open()
    }

    Item {
        id: content
        anchors { left: sidebar.right; right: parent.right; top: parent.top; bottom: parent.bottom }

        FileHeader {
            id: header
            model: browser
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
            onNewFolder: nameDialog.openCreate()
        }

        Column {
            id: notes
            anchors { left: parent.left; right: parent.right; top: header.bottom; margins: 20; topMargin: 10 }
            spacing: 6
            Row {
                visible: browser.uploading
                spacing: 10
                Spinner { size: 16; anchors.verticalCenter: parent.verticalCenter }
                Label { text: browser.uploadText; anchors.verticalCenter: parent.verticalCenter }
                Button {
                    text: "Cancelar"; variant: "ghost"; size: "small"
                    onClicked: browser.cancelUploads()
                }
            }
            Label {
                visible: browser.spaceKind === "trash" && browser.usage.loaded
                width: parent.width
                wrapMode: Text.Wrap
                muted: true
                text: "Los archivos en la papelera siguen ocupando espacio. Elimínalos definitivamente para liberarlo."
            }
        }

        FileTable {
            id: table
            model: browser
            anchors { left: parent.left; right: parent.right; top: notes.bottom; bottom: parent.bottom; margins: 20; topMargin: 12 }
            onOpenFolder: id => browser.openFolder(id)
            onPreview: record => previewDialog.showFile(record)
            onShare: record => shareDialog.openFor(record)
            onRename: (record, isFolder) => nameDialog.openRename(record, isFolder)
            onMove: record => moveDialog.openFor(record)
            onFolderHovered: name => screen.dropFolderName = name
        }

        // Files dragged in from the desktop: only foldered spaces take them.
        DropArea {
            anchors.fill: parent
            keys: ["text/uri-list"]
            onEntered: drag => {
                screen.dropping = browser.foldered && drag.hasUrls;
                drag.accepted = screen.dropping;
            }
            onExited: { screen.dropping = false; screen.dropFolderName = ""; }
            onDropped: drop => {
                const folder = table.hoveredFolderId;
                screen.dropping = false;
                screen.dropFolderName = "";
                if (!browser.foldered)
                    return;
                drop.accept(Qt.CopyAction);
                browser.uploadUrls(drop.urls, folder);
            }
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: 12
            visible: screen.dropping
            radius: Theme.radiusCard
            color: Theme.primarySoft
            border.color: Theme.primary
            border.width: 2
            Column {
                anchors.centerIn: parent
                spacing: 10
                Icon { name: "upload"; size: 32; color: Theme.primary; anchors.horizontalCenter: parent.horizontalCenter }
                Label {
                    text: "Suelta para subir a «" + (screen.dropFolderName !== "" ? screen.dropFolderName : browser.dropTarget) + "»"
                    font.pixelSize: Theme.fontLarge
                    color: Theme.primary
                }
            }
        }
    }

    FileDialog {
        id: picker
        title: "Subir archivos"
        fileMode: FileDialog.OpenFiles
        // Reset after each choice so that the same file can be chosen again.
        onAccepted: { browser.uploadUrls(selectedFiles); currentFolder = currentFolder; }
    }

    NameDialog { id: nameDialog; model: browser }
    MoveFileDialog { id: moveDialog; model: browser }
    FilePreviewDialog { id: previewDialog }
    ShareFileDialog { id: shareDialog }
}
