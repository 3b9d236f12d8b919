pragma ComponentBehavior: Bound
import QtQuick
import "../common/values.js" as Values

// The comparison layer of the analysis page: the project's objects to tick on the left, their
// spectra overlaid on the right. The page keeps the choice and builds the overlays.
FocusScope {
    id: dialog
    objectName: "qml-analysis-compare-dialog"

    required property var tokens
    property var profiles: []
    property var selectedIds: []
    property string selectedProfileId: ""
    property var overlays: []
    property int channelCount: 1
    property var calCToE: []
    property var calEToC: []
    property string xAxisMode: "channel"
    property string yAxisMode: "counts"
    property real liveTimeSeconds: 60
    property real maxEnergyKev: 20

    signal closeRequested()
    signal toggleRequested(string profileId)

    Keys.onEscapePressed: dialog.closeRequested()

    Rectangle {
        anchors.fill: parent
        color: "#80000000"
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onClicked: dialog.closeRequested()
            onWheel: (wheel) => wheel.accepted = true
        }
    }

    Rectangle {
        id: compareCard
        objectName: "qml-analysis-compare-card"
        anchors.centerIn: parent
        width: Math.round(dialog.width * 0.8)
        height: Math.round(dialog.height * 0.8)
        radius: dialog.tokens.radius.card
        color: dialog.tokens.palette.surface
        border.width: 1
        border.color: dialog.tokens.palette.stroke

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Item {
            id: compareTitle
            x: 16
            y: 10
            width: compareCard.width - 32
            height: 28
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "比对分析 · 跨对象谱叠加"
                font.family: dialog.tokens.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: dialog.tokens.palette.textStrong
            }
            AnalysisCloseButton {
                objectName: "qml-analysis-compare-close"
                tokens: dialog.tokens
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                onActivated: dialog.closeRequested()
            }
        }

        Item {
            id: compareList
            x: 16
            y: compareTitle.y + compareTitle.height + 10
            width: 240
            height: compareFooter.y - y - 8
            Text {
                id: compareListTitle
                objectName: "qml-analysis-compare-count"
                text: "勾选对象进行叠加（" + dialog.overlays.length + " 条）"
                font.family: dialog.tokens.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                color: dialog.tokens.palette.textBody
            }
            ListView {
                objectName: "qml-analysis-compare-object-list"
                y: compareListTitle.height + 8
                width: parent.width
                height: parent.height - y
                clip: true
                model: dialog.profiles
                delegate: Rectangle {
                    id: compareRow
                    required property var modelData
                    readonly property string rowId: Values.text(modelData.id)
                    readonly property bool hasSpectrum: !!modelData && Values.listOr(modelData.spectrumCounts).length > 0
                    readonly property bool chosen: dialog.selectedIds.indexOf(rowId) >= 0
                    objectName: "qml-analysis-compare-object-row-" + rowId
                    width: ListView.view.width
                    height: 30
                    opacity: hasSpectrum ? 1 : 0.5
                    color: rowArea.containsMouse && hasSpectrum ? dialog.tokens.palette.neutral50 : "transparent"
                    Rectangle {
                        x: 6
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        radius: 3
                        color: compareRow.chosen ? dialog.tokens.palette.primary500 : dialog.tokens.palette.surface
                        border.width: 1
                        border.color: compareRow.chosen ? dialog.tokens.palette.primary500 : dialog.tokens.palette.neutral300
                        Text {
                            anchors.centerIn: parent
                            visible: compareRow.chosen
                            text: "✓"
                            font.family: "sans-serif"
                            font.pixelSize: 11
                            font.bold: true
                            color: "#FFFFFF"
                        }
                    }
                    Text {
                        x: 30
                        width: parent.width - x - (missingText.visible ? missingText.width + 8 : 0) - 6
                        anchors.verticalCenter: parent.verticalCenter
                        elide: Text.ElideRight
                        text: (Values.text(compareRow.modelData.name) !== "" ? Values.text(compareRow.modelData.name) : compareRow.rowId)
                              + (compareRow.rowId === dialog.selectedProfileId && compareRow.rowId !== "" ? "（当前）" : "")
                        font.family: dialog.tokens.fontFamily
                        font.pixelSize: 12
                        color: dialog.tokens.palette.textBody
                    }
                    Text {
                        id: missingText
                        visible: !compareRow.hasSpectrum
                        anchors.right: parent.right
                        anchors.rightMargin: 6
                        anchors.verticalCenter: parent.verticalCenter
                        text: "未采集"
                        font.family: dialog.tokens.fontFamily
                        font.pixelSize: 11
                        color: dialog.tokens.palette.textFaint
                    }
                    MouseArea {
                        id: rowArea
                        anchors.fill: parent
                        enabled: compareRow.hasSpectrum
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dialog.toggleRequested(compareRow.rowId)
                    }
                }
            }
        }

        Flow {
            id: compareLegend
            objectName: "qml-analysis-compare-legend"
            x: compareList.x + compareList.width + 16
            y: compareList.y
            width: compareCard.width - x - 16
            spacing: 14
            Repeater {
                model: dialog.overlays
                delegate: Row {
                    required property var modelData
                    spacing: 6
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 14
                        height: 4
                        color: parent.modelData.color
                    }
                    Text {
                        text: parent.modelData.name
                        font.family: dialog.tokens.fontFamily
                        font.pixelSize: 11
                        color: dialog.tokens.palette.textBody
                    }
                }
            }
        }

        AnalysisSpectrumChartView {
            id: compareChart
            objectName: "qml-analysis-compare-chart"
            x: compareLegend.x
            y: compareLegend.y + Math.max(18, compareLegend.height) + 8
            width: compareLegend.width
            height: Math.max(1, compareFooter.y - y - 8)
            tokens: dialog.tokens
            measuredCounts: []
            overlaySpectra: dialog.overlays
            calCToE: dialog.calCToE
            calEToC: dialog.calEToC
            xAxisMode: dialog.xAxisMode
            yAxisMode: dialog.yAxisMode
            liveTimeSeconds: dialog.liveTimeSeconds
            channelCount: dialog.channelCount
            maxEnergyKev: dialog.maxEnergyKev
            emptyHint: "勾选左侧对象以叠加比对谱图"
        }

        Rectangle {
            id: compareFooter
            x: 1
            y: compareCard.height - height - 1
            width: compareCard.width - 2
            height: 44
            color: dialog.tokens.palette.neutral50
            radius: dialog.tokens.radius.card
            Text {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                text: "本项目内多对象谱叠加比对已可用（支持滚轮缩放 / 拖拽平移 / 道址↔能量切换）；"
                      + "与外部标准谱库的比对待数据通道接入。"
                font.family: dialog.tokens.fontFamily
                font.pixelSize: 11
                color: dialog.tokens.palette.textMuted
            }
        }
    }
}
