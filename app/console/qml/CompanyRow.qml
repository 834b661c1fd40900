pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Console

// One company: the table's cells in a row, or on two lines where the page is narrow.
Item {
    id: row
    required property string orgId
    required property string trade_name
    required property string ownerLine
    required property string membersText
    required property int members
    required property string storageText
    required property string activityText
    required property int planIndex
    required property string status
    required property string statusText
    required property string suspended_reason
    property bool wide: true
    property var plans
    signal planChosen(string planId)
    signal suspend
    signal reactivate

    implicitHeight: grid.implicitHeight + 20
    Accessible.role: Accessible.Row
    Accessible.name: trade_name

    Rectangle { anchors.fill: parent; radius: Theme.radiusControl; color: hover.hovered ? Theme.surface2 : "transparent" }
    HoverHandler { id: hover }
    Separator { anchors.bottom: parent.bottom }

    GridLayout {
        id: grid
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 12; rightMargin: 12 }
        columns: row.wide ? 7 : 4
        columnSpacing: 12
        rowSpacing: 8
        Column {
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            Layout.columnSpan: row.wide ? 1 : 2
            Layout.row: 0
            Layout.column: 0
            spacing: 2
            Label { width: parent.width; text: row.trade_name; font.weight: Font.DemiBold }
            Label { width: parent.width; text: row.ownerLine; muted: true; font.pixelSize: Theme.fontSmall }
        }
        Label {
            Layout.preferredWidth: 80
            Layout.row: row.wide ? 0 : 1
            Layout.column: row.wide ? 1 : 0
            text: row.membersText + (row.wide ? "" : " personas")
        }
        Label {
            Layout.preferredWidth: 90
            Layout.row: row.wide ? 0 : 1
            Layout.column: row.wide ? 2 : 1
            text: row.storageText
        }
        Label {
            Layout.preferredWidth: 140
            Layout.fillWidth: !row.wide
            Layout.row: row.wide ? 0 : 1
            Layout.column: row.wide ? 3 : 2
            text: row.activityText
            muted: true
        }
        ChoiceList {
            Layout.preferredWidth: 190
            Layout.row: row.wide ? 0 : 1
            Layout.column: row.wide ? 4 : 3
            label: "Plan de " + row.trade_name
            model: row.plans
            textRole: "name"
            currentIndex: row.planIndex
            onActivated: index => {
                const chosen = row.plans.idAt(index);
                if (index !== row.planIndex && chosen)
                    row.planChosen(chosen);
            }
        }
        StatusBadge {
            Layout.preferredWidth: Math.max(implicitWidth, 100)
            Layout.maximumWidth: 100
            Layout.row: 0
            Layout.column: row.wide ? 5 : 2
            text: row.statusText
            tone: row.status === "suspended" ? "warning" : "success"
            HoverHandler { id: reasonHover }
            ToolTip { visible: reasonHover.hovered && row.suspended_reason !== ""; text: row.suspended_reason }
        }
        Button {
            Layout.preferredWidth: 110
            Layout.row: 0
            Layout.column: row.wide ? 6 : 3
            size: "small"
            variant: row.status === "suspended" ? "soft" : "ghostDanger"
            text: row.status === "suspended" ? "Reactivar" : "Suspender"
            onClicked: row.status === "suspended" ? row.reactivate() : row.suspend()
        }
    }
}
