pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// One month of days to pick from, Monday first, six rows so that the panel keeps its size;
// the chosen day and today are marked. Dates are calendar dates (ISO), never instants.
Column {
    id: grid
    property int year: 2000
    property int month: 0 // 0-11
    property string selected
    readonly property string today: Qt.formatDate(new Date(), "yyyy-MM-dd")
    signal picked(string date)

    readonly property var monthNames: ["enero", "febrero", "marzo", "abril", "mayo", "junio", "julio",
        "agosto", "septiembre", "octubre", "noviembre", "diciembre"]
    readonly property int cell: 34

    spacing: 4

    // Opens on the month of `date` (AAAA-MM-DD), or on this month when it is not a date.
    function show(date) {
        const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date || "");
        const d = m ? new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]))) : null;
        const valid = d !== null && d.getUTCMonth() === Number(m[2]) - 1;
        const shown = valid ? d : new Date(Date.UTC(Number(today.slice(0, 4)), Number(today.slice(5, 7)) - 1, 1));
        year = shown.getUTCFullYear();
        month = shown.getUTCMonth();
        selected = valid ? date : "";
    }

    function step(months) {
        const d = new Date(Date.UTC(year, month + months, 1));
        year = d.getUTCFullYear();
        month = d.getUTCMonth();
    }

    readonly property var days: {
        const first = Date.UTC(year, month, 1);
        const lead = (new Date(first).getUTCDay() + 6) % 7;
        const out = [];
        for (let i = 0; i < 42; ++i) {
            const d = new Date(first + (i - lead) * 86400000);
            out.push({
                iso: d.toISOString().slice(0, 10),
                day: d.getUTCDate(),
                inMonth: d.getUTCMonth() === month,
                name: d.getUTCDate() + " de " + monthNames[d.getUTCMonth()] + " de " + d.getUTCFullYear()
            });
        }
        return out;
    }

    Item {
        width: 7 * grid.cell
        height: 32
        IconButton {
            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
            boxSize: 30
            iconSize: 16
            iconName: "chevron-left"
            label: "Mes anterior"
            onClicked: grid.step(-1)
        }
        Label {
            anchors.centerIn: parent
            text: grid.monthNames[grid.month].charAt(0).toUpperCase() + grid.monthNames[grid.month].slice(1) + " " + grid.year
            font.weight: Font.DemiBold
        }
        IconButton {
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            boxSize: 30
            iconSize: 16
            iconName: "chevron-right"
            label: "Mes siguiente"
            onClicked: grid.step(1)
        }
    }

    Row {
        Repeater {
            model: ["lu", "ma", "mi", "ju", "vi", "sá", "do"]
            delegate: Label {
                required property string modelData
                width: grid.cell
                text: modelData
                muted: true
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Theme.fontTiny
                font.weight: Font.DemiBold
            }
        }
    }

    Grid {
        columns: 7
        Repeater {
            model: grid.days
            delegate: T.AbstractButton {
                id: day
                required property var modelData
                readonly property bool chosen: modelData.iso === grid.selected
                readonly property bool isToday: modelData.iso === grid.today
                width: grid.cell
                height: 30
                hoverEnabled: true
                Accessible.role: Accessible.Button
                Accessible.name: modelData.name
                onClicked: grid.picked(modelData.iso)
                background: Rectangle {
                    radius: Theme.radiusSmall
                    color: day.chosen ? Theme.primary : day.hovered ? Theme.surface2 : "transparent"
                    border.width: day.isToday && !day.chosen ? 1 : 0
                    border.color: Theme.primary
                }
                contentItem: Text {
                    text: day.modelData.day
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSmall
                    font.weight: day.chosen || day.isToday ? Font.DemiBold : Font.Normal
                    color: day.chosen ? Theme.primaryContrast : day.modelData.inMonth ? Theme.text : Theme.muted
                }
            }
        }
    }
}
