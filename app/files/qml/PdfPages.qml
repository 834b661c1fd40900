import QtQuick
import QtQuick.Pdf
import QtQuick.Templates as T
import Korvi.Ui

// The pages of a PDF one below the other, fitted to the width.
Item {
    id: view
    property string kind: "pdf"
    property url source

    PdfDocument { id: doc; source: view.source }
    ListView {
        id: pages
        anchors.fill: parent
        clip: true
        spacing: 12
        model: doc.pageCount
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: ScrollBar {}
        Accessible.role: Accessible.List
        Accessible.name: "Páginas"
        delegate: Rectangle {
            required property int index
            width: ListView.view.width
            height: page.paintedHeight > 0 ? page.paintedHeight : width * 1.3
            color: Theme.surface
            border.color: Theme.border
            PdfPageImage {
                id: page
                anchors.fill: parent
                document: doc
                currentFrame: parent.index
                fillMode: Image.PreserveAspectFit
                sourceSize.width: width
                asynchronous: true
            }
        }
    }
    Label {
        anchors.centerIn: parent
        visible: doc.status === PdfDocument.Error
        text: "No se pudo abrir la vista previa."
    }
}
