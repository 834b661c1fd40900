import QtQuick
import Korvi.Ui

// One folder or file of the listing with its menu (or, in the trash, restore and delete).
Item {
    id: row
    required property int index
    required property string rowId
    required property bool isFolder
    required property string name
    required property string icon
    required property string owner
    required property string date
    required property string size
    required property bool personal
    required property bool canChange
    required property bool canShare
    required property var record
    property bool trash: false
    property real ownerWidth: 120
    property real dateWidth: 120
    property real sizeWidth: 90
    property real actionsWidth: 84
    signal opened()
    signal action(string what)

    implicitHeight: 48

    readonly property string iconName: ({ folder: "folder", image: "image", media: "video",
                                          spreadsheet: "layers", document: "file-text" })[icon] || "file"

    Rectangle {
        anchors.fill: parent
        color: hover.hovered ? Theme.bg : "transparent"
    }
    HoverHandler { id: hover }

    Row {
        anchors { fill: parent; leftMargin: 16; rightMargin: 8 }
        Item {
            width: parent.width - row.ownerWidth - row.dateWidth - row.sizeWidth - row.actionsWidth
            height: parent.height
            Icon {
                id: kindIcon
                name: row.iconName
                size: 18
                color: row.isFolder ? Theme.primary : Theme.muted
                anchors.verticalCenter: parent.verticalCenter
            }
            MouseArea {
                id: nameArea
                anchors { left: kindIcon.right; leftMargin: 10; verticalCenter: parent.verticalCenter }
                width: Math.min(nameLabel.implicitWidth, parent.width - kindIcon.width - 40)
                height: nameLabel.implicitHeight
                enabled: row.isFolder || !row.trash
                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                hoverEnabled: true
                Accessible.role: Accessible.Button
                Accessible.name: row.name
                Accessible.onPressAction: row.opened()
                onClicked: row.opened()
                Label {
                    id: nameLabel
                    width: parent.width
                    text: row.name
                    elide: Text.ElideMiddle
                    color: nameArea.containsMouse && nameArea.enabled ? Theme.primary : Theme.text
                }
            }
            Icon {
                visible: row.personal
                name: "lock"
                size: 14
                color: Theme.muted
                anchors { left: nameArea.right; leftMargin: 6; verticalCenter: parent.verticalCenter }
                Accessible.ignored: false
                Accessible.role: Accessible.StaticText
                Accessible.name: "Personal"
            }
        }
        Label { width: row.ownerWidth; text: row.owner; elide: Text.ElideRight; muted: true; anchors.verticalCenter: parent.verticalCenter }
        Label { width: row.dateWidth; text: row.date; muted: true; anchors.verticalCenter: parent.verticalCenter }
        Label { width: row.sizeWidth; text: row.size; muted: true; anchors.verticalCenter: parent.verticalCenter }
        Row {
            width: row.actionsWidth
            layoutDirection: Qt.RightToLeft
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            IconButton {
                id: more
                visible: !row.trash && (!row.isFolder || row.canChange)
                iconName: "more-horizontal"
                label: row.isFolder ? "Acciones de carpeta" : "Acciones del archivo"
                onClicked: menu.toggle()
                Popover {
                    id: menu
                    align: "end"
                    label: more.label
                    // Leaving the menu closes it, once the pointer has been inside it (also while it fades in).
                    HoverHandler {
                        id: menuHover
                        property bool entered: false
                        onHoveredChanged: {
                            if (hovered && menu.visible)
                                entered = true;
                            else if (!hovered && entered)
                                menu.close();
                        }
                    }
                    onClosed: menuHover.entered = false
                    PopoverItem { visible: !row.isFolder; text: "Vista previa"; iconName: "eye"; onClicked: { menu.close(); row.action("preview"); } }
                    PopoverItem { visible: !row.isFolder; text: "Descargar"; iconName: "download"; onClicked: { menu.close(); row.action("download"); } }
                    PopoverItem { visible: !row.isFolder && row.canShare; text: "Compartir con personas"; iconName: "user-plus"; onClicked: { menu.close(); row.action("share"); } }
                    PopoverItem { visible: row.canChange; text: "Renombrar"; iconName: "pencil"; onClicked: { menu.close(); row.action("rename"); } }
                    PopoverItem { visible: !row.isFolder && row.canChange; text: "Mover"; iconName: "folder"; onClicked: { menu.close(); row.action("move"); } }
                    PopoverItem { visible: row.canChange; text: "Enviar a la papelera"; iconName: "trash-2"; danger: true; onClicked: { menu.close(); row.action("trash"); } }
                }
            }
            IconButton {
                visible: row.trash
                iconName: "trash-2"
                label: "Eliminar definitivamente"
                danger: true
                onClicked: row.action("purge")
            }
            IconButton {
                visible: row.trash
                iconName: "refresh-cw"
                label: "Restaurar"
                onClicked: row.action("restore")
            }
        }
    }
    Separator { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
}
