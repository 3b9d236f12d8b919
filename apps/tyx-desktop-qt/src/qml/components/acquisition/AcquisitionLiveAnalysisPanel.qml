pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import "acquisitionMath.js" as AcqMath
import "../common/values.js" as Values

// The live qualitative and preliminary quantitative result the controller adds to the
// acquisition snapshot: the identification constraint, count sufficiency, detected elements,
// live contents and target hits. Display only.
Rectangle {
    id: root
    objectName: "qml-acquisition-live-analysis-panel"

    required property var tokens
    property var detectedElements: []
    property var targetElements: []
    property var sufficiency: ({})
    property var liveQuantRows: []
    property var identifyConstraint: ({})

    readonly property var detectedList: AcqMath.listOf(detectedElements)
    readonly property var targetList: AcqMath.listOf(targetElements)
    readonly property var quantList: AcqMath.listOf(liveQuantRows)
    readonly property var constraint: identifyConstraint && typeof identifyConstraint === "object" ? identifyConstraint : ({})
    readonly property bool bannerShown: Object.keys(constraint).length > 0
    readonly property bool constraintActive: constraint.active === true
    readonly property real constraintCount: AcqMath.numberOr(constraint.count, 0)
    readonly property string bannerTitle: !constraintActive ? "盲发现全表 · 未按候选集约束"
        : constraintCount > 0 ? "已约束 · 识别只在你选的 " + constraintCount + " 个元素内"
        : "已排除 · 已过滤 " + AcqMath.numberOr(constraint.excludedCount, 0) + " 个元素"
    readonly property string bannerHint: !constraintActive ? "未选候选集，按真实谱峰识别全表元素（切样品会看到各自的真实元素）。"
        : constraintCount > 0 ? "候选集：" + joined(constraint.symbols)
                                + "。切样品/调阈值都只会在这些元素里出结果；想发现真实元素，请到「元素选择」清空或改选。"
        : "排除集：" + joined(constraint.excludedSymbols) + "。识别仍按全表发现，结果不会显示这些已排除元素。"
    readonly property var level: levelOf(sufficiency && typeof sufficiency === "object" ? sufficiency : ({}))

    color: tokens.palette.surface
    border.color: tokens.palette.stroke
    border.width: 1
    radius: tokens.radius.panel

    function joined(symbols) {
        return AcqMath.listOf(symbols).map(s => Values.text(s)).join(" ")
    }

    function levelOf(s) {
        switch (s.level) {
        case "quantitative":
            return { text: "可定量", fill: "#DCFCE7", border: "#86EFAC", colour: "#15803D",
                     hint: "计数已充分，可进入分析与定量。" }
        case "qualitative": {
            const symbol = Values.text(s.limitingSymbol)
            return { text: "可定性", fill: "#DBEAFE", border: "#93C5FD", colour: "#1D4ED8",
                     hint: "元素可信；" + (symbol !== "" ? symbol + " " : "") + "净计数偏低，定量精度有限，建议继续采集。" }
        }
        case "insufficient":
            return { text: "计数不足", fill: "#FEF3C7", border: "#FCD34D", colour: "#B45309",
                     hint: "计数不足，元素识别尚不稳定，请继续采集。" }
        default:
            return { text: "等待计数…", fill: tokens.palette.neutral100, border: tokens.palette.strokeSubtle,
                     colour: tokens.palette.neutral600, hint: "开始采集后实时更新。" }
        }
    }

    // "0" for non-numbers; thousands with "K" (one decimal below 10000); plain integers below.
    function formatCounts(value) {
        const v = AcqMath.numberOr(value, NaN)
        if (isNaN(v))
            return "0"
        if (v >= 10000)
            return Math.round(v / 1000) + "K"
        if (v >= 1000)
            return AcqMath.fixed1(v / 1000) + "K"
        return String(Math.round(v))
    }

    component SectionTitle: Text {
        font.family: root.tokens.fontFamily
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: root.tokens.palette.textStrong
    }
    component Note: Text {
        font.family: root.tokens.fontFamily
        font.pixelSize: 11
        color: root.tokens.palette.textMuted
        wrapMode: Text.WordWrap
    }

    Column {
        id: head
        x: 12
        y: 10
        width: root.width - 24
        spacing: 4
        Row {
            spacing: 8
            AcquisitionPanelTitle {
                anchors.verticalCenter: parent.verticalCenter
                tokens: root.tokens
                text: "实时分析"
            }
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: pillText.implicitWidth + 12
                height: 18
                radius: 9
                color: root.tokens.palette.neutral100
                Text {
                    id: pillText
                    anchors.centerIn: parent
                    text: "初步"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 11
                    color: root.tokens.palette.neutral600
                }
            }
        }
        Note { width: parent.width; text: "采集中实时识别，最终以分析页为准。" }
    }

    Flickable {
        id: scroll
        objectName: "qml-acquisition-live-analysis-scroll"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: head.bottom
        anchors.bottom: parent.bottom
        anchors.leftMargin: 12
        anchors.rightMargin: 4
        anchors.topMargin: 8
        anchors.bottomMargin: 10
        contentWidth: width
        contentHeight: body.implicitHeight
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            objectName: "qml-acquisition-live-analysis-scrollbar"
            policy: ScrollBar.AsNeeded
        }

        Column {
            id: body
            // 8 px kept free for the scroll bar.
            width: scroll.width - 8
            spacing: 10

            Rectangle {
                objectName: "qml-acquisition-live-analysis-constraint-banner"
                readonly property string title: root.bannerTitle
                readonly property string hint: root.bannerHint
                visible: root.bannerShown
                width: parent.width
                height: bannerColumn.implicitHeight + 16
                radius: root.tokens.radius.card
                color: root.constraintActive ? "#DCFCE7" : "#FEF3C7"
                border.color: root.constraintActive ? "#86EFAC" : "#FCD34D"
                border.width: 1
                Column {
                    id: bannerColumn
                    x: 8
                    y: 8
                    width: parent.width - 16
                    spacing: 3
                    Text {
                        width: parent.width
                        text: root.bannerTitle
                        wrapMode: Text.WordWrap
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: root.constraintActive ? "#15803D" : "#B45309"
                    }
                    Text {
                        width: parent.width
                        text: root.bannerHint
                        wrapMode: Text.WordWrap
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 11
                        color: root.constraintActive ? "#15803D" : "#B45309"
                    }
                }
            }

            Rectangle {
                objectName: "qml-acquisition-sufficiency-level"
                readonly property string text: root.level.text
                readonly property string hint: root.level.hint
                width: parent.width
                height: 58
                radius: root.tokens.radius.card
                color: root.level.fill
                border.color: root.level.border
                border.width: 1
                Column {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 20
                    spacing: 2
                    Row {
                        spacing: 8
                        Text {
                            anchors.baseline: levelText.baseline
                            text: "充分度"
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 11
                            color: root.level.colour
                        }
                        Text {
                            id: levelText
                            text: root.level.text
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: root.level.colour
                        }
                    }
                    Text {
                        width: parent.width
                        text: root.level.hint
                        wrapMode: Text.WordWrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 11
                        color: root.level.colour
                    }
                }
            }

            SectionTitle { text: "检出元素" }
            Flow {
                objectName: "qml-acquisition-detected-elements"
                width: parent.width
                spacing: 6
                visible: root.detectedList.length > 0
                Repeater {
                    model: root.detectedList
                    delegate: Rectangle {
                        id: detectedChip
                        required property var modelData
                        objectName: "qml-acquisition-detected-" + Values.text(modelData)
                        width: Math.max(32, symbolText.implicitWidth + 20)
                        height: 22
                        radius: 11
                        color: root.tokens.palette.primary50
                        border.color: root.tokens.palette.primary100
                        border.width: 1
                        Text {
                            id: symbolText
                            anchors.centerIn: parent
                            text: Values.text(detectedChip.modelData)
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            color: root.tokens.palette.primary700
                        }
                    }
                }
            }
            Note {
                objectName: "qml-acquisition-detected-empty"
                width: parent.width
                visible: root.detectedList.length === 0
                text: "尚未识别到元素。"
            }

            Column {
                objectName: "qml-acquisition-live-quant-rows"
                width: parent.width
                spacing: 6
                visible: root.quantList.length > 0
                SectionTitle { text: "实时含量（初步）" }
                Repeater {
                    model: root.quantList
                    delegate: Item {
                        id: quantRow
                        required property var modelData
                        readonly property real weightPercent: AcqMath.numberOr(modelData ? modelData.weightPercent : undefined, 0)
                        readonly property real fill: Math.max(0, Math.min(1, weightPercent / 100))
                        readonly property string valueText: AcqMath.fixed1(weightPercent) + " wt%"
                        objectName: "qml-acquisition-live-quant-row-" + Values.text(modelData ? modelData.element : "")
                        width: parent.width
                        height: 18
                        Text {
                            id: elementText
                            width: 28
                            anchors.verticalCenter: parent.verticalCenter
                            text: Values.text(quantRow.modelData ? quantRow.modelData.element : "")
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            color: root.tokens.palette.textStrong
                        }
                        Rectangle {
                            anchors.left: elementText.right
                            anchors.right: valueLabel.left
                            anchors.rightMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            height: 6
                            radius: 3
                            color: root.tokens.palette.neutral100
                            Rectangle {
                                objectName: "qml-acquisition-live-quant-bar"
                                width: parent.width * quantRow.fill
                                height: parent.height
                                radius: 3
                                color: root.tokens.palette.primary500
                            }
                        }
                        Text {
                            id: valueLabel
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: 70
                            horizontalAlignment: Text.AlignRight
                            text: quantRow.valueText
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 12
                            color: root.tokens.palette.textBody
                        }
                    }
                }
                Note { width: parent.width; text: "采集中估算，随计数累积收敛；最终以分析页定量为准。" }
            }

            SectionTitle { text: "目标元素命中" }
            Repeater {
                model: root.targetList
                delegate: Item {
                    id: targetRow
                    required property var modelData
                    readonly property bool detected: modelData && modelData.detected === true
                    readonly property string resultText: detected ? root.formatCounts(modelData.netCounts) + " 净" : "未检出"
                    objectName: "qml-acquisition-target-" + Values.text(modelData ? modelData.symbol : "")
                    width: body.width
                    height: 20
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        Text {
                            text: targetRow.detected ? "✓" : "✗"
                            font.pixelSize: 12
                            font.bold: true
                            color: targetRow.detected ? root.tokens.palette.success600 : root.tokens.palette.danger500
                        }
                        Text {
                            text: Values.text(targetRow.modelData ? targetRow.modelData.symbol : "")
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            color: root.tokens.palette.textStrong
                        }
                    }
                    Text {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: targetRow.resultText
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        color: targetRow.detected ? root.tokens.palette.textBody : root.tokens.palette.textFaint
                    }
                }
            }
            Note {
                objectName: "qml-acquisition-targets-empty"
                width: parent.width
                visible: root.targetList.length === 0
                text: "未设定目标元素，无法核对命中（检出与充分度仍实时更新）。"
            }
        }
    }
}
