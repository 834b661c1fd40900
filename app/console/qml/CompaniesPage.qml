pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Console

// Empresas: search, plan per company, suspend with a reason and reactivate.
PageColumn {
    id: page
    required property Router router
    property string ticketId
    readonly property bool wide: width >= 1000

    CompanyDirectory { id: directory }

    PageHeader {
        title: "Empresas"
        text: "Suspender bloquea en el servidor el acceso de todos sus miembros a los datos de la empresa; ven el motivo al entrar."
    }

    TextInput {
        Layout.fillWidth: true
        Layout.maximumWidth: 480
        iconName: "search"
        label: "Buscar empresas"
        placeholderText: "Buscar por nombre o identificador"
        onTextEdited: directory.search = text
    }

    Card {
        Layout.fillWidth: true
        padding: 8
        Column {
            width: parent.width
            spacing: 0
            Item {
                width: parent.width
                height: 36
                visible: page.wide && directory.rows.count > 0
                RowLayout {
                    anchors { fill: parent; leftMargin: 12; rightMargin: 12 }
                    spacing: 12
                    Repeater {
                        model: [["Empresa", -1], ["Personas", 80], ["Espacio", 90], ["Actividad", 140], ["Plan", 190], ["Estado", 100], ["", 110]]
                        delegate: Label {
                            required property var modelData
                            Layout.fillWidth: modelData[1] < 0
                            Layout.preferredWidth: modelData[1] < 0 ? 100 : modelData[1]
                            text: modelData[0]
                            muted: true
                            font.pixelSize: Theme.fontSmall
                            font.weight: Font.DemiBold
                        }
                    }
                }
            }
            Spinner { anchors.horizontalCenter: parent.horizontalCenter; visible: directory.loading }
            Label {
                visible: !directory.loading && directory.rows.count === 0
                width: parent.width
                topPadding: 20
                bottomPadding: 20
                horizontalAlignment: Text.AlignHCenter
                text: "Sin empresas"
                muted: true
            }
            Column {
                width: parent.width
                Repeater {
                    model: directory.rows
                    delegate: CompanyRow {
                        width: parent.width
                        wide: page.wide
                        plans: directory.plans
                        onPlanChosen: planId => directory.setPlan(id, planId)
                        onReactivate: directory.reactivate(id)
                        onSuspend: suspendDialog.openFor(id, trade_name, members)
                    }
                }
            }
        }
    }

    SuspendDialog { id: suspendDialog; directory: directory }
}
