pragma ComponentBehavior: Bound
import QtQuick

// The title of an acquisition panel: a 3 × 16 primary bar and demi-bold 14 px text.
Row {
    id: root
    required property var tokens
    property string text: ""
    spacing: 8
    height: 20

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 3
        height: 16
        radius: 1
        color: root.tokens.palette.primary500
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        font.family: root.tokens.fontFamily
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: root.tokens.palette.primary500
    }
}
