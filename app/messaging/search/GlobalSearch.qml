import QtQuick
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Org
import Korvi.Messaging

// The app-wide search: a 640-pixel dialog near the top over the dimmed window. The rules
// (cleaning, debounce, sections, highlight) live in GlobalSearchState.
T.Popup {
    id: popup
    signal navigate(string route)
    readonly property alias state: search

    parent: T.Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.min(96, Math.round(parent.height * 0.1)) : 0
    width: Math.min(640, (parent ? parent.width : 640) - 32)
    implicitWidth: width
    modal: true
    dim: true
    focus: true
    padding: 0
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside

    T.Overlay.modal: Rectangle { color: Theme.overlay }

    GlobalSearchState {
        id: search
        onCloseRequested: popup.close()
        onNavigate: route => popup.navigate(route)
    }

    onAboutToShow: {
        search.reset();
        field.text = "";
        focusTimer.restart();
    }
    // A closed overlay keeps no query, so presence updates start no searches behind it.
    onClosed: { focusTimer.stop(); search.reset(); }
    Timer { id: focusTimer; interval: 20; onTriggered: field.forceActiveFocus(Qt.PopupFocusReason) }
    // A view finishing its load behind the overlay (a conversation focusing its composer) must
    // not take the keyboard while the search is open.
    function holds(item) {
        for (let i = item; i; i = i.parent) {
            if (i === popup.contentItem || i === popup.background)
                return true;
        }
        return false;
    }
    Connections {
        target: popup.opened ? popup.contentItem.Window.window : null
        function onActiveFocusItemChanged() {
            const item = popup.contentItem.Window.window.activeFocusItem;
            if (popup.opened && item && !popup.holds(item))
                focusTimer.restart();
        }
    }

    background: Rectangle {
        Accessible.role: Accessible.Dialog
        Accessible.name: "Buscar"
        radius: Theme.radiusControl * 2
        color: Theme.surface
        border.color: Theme.border
    }

    implicitHeight: body.implicitHeight
    contentItem: Column {
        id: body
        Item {
            width: parent.width
            height: 56
            TextInput {
                id: field
                anchors { left: parent.left; right: spinner.left; verticalCenter: parent.verticalCenter; leftMargin: 12; rightMargin: 8 }
                iconName: "search"
                placeholderText: "Buscar personas, canales y mensajes…"
                onTextChanged: search.query = text
                Keys.onDownPressed: search.move(1)
                Keys.onUpPressed: search.move(-1)
                Keys.onReturnPressed: search.activate(search.highlight)
                Keys.onEnterPressed: search.activate(search.highlight)
                Keys.onEscapePressed: popup.close()
            }
            Spinner {
                id: spinner
                size: 18
                visible: search.pending
                width: visible ? size : 0
                anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                Accessible.name: "Buscando"
            }
        }
        Rectangle { width: parent.width; height: 1; color: Theme.border }
        Flickable {
            id: scroller
            width: parent.width
            height: Math.min(420, results.implicitHeight)
            contentHeight: results.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            T.ScrollBar.vertical: ScrollBar {}
            Column {
                id: results
                width: scroller.width
                topPadding: 8
                bottomPadding: 8
                Label {
                    visible: search.tooShort
                    width: parent.width
                    leftPadding: 16
                    topPadding: 8
                    bottomPadding: 8
                    color: Theme.muted
                    text: "Escribe al menos 2 caracteres."
                }
                Label {
                    visible: !search.tooShort && search.searched && search.entries.length === 0
                    width: parent.width
                    leftPadding: 16
                    topPadding: 8
                    bottomPadding: 8
                    color: Theme.muted
                    text: "Sin resultados para «" + search.query + "»."
                }
                Repeater {
                    model: search.entries
                    delegate: Column {
                        id: entry
                        required property var modelData
                        required property int index
                        readonly property bool firstOfSection: index === 0
                            || search.entries[index - 1].section !== modelData.section // qmllint disable unqualified
                        width: results.width // qmllint disable unqualified
                        Label {
                            visible: entry.firstOfSection
                            leftPadding: 16
                            topPadding: entry.index === 0 ? 4 : 10
                            bottomPadding: 4
                            text: entry.modelData.section
                            font.pixelSize: Theme.fontSmall
                            font.weight: Font.DemiBold
                            color: Theme.muted
                            Accessible.role: Accessible.Heading
                        }
                        T.ItemDelegate {
                            id: row
                            width: parent.width
                            implicitHeight: 44
                            leftPadding: 16
                            rightPadding: 16
                            hoverEnabled: true
                            readonly property bool current: search.highlight === entry.index // qmllint disable unqualified
                            Accessible.role: Accessible.Link
                            Accessible.name: entry.modelData.title
                            onHoveredChanged: if (hovered) search.highlight = entry.index // qmllint disable unqualified
                            onClicked: search.activate(entry.index) // qmllint disable unqualified
                            onCurrentChanged: if (current) {
                                const top = entry.y + row.y, bottom = top + row.height;
                                if (top < scroller.contentY)
                                    scroller.contentY = top;
                                else if (bottom > scroller.contentY + scroller.height)
                                    scroller.contentY = bottom - scroller.height;
                            }
                            background: Rectangle {
                                color: row.current ? Theme.primarySoft : "transparent"
                            }
                            contentItem: Item {
                                Item {
                                    id: lead
                                    width: 28
                                    height: 28
                                    anchors.verticalCenter: parent.verticalCenter
                                    Icon {
                                        anchors.centerIn: parent
                                        visible: entry.modelData.kind !== "person"
                                        name: entry.modelData.icon
                                        size: 16
                                        color: row.current ? Theme.primary : Theme.muted
                                    }
                                    Loader {
                                        active: entry.modelData.kind === "person"
                                        sourceComponent: PersonAvatar {
                                            userId: entry.modelData.userId // qmllint disable unqualified
                                            size: 28
                                            showPresence: true
                                        }
                                    }
                                }
                                Column {
                                    anchors { left: lead.right; leftMargin: 10; right: parent.right; verticalCenter: parent.verticalCenter }
                                    // The markup is escaped user text with the matches in bold.
                                    Label {
                                        width: parent.width
                                        textFormat: Text.StyledText
                                        text: entry.modelData.titleMarkup
                                        Accessible.name: entry.modelData.title
                                        elide: Text.ElideRight
                                        color: row.current ? Theme.primary : Theme.text
                                    }
                                    Label {
                                        width: parent.width
                                        visible: entry.modelData.subtitle !== ""
                                        textFormat: Text.StyledText
                                        text: entry.modelData.subtitleMarkup
                                        Accessible.name: entry.modelData.subtitle
                                        elide: Text.ElideRight
                                        font.pixelSize: Theme.fontSmall
                                        color: Theme.muted
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
