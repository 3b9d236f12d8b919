import QtQuick

// The report centre's white button with a grey outline.
Rectangle {
    id: outline

    required property var tokens
    property alias text: outlineLabel.text

    signal clicked()

    implicitHeight: 36
    radius: outline.tokens.radius.control
    color: outlineArea.pressed ? outline.tokens.palette.neutral50 : "#FFFFFF"
    border.color: outline.tokens.palette.stroke
    Text {
        id: outlineLabel
        anchors.centerIn: parent
        font.pixelSize: 12
        font.weight: Font.Medium
        font.family: outline.tokens.fontFamily
        color: outline.tokens.palette.textBody
    }
    MouseArea {
        id: outlineArea
        anchors.fill: parent
        onClicked: outline.clicked()
    }
}
