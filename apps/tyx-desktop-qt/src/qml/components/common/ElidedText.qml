import QtQuick
import QtQuick.Controls

// A one-line text cut with an ellipsis where its room ends; hovering a cut text shows the whole
// of it.
Text {
    id: elided
    elide: Text.ElideRight
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && elided.truncated
    ToolTip.delay: 300
    ToolTip.text: elided.text
}
