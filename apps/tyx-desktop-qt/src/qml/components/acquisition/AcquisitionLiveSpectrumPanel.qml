pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import TyxDesktop
import "../analysis"

// The spectrum being acquired in the shared chart. The view is reset when a run starts and stays
// at full range (no zoom, pan or Y adjustment) until it ends; the axis menus only ask the page.
Rectangle {
    id: root
    objectName: "qml-acquisition-live-spectrum-panel"

    required property var tokens
    property var spectrumCounts: []
    property var peakLabels: []
    property string xAxisMode: "channel"
    property string yAxisMode: "counts"
    property int channelNum: 4096
    property real liveTimeSeconds: 1.0
    property real maxEnergyKeV: InstrumentDefaults.maxEnergyKev
    property var calCToE: []
    property var calEToC: []
    property bool acquiring: false

    signal xAxisModeChangeRequested(string mode)
    signal yAxisModeChangeRequested(string mode)

    readonly property alias chart: chartView

    color: tokens.palette.surface
    border.color: tokens.palette.stroke
    border.width: 1
    radius: tokens.radius.panel

    onAcquiringChanged: if (acquiring) resetView()

    function resetView() {
        chartView.resetView()
    }

    component ModeLabel: Text {
        id: modeLabel
        signal activated()
        font.family: root.tokens.fontFamily
        font.pixelSize: 12
        color: modeArea.containsMouse ? root.tokens.palette.primary600 : root.tokens.palette.textBody
        MouseArea {
            id: modeArea
            anchors.fill: parent
            anchors.margins: -4
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: modeLabel.activated()
        }
    }

    Row {
        x: 12
        height: 36
        spacing: 12
        AcquisitionPanelTitle {
            anchors.verticalCenter: parent.verticalCenter
            tokens: root.tokens
            text: "实时谱图"
        }
        ModeLabel {
            id: xModeLabel
            objectName: "qml-acquisition-spectrum-x-axis-mode"
            anchors.verticalCenter: parent.verticalCenter
            text: root.xAxisMode === "energy" ? "X：能量" : "X：道址"
            onActivated: xMenu.popup(xModeLabel, 0, xModeLabel.height + 4)
            Menu {
                id: xMenu
                objectName: "qml-acquisition-spectrum-x-axis-menu"
                MenuItem {
                    objectName: "qml-acquisition-spectrum-x-axis-mode-channel"
                    text: "道址"
                    onTriggered: root.xAxisModeChangeRequested("channel")
                }
                MenuItem {
                    objectName: "qml-acquisition-spectrum-x-axis-mode-energy"
                    text: "能量"
                    onTriggered: root.xAxisModeChangeRequested("energy")
                }
            }
        }
        ModeLabel {
            id: yModeLabel
            objectName: "qml-acquisition-spectrum-y-axis-mode"
            anchors.verticalCenter: parent.verticalCenter
            text: root.yAxisMode === "countRate" ? "Y：计数率" : "Y：计数"
            onActivated: yMenu.popup(yModeLabel, 0, yModeLabel.height + 4)
            Menu {
                id: yMenu
                objectName: "qml-acquisition-spectrum-y-axis-menu"
                MenuItem {
                    objectName: "qml-acquisition-spectrum-y-axis-mode-counts"
                    text: "计数"
                    onTriggered: root.yAxisModeChangeRequested("counts")
                }
                MenuItem {
                    objectName: "qml-acquisition-spectrum-y-axis-mode-countRate"
                    text: "计数率"
                    onTriggered: root.yAxisModeChangeRequested("countRate")
                }
            }
        }
    }

    Rectangle {
        id: resetButton
        objectName: "qml-acquisition-spectrum-reset-zoom"
        readonly property string tip: root.acquiring ? "采集中已锁定全幅（不可缩放）" : "重置缩放"
        width: 24
        height: 24
        x: root.width - 12 - width
        y: 6
        enabled: !root.acquiring
        opacity: enabled ? 1 : 0.4
        radius: root.tokens.radius.control
        color: resetArea.containsMouse && enabled ? root.tokens.palette.neutral100 : root.tokens.palette.surface
        border.color: root.tokens.palette.stroke
        border.width: 1
        Text {
            anchors.centerIn: parent
            text: "⤢"
            font.family: "sans-serif"
            font.pixelSize: 13
            color: root.tokens.palette.textBody
        }
    }

    // Beside the button, not in it, so that hover and the tooltip explaining the lock stay alive
    // while the button is disabled.
    MouseArea {
        id: resetArea
        objectName: "qml-acquisition-spectrum-reset-zoom-area"
        anchors.fill: resetButton
        hoverEnabled: true
        cursorShape: resetButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: if (resetButton.enabled) root.resetView()
        ToolTip.visible: containsMouse
        ToolTip.delay: 400
        ToolTip.text: resetButton.tip
    }

    AnalysisSpectrumChartView {
        id: chartView
        objectName: "qml-acquisition-spectrum-canvas"
        x: 1
        y: 36
        width: root.width - 2
        height: Math.max(200, root.height - 37)
        tokens: root.tokens
        measuredCounts: root.spectrumCounts
        peakLabels: root.peakLabels
        xAxisMode: root.xAxisMode
        yAxisMode: root.yAxisMode
        liveTimeSeconds: root.liveTimeSeconds
        channelCount: root.channelNum
        maxEnergyKev: root.maxEnergyKeV
        calCToE: root.calCToE
        calEToC: root.calEToC
        zoomEnabled: !root.acquiring
        emptyHint: "等待采集谱图…"
    }
}
