import QtQuick
import Korvi.Ui

// Minimal body: plain text. The full renderer (mention chips, links) replaces this file.
Text {
    property string body
    property var mentions: []
    text: body
    wrapMode: Text.Wrap
    color: Theme.text
    font.pixelSize: 14
}
