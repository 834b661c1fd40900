import QtQuick
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Files

// Wide preview of one file: text, image, video, audio or PDF pages; "Descargar" below.
Modal {
    id: dlg
    readonly property alias preview: state
    preferredWidth: 880
    title: state.name

    function showFile(record) {
        state.show(record);
        open();
    }
    onClosed: state.clear()

    FilePreview { id: state }

    Item {
        id: box
        width: parent ? parent.width : 820
        height: Math.round((T.Overlay.overlay ? T.Overlay.overlay.height : 900) * 0.62)

        Spinner { anchors.centerIn: parent; visible: state.loading }
        Alert {
            visible: state.error !== ""
            width: parent.width
            text: state.error
        }

        Flickable {
            anchors.fill: parent
            visible: !state.loading && state.error === "" && state.kind === "text"
            contentWidth: width
            contentHeight: textView.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            T.ScrollBar.vertical: ScrollBar {}
            SelectableText {
                id: textView
                width: parent.width
                text: state.text
                font.family: "monospace"
                font.pixelSize: Theme.fontSmall
                wrapMode: Text.WrapAnywhere
                textFormat: Text.PlainText
            }
        }

        Image {
            anchors.fill: parent
            visible: !state.loading && state.error === "" && state.kind === "image"
            source: visible ? state.url : ""
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            Accessible.role: Accessible.Graphic
            Accessible.name: state.name
        }

        // Media and PDF views come from optional Qt modules: loaded by URL so that a missing
        // module costs the preview, not the screen.
        Loader {
            anchors.fill: parent
            active: !state.loading && state.error === ""
                    && (state.kind === "video" || state.kind === "audio" || state.kind === "pdf")
            source: !active ? "" : state.kind === "pdf" ? "PdfPages.qml" : "MediaView.qml"
            onLoaded: {
                item.kind = state.kind;
                item.source = state.kind === "pdf" ? state.localUrl : state.url;
            }
        }

        Column {
            anchors.centerIn: parent
            visible: !state.loading && state.error === "" && state.kind === "none"
            spacing: 6
            Icon { name: "file"; size: 32; color: Theme.muted; anchors.horizontalCenter: parent.horizontalCenter }
            Label { text: "No hay vista previa para este tipo de archivo."; anchors.horizontalCenter: parent.horizontalCenter }
            Label { text: "Descárgalo para abrirlo con la aplicación correspondiente."; muted: true; anchors.horizontalCenter: parent.horizontalCenter }
        }
    }

    footer: [
        Button { text: "Descargar"; iconName: "download"; variant: "secondary"; onClicked: state.download() }
    ]
}
