pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// The primary action of a calibration panel.
Button {
    id: button
    required property var tokens
    implicitHeight: 30
    leftPadding: 14
    rightPadding: 14
    contentItem: Text {
        text: button.text
        font.family: button.tokens.fontFamily
        font.pixelSize: 12
        font.weight: Font.Medium
        color: button.enabled ? "#FFFFFF" : button.tokens.palette.textMuted
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: button.tokens.radius.control
        color: !button.enabled ? button.tokens.palette.neutral100
               : button.hovered ? button.tokens.palette.primary600 : button.tokens.palette.primary500
    }
}
