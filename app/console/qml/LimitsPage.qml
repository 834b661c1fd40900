import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Console

// Consumo y límites: video and file budgets, in minutes, GB and MB.
PageColumn {
    id: page
    required property Router router
    property string ticketId
    busy: limits.loading

    ConsumptionLimits {
        id: limits
        onChanged: page.fill()
    }
    function fill() {
        providerChoice.currentIndex = limits.provider === "livekit_selfhosted" ? 1 : 0;
        minutesInput.text = limits.minutes;
        gbInput.text = limits.gigabytes;
        participantsInput.text = limits.participants;
        totalInput.text = limits.totalMb;
        companyInput.text = limits.companyMb;
        fileInput.text = limits.fileMb;
        egressInput.text = limits.egressMb;
    }

    PageHeader {
        title: "Consumo y límites"
        text: "Presupuestos para no salir de los planes gratuitos. El servidor rechaza valores por encima de lo que regala cada proveedor."
    }

    GridLayout {
        Layout.fillWidth: true
        columns: page.width > 1000 ? 2 : 1
        columnSpacing: 20
        rowSpacing: 20
        Card {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            title: "Videollamadas"
            iconName: "video"
            Column {
                width: parent.width
                spacing: 16
                Field {
                    width: parent.width
                    label: "Proveedor"
                    ChoiceList {
                        id: providerChoice
                        model: [{
                                "value": "livekit_cloud",
                                "text": "LiveKit Cloud (Build, gratis)"
                            }, {
                                "value": "livekit_selfhosted",
                                "text": "LiveKit autoalojado (VPS)"
                            }]
                        textRole: "text"
                        valueRole: "value"
                    }
                }
                Field {
                    width: parent.width
                    label: "Minutos de participante al mes"
                    hint: "Tope gratuito: 5.000"
                    TextInput {
                        id: minutesInput
                        inputMethodHints: Qt.ImhFormattedNumbersOnly
                    }
                }
                Field {
                    width: parent.width
                    label: "Transferencia estimada al mes (GB)"
                    hint: "Tope gratuito: 50 GB"
                    TextInput {
                        id: gbInput
                        inputMethodHints: Qt.ImhFormattedNumbersOnly
                    }
                }
                Field {
                    width: parent.width
                    label: "Máximo de participantes por sala"
                    TextInput {
                        id: participantsInput
                        inputMethodHints: Qt.ImhFormattedNumbersOnly
                    }
                }
                Button {
                    id: saveVideo
                    text: "Guardar video"
                    onClicked: {
                        busy = true;
                        limits.saveVideo(providerChoice.currentValue, minutesInput.text, gbInput.text, participantsInput.text).then(() => saveVideo.busy = false);
                    }
                }
            }
        }
        Card {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            title: "Archivos (Supabase Free)"
            iconName: "folder"
            Column {
                width: parent.width
                spacing: 16
                Field {
                    width: parent.width
                    label: "Almacenamiento total (MB)"
                    hint: "Tope gratuito: 1.024 MB"
                    TextInput {
                        id: totalInput
                        inputMethodHints: Qt.ImhFormattedNumbersOnly
                    }
                }
                Field {
                    width: parent.width
                    label: "Espacio por empresa (MB)"
                    TextInput {
                        id: companyInput
                        inputMethodHints: Qt.ImhFormattedNumbersOnly
                    }
                }
                Field {
                    width: parent.width
                    label: "Máximo por archivo (MB)"
                    hint: "Tope del plan: 50 MB"
                    TextInput {
                        id: fileInput
                        inputMethodHints: Qt.ImhFormattedNumbersOnly
                    }
                }
                Field {
                    width: parent.width
                    label: "Descargas al mes (MB)"
                    hint: "Tope gratuito: 5.120 MB, compartido con toda la plataforma"
                    TextInput {
                        id: egressInput
                        inputMethodHints: Qt.ImhFormattedNumbersOnly
                    }
                }
                Button {
                    id: saveFiles
                    text: "Guardar archivos"
                    onClicked: {
                        busy = true;
                        limits.saveFiles(totalInput.text, companyInput.text, fileInput.text, egressInput.text).then(() => saveFiles.busy = false);
                    }
                }
            }
        }
    }
}
