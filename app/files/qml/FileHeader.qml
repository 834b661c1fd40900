pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Files

// Breadcrumb ("Ruta"), the search box and, in foldered spaces, "Nueva carpeta".
Item {
    id: header
    required property FileBrowserModel model
    signal newFolder()
    implicitHeight: Theme.controlMedium

    component Crumb: T.AbstractButton {
        id: crumb
        property bool dimmed: false
        hoverEnabled: true
        padding: 2
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        Accessible.role: Accessible.Button
        Accessible.name: text
        contentItem: Text {
            text: crumb.text
            color: crumb.hovered ? Theme.primary : Theme.text
            opacity: crumb.dimmed ? 0.55 : 1
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontHeading
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
    }

    Row {
        id: crumbs
        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
        spacing: 4
        Accessible.role: Accessible.Grouping
        Accessible.name: "Ruta"
        readonly property var chain: header.model.spaceKind === "trash" ? [] : header.model.breadcrumb

        Crumb {
            text: header.model.title
            dimmed: crumbs.chain.length > 0
            onClicked: header.model.openFolder("")
            anchors.verticalCenter: parent.verticalCenter
        }
        Repeater {
            model: crumbs.chain
            delegate: Row {
                id: link
                required property var modelData
                required property int index
                spacing: 4
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                Icon { name: "chevron-right"; size: 16; color: Theme.muted; anchors.verticalCenter: parent.verticalCenter }
                Crumb {
                    text: link.modelData.name
                    dimmed: link.index < crumbs.chain.length - 1
                    onClicked: header.model.openFolder(link.modelData.id)
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    Row {
        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        spacing: 10
        TextInput {
            id: search
            width: 260
            iconName: "search"
            label: "Buscar archivos"
            placeholderText: "Buscar en esta vista"
            text: header.model.search
            onTextChanged: if (text !== header.model.search) header.model.search = text
        }
        Button {
            visible: header.model.foldered
            text: "Nueva carpeta"
            iconName: "plus"
            variant: "secondary"
            onClicked: header.newFolder()
        }
    }
}
