pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Meetings

// The middle of the call: every slot's tile where the stage model puts it (the model is given
// this item's size by the screen), the strip scrolled by the wheel.
Item {
    id: view
    required property MeetingRoomConnection connection
    required property CallStage stage
    clip: true

    WheelHandler {
        enabled: view.stage.hasStrip && view.stage.stripHeight > view.height
        onWheel: event => {
            const max = Math.max(0, view.stage.stripHeight - view.height);
            view.stage.stripScroll = Math.max(0, Math.min(max, view.stage.stripScroll - event.angleDelta.y / 2));
        }
    }

    Repeater {
        model: view.stage
        delegate: ParticipantTile {
            connection: view.connection
            stage: view.stage
        }
    }
}
