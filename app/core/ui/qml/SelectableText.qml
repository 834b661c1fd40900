import QtQuick
import Korvi.Ui

// Content the user may select and copy (message text, descriptions, codes).
TextEdit {
    property bool muted: false
    readOnly: true
    selectByMouse: true
    persistentSelection: false
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    color: muted ? Theme.muted : Theme.text
    selectionColor: Theme.primarySoft
    selectedTextColor: Theme.text
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
