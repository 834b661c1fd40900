pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Meetings

// "Calidad de la llamada": the latency, what I send and receive (sampled while open), the
// note and "Copiar diagnóstico".
Flickable {
    id: panel
    required property CallQuality quality
    readonly property var sample: quality.sample
    readonly property bool measured: sample.at !== undefined
    clip: true
    contentHeight: column.implicitHeight
    boundsBehavior: Flickable.StopAtBounds

    component QualityLine: RowLayout {
        id: line
        required property var modelData
        required property bool receiving
        Layout.fillWidth: true
        spacing: 8
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Label { text: line.modelData.who; color: Theme.chromeText; font.weight: Font.Medium; Layout.fillWidth: true }
            Label { text: line.modelData.what; color: Theme.chromeText; opacity: 0.7; font.pixelSize: Theme.fontCaption; Layout.fillWidth: true }
        }
        ColumnLayout {
            spacing: 1
            visible: line.modelData.res !== undefined
            Label { text: line.modelData.res ?? ""; color: Theme.chromeText; font.pixelSize: Theme.fontCaption }
            Label { text: (line.modelData.fps ?? 0) + " fps"; color: Theme.chromeText; opacity: 0.7; font.pixelSize: Theme.fontSmall }
        }
        ColumnLayout {
            spacing: 1
            Label { text: (line.modelData.kbps ?? 0) + " kbps"; color: Theme.chromeText; font.pixelSize: Theme.fontCaption }
            Label {
                visible: line.receiving
                text: (line.modelData.loss ?? 0).toFixed(1) + "% pérd. · " + (line.modelData.jitter ?? 0) + " ms"
                color: (line.modelData.loss ?? 0) > 3 ? Theme.warning : Theme.chromeText
                opacity: (line.modelData.loss ?? 0) > 3 ? 1 : 0.7
                font.pixelSize: Theme.fontSmall
            }
            Label {
                visible: (line.modelData.note ?? "") !== ""
                text: line.modelData.note ?? ""
                color: line.receiving ? Theme.chromeText : Theme.warning
                opacity: line.receiving ? 0.7 : 1
                font.pixelSize: Theme.fontSmall
            }
        }
    }

    ColumnLayout {
        id: column
        width: panel.width
        spacing: 10
        Label {
            visible: !panel.measured
            text: "Midiendo…"
            color: Theme.chromeText
        }
        RowLayout {
            visible: panel.measured
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "Latencia con el servidor (ida y vuelta)"
                color: Theme.chromeText
            }
            Label {
                text: panel.sample.rtt !== undefined ? panel.sample.rtt + " ms" : "—"
                color: (panel.sample.rtt ?? 0) > 300 ? Theme.warning : Theme.chromeText
                font.weight: Font.DemiBold
            }
        }
        Label { visible: panel.measured; text: "Envías"; color: Theme.chromeText; font.weight: Font.DemiBold }
        Label {
            visible: panel.measured && (panel.sample.send ?? []).length === 0
            text: "No estás enviando video ni audio."
            color: Theme.chromeText
            opacity: 0.7
        }
        Repeater {
            model: panel.measured ? panel.sample.send : []
            delegate: QualityLine { receiving: false }
        }
        Label { visible: panel.measured; text: "Recibes"; color: Theme.chromeText; font.weight: Font.DemiBold }
        Label {
            visible: panel.measured && (panel.sample.recv ?? []).length === 0
            text: "No recibes video ni audio en este momento."
            color: Theme.chromeText
            opacity: 0.7
        }
        Repeater {
            model: panel.measured ? panel.sample.recv : []
            delegate: QualityLine { receiving: true }
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: "La calidad se ajusta sola: cada persona recibe la resolución que cabe en su pantalla y que su conexión soporta, sin afectar a los demás."
            color: Theme.chromeText
            opacity: 0.7
            font.pixelSize: Theme.fontCaption
        }
        Button {
            text: "Copiar diagnóstico"
            variant: "secondary"
            size: "small"
            iconName: "copy"
            enabled: panel.measured
            onClicked: if (panel.quality.copyDiagnostics()) Dialogs.toast("Diagnóstico copiado")
        }
    }
}
