import QtQuick
import Korvi.Ui
import Korvi.Org

// The app-wide person card behind `korvi:person`: each opening loads the company's units,
// unit members and job titles once; closing drops them.
Item {
    id: host
    signal navigate(string route)
    property string userId
    function show(id) {
        if (!People.roster || !People.roster.contains(id))
            return; // a person missing from the roster shows no card
        userId = id;
        structureLoader.active = true;
        dialog.userId = id;
        dialog.open();
    }
    Loader { id: structureLoader; active: false; sourceComponent: Component { StructureData {} } }
    PersonDialog {
        id: dialog
        structure: structureLoader.item as StructureData
        onNavigate: route => host.navigate(route)
        onClosed: structureLoader.active = false
    }
}
