pragma Singleton
import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// Reach the confirm dialog and toasts from any screen:
//   Dialogs.confirm("Eliminar canal", "Se borrarán sus mensajes.", "Eliminar", true)
//       .then(ok => { if (ok) channel.remove() })
//   Dialogs.toast("Guardado")                         // success (chrome-coloured)
//   Dialogs.toast(message, "danger")
//   Dialogs.toast("Mensaje eliminado", "info", { label: "Deshacer", run: () => undo() })
QtObject {
    readonly property ToastModel toasts: DialogService.toasts
    // The popover on screen; opening another closes it.
    property T.Popup openPopover: null

    function confirm(title, text, confirmLabel, danger) {
        return new Promise(resolve => DialogService.confirmWith(title, text ?? "", confirmLabel ?? "", !!danger, resolve));
    }
    function toast(text, tone, action) {
        return DialogService.toastWith(text, tone ?? "success", action ?? null);
    }
}
