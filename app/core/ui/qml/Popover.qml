import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// Panel 8 pixels below its trigger (or to its right); declare it inside the trigger. Closes on
// a press outside it or on Escape; opening one closes any other.
//   IconButton { id: more; onClicked: menu.toggle()
//                Popover { id: menu; PopoverItem { text: "Mi perfil" } } }
T.Popup {
    id: pop
    property string placement: "below" // "below" or "right"
    property string align: "start"     // "start" or "end" (below only)
    property string label
    default property alias content: column.data

    x: placement === "right" ? (parent ? parent.width + 8 : 0)
                             : (align === "end" && parent ? parent.width - width : 0)
    y: placement === "right" ? 0 : (parent ? parent.height + 8 : 0)
    margins: 8
    padding: 6
    focus: true
    implicitWidth: Math.max(200, column.implicitWidth + leftPadding + rightPadding)
    implicitHeight: column.implicitHeight + topPadding + bottomPadding
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent

    // `opened` turns true only after the opening animation: toggle on visibility instead.
    function toggle() {
        if (visible)
            close();
        else
            open();
    }

    onAboutToShow: {
        if (Dialogs.openPopover && Dialogs.openPopover !== pop)
            Dialogs.openPopover.close();
        Dialogs.openPopover = pop;
    }
    onClosed: {
        if (Dialogs.openPopover === pop)
            Dialogs.openPopover = null;
    }

    enter: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 110 }
            NumberAnimation { property: "scale"; from: 0.98; to: 1; duration: 110 }
        }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 80 }
    }

    background: Item {
        Shadow {
            anchors.fill: parent
            radius: Theme.radiusPopup
            depth: 2
        }
        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusPopup
            color: Theme.surface
            border.color: Theme.border
        }
    }
    contentItem: Column {
        id: column
        spacing: 2
        Accessible.role: Accessible.PopupMenu
        Accessible.name: pop.label
    }
}
