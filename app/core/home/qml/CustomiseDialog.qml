pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui

// "Personalizar Inicio": one box per card; each opening starts from the current choice.
Modal {
    id: dialog
    required property var home
    property var working: []
    signal save(var keys)

    title: "Personalizar Inicio"
    preferredWidth: 460
    onAboutToShow: working = home.cards.slice()

    component CardCheck: Item {
        id: row
        property string text
        property bool checked: false
        signal toggled(bool checked)
        function flip() {
            checked = !checked;
            toggled(checked);
        }
        implicitWidth: box.width + 8 + label.implicitWidth
        implicitHeight: Math.max(28, label.implicitHeight)
        activeFocusOnTab: true
        Accessible.role: Accessible.CheckBox
        Accessible.name: text
        Accessible.checked: checked
        Accessible.onPressAction: flip()
        Keys.onSpacePressed: flip()
        Rectangle {
            id: box
            width: 18
            height: 18
            radius: 5
            anchors.verticalCenter: parent.verticalCenter
            color: row.checked ? Theme.primary : Theme.surface
            border.color: row.checked || row.activeFocus ? Theme.primary : Theme.border
            border.width: 1.5
            Icon {
                anchors.centerIn: parent
                name: "check"
                size: 13
                color: Theme.primaryContrast
                visible: row.checked
            }
        }
        Label {
            id: label
            anchors { left: box.right; leftMargin: 8; verticalCenter: parent.verticalCenter }
            text: row.text
        }
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: row.flip() }
    }

    Column {
        width: parent.width
        spacing: 12
        Label {
            width: parent.width
            wrapMode: Text.WordWrap
            muted: true
            text: "Elige qué secciones ver en tu panel de esta empresa."
        }
        Repeater {
            model: dialog.home.allCards
            CardCheck {
                required property string modelData
                text: dialog.home.cardLabel(modelData)
                checked: dialog.working.indexOf(modelData) >= 0
                onToggled: on => dialog.working = dialog.home.toggled(dialog.working, modelData, on)
            }
        }
    }
    footer: [
        Button { text: "Cancelar"; variant: "secondary"; onClicked: dialog.close() },
        Button {
            text: "Guardar"
            onClicked: {
                dialog.save(dialog.working);
                dialog.close();
            }
        }
    ]
}
