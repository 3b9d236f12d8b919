import QtQuick

// The right-aligned label in front of a field of the new-project form.
Text {
    property var t
    font.family: t.fontFamily
    font.pixelSize: 14
    color: t.palette.textBody
    horizontalAlignment: Text.AlignRight
    verticalAlignment: Text.AlignVCenter
    elide: Text.ElideRight
}
