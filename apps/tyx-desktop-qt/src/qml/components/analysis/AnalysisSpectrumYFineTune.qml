pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// The spectrum chart's Y ceiling buttons: lower, raise, back to automatic.
Column {
    id: fineTune
    objectName: "qml-analysis-spectrum-y-finetune"

    required property var tokens
    property bool manualCeiling: false

    signal actionRequested(string action)

    component ChartButton: Rectangle {
        id: chartButton
        property string text: ""
        property string tip: ""
        signal activated()
        width: 20
        height: 18
        radius: 4
        opacity: 0.92
        color: buttonArea.containsMouse ? fineTune.tokens.palette.primary50 : fineTune.tokens.palette.panel
        border.color: buttonArea.containsMouse ? fineTune.tokens.palette.primary300 : fineTune.tokens.palette.stroke
        border.width: 1
        Text {
            anchors.centerIn: parent
            text: chartButton.text
            font.family: fineTune.tokens.fontFamily + ", sans-serif"
            font.pixelSize: 10
            color: fineTune.tokens.palette.textBody
        }
        MouseArea {
            id: buttonArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: chartButton.activated()
            // A quick second press is a second step, not a double click on the chart below.
            onDoubleClicked: chartButton.activated()
        }
        ToolTip.visible: buttonArea.containsMouse && tip !== ""
        ToolTip.delay: 400
        ToolTip.text: tip
    }

    spacing: 3
    ChartButton {
        objectName: "qml-analysis-spectrum-y-finetune-up"
        text: "▲"
        tip: "Y 轴上限压低·放大小峰（步进=峰值/10）"
        onActivated: fineTune.actionRequested("up")
    }
    ChartButton {
        objectName: "qml-analysis-spectrum-y-finetune-down"
        text: "▼"
        tip: "Y 轴上限抬高（步进=峰值/10）"
        onActivated: fineTune.actionRequested("down")
    }
    ChartButton {
        objectName: "qml-analysis-spectrum-y-finetune-auto"
        visible: fineTune.manualCeiling
        text: "⟲"
        tip: "Y 轴恢复自动"
        onActivated: fineTune.actionRequested("auto")
    }
}
