import QtQuick
import Korvi.Ui
import Korvi.Messaging

// A message's attachments: images as thumbnails from 3600 s signed URLs (a placeholder while
// the URL is pending), other files as cards. Activating either opens a 300 s signed URL that
// downloads under the file's name.
Flow {
    id: root
    property var attachments: []
    spacing: 8

    AttachmentLinks { id: links }

    Repeater {
        model: root.attachments || []
        Loader {
            id: entry
            required property var modelData
            sourceComponent: MessageContent.isImage(modelData.mime || "") ? thumbnail : card
            onLoaded: {
                item.links = links; // qmllint disable unqualified
                item.file = entry.modelData;
            }
        }
    }

    Component {
        id: thumbnail
        AttachmentThumbnail {}
    }
    Component {
        id: card
        AttachmentCard {}
    }
}
