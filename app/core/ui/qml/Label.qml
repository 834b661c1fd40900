import QtQuick
import Korvi.Ui

// Interface text: Inter, theme colour, not selectable (see SelectableText for content).
Text {
    property bool muted: false
    color: muted ? Theme.muted : Theme.text
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    textFormat: Text.PlainText
    wrapMode: Text.NoWrap
    elide: wrapMode === Text.NoWrap ? Text.ElideRight : Text.ElideNone
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
