pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Console

// Resumen: the platform's figures, this month's usage against its budgets, and the alerts.
PageColumn {
    id: page
    required property Router router
    property string ticketId
    busy: overview.loading

    property alias overview: overview
    PlatformOverview { id: overview }

    Alert {
        Layout.fillWidth: true
        visible: overview.error !== ""
        text: overview.error
    }

    PageHeader {
        visible: overview.error === ""
        title: "Resumen de la plataforma"
        text: "Uso actual frente a los límites gratuitos configurados (LiveKit Cloud Build y Supabase Free)."
    }

    GridLayout {
        visible: overview.error === ""
        Layout.fillWidth: true
        columns: page.width > 1000 ? 4 : 2
        columnSpacing: 16
        rowSpacing: 16
        SummaryCard {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 100
            label: "Empresas activas"
            value: overview.figures.orgs_active
            note: overview.figures.orgs_suspended + " suspendida(s)"
            onClicked: page.router.navigate("/superadmin/empresas")
        }
        SummaryCard {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 100
            label: "Usuarios"
            value: overview.figures.users
            note: overview.figures.users_30d + " nuevos en 30 días · " + overview.figures.members_active + " membresías activas"
            onClicked: page.router.navigate("/superadmin/usuarios")
        }
        SummaryCard {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 100
            label: "Soporte abierto"
            value: overview.figures.tickets_open
            onClicked: page.router.navigate("/superadmin/soporte")
        }
        SummaryCard {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 100
            label: "Solicitudes nuevas"
            value: overview.figures.requests_new
            onClicked: page.router.navigate("/superadmin/solicitudes")
        }
    }

    Card {
        visible: overview.error === ""
        Layout.fillWidth: true
        title: "Consumo del mes"
        iconName: "activity"
        GridLayout {
            width: parent.width
            columns: page.width > 1000 ? 2 : 1
            columnSpacing: 32
            rowSpacing: 22
            Repeater {
                model: overview.meters
                delegate: BudgetMeter {
                    required label
                    required percent
                    required tone
                    required percentText
                    required line
                    Layout.fillWidth: true
                    Layout.preferredWidth: 100 // equal columns
                }
            }
        }
    }

    Card {
        visible: overview.error === ""
        Layout.fillWidth: true
        title: "Alertas de consumo"
        iconName: "alert-triangle"
        Label {
            visible: overview.alerts.count === 0
            width: parent.width
            text: "Sin alertas: todo dentro del presupuesto."
            muted: true
        }
        Column {
            width: parent.width
            spacing: 10
            Repeater {
                model: overview.alerts
                delegate: Item {
                    id: alertRow
                    required property string thresholdText
                    required property string tone
                    required property string text
                    required property string when
                    width: parent.width
                    height: 24
                    Accessible.role: Accessible.StaticText
                    Accessible.name: thresholdText + text
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        Label {
                            text: alertRow.thresholdText
                            font.weight: Font.Bold
                            color: alertRow.tone === "danger" ? Theme.danger : alertRow.tone === "warning" ? Theme.warning : Theme.text
                        }
                        Label { text: alertRow.text }
                    }
                    Label { anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter; text: alertRow.when; muted: true; font.pixelSize: Theme.fontCaption }
                }
            }
        }
    }
}
