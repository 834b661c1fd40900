import QtQuick
import Korvi.Ui
import Korvi.Account
import Korvi.Org

// The "Organigrama" tab: the drawn chart in a view that scrolls both ways, zooms with
// Ctrl+wheel, pinch or the buttons, and finds a person by name.
Item {
    id: view
    signal personActivated(string userId)
    readonly property alias chart: chart
    readonly property alias flick: flick

    // Zooms keeping the chart point under (x, y) of the view where it is.
    function zoomTo(factor, x, y) {
        const old = chart.zoom;
        const next = Math.max(0.3, Math.min(2.0, factor));
        if (Math.abs(next - old) < 0.001)
            return;
        const cx = (flick.contentX + x) / old, cy = (flick.contentY + y) / old;
        chart.zoom = next;
        flick.contentX = Math.max(0, Math.min(chart.contentWidth - flick.width, cx * next - x));
        flick.contentY = Math.max(0, Math.min(chart.contentHeight - flick.height, cy * next - y));
    }
    function centreOn(userId) {
        const r = chart.cardRect(userId);
        if (r.width <= 0)
            return;
        flick.contentX = Math.max(0, Math.min(chart.contentWidth - flick.width, r.x + r.width / 2 - flick.width / 2));
        flick.contentY = Math.max(0, Math.min(chart.contentHeight - flick.height, r.y + r.height / 2 - flick.height / 2));
    }
    // The view opens on the top of the first tree, which a wide chart centres far to the right.
    property bool placed: false
    function place() {
        if (placed || chart.cardCount === 0 || flick.width <= 0)
            return;
        placed = true;
        const r = chart.cardRect(chart.firstRootId());
        if (r.width > 0)
            flick.contentX = Math.max(0, Math.min(chart.contentWidth - flick.width, r.x + r.width / 2 - flick.width / 2));
    }
    Connections {
        target: chart
        function onChartChanged() { view.place(); }
    }
    Component.onCompleted: Qt.callLater(place) // qmllint disable type
    function findNext() {
        const id = chart.find(searchField.text);
        if (id !== "")
            centreOn(id);
        else if (searchField.text.trim() !== "")
            Dialogs.toast("Nadie coincide con la búsqueda.", "info");
    }

    Row {
        id: tools
        anchors { left: parent.left; top: parent.top }
        spacing: 8
        TextInput {
            id: searchField
            width: 280
            iconName: "search"
            placeholderText: "Buscar en el organigrama"
            label: "Buscar en el organigrama"
            onAccepted: view.findNext()
        }
        IconButton { iconName: "zoom-out"; label: "Alejar"; onClicked: view.zoomTo(chart.zoom / 1.2, flick.width / 2, flick.height / 2) }
        Label { anchors.verticalCenter: parent.verticalCenter; text: Math.round(chart.zoom * 100) + " %"; muted: true; width: 48; horizontalAlignment: Text.AlignHCenter }
        IconButton { iconName: "zoom-in"; label: "Acercar"; onClicked: view.zoomTo(chart.zoom * 1.2, flick.width / 2, flick.height / 2) }
        IconButton { iconName: "maximize"; label: "Tamaño real"; onClicked: view.zoomTo(1, 0, 0) }
    }

    Label {
        id: note
        anchors { left: parent.left; right: parent.right; top: tools.bottom; topMargin: 12 }
        visible: chart.showNote
        height: visible ? implicitHeight : 0
        wrapMode: Text.Wrap
        muted: true
        text: "El organigrama se construye con la relación «Reporta a» de cada persona."
              + (Account.can("members.manage") ? " Abre una persona en el Directorio y pulsa Editar para indicar a quién reporta."
                                               : " Un administrador puede configurarla.")
    }

    Rectangle {
        id: frame
        anchors { left: parent.left; right: parent.right; top: note.bottom; topMargin: 12; bottom: parent.bottom }
        radius: Theme.radiusCard
        color: Theme.surface2
        border.color: Theme.border
        clip: true

        Flickable {
            id: flick
            anchors.fill: parent
            anchors.margins: 1
            contentWidth: Math.max(width, chart.contentWidth)
            contentHeight: Math.max(height, chart.contentHeight)
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            ScrollBar.horizontal: ScrollBar {}

            // The chart covers the viewport and draws the part the view is scrolled to.
            OrgChart {
                id: chart
                x: flick.contentX
                y: flick.contentY
                width: flick.width
                height: flick.height
                roster: People.roster
                viewX: flick.contentX
                viewY: flick.contentY
                onPersonActivated: id => view.personActivated(id)
            }

            WheelHandler {
                acceptedModifiers: Qt.ControlModifier
                target: null
                onWheel: event => view.zoomTo(chart.zoom * Math.pow(1.0015, event.angleDelta.y), point.position.x - flick.contentX, point.position.y - flick.contentY)
            }
            PinchHandler {
                target: null
                property real startZoom: 1
                onActiveChanged: if (active) startZoom = chart.zoom
                onActiveScaleChanged: view.zoomTo(startZoom * activeScale, centroid.position.x - flick.contentX, centroid.position.y - flick.contentY)
            }
        }

        // Accessible stand-ins for the visible cards while an assistive technology is active.
        Loader {
            anchors.fill: flick
            active: chart.accessibilityActive
            sourceComponent: Item {
                Repeater {
                    model: chart.targets // qmllint disable unqualified
                    delegate: Item {
                        required property var modelData
                        x: modelData.rect.x
                        y: modelData.rect.y
                        width: modelData.rect.width
                        height: modelData.rect.height
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.name
                        Accessible.onPressAction: modelData.kind === "toggle" ? chart.toggle(modelData.id) : view.personActivated(modelData.id)
                    }
                }
            }
        }
    }
}
