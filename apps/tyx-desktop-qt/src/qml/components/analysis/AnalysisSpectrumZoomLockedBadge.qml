import QtQuick

// Shown over the spectrum chart while zooming is locked during an acquisition.
Rectangle {
    id: badge
    objectName: "qml-analysis-spectrum-zoom-locked-badge"

    required property var tokens

    height: 20
    radius: 10
    width: lockedText.implicitWidth + 16
    color: Qt.rgba(0x2B / 255, 0x32 / 255, 0x42 / 255, 0.9)
    border.color: "#3A4356"
    border.width: 1
    Text {
        id: lockedText
        anchors.centerIn: parent
        text: "采集中 · 缩放已锁定"
        font.family: badge.tokens.fontFamily
        font.pixelSize: 10
        color: "#9FB0C8"
    }
}
