pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import TyxDesktop

// The frame around the analysis page's main spectrum: title, axis mode menus that only ask the
// page for a change, a reset of the chart's zoom, and the chart.
Rectangle {
    id: root
    objectName: "qml-analysis-spectrum-panel"

    required property var tokens
    property var peakLabels: []
    property var spectrumCounts: []
    property var measuredCounts: []
    property var backgroundCounts: []
    property var fittedCounts: []
    property var fitComponents: []
    property real reducedChiSquare: 0
    property bool fitUnreliable: false
    property bool hasFittedSpectrum: false
    property var calCToE: []
    property var calEToC: []
    property string spectrumTitle: "点1_谱图_1"
    property string xAxisMode: "channel"
    property string yAxisMode: "counts"
    property real liveTimeSeconds: 1.0
    property real maxEnergy: InstrumentDefaults.maxEnergyKev
    property int channels: 2048
    property int highlightChannel: -1
    property string selectedElementSymbol: ""

    signal xAxisModeChangeRequested(string mode)
    signal yAxisModeChangeRequested(string mode)
    signal peakLabelClicked(string element)

    readonly property alias chart: chartView

    color: tokens.palette.surface
    border.color: tokens.palette.stroke
    border.width: 1
    radius: tokens.radius.panel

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
        id: titleRow
        x: 12
        y: 0
        height: 36
        spacing: 10
        Text {
            objectName: "qml-analysis-spectrum-title"
            anchors.verticalCenter: parent.verticalCenter
            text: root.spectrumTitle
            font.family: root.tokens.fontFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: root.tokens.palette.textStrong
        }
        ModeLabel {
            id: xModeLabel
            objectName: "qml-analysis-spectrum-x-axis-mode"
            anchors.verticalCenter: parent.verticalCenter
            text: root.xAxisMode === "energy" ? "X：能量" : "X：道址"
            onActivated: xMenu.popup(xModeLabel, 0, xModeLabel.height + 4)
            Menu {
                id: xMenu
                objectName: "qml-analysis-spectrum-x-axis-menu"
                MenuItem {
                    objectName: "qml-analysis-spectrum-x-axis-mode-channel"
                    text: "道址"
                    onTriggered: root.xAxisModeChangeRequested("channel")
                }
                MenuItem {
                    objectName: "qml-analysis-spectrum-x-axis-mode-energy"
                    text: "能量"
                    onTriggered: root.xAxisModeChangeRequested("energy")
                }
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "|"
            font.pixelSize: 12
            color: root.tokens.palette.textFaint
        }
        ModeLabel {
            id: yModeLabel
            objectName: "qml-analysis-spectrum-y-axis-mode"
            anchors.verticalCenter: parent.verticalCenter
            text: root.yAxisMode === "countRate" ? "Y：计数率" : "Y：计数"
            onActivated: yMenu.popup(yModeLabel, 0, yModeLabel.height + 4)
            Menu {
                id: yMenu
                objectName: "qml-analysis-spectrum-y-axis-menu"
                MenuItem {
                    objectName: "qml-analysis-spectrum-y-axis-mode-counts"
                    text: "计数"
                    onTriggered: root.yAxisModeChangeRequested("counts")
                }
                MenuItem {
                    objectName: "qml-analysis-spectrum-y-axis-mode-countRate"
                    text: "计数率"
                    onTriggered: root.yAxisModeChangeRequested("countRate")
                }
            }
        }
    }

    Rectangle {
        id: resetButton
        objectName: "qml-analysis-spectrum-reset-zoom"
        width: 24
        height: 24
        x: root.width - 12 - width
        y: 6
        radius: root.tokens.radius.control
        color: resetArea.containsMouse ? root.tokens.palette.neutral100 : root.tokens.palette.surface
        border.color: root.tokens.palette.stroke
        border.width: 1
        Text {
            anchors.centerIn: parent
            text: "⤢"
            font.family: "sans-serif"
            font.pixelSize: 13
            color: root.tokens.palette.textBody
        }
        MouseArea {
            id: resetArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: chartView.resetView()
        }
        ToolTip.visible: resetArea.containsMouse
        ToolTip.delay: 400
        ToolTip.text: "重置缩放"
    }

    AnalysisSpectrumChartView {
        id: chartView
        objectName: "qml-analysis-main-chart"
        x: 1
        y: 36
        width: root.width - 2
        height: Math.max(1, root.height - 37)
        tokens: root.tokens
        measuredCounts: root.measuredCounts && root.measuredCounts.length > 0 ? root.measuredCounts : root.spectrumCounts
        backgroundCounts: root.backgroundCounts
        fittedCounts: root.fittedCounts
        fitComponents: root.fitComponents
        peakLabels: root.peakLabels
        xAxisMode: root.xAxisMode
        yAxisMode: root.yAxisMode
        liveTimeSeconds: root.liveTimeSeconds
        channelCount: root.channels
        maxEnergyKev: root.maxEnergy
        highlightChannel: root.highlightChannel
        selectedElementSymbol: root.selectedElementSymbol
        reducedChiSquare: root.reducedChiSquare
        fitUnreliable: root.fitUnreliable
        hasFittedSpectrum: root.hasFittedSpectrum
        calCToE: root.calCToE
        calEToC: root.calEToC
        onPeakLabelClicked: element => root.peakLabelClicked(element)
    }
}
