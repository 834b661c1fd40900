import QtQuick
import QtQuick.Dialogs
import QtCore
import Korvi.Ui

// The file chooser every screen opens: the desktop's own where the platform offers one (the
// GTK theme or the XDG desktop portal), else Qt's dialog in the app's colours. Opens in the
// user's home folder the first time, then where the last choice was made.
FileDialog {
    id: chooser
    property bool multiple: true
    // Chosen files as local URLs.
    signal chosen(var urls)

    title: multiple ? "Elegir archivos" : "Elegir archivo"
    fileMode: multiple ? FileDialog.OpenFiles : FileDialog.OpenFile
    currentFolder: StandardPaths.writableLocation(StandardPaths.HomeLocation)
    nameFilters: ["Todos los archivos (*)"]
    acceptLabel: "Abrir"
    rejectLabel: "Cancelar"
    onAccepted: chosen(selectedFiles)
}
