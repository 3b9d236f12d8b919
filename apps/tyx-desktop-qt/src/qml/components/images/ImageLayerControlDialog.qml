pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The floating layer control over the viewer: only its card takes input, so the picture below
// stays usable. The card is dragged by its header and kept 8 px inside the viewer.
Item {
    id: root
    required property var tokens
    property bool open: false
    property bool showRoiLayer: true
    property bool showTextLayer: true
    property bool showScaleLayer: true
    property bool showInfoLayer: true
    property bool showGridLayer: false

    // key: "roi", "text", "scale", "info" or "grid".
    signal layerToggled(string key, bool checked)
    signal closeRequested()

    readonly property int inset: 8
    objectName: "qml-images-layer-dialog"
    visible: open

    function clampCard() {
        card.x = Math.max(inset, Math.min(card.x, width - card.width - inset))
        card.y = Math.max(inset, Math.min(card.y, height - card.height - inset))
    }
    onOpenChanged: if (open) clampCard()
    onWidthChanged: clampCard()
    onHeightChanged: clampCard()

    Rectangle {
        x: card.x + 3
        y: card.y + 3
        width: card.width
        height: card.height
        radius: card.radius
        color: "#1A000000"
    }

    Rectangle {
        id: card
        objectName: "qml-images-layer-dialog-card"
        x: 16
        y: 16
        width: 240
        height: cardColumn.implicitHeight
        radius: root.tokens.radius.panel
        color: root.tokens.palette.surface
        border.width: 1
        border.color: root.tokens.palette.stroke

        // Presses on the card stay on the card.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: wheel => wheel.accepted = true
        }

        ColumnLayout {
            id: cardColumn
            width: parent.width
            spacing: 0

            Rectangle {
                id: header
                objectName: "qml-images-layer-dialog-header"
                Layout.fillWidth: true
                Layout.preferredHeight: 28
                radius: root.tokens.radius.panel
                color: root.tokens.palette.primary50
                Text {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: "图层控制"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: root.tokens.palette.primary500
                }
                MouseArea {
                    id: dragArea
                    objectName: "qml-images-layer-dialog-drag"
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: parent.width - 30
                    property point pressAt
                    cursorShape: Qt.SizeAllCursor
                    onPressed: mouse => pressAt = Qt.point(mouse.x, mouse.y)
                    onPositionChanged: mouse => {
                        card.x += mouse.x - pressAt.x
                        card.y += mouse.y - pressAt.y
                        root.clampCard()
                    }
                }
                Rectangle {
                    objectName: "qml-images-layer-dialog-close"
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    width: 22
                    height: 22
                    radius: 4
                    color: closeMouse.containsMouse ? root.tokens.palette.primary100 : "transparent"
                    Text {
                        anchors.centerIn: parent
                        text: "✕"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        color: root.tokens.palette.textBody
                    }
                    MouseArea {
                        id: closeMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: root.closeRequested()
                    }
                }
            }

            Repeater {
                model: [
                    { key: "roi", label: "ROI 标注", checked: root.showRoiLayer, swatches: ["#22C55E", "#EF4444", "#8B5CF6"] },
                    { key: "text", label: "标注文本", checked: root.showTextLayer, swatches: [] },
                    { key: "scale", label: "比例尺", checked: root.showScaleLayer, swatches: [] },
                    { key: "info", label: "图像信息", checked: root.showInfoLayer, swatches: [] },
                    { key: "grid", label: "网格", checked: root.showGridLayer, swatches: [] }
                ]
                RowLayout {
                    id: layerRow
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.leftMargin: 6
                    Layout.rightMargin: 10
                    spacing: 4
                    CheckBox {
                        objectName: "qml-images-layer-" + layerRow.modelData.key
                        checked: layerRow.modelData.checked
                        text: layerRow.modelData.label
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        onToggled: root.layerToggled(layerRow.modelData.key, checked)
                    }
                    Item { Layout.fillWidth: true }
                    Repeater {
                        model: layerRow.modelData.swatches
                        Rectangle {
                            required property string modelData
                            width: 10
                            height: 10
                            radius: 2
                            color: modelData
                        }
                    }
                }
            }
            Item { Layout.preferredHeight: 6 }
        }
    }
}
