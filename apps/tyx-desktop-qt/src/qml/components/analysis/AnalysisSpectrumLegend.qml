pragma ComponentBehavior: Bound
import QtQuick

// The spectrum chart's legend button and the card it opens beneath it.
Rectangle {
    id: legendButton
    objectName: "qml-analysis-spectrum-legend-button"

    required property var tokens
    property bool open: false

    signal toggled()

    height: 24
    radius: 12
    width: legendButtonRow.implicitWidth + 16
    color: legendButtonArea.containsMouse || legendButton.open ? legendButton.tokens.palette.primary50 : legendButton.tokens.palette.panel
    border.color: legendButton.open ? legendButton.tokens.palette.primary300 : legendButton.tokens.palette.stroke
    border.width: 1
    Row {
        id: legendButtonRow
        anchors.centerIn: parent
        spacing: 4
        Text {
            text: "ⓘ"
            font.family: legendButton.tokens.fontFamily + ", sans-serif"
            font.pixelSize: 12
            color: legendButton.tokens.palette.primary600
        }
        Text {
            text: "图例"
            font.family: legendButton.tokens.fontFamily
            font.pixelSize: 11
            color: legendButton.tokens.palette.textBody
        }
    }
    MouseArea {
        id: legendButtonArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: legendButton.toggled()
        onDoubleClicked: legendButton.toggled()
    }

    Rectangle {
        id: legendCard
        objectName: "qml-analysis-spectrum-legend-card"
        visible: legendButton.open
        // Right-aligned under the button, never past the chart's left edge.
        x: Math.max(-legendButton.x, legendButton.width - width)
        y: legendButton.height + 4
        width: legendColumn.implicitWidth + 20
        height: legendColumn.implicitHeight + 16
        radius: 6
        color: legendButton.tokens.palette.panel
        border.color: legendButton.tokens.palette.stroke
        border.width: 1
        // Clicks on the card stay here.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: wheel => wheel.accepted = true
            onDoubleClicked: {}
        }
        Column {
            id: legendColumn
            x: 10
            y: 8
            spacing: 5
            Repeater {
                model: [
                    { text: "实测谱", color: "#1976D2", dashed: false, thickness: 4 },
                    { text: "本底连续谱", color: "#2563EB", dashed: true, thickness: 2 },
                    { text: "总拟合谱", color: "#16A34A", dashed: false, thickness: 2 },
                    { text: "选中元素分量", color: "#FF2D95", dashed: false, thickness: 4 },
                    { text: "选中峰位标记", color: "#F59E0B", dashed: true, thickness: 2 }
                ]
                Row {
                    id: legendEntry
                    required property var modelData
                    spacing: 8
                    Item {
                        width: 22
                        height: 12
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: legendEntry.modelData.dashed ? 2 : 0
                            Repeater {
                                model: legendEntry.modelData.dashed ? 5 : 1
                                Rectangle {
                                    width: legendEntry.modelData.dashed ? 3 : 22
                                    height: legendEntry.modelData.thickness
                                    color: legendEntry.modelData.color
                                }
                            }
                        }
                    }
                    Text {
                        text: legendEntry.modelData.text
                        font.family: legendButton.tokens.fontFamily
                        font.pixelSize: 11
                        color: legendButton.tokens.palette.textBody
                    }
                }
            }
            Text {
                text: "其余元素：每元素一色细线"
                font.family: legendButton.tokens.fontFamily
                font.pixelSize: 10
                color: legendButton.tokens.palette.textMuted
            }
        }
    }
}
