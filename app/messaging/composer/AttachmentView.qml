import QtQuick
import Korvi.Ui

// Minimal attachment list: file names. The full view (thumbnails, cards, download) replaces this file.
Column {
    property var attachments: []
    spacing: 4
    Repeater {
        model: parent.attachments
        Text { required property var modelData; text: modelData.name || ""; color: Theme.text }
    }
}
