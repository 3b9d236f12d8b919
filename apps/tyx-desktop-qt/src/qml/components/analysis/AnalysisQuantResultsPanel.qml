pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import "../common"
import "../common/values.js" as Values

// The quantitative result table: one row per quantified element, the fraction columns the user
// chooses, the elements left out, and what to do when there is nothing to show.
Rectangle {
    id: root
    objectName: "qml-analysis-quant-results"

    required property var tokens
    property var rows: []
    property var excludedElements: []
    property bool hasIdentification: false
    property bool identificationCompleted: false
    property string blockingReason: ""
    property string quantStatus: "blocked"
    property string activeMethodLabel: ""
    property bool showMass: true
    property bool showAtom: false

    readonly property int rowCount: rows ? rows.length : 0

    function fixed2(v) {
        const n = Number(v)
        return isFinite(n) ? n.toFixed(2) : ""
    }

    function grouped(v) {
        const n = Number(v)
        return isFinite(n) ? Math.round(n).toLocaleString(Qt.locale(), "f", 0) : ""
    }

    // A count rate written as the identification table writes its rates, so that the two compare;
    // "—" without one (no live time).
    function rateText(v) {
        const n = Number(v)
        if (v === undefined || v === null || v === "" || !isFinite(n))
            return "—"
        if (!(n > 0))
            return "0"
        if (n >= 100)
            return n.toFixed(0)
        if (n >= 1)
            return n.toFixed(1)
        return String(Number(n.toPrecision(2)))
    }

    readonly property string traceMark: "痕量/校正放大"
    readonly property string traceNote: "该元素谱线不足定量计数的 5%，而质量分数超过其计数占比的 4 倍："
                                        + "多为痕量或基体校正放大所致，不应视为主量元素。"
    readonly property string strayMark: "样品室杂散峰"
    readonly property string strayNote: "按该元素含量，样品应有的连续谱远高于谱图所示："
                                        + "谱线多来自样品台或极靴，不应视为样品元素。"

    readonly property bool realBlocking: (quantStatus === "blocked" || quantStatus === "invalidInput")
                                         && blockingReason !== "" && blockingReason.indexOf("尚未运行定量") < 0
    readonly property string methodText: activeMethodLabel !== "" ? "「" + activeMethodLabel + "」" : ""
    readonly property string emptyText: {
        if (realBlocking)
            return "当前方法" + methodText + "未就绪：" + blockingReason
        if (identificationCompleted && !hasIdentification)
            return "未检出显著峰。可延长活时间或调低识别阈值 σ。"
        if (hasIdentification)
            return "已完成定性识别。当前方法" + methodText + "，点击右侧「运行定量」计算含量（%）。"
        return "尚未运行定量。当前方法" + methodText + "；请先选中已采集的对象完成识别，再点击「运行定量」。"
    }

    // Column layout: each column as wide as its header and its widest cell, the room left shared
    // evenly. A panel too narrow for all gives each its share and the headers take two lines.
    readonly property real scrollRoom: table.contentHeight > table.height ? 10 : 0
    FontMetrics {
        id: headerMetrics
        font.family: root.tokens.fontFamily
        font.pixelSize: 12
        font.weight: Font.DemiBold
    }
    FontMetrics {
        id: cellMetrics
        font.family: root.tokens.fontFamily
        font.pixelSize: 12
    }
    function columns(width) {
        const cols = [{ key: "element", title: "元素", right: false },
                      { key: "series", title: "谱系/谱线", right: false },
                      { key: "counts", title: "净计数", right: true },
                      { key: "rate", title: "净计数率（cps）", right: true }]
        if (showMass)
            cols.push({ key: "mass", title: "质量分数（%）", right: true })
        if (showAtom)
            cols.push({ key: "atom", title: "原子分数（%）", right: true })
        cols.push({ key: "sigma", title: "σ（1σ）", right: true, muted: true })
        cols.push({ key: "limit", title: "检测下限（%）", right: true, muted: true })
        const padding = 16
        for (const c of cols) {
            c.headerWidth = Math.ceil(headerMetrics.advanceWidth(c.title)) + padding
            let widest = c.headerWidth
            for (const row of (rows || []))
                widest = Math.max(widest, Math.ceil(cellMetrics.advanceWidth(cellText(row || {}, c.key))) + padding)
            c.width = widest
        }
        const used = cols.reduce((sum, c) => sum + c.width, 0)
        const share = used <= width ? (width - used) / cols.length : 0
        const scale = used <= width ? 1 : width / used
        for (const c of cols)
            c.width = Math.floor(c.width * scale + share)
        return cols
    }
    readonly property bool headerWraps: headerColumns.some(c => c.width < c.headerWidth)
    // The height that shows the head, every row and the total without scrolling.
    readonly property real naturalHeight: head.y + head.height + Math.max(1, rowCount) * 31 + 36 + 10 + 4

    // An element the list asked for whose lines the spectrum does not show has no fraction: it
    // reads as not detected, which is why the identification does not list it.
    function cellText(row, key) {
        if (key === "element")
            return Values.text(row.element) + (row.stray === true ? " " + strayMark
                                               : row.trace === true ? " " + traceMark : "")
        if (key === "series")
            return Values.text(row.series)
        if (key === "counts")
            return grouped(row.counts)
        if (key === "rate")
            return rateText(row.rate)
        if (row.below === true && (key === "mass" || key === "atom"))
            return "未检出"
        if (row.below === true && key === "sigma")
            return ""
        return fixed2(row[key])
    }

    readonly property var headerColumns: columns(width - 24 - scrollRoom)
    readonly property var totalColumns: columns(width - 24)

    color: tokens.palette.surface
    border.color: tokens.palette.stroke
    border.width: 1
    radius: tokens.radius.panel
    clip: true

    component Cells: Row {
        id: cells
        property var cols: []
        property var values: []
        property bool bold: false
        property bool wraps: false  // headers: two lines rather than an ellipsis
        property color textColor: root.tokens.palette.textBody
        height: parent ? parent.height : 0
        Repeater {
            model: cells.cols
            Item {
                required property var modelData
                required property int index
                width: modelData.width
                height: cells.height
                ElidedText {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    wrapMode: cells.wraps ? Text.Wrap : Text.NoWrap
                    maximumLineCount: cells.wraps ? 2 : 1
                    verticalAlignment: Text.AlignVCenter
                    horizontalAlignment: parent.modelData.right ? Text.AlignRight : Text.AlignLeft
                    text: cells.values[parent.index] === undefined ? "" : cells.values[parent.index]
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    font.weight: cells.bold ? Font.DemiBold : Font.Normal
                    color: parent.modelData.muted ? root.tokens.palette.textMuted : cells.textColor
                }
            }
        }
    }

    Column {
        id: head
        x: 12
        y: 10
        width: root.width - 24
        spacing: 8

        Item {
            width: parent.width
            height: 24
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 3; height: 16; color: root.tokens.palette.primary500 }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "定量结果"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: root.tokens.palette.primary500
                }
            }
            // The display choices share the title's line: on a laptop screen every row counts.
            Row {
                id: displayChoices
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                Text {
                    objectName: "qml-analysis-quant-hint"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.width >= 760
                    text: "运行定量见右侧参数面板 · 导出见底部工具栏"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 11
                    color: root.tokens.palette.textFaint
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "显示方式:"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    color: root.tokens.palette.textBody
                }
                CheckBox {
                    objectName: "qml-analysis-quant-show-mass"
                    anchors.verticalCenter: parent.verticalCenter
                    height: 24
                    text: "质量分数（%）"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    checked: root.showMass
                    onToggled: root.showMass = checked
                }
                CheckBox {
                    objectName: "qml-analysis-quant-show-atom"
                    anchors.verticalCenter: parent.verticalCenter
                    height: 24
                    text: "原子分数（%）"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    checked: root.showAtom
                    onToggled: root.showAtom = checked
                }
            }
        }

        Rectangle {
            objectName: "qml-analysis-quant-excluded-banner"
            visible: root.excludedElements && root.excludedElements.length > 0
            width: parent.width
            height: visible ? excludedColumn.implicitHeight + 14 : 0
            radius: 6
            color: root.tokens.palette.warning50
            border.color: root.tokens.palette.warning200
            border.width: 1
            Column {
                id: excludedColumn
                x: 10
                y: 7
                width: parent.width - 20
                spacing: 3
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "⚠ 以下已识别元素未参与定量（下方含量仅为可定量元素子集的归一占比，不代表全部成分）："
                    font.family: root.tokens.fontFamily + ", sans-serif"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: root.tokens.palette.warning600
                }
                Repeater {
                    model: root.excludedElements || []
                    Text {
                        required property var modelData
                        required property int index
                        objectName: "qml-analysis-quant-excluded-line-" + index
                        width: excludedColumn.width
                        wrapMode: Text.Wrap
                        text: "· " + Values.text(modelData.element)
                              + (Values.text(modelData.series) !== "" ? " " + Values.text(modelData.series) : "")
                              + " — " + Values.text(modelData.reason)
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 11
                        color: root.tokens.palette.textBody
                    }
                }
            }
        }

        Rectangle {
            objectName: "qml-analysis-results-header"
            width: parent.width
            height: root.headerWraps ? 44 : 28
            color: root.tokens.palette.neutral50
            Cells {
                cols: root.headerColumns
                values: root.headerColumns.map(c => c.title)
                bold: true
                wraps: true
                textColor: root.tokens.palette.textMuted
            }
        }
    }

    ListView {
        id: table
        objectName: "qml-analysis-results-table"
        x: 12
        y: head.y + head.height
        width: root.width - 24
        height: Math.max(0, root.height - y - 36 - 10)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.rows || []
        ScrollBar.vertical: ScrollBar {
            objectName: "qml-analysis-results-scrollbar"
            policy: table.contentHeight > table.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }
        delegate: Rectangle {
            id: rowItem
            required property var modelData
            required property int index
            objectName: "qml-analysis-results-row-" + index
            width: table.width - root.scrollRoom
            height: 31
            color: rowArea.containsMouse ? root.tokens.palette.neutral50 : "transparent"
            Cells {
                cols: root.headerColumns
                values: root.headerColumns.map(c => root.cellText(rowItem.modelData || {}, c.key))
                height: 30
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: root.tokens.palette.strokeSubtle
            }
            MouseArea {
                id: rowArea
                anchors.fill: parent
                hoverEnabled: true
            }
            readonly property bool trace: (modelData || {}).trace === true
            readonly property string note: (modelData || {}).stray === true ? root.strayNote
                                           : trace ? root.traceNote : ""
            readonly property bool noteShown: trace && rowArea.containsMouse
            ToolTip.visible: noteShown
            ToolTip.text: note
            ToolTip.delay: 300
        }
    }

    Text {
        objectName: "qml-analysis-results-empty"
        visible: root.rowCount === 0
        x: 24
        width: root.width - 48
        y: table.y + Math.max(0, (table.height - height) / 2)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: root.emptyText
        font.family: root.tokens.fontFamily
        font.pixelSize: 12
        color: root.realBlocking ? root.tokens.palette.warning600 : root.tokens.palette.textFaint
    }

    Rectangle {
        objectName: "qml-analysis-results-total"
        x: 12
        y: root.height - 10 - height
        width: root.width - 24
        height: 36
        color: root.tokens.palette.neutral50
        Cells {
            cols: root.totalColumns
            values: root.totalColumns.map(c => c.key === "element" ? "总计"
                                              : ((c.key === "mass" || c.key === "atom") ? (root.rowCount > 0 ? "100.00" : "—") : ""))
            bold: true
            textColor: root.tokens.palette.textStrong
        }
    }
}
