import QtQuick
import Korvi.Ui
import Korvi.Org
import Korvi.Messaging

// A message's text: mentions of `mentions` as chips, web links underlined and opened
// externally, line breaks kept, long words wrapped. The body is untrusted: the rich text is
// built in C++ with every character of it escaped. A body with neither mentions nor links
// shows as plain text: a rich text document per message made paging a long history slow.
Text {
    id: root
    property string body
    property var mentions: []
    // "(editado)" follows the text on its last line.
    property bool edited: false

    // The bright accent reads well only on dark surfaces; light ones take the deeper primary.
    readonly property color accent: Theme.dark ? Theme.accent : Theme.primary
    readonly property color tint: Qt.tint(Theme.surface, Qt.rgba(accent.r, accent.g, accent.b, 0.16))
    readonly property string richText: {
        const roster = People.roster;
        const revision = roster ? roster.revision : 0; // names follow roster changes
        if (revision < 0)
            return "";
        if (!edited)
            return MessageContent.richBody(body, mentions || [], "" + accent, "" + tint);
        const html = body !== "" ? MessageContent.bodyHtml(body, mentions || [], "" + accent, "" + tint) + " " : "";
        return html + "<span style=\"color:" + Theme.muted + ";font-size:" + Theme.fontSmall + "px\">(editado)</span>";
    }
    text: richText !== "" ? richText : body.replace(/\r/g, "")
    textFormat: richText !== "" ? Text.RichText : Text.PlainText
    wrapMode: Text.Wrap
    color: Theme.text
    linkColor: accent
    font: MessageContent.font(Theme.fontBody)
    Accessible.role: Accessible.StaticText
    Accessible.name: body

    onLinkActivated: link => MessageContent.openLink(link)

    HoverHandler {
        cursorShape: root.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}
