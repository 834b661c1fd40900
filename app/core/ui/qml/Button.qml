import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// Text button. Variants: primary, secondary (bordered), soft, ghost, ghostDanger, danger.
// Sizes: small (32), medium (40), large (48). A busy button shows a spinner in place of its
// icon and takes no input.
T.Button {
    id: control
    property string variant: "primary"
    property string size: "medium"
    property string iconName: ""
    property string trailingIconName: ""
    property bool busy: false
    property bool autofocus: false
    readonly property bool interactive: enabled && !busy

    readonly property int controlHeight: size === "small" ? Theme.controlSmall
                                       : size === "large" ? Theme.controlLarge : Theme.controlMedium
    readonly property color foreground: {
        switch (variant) {
        case "primary": return Theme.primaryContrast;
        case "danger": return Theme.dangerContrast;
        case "soft": return Theme.primary;
        case "ghostDanger": return Theme.danger;
        default: return Theme.text;
        }
    }
    readonly property color fill: {
        const on = (down || hovered) && interactive;
        switch (variant) {
        case "primary": return down && interactive ? Qt.darker(Theme.primaryHover, 1.08) : on ? Theme.primaryHover : Theme.primary;
        case "danger": return on ? Qt.darker(Theme.danger, down ? 1.16 : 1.08) : Theme.danger;
        case "soft": return on ? Qt.darker(Theme.primarySoft, Theme.dark ? 0.8 : 1.05) : Theme.primarySoft;
        case "secondary": return on ? Theme.surface2 : Theme.surface;
        case "ghostDanger": return on ? Theme.dangerSoft : "transparent";
        default: return on ? Theme.surface2 : "transparent";
        }
    }

    implicitHeight: controlHeight
    implicitWidth: Math.max(controlHeight, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: size === "small" ? 12 : size === "large" ? 22 : 16
    rightPadding: leftPadding
    spacing: 8
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    opacity: enabled ? 1 : 0.5
    font.family: Theme.fontFamily
    font.pixelSize: size === "small" ? Theme.fontCaption : size === "large" ? Theme.fontLarge : Theme.fontBody
    font.weight: Font.DemiBold

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: busy ? "Cargando" : ""

    // Enter activates like Space; a busy button swallows both.
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            if (interactive)
                control.clicked();
            event.accepted = true;
        } else if (busy && event.key === Qt.Key_Space) {
            event.accepted = true;
        }
    }
    Keys.onReleased: event => {
        if (busy && event.key === Qt.Key_Space)
            event.accepted = true;
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: control.spacing
            Item {
                visible: control.busy || control.iconName !== ""
                width: iconSize
                height: iconSize
                anchors.verticalCenter: parent.verticalCenter
                readonly property real iconSize: control.size === "small" ? 15 : 17
                Spinner {
                    anchors.centerIn: parent
                    visible: control.busy
                    size: parent.iconSize
                    color: control.foreground
                }
                Icon {
                    anchors.centerIn: parent
                    visible: !control.busy && control.iconName !== ""
                    name: control.iconName
                    size: parent.iconSize
                    color: control.foreground
                }
            }
            Text {
                visible: control.text !== ""
                text: control.text
                font: control.font
                color: control.foreground
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
            }
            Icon {
                visible: control.trailingIconName !== ""
                name: control.trailingIconName
                size: 15
                color: control.foreground
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Rectangle {
        implicitHeight: control.controlHeight
        radius: control.size === "small" ? 8 : control.size === "large" ? 12 : Theme.radiusControl
        color: control.fill
        border.width: control.variant === "secondary" ? 1 : 0
        border.color: control.hovered && control.interactive ? Qt.darker(Theme.border, Theme.dark ? 0.7 : 1.12) : Theme.border

        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: parent.radius + 3
            color: "transparent"
            border.width: 2
            border.color: Theme.primary
            opacity: 0.55
            visible: control.visualFocus
        }
    }

    // Blocks the pointer while busy (the background sits below the control, so this is a
    // direct child above it); keys are handled above.
    MouseArea {
        anchors.fill: parent
        z: 1
        enabled: control.busy
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        cursorShape: Qt.BusyCursor
    }
}
