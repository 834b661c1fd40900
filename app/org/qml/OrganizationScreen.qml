import QtQuick
import Korvi.Ui
import Korvi.Account
import Korvi.Router
import Korvi.Org

// The organisation page at /organizacion: "Directorio", "Organigrama" and "Estructura y
// cargos" (query `tab`), and the card of the person in `persona`.
Item {
    id: screen
    required property Router router
    readonly property alias structure: structureData
    readonly property alias organization: orgData
    // `location` makes the query reads follow navigation.
    readonly property string tab: {
        const t = router.location !== "" ? router.queryValue("tab") : "";
        return t === "organigrama" || t === "estructura" ? t : "directorio";
    }
    readonly property string personId: router.location !== "" ? router.queryValue("persona") : ""
    readonly property PeopleRoster roster: People.roster
    readonly property int activePeople: roster && roster.revision >= 0 ? roster.activeCount() : 0
    readonly property int peopleCount: roster && roster.revision >= 0 ? roster.count : 0

    StructureData { id: structureData }
    OrganizationData { id: orgData }
    Component.onCompleted: { orgData.loadRoles(); orgData.loadInvitations(); }
    // Invitations follow the number of people (someone accepted one).
    onPeopleCountChanged: orgData.loadInvitations()

    function chooseTab(key) {
        router.navigate("/organizacion" + (key === "directorio" ? "" : "?tab=" + key), true);
    }
    function openPerson(userId) { router.setQueryValue("persona", userId); }

    UnitEditor { id: unitEditor; structure: structureData; defaultKind: "department" }

    Column {
        id: header
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 14
        Column {
            spacing: 4
            Label {
                text: Account.current.org ? (Account.current.org.trade_name || Account.current.org.name || "") : ""
                font.pixelSize: Theme.fontDisplay
                font.weight: Font.Bold
            }
            Label {
                muted: true
                text: structureData.countLabel(screen.activePeople, "persona", "personas") + " · "
                      + structureData.countLabel(structureData.activeUnitCount, "unidad", "unidades")
            }
        }
        Row {
            spacing: 6
            Repeater {
                model: [{ key: "directorio", label: "Directorio" }, { key: "organigrama", label: "Organigrama" },
                        { key: "estructura", label: "Estructura y cargos" }]
                delegate: Button {
                    required property var modelData
                    text: modelData.label
                    size: "small"
                    variant: screen.tab === modelData.key ? "soft" : "ghost" // qmllint disable unqualified
                    Accessible.role: Accessible.PageTab
                    Accessible.checked: screen.tab === modelData.key // qmllint disable unqualified
                    onClicked: screen.chooseTab(modelData.key) // qmllint disable unqualified
                }
            }
        }
    }

    Loader {
        id: body
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom; margins: 24; topMargin: 16 }
        sourceComponent: screen.tab === "organigrama" ? chartTab : screen.tab === "estructura" ? structureTab : directoryTab
    }
    Component {
        id: directoryTab
        DirectoryTab {
            structure: structureData // qmllint disable unqualified
            orgData: screen.organization // qmllint disable unqualified
            onPersonActivated: id => screen.openPerson(id)
            onInviteRequested: inviteDialog.openForm() // qmllint disable unqualified
        }
    }
    Component {
        id: chartTab
        OrgChartView { onPersonActivated: id => screen.openPerson(id) }
    }
    Component {
        id: structureTab
        StructureTab { structure: structureData; router: screen.router; editor: unitEditor } // qmllint disable unqualified
    }

    PersonDialog {
        id: personCard
        structure: structureData
        userId: screen.personId
        visible: screen.personId !== "" && screen.roster !== null && screen.roster.revision >= 0 && screen.roster.contains(screen.personId)
        onClosed: if (screen.router.queryValue("persona") !== "") screen.router.setQueryValue("persona", null)
        onNavigate: route => screen.router.navigate(route)
    }
    InviteDialog {
        id: inviteDialog
        data_: orgData
        structure: structureData
        onInvited: orgData.loadInvitations()
    }
}
