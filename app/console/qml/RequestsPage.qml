pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Console

// Solicitudes de acceso: the public website's forms, followed up by e-mail and tracked here.
PageColumn {
    id: page
    required property Router router
    property string ticketId
    readonly property var filters: requests.filters()

    AccessRequestList { id: requests }

    PageHeader {
        title: "Solicitudes de acceso"
        text: "Formularios enviados desde la web pública. KORVI no envía correos automáticos: responde desde tu correo."
        ChoiceList {
            width: 180
            label: "Estado"
            model: page.filters
            textRole: "label"
            valueRole: "value"
            currentIndex: 1
            onActivated: index => requests.filter = page.filters[index].value
        }
    }

    Spinner { Layout.alignment: Qt.AlignHCenter; visible: requests.loading; size: 32 }

    EmptyState {
        Layout.fillWidth: true
        visible: !requests.loading && requests.rows.count === 0
        iconName: "inbox"
        title: "Sin solicitudes"
    }

    Repeater {
        model: requests.loading ? null : requests.rows
        delegate: Card {
            id: request
            required property string id
            required property string full_name
            required property string contactLine
            required property string originLine
            required property string message
            required property int statusIndex
            Layout.fillWidth: true
            Item {
                width: parent.width
                height: Math.max(details.implicitHeight, statusChoice.height)
                Column {
                    id: details
                    anchors { left: parent.left; right: statusChoice.left; rightMargin: 16 }
                    spacing: 6
                    SelectableText { width: parent.width; text: request.contactLine; font.weight: Font.DemiBold }
                    Label { width: parent.width; text: request.originLine; muted: true; font.pixelSize: Theme.fontCaption; wrapMode: Text.Wrap }
                    SelectableText { width: parent.width; visible: request.message !== ""; text: request.message }
                }
                ChoiceList {
                    id: statusChoice
                    anchors.right: parent.right
                    width: 170
                    label: "Estado de " + request.full_name
                    model: requests.statuses()
                    textRole: "label"
                    valueRole: "value"
                    currentIndex: request.statusIndex
                    onActivated: index => requests.setStatus(request.id, requests.statuses()[index].value)
                }
            }
        }
    }
}
