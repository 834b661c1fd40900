import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Korvi.Ui

// Dialog over a dimmed window: 520 pixels wide by default, at most 90 % of the window's
// height, header with title and "Cerrar", scrolling body, optional footer of right-aligned
// buttons. Escape or a press on the backdrop closes it. 30 ms after opening, focus goes to the
// first control marked `autofocus`, else the first input, text area or choice list; on
// closing it returns where it was.
//   Modal { id: dlg; title: "Nuevo canal"
//           Field { label: "Nombre"; TextInput {} }
//           footer: [Button { text: "Cancelar"; variant: "secondary"; onClicked: dlg.close() },
//                    Button { text: "Crear" }] }
T.Popup {
    id: modal
    property string title
    property int preferredWidth: 520
    property bool showClose: true
    default property alias content: body.data
    property alias footer: footerRow.data
    property Item returnFocusTo: null

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    dim: true
    focus: true
    padding: 0
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    width: Math.min(preferredWidth, (parent ? parent.width : preferredWidth) - 32)
    height: Math.min(implicitHeight, (parent ? parent.height : implicitHeight) * 0.9)
    implicitHeight: layout.implicitHeight

    T.Overlay.modal: Rectangle {
        color: Theme.overlay
        Behavior on opacity { NumberAnimation { duration: 120 } }
    }

    // Depth-first in declaration order: explicit autofocus first, then the first input.
    function focusTarget(item) {
        let fallback = null;
        const visit = node => {
            for (let i = 0; i < node.children.length; ++i) {
                const c = node.children[i];
                if (!c.visible || !c.enabled)
                    continue;
                if (c.autofocus === true)
                    return c;
                if (fallback === null && c.autofocusCandidate === true)
                    fallback = c;
                const found = visit(c);
                if (found)
                    return found;
            }
            return null;
        };
        return visit(item) || fallback;
    }

    onAboutToShow: {
        const window = parent ? parent.Window.window : null;
        returnFocusTo = window ? window.activeFocusItem : null;
        autofocusTimer.restart();
    }
    onClosed: {
        autofocusTimer.stop();
        if (returnFocusTo)
            returnFocusTo.forceActiveFocus(Qt.PopupFocusReason);
        returnFocusTo = null;
    }

    Timer {
        id: autofocusTimer
        interval: 30
        onTriggered: {
            const target = modal.focusTarget(layout);
            if (target)
                target.forceActiveFocus(Qt.PopupFocusReason);
            else
                layout.forceActiveFocus(Qt.PopupFocusReason);
        }
    }

    enter: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 140; easing.type: Easing.OutCubic }
            NumberAnimation { property: "scale"; from: 0.97; to: 1; duration: 160; easing.type: Easing.OutCubic }
        }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 100 }
    }

    background: Item {
        Shadow {
            anchors.fill: parent
            radius: Theme.radiusCard
            depth: 3
        }
        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusCard
            color: Theme.surface
            border.color: Theme.border
        }
    }

    contentItem: ColumnLayout {
        id: layout
        spacing: 0
        focus: true
        Accessible.role: Accessible.Dialog
        Accessible.name: modal.title

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 14
            Layout.topMargin: 16
            Layout.bottomMargin: 4
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: modal.title
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontTitle + 1
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                textFormat: Text.PlainText
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            IconButton {
                visible: modal.showClose
                iconName: "x"
                label: "Cerrar"
                boxSize: 34
                onClicked: modal.close()
            }
        }

        Flickable {
            id: flick
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: body.implicitHeight + 28
            Layout.minimumHeight: Math.min(body.implicitHeight + 28, 80)
            contentWidth: width
            contentHeight: body.implicitHeight + 28
            clip: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            T.ScrollBar.vertical: ScrollBar {}
            Column {
                id: body
                x: 24
                y: 8
                width: flick.width - 48
                spacing: 16
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
            visible: footerRow.children.length > 0 && flick.interactive
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: footerRow.children.length > 0 ? footerRow.implicitHeight + 36 : 8
            Row {
                id: footerRow
                anchors.right: parent.right
                anchors.rightMargin: 24
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: -2
                spacing: 10
            }
        }
    }
}
