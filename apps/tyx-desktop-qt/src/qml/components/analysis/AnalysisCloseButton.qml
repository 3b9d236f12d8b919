import QtQuick

// The round "✕" of an analysis layer card.
Rectangle {
    id: closeButton

    required property var tokens

    signal activated()

    width: 28
    height: 28
    radius: 14
    color: closeArea.containsMouse ? closeButton.tokens.palette.neutral100 : "transparent"
    Text {
        anchors.centerIn: parent
        text: "✕"
        font.family: "sans-serif"
        font.pixelSize: 13
        color: closeButton.tokens.palette.textMuted
    }
    MouseArea {
        id: closeArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: closeButton.activated()
    }
}
