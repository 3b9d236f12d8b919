pragma ComponentBehavior: Bound
import QtQuick

// The upright "图层" tab at the viewer's left edge that opens and closes the layer dialog.
Rectangle {
    id: layerToggle
    objectName: "qml-images-layer-toggle-button"

    required property var tokens
    property bool active: false

    signal toggled()

    width: 36
    height: 96
    radius: 8
    opacity: 0.96
    color: layerToggleMouse.containsMouse || layerToggle.active ? layerToggle.tokens.palette.primary100
                                                                   : layerToggle.tokens.palette.surface
    border.width: 1
    border.color: layerToggle.active ? layerToggle.tokens.palette.primary300 : layerToggle.tokens.palette.stroke
    Column {
        anchors.centerIn: parent
        spacing: 2
        Repeater {
            model: ["▤", "图", "层"]
            Text {
                required property string modelData
                anchors.horizontalCenter: parent.horizontalCenter
                text: modelData
                font.family: layerToggle.tokens.fontFamily
                font.pixelSize: modelData === "▤" ? 16 : 12
                font.weight: Font.DemiBold
                color: layerToggle.tokens.palette.primary500
            }
        }
    }
    MouseArea {
        id: layerToggleMouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: layerToggle.toggled()
    }
}
