pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Account
import Korvi.Router
import Korvi.Frame
import Korvi.Org

// The avatar button at the right of the top bar and its 300-pixel menu.
T.AbstractButton {
    id: button
    required property Router router
    // The roster's derived value for the user, else the chosen one.
    readonly property string effectivePresence: People.roster && People.roster.revision >= 0
        ? People.roster.effectivePresence(Account.userId, chosenPresence) : chosenPresence
    readonly property string chosenPresence: Account.profile.presence || "available"
    // The profile photo, signed through the roster like every other avatar.
    readonly property string photo: People.roster && Account.profile.avatar_path
        && People.roster.avatarRevision >= 0 ? People.roster.avatarUrl(Account.profile.avatar_path) : ""
    readonly property var presenceLabels: ({ available: "Disponible", busy: "Ocupado", away: "Ausente",
                                             dnd: "No molestar", call: "En una llamada", offline: "Desconectado" })

    implicitWidth: row.implicitWidth + 12
    implicitHeight: 44
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: "Menú de usuario"
    onClicked: menu.toggle()

    function navigate(path) {
        menu.close();
        router.navigate(path);
    }

    background: Rectangle { radius: 22; color: button.hovered ? Theme.chrome2 : "transparent" }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Avatar {
                size: 36
                name: Account.profile.full_name || ""
                source: button.photo
                presence: button.effectivePresence
                ringColor: Theme.chrome
            }
            Icon { name: "chevron-down"; size: 16; color: Theme.chromeText; anchors.verticalCenter: parent.verticalCenter }
        }
    }

    Popover {
        id: menu
        label: "Menú de usuario"
        align: "end"
        width: 300

        RowLayout {
            width: 288
            spacing: 12
            Layout.margins: 8
            Avatar { size: 40; name: Account.profile.full_name || ""; source: button.photo; presence: button.effectivePresence }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                Text { Layout.fillWidth: true; elide: Text.ElideRight; text: Account.profile.full_name || ""; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.fontBody; font.weight: Font.DemiBold }
                Text { Layout.fillWidth: true; elide: Text.ElideRight; text: Account.profile.email || ""; color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.fontCaption }
                Text {
                    text: (button.presenceLabels[button.effectivePresence] || "")
                          + (button.effectivePresence !== button.chosenPresence && button.effectivePresence !== "call" ? " · automático" : "")
                    color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.fontSmall
                }
            }
        }
        Separator {}
        Repeater {
            model: [
                { key: "available", label: "Disponible", token: "emerald" },
                { key: "busy", label: "Ocupado", token: "danger" },
                { key: "away", label: "Ausente", token: "warning" },
                { key: "dnd", label: "No molestar", token: "danger" }
            ]
            delegate: PopoverItem {
                required property var modelData
                text: modelData.label
                dotColor: Theme[modelData.token]
                selected: button.chosenPresence === modelData.key
                onClicked: FrameActions.setPresence(modelData.key)
            }
        }
        Separator {}
        Text { leftPadding: 10; topPadding: 4; text: "Apariencia"; color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.fontSmall; font.weight: Font.DemiBold }
        Repeater {
            model: [
                { key: "light", label: "Claro", icon: "sun" },
                { key: "dark", label: "Oscuro", icon: "moon" },
                { key: "system", label: "Automático", icon: "monitor" }
            ]
            delegate: PopoverItem {
                required property var modelData
                text: modelData.label
                iconName: modelData.icon
                selected: Theme.appearance === modelData.key
                onClicked: FrameActions.setAppearance(modelData.key)
            }
        }
        Separator {}
        Text { leftPadding: 10; topPadding: 4; text: "Empresas"; color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.fontSmall; font.weight: Font.DemiBold }
        Repeater {
            model: Account.orgs
            delegate: PopoverItem {
                required property var modelData
                text: modelData.org.trade_name
                trailing: modelData.org.status === "suspended" ? "(suspendida)" : ""
                trailingColor: Theme.danger
                selected: modelData.org.id === Account.currentOrgId
                onClicked: { Account.switchOrg(modelData.org.id); button.navigate("/"); }
            }
        }
        PopoverItem { text: "+ Registrar otra empresa"; onClicked: button.navigate("/empresas/nueva") }
        Separator {}
        PopoverItem { text: "Mi perfil y seguridad"; iconName: "user"; onClicked: button.navigate("/perfil") }
        PopoverItem { visible: Account.isPlatformAdmin; text: "Superadmin KORVI"; iconName: "star"; onClicked: button.navigate("/superadmin") }
        PopoverItem { text: "Cerrar sesión"; iconName: "log-out"; danger: true; onClicked: { menu.close(); Account.signOut(); } }
    }
}
