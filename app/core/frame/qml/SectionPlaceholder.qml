import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Frame

// Screens that have not arrived yet show their title here, never a broken page.
Item {
    id: page
    required property Router router

    Loader {
        anchors.fill: parent
        sourceComponent: page.router.path === "/empresas/nueva" ? register : placeholder
    }
    Component {
        id: placeholder
        EmptyState {
            iconName: "sparkles"
            title: FrameActions.sectionLabel(page.router.section) || "KORVI Workspace" // qmllint disable unqualified
            text: "Esta sección estará disponible muy pronto."
        }
    }
    Component {
        id: register
        Flickable {
            contentHeight: column.implicitHeight + 64
            boundsBehavior: Flickable.StopAtBounds
            ColumnLayout {
                id: column
                width: Math.min(860, parent.width - 64)
                x: (parent.width - width) / 2
                y: 32
                spacing: 20
                Text { text: "Registrar una empresa"; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.fontHeading; font.weight: Font.Bold }
                Card {
                    Layout.fillWidth: true
                    CreateCompanyForm {
                        width: parent.width
                        embedded: true
                        onCreated: page.router.navigate("/") // qmllint disable unqualified
                    }
                }
            }
        }
    }
}
