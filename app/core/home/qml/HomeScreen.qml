import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Account
import Korvi.Router
import Korvi.Meetings
import Korvi.Notifications
import Korvi.Home

// The start screen at "/": welcome card and the chosen cards in two columns (one below
// 1280 pixels).
Item {
    id: screen
    required property Router router
    // The frame's app-wide centre; the screen keeps its own when hosted without one.
    property NotificationCentre notifications: null
    readonly property alias home: homeData
    // Two columns from a 1280-pixel window, whatever the navigation takes.
    readonly property bool wide: (Window.window ? Window.window.width : width) >= 1280
    property bool starting: false

    HomeData { id: homeData; notifications: screen.notifications }

    // Reading `loading` makes the bindings that call this follow it.
    function loadingCard(key) { return homeData.loading.length >= 0 && homeData.isLoading(key); }
    function startMeeting() {
        starting = true;
        MeetingActions.createInstant("").then(r => {
            starting = false;
            if (r.error !== "")
                Dialogs.toast(r.error, "danger");
            else
                screen.router.navigate("/reuniones/" + r.meetingId + "/sala");
        });
    }
    function saveCards(keys) {
        homeData.saveCards(keys).then(r => {
            if (r.error !== "")
                Dialogs.toast(r.error, "danger");
        });
    }

    CustomiseDialog { id: customise; home: homeData; onSave: keys => screen.saveCards(keys) }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: page.implicitHeight + 56
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: page
            width: Math.min(1500, flick.width - 56)
            x: (flick.width - width) / 2
            y: 28
            spacing: 20

            Item {
                width: parent.width
                height: Math.max(title.implicitHeight, customiseButton.implicitHeight)
                Text {
                    id: title
                    text: "Inicio"
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontHeading
                    font.weight: Font.Bold
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Button {
                    id: customiseButton
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    text: "Personalizar"
                    variant: "ghost"
                    size: "small"
                    iconName: "settings"
                    onClicked: customise.open()
                }
            }

            WelcomeCard {}

            EmptyState {
                width: parent.width
                visible: homeData.cards.length === 0
                iconName: "layers"
                title: "Tu panel está vacío"
                actionText: "Elegir secciones"
                onAction: customise.open()
            }

            // Fixed widths (1.45 : 1) rather than a layout: the cards size in one pass.
            Row {
                id: columns
                width: parent.width
                visible: homeData.cards.length > 0
                spacing: 20
                readonly property real leftWidth: screen.wide ? (width - spacing) * 1.45 / 2.45 : width
                CardColumn {
                    width: columns.leftWidth
                    keys: screen.wide ? homeData.leftCards : homeData.cardsInOneColumn
                }
                CardColumn {
                    visible: screen.wide
                    width: columns.width - columns.leftWidth - columns.spacing
                    keys: screen.wide ? homeData.rightCards : []
                }
            }
        }
    }

    component WelcomeCard: Card {
        width: page.width // qmllint disable unqualified
        padding: 28
        Item {
            width: parent.width
            height: Math.max(96, welcomeText.implicitHeight)
            Canvas {
                id: curves
                anchors { right: parent.right; top: parent.top; bottom: parent.bottom; margins: -8 }
                width: parent.width * 0.46
                opacity: 0.5
                property color first: Theme.accent
                property color second: Theme.primary
                onFirstChanged: requestPaint()
                onSecondChanged: requestPaint()
                onWidthChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d");
                    ctx.reset();
                    ctx.lineWidth = 3;
                    const colours = [first, second, first];
                    for (let i = 0; i < 3; ++i) {
                        ctx.strokeStyle = colours[i];
                        ctx.beginPath();
                        ctx.moveTo(0, height * (0.85 - i * 0.2));
                        ctx.bezierCurveTo(width * 0.35, height * (0.1 + i * 0.15), width * 0.65,
                                          height * (1.0 - i * 0.1), width, height * (0.2 + i * 0.2));
                        ctx.stroke();
                    }
                }
            }
            Row {
                spacing: 24
                anchors.verticalCenter: parent.verticalCenter
                Logo { markOnly: true; markWidth: 96; anchors.verticalCenter: parent.verticalCenter }
                Column {
                    id: welcomeText
                    spacing: 6
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        text: homeData.greeting // qmllint disable unqualified
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontDisplay
                        font.weight: Font.Bold
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Label { text: homeData.welcomeText; muted: true; font.pixelSize: Theme.fontLarge } // qmllint disable unqualified
                }
            }
        }
    }

    component CardColumn: Column {
        id: cardColumn
        property var keys: []
        spacing: 20
        Repeater {
            model: cardColumn.keys
            Loader {
                required property string modelData
                width: cardColumn.width // qmllint disable unqualified
                sourceComponent: ({
                    meetings: meetingsCard, activity: activityCard, teams: teamsCard, // qmllint disable unqualified
                    quick_actions: quickCard, calendar: agendaCard, messages: messagesCard
                })[modelData]
            }
        }
    }

    // One pressable row of a card's list.
    component RowButton: Rectangle {
        id: rowButton
        signal activated()
        property string name
        width: parent ? parent.width : 0
        radius: Theme.radiusControl
        color: rowArea.containsMouse ? Theme.primarySoft : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: name
        Accessible.onPressAction: activated()
        MouseArea {
            id: rowArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: rowButton.activated()
        }
    }

    Component {
        id: meetingsCard
        Card {
            title: "Próximas reuniones"
            iconName: "video"
            actions: [Link { text: "Ver calendario"; onClicked: screen.router.navigate("/calendario") }] // qmllint disable unqualified
            Column {
                width: parent.width
                spacing: 6
                Placeholders { visible: screen.loadingCard("meetings"); count: 3; barHeight: 56 } // qmllint disable unqualified
                EmptyState {
                    width: parent.width
                    visible: !screen.loadingCard("meetings") && homeData.meetings.length === 0 // qmllint disable unqualified
                    iconName: "video"
                    title: "No tienes reuniones próximas"
                    actionText: "Programar reunión"
                    onAction: screen.router.navigate("/calendario?nuevo=reunion") // qmllint disable unqualified
                }
                Repeater {
                    model: screen.loadingCard("meetings") ? [] : homeData.meetings // qmllint disable unqualified
                    RowButton {
                        id: meetingRow
                        required property var modelData
                        name: meetingRow.modelData.title
                        height: 64
                        onActivated: screen.router.navigate("/reuniones/" + meetingRow.modelData.id) // qmllint disable unqualified
                        RowLayout {
                            anchors { fill: parent; leftMargin: 8; rightMargin: 8 }
                            spacing: 12
                            Rectangle {
                                Layout.preferredWidth: 48
                                Layout.preferredHeight: 48
                                radius: Theme.radiusControl
                                color: Theme.primarySoft
                                Column {
                                    anchors.centerIn: parent
                                    Label {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: meetingRow.modelData.weekday
                                        font.pixelSize: Theme.fontTiny
                                        color: Theme.primary
                                    }
                                    Label {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: meetingRow.modelData.day
                                        font.pixelSize: Theme.fontTitle
                                        font.weight: Font.Bold
                                        color: Theme.primary
                                    }
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                RowLayout {
                                    spacing: 8
                                    Label {
                                        Layout.fillWidth: true
                                        text: meetingRow.modelData.title
                                        elide: Text.ElideRight
                                        font.weight: Font.DemiBold
                                    }
                                    Rectangle {
                                        visible: meetingRow.modelData.live
                                        radius: height / 2
                                        color: Theme.dangerSoft
                                        implicitWidth: liveText.implicitWidth + 14
                                        implicitHeight: liveText.implicitHeight + 4
                                        Label {
                                            id: liveText
                                            anchors.centerIn: parent
                                            text: "En curso"
                                            color: Theme.danger
                                            font.pixelSize: Theme.fontSmall
                                        }
                                    }
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: meetingRow.modelData.time
                                    muted: true
                                    elide: Text.ElideRight
                                    font.pixelSize: Theme.fontCaption
                                }
                            }
                            Button {
                                text: "Unirse"
                                size: "small"
                                variant: meetingRow.modelData.live ? "primary" : "secondary"
                                onClicked: screen.router.navigate("/reuniones/" + meetingRow.modelData.id + "/sala") // qmllint disable unqualified
                            }
                            IconButton {
                                id: more
                                iconName: "more-horizontal"
                                label: "Más opciones"
                                onClicked: menu.open()
                                Popover {
                                    id: menu
                                    align: "end"
                                    label: "Más opciones"
                                    PopoverItem {
                                        text: "Copiar enlace de invitación"
                                        iconName: "link"
                                        onClicked: {
                                            menu.close();
                                            MeetingActions.copyInviteLink(meetingRow.modelData.id, meetingRow.modelData.invite_code);
                                        }
                                    }
                                    PopoverItem {
                                        text: "Ver detalles"
                                        iconName: "info"
                                        onClicked: {
                                            menu.close();
                                            screen.router.navigate("/reuniones/" + meetingRow.modelData.id); // qmllint disable unqualified
                                        }
                                    }
                                    HoverHandler { onHoveredChanged: if (!hovered) menu.close() }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: activityCard
        Card {
            title: "Actividad reciente"
            iconName: "activity"
            Column {
                width: parent.width
                spacing: 4
                Placeholders { visible: screen.loadingCard("activity"); count: 3 } // qmllint disable unqualified
                EmptyState {
                    width: parent.width
                    visible: !screen.loadingCard("activity") && homeData.activity.length === 0 // qmllint disable unqualified
                    iconName: "bell"
                    title: "Sin actividad todavía"
                    text: "Aquí verás menciones, invitaciones y archivos compartidos contigo."
                }
                Repeater {
                    model: screen.loadingCard("activity") ? [] : homeData.activity // qmllint disable unqualified
                    RowButton {
                        id: activityRow
                        required property var modelData
                        name: activityRow.modelData.title
                        height: 56
                        onActivated: screen.router.navigate(homeData.openActivity(activityRow.modelData.id)) // qmllint disable unqualified
                        RowLayout {
                            anchors { fill: parent; leftMargin: 8; rightMargin: 8 }
                            spacing: 12
                            Icon { name: activityRow.modelData.icon; size: 18; color: Theme.primary }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Label {
                                    Layout.fillWidth: true
                                    text: activityRow.modelData.title
                                    elide: Text.ElideRight
                                    font.weight: activityRow.modelData.unread ? Font.Bold : Font.Normal
                                }
                                Label {
                                    Layout.fillWidth: true
                                    muted: true
                                    elide: Text.ElideRight
                                    font.pixelSize: Theme.fontCaption
                                    text: homeData.activityLine(activityRow.modelData.body || "", activityRow.modelData.created_at) // qmllint disable unqualified
                                }
                            }
                            Icon { name: "chevron-right"; size: 16; color: Theme.muted }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: teamsCard
        Card {
            id: card
            title: "Tus equipos"
            iconName: "users"
            actions: [Link { text: "Ver todos"; onClicked: screen.router.navigate("/equipos") }] // qmllint disable unqualified
            readonly property bool manages: Account.perms.length >= 0 && Account.can("structure.manage")
            readonly property int perRow: Math.max(1, Math.floor((contentWidth + 10) / 160))
            readonly property real tileWidth: (contentWidth - (perRow - 1) * 10) / perRow
            Column {
                width: parent.width
                spacing: 10
                // Three tiles stand in while the units load.
                Flow {
                    width: parent.width
                    spacing: 10
                    visible: screen.loadingCard("teams") // qmllint disable unqualified
                    Accessible.role: Accessible.Indicator
                    Accessible.name: "Cargando…"
                    Repeater {
                        model: 3
                        Rectangle {
                            width: card.tileWidth // qmllint disable unqualified
                            height: 118
                            radius: Theme.radiusControl
                            color: Theme.border
                            opacity: 0.55
                        }
                    }
                }
                Label {
                    visible: !screen.loadingCard("teams") && homeData.teams.length === 0 && !card.manages // qmllint disable unqualified
                    muted: true
                    text: "Aún no perteneces a ningún equipo."
                }
                Flow {
                    width: parent.width
                    spacing: 10
                    visible: !screen.loadingCard("teams") // qmllint disable unqualified
                    Repeater {
                        model: homeData.teams // qmllint disable unqualified
                        RowButton {
                            id: teamRow
                            required property var modelData
                            name: teamRow.modelData.name
                            width: card.tileWidth // qmllint disable unqualified
                            height: 118
                            border.color: Theme.border
                            onActivated: screen.router.navigate("/equipos/" + teamRow.modelData.id) // qmllint disable unqualified
                            Column {
                                anchors.centerIn: parent
                                width: parent.width - 16
                                spacing: 10
                                Rectangle {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    width: 48
                                    height: 48
                                    radius: Theme.radiusControl
                                    color: UnitStyle.color(teamRow.modelData.color)
                                    Icon {
                                        anchors.centerIn: parent
                                        name: UnitStyle.iconName(teamRow.modelData.icon)
                                        size: 22
                                        color: UnitStyle.glyphColor()
                                    }
                                }
                                Label {
                                    width: parent.width
                                    horizontalAlignment: Text.AlignHCenter
                                    text: teamRow.modelData.name
                                    elide: Text.ElideRight
                                }
                            }
                        }
                    }
                    RowButton {
                        visible: card.manages
                        name: "Crear equipo"
                        width: card.tileWidth
                        height: 118
                        border.color: Theme.border
                        onActivated: screen.router.navigate("/equipos?nuevo=1") // qmllint disable unqualified
                        Column {
                            anchors.centerIn: parent
                            spacing: 10
                            Icon { anchors.horizontalCenter: parent.horizontalCenter; name: "plus"; size: 26; color: Theme.primary }
                            Label { text: "Crear equipo"; color: Theme.primary }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: quickCard
        Card {
            id: quick
            title: "Accesos rápidos"
            iconName: "sparkles"
            readonly property bool creates: Account.perms.length >= 0 && Account.can("meetings.create")
            // Side by side when the three fit; stacked in a narrow column.
            GridLayout {
                width: parent.width
                columns: width >= 540 ? 3 : 1
                columnSpacing: 10
                rowSpacing: 10
                Button {
                    visible: quick.creates
                    Layout.fillWidth: true
                    text: "Iniciar reunión"
                    size: "large"
                    iconName: "video"
                    busy: screen.starting // qmllint disable unqualified
                    enabled: !screen.starting // qmllint disable unqualified
                    onClicked: screen.startMeeting() // qmllint disable unqualified
                }
                Button {
                    visible: quick.creates
                    Layout.fillWidth: true
                    text: "Programar reunión"
                    size: "large"
                    variant: "secondary"
                    iconName: "calendar"
                    enabled: !screen.starting // qmllint disable unqualified
                    onClicked: screen.router.navigate("/calendario?nuevo=reunion") // qmllint disable unqualified
                }
                Button {
                    Layout.fillWidth: true
                    text: "Cargar archivo"
                    size: "large"
                    variant: "secondary"
                    iconName: "upload"
                    enabled: !screen.starting // qmllint disable unqualified
                    onClicked: screen.router.navigate("/archivos?subir=1") // qmllint disable unqualified
                }
            }
        }
    }

    Component {
        id: agendaCard
        Card {
            title: "Agenda de hoy"
            iconName: "calendar-days"
            actions: [Link { text: "Abrir"; onClicked: screen.router.navigate("/calendario") }] // qmllint disable unqualified
            Column {
                width: parent.width
                spacing: 4
                Placeholders { visible: screen.loadingCard("calendar"); count: 3 } // qmllint disable unqualified
                Label {
                    visible: !screen.loadingCard("calendar") && homeData.agenda.length === 0 // qmllint disable unqualified
                    muted: true
                    text: "No tienes eventos hoy."
                }
                Repeater {
                    model: screen.loadingCard("calendar") ? [] : homeData.agenda // qmllint disable unqualified
                    RowButton {
                        id: agendaRow
                        required property var modelData
                        name: agendaRow.modelData.title
                        height: 44
                        onActivated: screen.router.navigate("/calendario?evento=" + agendaRow.modelData.event_id) // qmllint disable unqualified
                        RowLayout {
                            anchors { fill: parent; leftMargin: 8; rightMargin: 8 }
                            spacing: 12
                            Rectangle {
                                Layout.preferredWidth: 4
                                Layout.preferredHeight: 28
                                radius: 2
                                color: agendaRow.modelData.org ? Theme.primary : Theme.lime
                            }
                            Label {
                                Layout.preferredWidth: 110
                                text: agendaRow.modelData.time
                                muted: true
                                font.pixelSize: Theme.fontCaption
                            }
                            Label { Layout.fillWidth: true; text: agendaRow.modelData.title; elide: Text.ElideRight }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: messagesCard
        Card {
            title: "Mensajes pendientes"
            iconName: "message-circle"
            actions: [Link { text: "Ir al chat"; onClicked: screen.router.navigate("/chat") }] // qmllint disable unqualified
            Column {
                width: parent.width
                spacing: 4
                Placeholders { visible: screen.loadingCard("messages"); count: 3 } // qmllint disable unqualified
                Label {
                    visible: !screen.loadingCard("messages") && homeData.messages.length === 0 // qmllint disable unqualified
                    muted: true
                    text: "Estás al día. 🎉"
                }
                Repeater {
                    model: screen.loadingCard("messages") ? [] : homeData.messages // qmllint disable unqualified
                    RowButton {
                        id: chatRow
                        required property var modelData
                        name: chatRow.modelData.name
                        height: 40
                        onActivated: screen.router.navigate("/chat/" + chatRow.modelData.id) // qmllint disable unqualified
                        RowLayout {
                            anchors { fill: parent; leftMargin: 8; rightMargin: 8 }
                            spacing: 10
                            Label { Layout.fillWidth: true; text: chatRow.modelData.name; elide: Text.ElideRight; font.weight: Font.DemiBold }
                            Badge { count: chatRow.modelData.unread; chrome: false }
                        }
                    }
                }
            }
        }
    }
}
