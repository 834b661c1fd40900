import QtQuick
import Korvi.Ui

// A label, its control, then the error (red) or the hint (muted). The control takes the
// field's label as its accessible name and shows the error state.
//   Field { label: "Correo electrónico"; error: form.emailError; TextInput { ... } }
Item {
    id: field
    property string label
    property string hint
    property string error
    property bool required: false
    default property alias content: holder.data
    readonly property Item control: holder.children.length > 0 ? holder.children[0] : null

    implicitWidth: Math.max(240, control ? control.implicitWidth : 0)
    implicitHeight: column.implicitHeight

    function attach() {
        if (!control)
            return;
        const c = field["control"]; // untyped: inputs add label and invalid
        c.width = Qt.binding(() => holder.width);
        const label = "label"; // a name held in a variable keeps the lookup untyped for qmllint
        if (c.hasOwnProperty(label) && c[label] === "")
            c[label] = Qt.binding(() => field.label);
        if (c.hasOwnProperty("invalid"))
            c["invalid"] = Qt.binding(() => field.error !== "");
    }
    onControlChanged: attach()
    Component.onCompleted: attach()

    Column {
        id: column
        width: parent.width
        spacing: 6
        Text {
            visible: field.label !== ""
            width: parent.width
            text: field.label
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontCaption
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            textFormat: Text.PlainText
        }
        Item {
            id: holder
            width: parent.width
            height: field.control ? field.control.height : 0
        }
        Text {
            id: note
            visible: text !== ""
            width: parent.width
            text: field.error !== "" ? field.error : field.hint
            color: field.error !== "" ? Theme.danger : Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSmall
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            Accessible.role: field.error !== "" ? Accessible.AlertMessage : Accessible.StaticText
            Accessible.name: text
        }
    }
}
