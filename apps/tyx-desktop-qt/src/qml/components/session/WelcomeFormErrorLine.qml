import QtQuick

// The error line under a field of the new-project form; hidden while empty.
Text {
    property var t
    font.family: t.fontFamily
    font.pixelSize: 11
    color: t.palette.danger600
    visible: text !== ""
}
